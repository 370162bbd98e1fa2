// CPU item: the boot mode from the kernel's log, the frequency lists and the
// eleven-step cycle over a fixture cpufreq tree, the idle figure from top,
// the load worker's round, and the item's verdict line and load control.
// The item's threads run for the whole run on a board; here the tests stop
// them and wait for them, so none is left running.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <sys/klog.h>
#include <time.h>
#include <unistd.h>

#include "items/cpu.h"
#include "tests/items/board_fixture.h"

using namespace board_fixture;

namespace {

std::string boot_command()
{
    return "busybox dmesg -s " + std::to_string(boot_log_read_bytes()) +
           " | toolbox grep \"Boot mode:\" > data/boot_mode.txt";
}

// Driver messages after the boot mode line, bytes long.
std::string kernel_chatter(size_t bytes)
{
    std::string text;
    for (int n = 0; text.size() < bytes; n++)
        text += "[    2.000000] qvdrv: probe of unit " + std::to_string(n) + " done, " + std::string(40, '.') + "\n";
    return text;
}
constexpr const char *idle_command = "busybox top -n1  | toolbox grep idle > data/cpu_idle.txt";

std::string cpufreq(int cpu, const char *file)
{
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + file;
}

std::string top_cpu_line(const char *nice_word, int idle)
{
    return std::string("Mem: 1000K used, 3000K free, 0K shrd, 0K buff, 0K cached\n") + "CPU:   3% usr   1% sys   0% " +
           nice_word + "  " + std::to_string(idle) + "% idle   0% io   0% irq   0% sirq\n";
}

template <typename F>
std::string console_of(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

class Cpu : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        install_shell(root);
        screen_ready();
        cpu_test_set_stopping(0);
    }
    void TearDown() override
    {
        cpu_test_set_stopping(0);
        test_root_remove(root);
    }

    void dmesg(const std::string &text) { ASSERT_EQ(test_root_write(root, "/fixture/dmesg", text), 0); }

    void frequencies(int cpu, const std::string &text)
    {
        ASSERT_EQ(test_root_write(root, cpufreq(cpu, "scaling_available_frequencies"), text), 0);
        ASSERT_EQ(test_root_write(root, cpufreq(cpu, "scaling_governor"), "ondemand\n"), 0);
        ASSERT_EQ(test_root_write(root, cpufreq(cpu, "scaling_setspeed"), "0\n"), 0);
    }

    std::string setspeed(int cpu) { return test_root_read(root, cpufreq(cpu, "scaling_setspeed")); }

    // Runs cpu_test in a thread until until() holds (at most 10 s), then
    // stops the item and waits for all its threads.
    template <typename F>
    std::string run_item(ItemCase &c, F until)
    {
        testing::internal::CaptureStdout();
        std::thread item([&] { cpu_test(&c.tc); });
        for (int i = 0; i < 1000 && !until(); i++)
            usleep(10000);
        cpu_test_set_stopping(1);
        item.join();
        return testing::internal::GetCapturedStdout();
    }

    bool row_decided(int r) { return row(r).text.rfind("CPU:[", 0) == 0; }

    TestRoot root;
};

} // namespace

