// Storage items: the SD card and USB disk lines for capacity files and probe
// exit codes, with a stand-in /sbin/sh under a test root that logs each
// command line, writes the capacity file when it runs the probe (as the
// case says) and exits as the case says; the "any" item's line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/result_line.h"
#include "core/test_case.h"
#include "items/storage.h"
#include "items/request_bounds.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"

namespace {

const std::vector<int> green = {0, 255, 0, 255};
const std::vector<int> blue = {0, 0, 255, 255};
const std::vector<int> red = {255, 0, 0, 255};

enum Item { SD, UDISK };

// The file the item's probe leaves its capacity in.
const char *capacity_file(Item item) { return item == SD ? "/data/sd_capacity" : "/data/udisk_capacity.txt"; }

void run_item(Item item, TestCase *tc)
{
    if (item == SD)
        sdcard_test(tc);
    else
        udisk_test(tc);
}

struct StorageCase {
    const char *what;
    Item item;
    const char *capacity;   // what the probe writes into the file; null: nothing
    int chmod_exit, probe_exit;
    const char *line;
    std::vector<int> colour;
    int result;
    std::string console;    // after the row's line
    const char *last_run = nullptr;   // the file an earlier run left in /data
};

const StorageCase storage_cases[] = {
    {"SD card in gigabytes", SD, "7.4\n", 0, 0, "SD卡:[通过] { 7.400000G } ", green, 0, ""},
    {"USB disk in kilobytes", UDISK, "3932160\n", 0, 0, "U盘:[通过] { 3.750000G }", green, 0,
     "capacity : 3932160\n\n"},
    {"a negative number passes the SD card", SD, "-2.5", 0, 0, "SD卡:[通过] { -2.500000G } ", green, 0, ""},
    {"and fails the USB disk, in blue", UDISK, "-2.5", 0, 0, "U盘:[失败]", blue, -1, "capacity : -2.5\n"},
    {"SD capacity 0", SD, "0\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"USB capacity 0", UDISK, "0.0\n", 0, 0, "U盘:[失败]", blue, -1, "capacity : 0.0\n\n"},
    {"SD text that is no number", SD, "no card\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"USB text that is no number", UDISK, "none\n", 0, 0, "U盘:[失败]", blue, -1, "capacity : none\n\n"},
    {"empty file", SD, "", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"the number at the start of the first line", SD, "15.9G\n3\n", 0, 0, "SD卡:[通过] { 15.900000G } ", green,
     0, ""},
    {"a fraction below 1 as bc writes it", SD, ".5\n", 0, 0, "SD卡:[通过] { 0.500000G } ", green, 0, ""},
    {"blanks before the number", UDISK, " 2097152\n", 0, 0, "U盘:[通过] { 2.000000G }", green, 0,
     "capacity :  2097152\n\n"},
    // A probe's arithmetic gone wrong is no number; strtod would take it.
    {"nan", SD, "nan\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"-nan as awk prints it", SD, "-nan\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"inf", SD, "inf\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"infinity", UDISK, "infinity\n", 0, 0, "U盘:[失败]", blue, -1, "capacity : infinity\n\n"},
    {"an exponent out of range", UDISK, "1e400\n", 0, 0, "U盘:[失败]", blue, -1, "capacity : 1e400\n\n"},
    {"an exponent", SD, "7.4E0\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"hexadecimal", SD, "0x10\n", 0, 0, "SD卡:[失败]", blue, -1, ""},
    {"a probe that exits non-zero but leaves a good file", SD, "3.7\n", 0, 3, "SD卡:[通过] { 3.700000G } ", green,
     0, ""},
    {"a failed chmod is only logged", UDISK, "1048576", 1, 0, "U盘:[通过] { 1.000000G }", green, 0,
     "chmod udisktester.sh failed :256\ncapacity : 1048576\n"},
    {"SD capacity file missing", SD, nullptr, 0, 0, "SD卡:[失败]", red, -1, "can not open /data/sd_capacity.\n"},
    {"USB capacity file missing", UDISK, nullptr, 0, 1, "U盘:[失败]", red, -1,
     "can not open /data/udisk_capacity.txt.\n"},
    // A board without a card must not pass on the last board's figures.
    {"SD probe that writes nothing beside the last run's file", SD, nullptr, 0, 0, "SD卡:[失败]", red, -1,
     "can not open /data/sd_capacity.\n", "7.4\n"},
    {"USB probe that writes nothing beside the last run's file", UDISK, nullptr, 0, 1, "U盘:[失败]", red, -1,
     "can not open /data/udisk_capacity.txt.\n", "3932160\n"},
    {"SD probe that exits 1 with fresh figures over the last run's", SD, "1.9\n", 0, 1,
     "SD卡:[通过] { 1.900000G } ", green, 0, "", "7.4\n"},
    {"USB probe that exits 1 with fresh figures over the last run's", UDISK, "1048576\n", 0, 1,
     "U盘:[通过] { 1.000000G }", green, 0, "capacity : 1048576\n\n", "3932160\n"},
};

class Storage : public testing::Test {
protected:
    void SetUp() override
    {
        // Unbuffered, as the program's console is: a line left in the buffer
        // when the shell is forked could also be written by the child (the
        // thread sanitizer's exit of a failed exec writes it).
        fflush(stdout);
        setvbuf(stdout, nullptr, _IONBF, 0);
        root = test_root_make();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
    }
    void TearDown() override { test_root_remove(root); }
    // The ramdisk's shell: logs its command line and exits with the chmod's
    // or the probe's code. Running the probe, it copies /fixture/capacity,
    // when there is one, to the item's capacity file.
    void make_shell(int chmod_exit, int probe_exit)
    {
        std::string fixture = test_root_path(root, "/fixture/capacity");
        std::string sh = "#!/bin/sh\necho \"$2\" >> " + test_root_path(root, "/shell.log") +
                         "\ncase \"$2\" in busybox*) exit " + std::to_string(chmod_exit) + ";;\n" +
                         "*mmctester*) to=" + test_root_path(root, "/data/sd_capacity") + ";;\n" +
                         "*) to=" + test_root_path(root, "/data/udisk_capacity.txt") + ";; esac\n" +
                         "[ -f " + fixture + " ] && cp " + fixture + " $to\nexit " + std::to_string(probe_exit) +
                         "\n";
        ASSERT_EQ(test_root_write(root, "/sbin/sh", sh), 0);
        chmod(test_root_path(root, "/sbin/sh").c_str(), 0755);
        ASSERT_EQ(test_root_mkdirs(root, "/data"), 0);
    }
    TestRoot root;
    TestCaseConfig config{"sdcard", "sd", 1, "", 0, 0, 0};
    TestCase tc{&config, {}, {}, nullptr, nullptr};
};

TEST_F(Storage, CapacitiesAndProbes)
{
    for (const StorageCase &c : storage_cases) {
        SCOPED_TRACE(c.what);
        test_root_remove(root);
        root = test_root_make();
        make_shell(c.chmod_exit, c.probe_exit);
        if (c.capacity)
            test_root_write(root, "/fixture/capacity", c.capacity);
        if (c.last_run)
            test_root_write(root, capacity_file(c.item), c.last_run);
        tc.row = 6;
        tc.result = 0;
        tc.verdict = 0;
        testing::internal::CaptureStdout();
        run_item(c.item, &tc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(row_text(6), c.line);
        EXPECT_EQ(row_colour(6), c.colour);
        EXPECT_EQ(tc.result.load(), c.result);
        // Every line here, green, blue or red, is the item's verdict.
        EXPECT_EQ(tc.verdict.load(), 1);
        EXPECT_EQ(test_root_read(root, "/shell.log"),
                  c.item == SD ? "busybox chmod 777 /res/mmctester.sh\n/res/mmctester.sh\n"
                               : "busybox chmod 777 /res/udisktester.sh\n/res/udisktester.sh\n");
    }
}

TEST_F(Storage, ProbeThatCannotBeRunFails)
{
    // With SIGCHLD ignored the kernel reaps the shell itself: the wait for
    // the probe fails, so the probe could not be run as far as the item
    // knows, whatever the capacity file says.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const struct {
        Item item;
        const char *console;
        const char *line;
    } cases[] = {
        {SD, "mmc test failed.\n", "SD卡:[失败]"},
        {UDISK, "udisk test failed.\n", "U盘:[失败]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.console);
        make_shell(0, 0);
        test_root_write(root, capacity_file(c.item), "7.4\n");
        tc.row = 6;
        tc.result = 0;
        ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
        testing::internal::CaptureStdout();
        run_item(c.item, &tc);
        std::string console = testing::internal::GetCapturedStdout();
        sigaction(SIGCHLD, &old, nullptr);
        // The chmod's wait fails too: logged with its status, -1.
        EXPECT_EQ(console, std::string(c.item == SD ? "chmod mmctester.sh failed :-1\n"
                                                    : "chmod udisktester.sh failed :-1\n") + c.console);
        EXPECT_EQ(row_text(6), c.line);
        EXPECT_EQ(row_colour(6), red);
        EXPECT_EQ(tc.result.load(), -1);
    }
}

// A probe that never ends (the shell stand-in records its process and
// sleeps): once its bound (here shortened) has passed the probe counts as
// one that could not be run, and the line turns red. The wait for it is
// left behind and ends when the probe is killed.
TEST_F(Storage, ProbeThatNeverEndsFailsWithinItsBound)
{
    std::string pid_file = test_root_path(root, "/probe.pid");
    std::string sh = "#!/bin/sh\ncase \"$2\" in busybox*) exit 0;; esac\necho $$ > " + pid_file +
                     ".new\nmv " + pid_file + ".new " + pid_file + "\nexec sleep 1000\n";
    ASSERT_EQ(test_root_write(root, "/sbin/sh", sh), 0);
    chmod(test_root_path(root, "/sbin/sh").c_str(), 0755);
    test_root_write(root, "/data/sd_capacity", "7.4\n");
    tc.row = 6;
    tc.result = 0;
    tc.verdict = 0;
    request_bounds_set_for_test(300);
    testing::internal::CaptureStdout();
    auto run = std::async(std::launch::async, [this] { sdcard_test(&tc); });
    bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The probe is ended either way, and its wait left behind then reaps it.
    pid_t probe = 0;
    for (int i = 0; i < 1000 && probe <= 0; i++) {
        probe = static_cast<pid_t>(atoi(test_root_read(root, "/probe.pid").c_str()));
        if (probe <= 0)
            usleep(10000);
    }
    ASSERT_GT(probe, 0);
    kill(probe, SIGKILL);
    for (int i = 0; i < 1000 && kill(probe, 0) == 0; i++)
        usleep(10000);
    EXPECT_NE(kill(probe, 0), 0) << "the probe's wait left behind never reaped it";
    run.get();
    std::string console = testing::internal::GetCapturedStdout();
    request_bounds_set_for_test(0);
    ASSERT_TRUE(ended) << "the item waited for a probe that never ends";
    EXPECT_EQ(console, "the storage probe did not return within 300 ms: the run goes on\nmmc test failed.\n");
    EXPECT_EQ(row_text(6), "SD卡:[失败]");
    EXPECT_EQ(row_colour(6), red);
    EXPECT_EQ(tc.result.load(), -1);
    EXPECT_EQ(tc.verdict.load(), 1);
}

TEST_F(Storage, AutomaticCaseShowsItsLabelInItsOwnRowFirst)
{
    // Both commands exit 127, as a shell that finds neither: the chmod is
    // logged and the probe's code does not count.
    make_shell(127, 127);
    test_root_write(root, "/fixture/capacity", "7.4");
    testing::internal::CaptureStdout();
    sdcard_test(&tc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\nchmod mmctester.sh failed :32512\n");
    EXPECT_EQ(tc.row.load(), 14);
    EXPECT_EQ(row_text(14), "SD卡:[通过] { 7.400000G } ");
}

TEST_F(Storage, FirstLineIsReadUpTo49Bytes)
{
    std::string digits(60, '1');
    test_root_write(root, "/data/udisk_capacity.txt", digits);
    double capacity = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(storage_read_capacity("/data/udisk_capacity.txt", true, &capacity), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "capacity : " + digits.substr(0, 49) + "\n");
    EXPECT_DOUBLE_EQ(capacity, std::stod(digits.substr(0, 49)));
}

TEST_F(Storage, AnyShowsItsLineInANewRowEachTime)
{
    tc.row = 3;
    testing::internal::CaptureStdout();
    any_test(&tc);
    any_test(&tc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\ncur_print_y:13\n");
    EXPECT_EQ(row_text(14), "ANY aaa : [OK]");
    EXPECT_EQ(row_text(13), "ANY aaa : [OK]");
    EXPECT_EQ(row_colour(13), green);
    EXPECT_EQ(tc.row.load(), 3);
    EXPECT_EQ(tc.result.load(), 0);
}

}  // namespace