TEST_F(Cpu, BootModeIsTheNumberInParentheses)
{
    struct Case {
        const char *what;
        std::string dmesg;
        int mode;
        const char *log;
    };
    // The kernel's buffer holds the messages without their level and time
    // stamp: a log whose messages fill it is longer than it as text.
    int kernel_bytes = klogctl(10, nullptr, 0);
    ASSERT_GT(kernel_bytes, 0) << strerror(errno);
    const Case cases[] = {
        {"panic", "[    0.000000] Boot mode: PANIC (7)\n", 7, ""},
        {"reboot", "[    0.000000] Boot mode: REBOOT (6)\n", 6, ""},
        {"beyond the table", "[    0.000000] Boot mode: ? (9)\n", 9, ""},
        {"the first of two", "Boot mode: WATCHDOG (8)\nBoot mode: NORMAL (0)\n", 8, ""},
        {"no boot mode line", "[    0.000000] Linux version 6.1\n", 0, "get_boot_mode open err\r\n"},
        {"no parenthesis", "Boot mode: NORMAL\n", 0, "get_boot_mode no find \r\n"},
        {"60 KB of driver messages after the line", "[    0.000000] Boot mode: PANIC (7)\n" + kernel_chatter(60 * 1024),
         7, ""},
        {"a log whose messages fill the kernel's buffer",
         "[    0.000000] Boot mode: WATCHDOG (8)\n" + kernel_chatter(static_cast<size_t>(kernel_bytes)), 8, ""},
    };
    for (const Case &c : cases) {
        dmesg(c.dmesg);
        int mode = -1;
        std::string log = console_of([&] { mode = get_boot_mode(); });
        EXPECT_EQ(mode, c.mode) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
    EXPECT_EQ(commands(root), std::vector<std::string>(std::size(cases), boot_command()));
}

TEST(CpuBootMode, SearchReadsTheKernelsWholeLogBuffer)
{
    // The kernel's own figure, as dmesg asks for it (syslog request 10).
    int kernel_bytes = klogctl(10, nullptr, 0);
    ASSERT_GT(kernel_bytes, 0) << strerror(errno);
    EXPECT_GE(boot_log_read_bytes(), kernel_bytes);
}

TEST(CpuBootMode, NamesFollowTheTable)
{
    const char *names[] = {"NORMAL", "FACTORY2",         "RECOVERY", "CHARGE",  "POWER_TEST",
                           "OFFMODE_CHARGING", "REBOOT", "PANIC",    "WATCHDOG"};
    for (int i = 0; i < 9; i++)
        EXPECT_STREQ(boot_mode_name(i), names[i]);
    EXPECT_STREQ(boot_mode_name(9), "");
    EXPECT_STREQ(boot_mode_name(-1), "");
    EXPECT_STREQ(boot_mode_name(1 << 30), "");
}

TEST_F(Cpu, VerdictLineFollowsTheBootMode)
{
    struct Case {
        const char *dmesg;
        Row line;
        int result;
    };
    const Case cases[] = {
        {"Boot mode: PANIC (7)\n", {"CPU:[失败] { PANIC }", 0, 0, 255, 255}, -1},
        {"Boot mode: WATCHDOG (8)\n", {"CPU:[失败] { WATCHDOG }", 0, 0, 255, 255}, -1},
        {"Boot mode: REBOOT (6)\n", {"CPU:[通过] { REBOOT }", 0, 255, 0, 255}, 1},
        {"Boot mode: ? (9)\n", {"CPU:[通过] {  }", 0, 255, 0, 255}, 1},
        {"Boot mode: ? (-2)\n", {"CPU:[通过] {  }", 0, 255, 0, 255}, 1},
        {"", {"CPU:[通过] { NORMAL }", 0, 255, 0, 255}, 1},
    };
    // Too busy for a worker: the item only judges and steps frequencies.
    top_outputs(root, {top_cpu_line("nice", 5)});
    for (const Case &c : cases) {
        dmesg(c.dmesg);
        screen_ready();
        ItemCase item("cpu");
        run_item(item, [&] { return row_decided(14); });
        EXPECT_EQ(item.tc.row.load(), 14) << c.dmesg;
        EXPECT_EQ(row(14), c.line) << c.dmesg;
        EXPECT_EQ(item.tc.result.load(), c.result) << c.dmesg;
        cpu_test_set_stopping(0);
    }
}

TEST_F(Cpu, ManualCaseKeepsItsRow)
{
    dmesg("Boot mode: PANIC (7)\n");
    top_outputs(root, {top_cpu_line("nice", 5)});
    ItemCase item("cpu");
    item.tc.row = 4;
    run_item(item, [&] { return row_decided(4); });
    EXPECT_EQ(row(4), (Row{"CPU:[失败] { PANIC }", 0, 0, 255, 255}));
    EXPECT_EQ(row(14).text, "");
}

TEST_F(Cpu, FrequencyFileGivesCountAndEntries)
{
    struct Case {
        const char *what;
        const char *file;
        int count;
        std::vector<int32_t> entries;   // entry 1, 2, ... as looked up
        int32_t past_end;
    };
    const Case cases[] = {
        {"three entries", "408000 600000 816000 \n", 3, {408000, 600000, 816000}, 816000},
        {"a first 0 is replaced", "0 600000 816000 \n", 3, {600000, 816000}, 816000},
        {"a later 0 is replaced too", "408000 0 816000 \n", 3, {408000, 816000}, 816000},
        {"a last number without blank", "408000 600000\n", 1, {408000}, 408000},
        {"no number", "\n", 0, {0}, 0},
    };
    for (const Case &c : cases) {
        frequencies(0, c.file);
        FreqList list{};
        int count = -1;
        std::string log = console_of([&] { count = get_freq_table(&list, cpufreq(0, "scaling_available_frequencies").c_str()); });
        EXPECT_EQ(count, c.count) << c.what;
        for (size_t i = 0; i < c.entries.size(); i++)
            EXPECT_EQ(freq_list_entry(&list, static_cast<int>(i) + 1), c.entries[i]) << c.what << " entry " << i + 1;
        EXPECT_EQ(freq_list_entry(&list, 0), c.entries[0]) << c.what;
        EXPECT_EQ(freq_list_entry(&list, -3), c.entries[0]) << c.what;
        EXPECT_EQ(freq_list_entry(&list, 99), c.past_end) << c.what;
        EXPECT_NE(log.find("get_freq_table:strstr end\r\n"), std::string::npos) << c.what << "\n" << log;
    }
    EXPECT_EQ(commands(root).back(),
              "busybox cat /sys/devices/system/cpu/cpu0/cpufreq/scaling_available_frequencies > /data/cpu_freq.txt");
}

TEST_F(Cpu, FrequencyFileLogsEveryNumber)
{
    frequencies(0, "408000 600000 816000 \n");
    FreqList list{};
    std::string log = console_of([&] { get_freq_table(&list, cpufreq(0, "scaling_available_frequencies").c_str()); });
    EXPECT_EQ(log, "num:0,408000\r\nnum:1,600000\r\nnum:2,816000\r\nget_freq_table:strstr end\r\n");
}

TEST_F(Cpu, MissingFrequencyFileGivesCountZero)
{
    FreqList list{};
    int count = -1;
    std::string log = console_of([&] { count = get_freq_table(&list, cpufreq(1, "scaling_available_frequencies").c_str()); });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log, "get_freq_table read err\r\n");
}

TEST_F(Cpu, StepsCycleFromFirstThroughRandomToLast)
{
    frequencies(0, "408000 600000 816000 \n");
    frequencies(1, "200000 300000 \n");
    console_of([] { cpu_freq_load(); });
    console_of([] { set_cpu_governor("userspace"); });
    // Only the cores with frequencies get the governor.
    EXPECT_EQ(test_root_read(root, cpufreq(0, "scaling_governor")), "userspace\n");
    EXPECT_EQ(test_root_read(root, cpufreq(1, "scaling_governor")), "userspace\n");
    std::vector<std::string> cmds = commands(root);
    EXPECT_EQ(count_of(cmds, "echo userspace > " + cpufreq(0, "scaling_governor")), 1);
    EXPECT_EQ(count_of(cmds, "echo userspace > " + cpufreq(1, "scaling_governor")), 1);
    EXPECT_EQ(count_of(cmds, "echo userspace > " + cpufreq(2, "scaling_governor")), 0);
    EXPECT_EQ(count_of(cmds, "echo userspace > " + cpufreq(3, "scaling_governor")), 0);

    const std::set<std::string> cpu0 = {"408000\n", "600000\n", "816000\n"};
    const std::set<std::string> cpu1 = {"200000\n", "300000\n"};
    std::set<std::string> drawn0, drawn1;
    int step = 0;
    for (int cycle = 0; cycle < 5; cycle++) {
        for (int i = 0; i <= 10; i++) {
            EXPECT_EQ(step, i);
            size_t before = commands(root).size();
            step = cpu_freq_step(step);
            // One write per core that has frequencies.
            EXPECT_EQ(commands(root).size(), before + 2);
            if (i == 0) {
                EXPECT_EQ(setspeed(0), "408000\n");
                EXPECT_EQ(setspeed(1), "200000\n");
            } else if (i == 10) {
                EXPECT_EQ(setspeed(0), "816000\n");
                EXPECT_EQ(setspeed(1), "300000\n");
            } else {
                EXPECT_TRUE(cpu0.count(setspeed(0))) << setspeed(0);
                EXPECT_TRUE(cpu1.count(setspeed(1))) << setspeed(1);
                drawn0.insert(setspeed(0));
                drawn1.insert(setspeed(1));
            }
        }
        EXPECT_EQ(step, 0);
    }
    // 45 draws reach every entry.
    EXPECT_EQ(drawn0, cpu0);
    EXPECT_EQ(drawn1, cpu1);
    EXPECT_EQ(commands(root).back().rfind("echo 300000 > " + cpufreq(1, "scaling_setspeed"), 0), 0u);
}

TEST_F(Cpu, IdleFigureFollowsTheNiceWord)
{
    struct Case {
        const char *what;
        std::string top;
        int idle;
        const char *log;
    };
    const Case cases[] = {
        {"the boards' busybox", top_cpu_line("nice", 96), 96, ""},
        {"a newer busybox", top_cpu_line("nic", 96), 96, ""},
        {"exactly 10", top_cpu_line("nice", 10), 10, ""},
        {"no nice", "CPU:  3% usr  96% idle\n", 0, "get_cpu_info no find  nice\r\n"},
        {"no idle line", "Mem: 1K used\n", 0, "get_cpu_info open err\r\n"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(test_root_write(root, "/fixture/top", c.top), 0);
        int idle = -1;
        std::string log = console_of([&] { idle = get_cpu_info(); });
        EXPECT_EQ(idle, c.idle) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
    EXPECT_EQ(commands(root), std::vector<std::string>(5, idle_command));
    // The relative path lands in the working directory of the shell.
    EXPECT_EQ(test_root_read(root, "/data/cpu_idle.txt"), "");
    ASSERT_EQ(test_root_write(root, "/fixture/top", top_cpu_line("nic", 42)), 0);
    console_of([] { get_cpu_info(); });
    EXPECT_NE(test_root_read(root, "data/cpu_idle.txt").find("42% idle"), std::string::npos);
}

TEST(CpuLoad, FailedSensorReadGivesTheDefaults)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int fd : {-1, fds[0]}) {
        int32_t triple[3] = {1, 2, 3};
        double angles[2] = {0, 0};
        cpu_load_once(fd, triple, angles);
        EXPECT_EQ(triple[0], 90000);
        EXPECT_EQ(triple[1], 30000);
        EXPECT_EQ(triple[2], 4000);
        // x, y and z are under 1, so the squares truncate to 0 and both
        // angles are a right angle.
        EXPECT_DOUBLE_EQ(angles[0], M_PI / 2);
        EXPECT_DOUBLE_EQ(angles[1], M_PI / 2);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Cpu, LoadControlAddsWorkersWhileIdle)
{
    dmesg("Boot mode: NORMAL (0)\n");
    frequencies(0, "408000 600000 816000 \n");
    // The first check finds the processor idle, the later ones busy.
    top_outputs(root, {top_cpu_line("nic", 96), top_cpu_line("nice", 10)});
    ItemCase item("cpu");
    double worker_cpu = 0;
    std::string log = run_item(item, [&] {
        if (count_of(commands(root), idle_command) < 2)
            return false;
        // The worker keeps a core busy: the process's time over a second
        // (without a worker the item's threads mostly sleep or wait for
        // their shells, whose time is not the process's).
        timespec a, b;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        usleep(1000000);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        worker_cpu = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
        return true;
    });
    EXPECT_EQ(row(14), (Row{"CPU:[通过] { NORMAL }", 0, 255, 0, 255}));
    EXPECT_NE(log.find("i:0,space:96\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("i:1,"), std::string::npos) << log;
    EXPECT_GT(worker_cpu, 0.1);

    // The frequency thread read every core's list, set the governor, then
    // stepped from the first frequency.
    std::vector<std::string> freq_cmds;
    for (const std::string &cmd : commands(root))
        if (cmd.find("/sys/devices/system/cpu/") != std::string::npos)
            freq_cmds.push_back(cmd);
    ASSERT_GE(freq_cmds.size(), 6u);
    for (int cpu = 0; cpu < 4; cpu++)
        EXPECT_EQ(freq_cmds[cpu], "busybox cat " + cpufreq(cpu, "scaling_available_frequencies") + " > /data/cpu_freq.txt");
    EXPECT_EQ(freq_cmds[4], "echo userspace > " + cpufreq(0, "scaling_governor"));
    EXPECT_EQ(freq_cmds[5], "echo 408000 > " + cpufreq(0, "scaling_setspeed"));
    EXPECT_EQ(test_root_read(root, cpufreq(0, "scaling_governor")), "userspace\n");
}

TEST_F(Cpu, NoWorkerAtTenPercentIdle)
{
    dmesg("Boot mode: NORMAL (0)\n");
    top_outputs(root, {top_cpu_line("nice", 10)});
    ItemCase item("cpu");
    std::string log = run_item(item, [&] { return count_of(commands(root), idle_command) >= 2; });
    EXPECT_EQ(log.find("i:"), std::string::npos) << log;
}
