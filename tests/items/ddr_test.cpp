// DDR item: the top line's figures, the fill check's stopping rules and
// block size, the frequency stage's keys and command, and the item's lines.
// The memory figures come from fixture top output, so the checks never fill
// the host's memory: blocks are small or few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "core/script.h"
#include "items/ddr.h"
#include "tests/items/board_fixture.h"
#include "tests/wait.h"

using namespace board_fixture;

namespace {

// A busybox top screen whose memory line shows used and free KB.
std::string top_screen(long used, long free_kb)
{
    return "\x1b[H\x1b[JMem: " + std::to_string(used) + "K used, " + std::to_string(free_kb) +
           "K free, 0K shrd, 1000K buff, 20000K cached\n"
           "CPU:   2% usr   1% sys   0% nic  96% idle   0% io   0% irq   0% sirq\n"
           "Load average: 0.00 0.00 0.00 1/50 99\n"
           "  PID  PPID USER     STAT   VSZ %VSZ %CPU COMMAND\n";
}

constexpr const char *probe_command = "busybox top -n1 | toolbox grep Mem: > /data/get_ddr_msg.txt";
// A total far beyond what the small blocks of these tests reach: the bound of
// a failed reading never stops them.
constexpr double roomy_kb = 1024.0 * 1024 * 1024;

class Ddr : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        install_shell(root);
        screen_ready();
        script_reset();
    }
    void TearDown() override
    {
        script_reset();
        free(block);
        test_root_remove(root);
    }

    void use_script(const std::string &text)
    {
        script_reset();
        free(block);
        block = __parse_script(text.data(), text.size());
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(script_init(block), 0);
    }

    int probes() { return count_of(commands(root), probe_command); }

    TestRoot root;
    int32_t *block = nullptr;
};

template <typename F>
std::string console_of(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(DdrData, NumberAfterKeyIsRead)
{
    struct Case {
        const char *text, *key;
        int value;
    };
    constexpr Case cases[] = {
        {"Mem: 32636K used, 435772K free, 0K shrd", "Mem:", 32636},
        {"Mem: 32636K used, 435772K free, 0K shrd", "used,", 435772},
        {"Mem:    7K used", "Mem:", 7},
        {"Mem:-12K used", "Mem:", -12},
        {"Mem: K used", "Mem:", 0},
        {"Mem:\t5K used", "Mem:", 0},     // only blanks are skipped
        {"Mem: 99999999999K", "Mem:", 2147483647},
        {"x Mem: 1 Mem: 2", "Mem:", 1},   // the first occurrence
        {"Mem:", "Mem:", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_data(c.text, c.key), c.value) << c.text;
}

TEST(DdrData, MissingKeyIsLoggedAndGivesZero)
{
    int value = 1;
    std::string log = console_of([&] { value = get_data("CPU: 0% usr", "used,"); });
    EXPECT_EQ(value, 0);
    EXPECT_EQ(log, "get_data no find  CPU: 0% usr --- used,\r\n");
}

TEST_F(Ddr, ProbeReadsTotalAndFractionFromTop)
{
    top_outputs(root, {top_screen(100, 300)});
    EXPECT_EQ(get_ddr_msg(1), 400.0f);
    EXPECT_EQ(get_ddr_msg(2), 0.25f);
    EXPECT_EQ(get_ddr_msg(3), -1.0f);
    EXPECT_EQ(get_ddr_msg(0), -1.0f);
    EXPECT_EQ(commands(root), std::vector<std::string>(4, probe_command));
    // The probe file is left in place.
    EXPECT_NE(test_root_read(root, "/data/get_ddr_msg.txt").find("Mem: 100K used, 300K free"), std::string::npos);
}

TEST_F(Ddr, ProbeFailuresGiveMinusOne)
{
    struct Case {
        const char *what;
        std::string top;
        const char *log;
    };
    const Case cases[] = {
        {"used 0", top_screen(0, 300), ""},
        {"free 0", top_screen(100, 0), ""},
        {"no used figure", "Mem: 300K free\n", "get_data no find  Mem: 300K free\n --- used,\r\n"},
        {"no memory line", "CPU: 1% usr\n", "get_ddr_msg read err\r\n"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(test_root_write(root, "/fixture/top", c.top), 0);
        float got = 0;
        std::string log = console_of([&] { got = get_ddr_msg(1); });
        EXPECT_EQ(got, -1.0f) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }

    // Without /data the shell cannot leave the probe file.
    ASSERT_EQ(system(("rm -rf " + test_root_path(root, "/data")).c_str()), 0);
    float got = 0;
    std::string log = console_of([&] { got = get_ddr_msg(2); });
    EXPECT_EQ(got, -1.0f);
    EXPECT_EQ(log, "get_ddr_msg open err\r\n");
}

TEST(DdrBlocks, BlockSizeFollowsTheTotal)
{
    struct Case {
        int total_kb;
        int64_t size;
    };
    constexpr Case cases[] = {
        {0, -1},
        {262143, -1},
        {262144, 5242880},
        {262399, 5242880},           // 255 KB more do not change the size
        {524288, 10485760},
        {1048576, 20971520},
        {2147483647, 8388607LL * 5 * 1024},
        {-1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ddr_block_size(c.total_kb), c.size) << c.total_kb;
}

TEST_F(Ddr, FillStopsAtEightyFivePercent)
{
    // A failed probe counts as below 85 %; 0.8499 goes on; 85/100 stops.
    top_outputs(root, {top_screen(50, 50), "", top_screen(8499, 1501), top_screen(85, 15)});
    int rc = 1;
    std::string log = console_of([&] { rc = ddr_fill_check(4096, roomy_kb, 0); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(probes(), 4);
    EXPECT_NE(log.find("ddr_check_test : test ok :0.850000\r\n"), std::string::npos) << log;
}

TEST_F(Ddr, FillAlreadyFullAllocatesNothing)
{
    top_outputs(root, {top_screen(90, 10)});
    struct mallinfo2 before = mallinfo2();
    EXPECT_EQ(ddr_fill_check(1 << 20, roomy_kb, 0), 0);
    struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(after.uordblks, before.uordblks);
    EXPECT_EQ(after.hblkhd, before.hblkhd);
}

TEST_F(Ddr, FillEndsAfter255CyclesAndFreesEveryBlock)
{
    top_outputs(root, {top_screen(100, 900)});
    // Warm up the allocations of stdio and the probe itself.
    get_ddr_msg(2);
    struct mallinfo2 before = mallinfo2();
    int rc = 1;
    console_of([&] { rc = ddr_fill_check(3000, roomy_kb, 0); });
    struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(probes(), 1 + 255);
    EXPECT_EQ(after.uordblks, before.uordblks);
}

TEST_F(Ddr, FailedAllocationEndsTheFillAsPass)
{
    top_outputs(root, {top_screen(100, 900)});
    EXPECT_EQ(ddr_fill_check(SIZE_MAX / 2, roomy_kb, 0), 0);
    EXPECT_EQ(probes(), 1);
}

TEST_F(Ddr, FailingProbeNeverHoldsMoreThanEightyFivePercent)
{
    // A total of 1000 KB and pairs of 40 KB blocks. Once the probe fails,
    // the check holds at most what the last reading (or, before any, the
    // kernel's figure of the use) leaves to 85 %, plus the one pair that
    // crosses it, as with a working probe; every probe that fails would
    // otherwise add a pair, 255 times.
    constexpr double total_kb = 1000;
    constexpr size_t block = 40 * 1024;
    struct Case {
        const char *what;
        std::vector<std::string> top;   // the last one repeats
        double kernel_used_kb;
        double others_kb;               // the use besides the blocks it goes by
        int probes;
    };
    const Case cases[] = {
        {"fails after its first reading, 10 %", {top_screen(100, 900), ""}, 0, 100, 11},
        {"reads 50 %, then fails", {top_screen(500, 500), ""}, 0, 500, 6},
        {"fails from the start: the kernel's figure, 30 %", {""}, 300, 300, 8},
        {"the kernel's figure at 85 % already: nothing is held", {""}, 900, 900, 1},
        {"a reading below the blocks' own share counts as none used",
         {top_screen(100, 900), "", "", top_screen(100, 900), ""}, 0, 0, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_root_remove(root);
        root = test_root_make();
        install_shell(root);
        top_outputs(root, c.top);
        int rc = 1;
        std::string log = console_of([&] { rc = ddr_fill_check(block, total_kb, c.kernel_used_kb); });
        EXPECT_EQ(rc, 0);
        // Each cycle probes once, then allocates its pair or stops.
        int probes = this->probes();
        EXPECT_EQ(probes, c.probes);
        double most_held = static_cast<double>(probes - 1) * 2 * block;
        double bound = (0.85 * total_kb - c.others_kb) * 1024;
        EXPECT_LE(most_held, std::max(bound, 0.0) + 2 * block);
        EXPECT_LE(most_held, 0.85 * total_kb * 1024 + 2 * block);
        char stop[96];
        snprintf(stop, sizeof(stop), "ddr_check_test : no reading, stop with %.0f KB held\r\n", most_held / 1024);
        EXPECT_NE(log.find(stop), std::string::npos) << log;
    }
}

TEST_F(Ddr, FrequencyStageFollowsTheKeys)
{
    struct Case {
        const char *what;
        const char *section;
        bool driver;
        int rc;
        const char *log;
    };
    const Case cases[] = {
        {"no ddr section", "[other]\nfreq_test = 1\n", true, -1, "ddr_freq_test: freq test err : 0 !!!\r\n"},
        {"no freq_test", "[ddr]\nmax_freq = 400\nmin_freq = 200\n", true, -1,
         "ddr_freq_test: freq test err : 0 !!!\r\n"},
        {"freq_test 0", "[ddr]\nfreq_test = 0\n", false, 0, ""},
        {"freq_test -1", "[ddr]\nfreq_test = -1\n", true, 0, ""},
        {"no driver file", "[ddr]\nfreq_test = 1\nmax_freq = 400\nmin_freq = 200\n", false, -1,
         "ddr_freq_test:note err !!!\r\n"},
        {"no max_freq", "[ddr]\nfreq_test = 1\nmin_freq = 200\n", true, -1,
         "ddr_freq_test: max freq err : 0 !!!\r\n"},
        {"no min_freq", "[ddr]\nfreq_test = 1\nmax_freq = 400\n", true, -1,
         "ddr_freq_test: min freq err : 0 !!!\r\n"},
        {"min_freq 0", "[ddr]\nfreq_test = 1\nmax_freq = 400\nmin_freq = 0\n", true, -1,
         "ddr_freq_test: freq param err : min 0 max 400 !!!\r\n"},
        {"max_freq negative", "[ddr]\nfreq_test = 1\nmax_freq = -400\nmin_freq = 200\n", true, -1,
         "ddr_freq_test: freq param err : min 200 max -400 !!!\r\n"},
    };
    for (const Case &c : cases) {
        use_script(c.section);
        unlink(test_root_path(root, "/proc/driver/ddr_ts").c_str());
        if (c.driver) {
            ASSERT_EQ(test_root_write(root, "/proc/driver/ddr_ts", ""), 0);
        }
        int rc = 0;
        std::string log = console_of([&] { rc = ddr_freq_test(); });
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_TRUE(commands(root).empty()) << c.what;
    }
}

TEST_F(Ddr, FrequencyStageWritesTheRangeToTheDriver)
{
    use_script("[ddr]\nfreq_test = 1\nmax_freq = 400\nmin_freq = 200\n");
    ASSERT_EQ(test_root_write(root, "/proc/driver/ddr_ts", ""), 0);
    int rc = -1;
    std::string log = console_of([&] { rc = ddr_freq_test(); });
    EXPECT_EQ(rc, 0);
    const std::string cmd = "echo 'a:200M-400M-1000T' > /proc/driver/ddr_ts &";
    EXPECT_EQ(log, "ddr_freq_test: set ddr freq cmd: " + cmd + " \r\n");
    EXPECT_EQ(commands(root), std::vector<std::string>{cmd});
    // The echo runs in the background: wait, bounded, until the driver file
    // holds what it writes. A loaded machine may start the shell late.
    const std::string written = "a:200M-400M-1000T\n";
    EXPECT_TRUE(eventually([&] { return test_root_read(root, "/proc/driver/ddr_ts") == written; }, 30));
    EXPECT_EQ(test_root_read(root, "/proc/driver/ddr_ts"), written);
}

TEST_F(Ddr, ItemLinesFollowCheckAndFrequencyStage)
{
    struct Case {
        const char *what;
        std::vector<std::string> top;
        const char *script;
        Row line;
        int result;
        int probes;
    };
    const Case cases[] = {
        {"total one KB under 256 MB", {top_screen(131072, 131071)}, "[ddr]\nfreq_test = 0\n",
         {"内存:[失败] {检测错误}", 255, 0, 0, 255}, -1, 1},
        {"total unknown", {""}, "[ddr]\nfreq_test = 0\n", {"内存:[失败] {检测错误}", 255, 0, 0, 255}, -1, 1},
        {"256 MB, one cycle of 5 MB blocks",
         {top_screen(131072, 131072), top_screen(131072, 131072), top_screen(235930, 26214)},
         "[ddr]\nfreq_test = 0\n", {"内存:[通过] { 256 MB }", 0, 255, 0, 255}, 1, 3},
        {"MB truncated", {top_screen(1023998, 1)}, "[ddr]\nfreq_test = 0\n", {"内存:[通过] { 999 MB }", 0, 255, 0, 255},
         1, 2},
        {"no freq_test", {top_screen(900000, 100000)}, "[ddr]\n", {"内存:[失败] {变频错误}", 255, 0, 0, 255}, -1, 2},
        {"driver file missing", {top_screen(900000, 100000)},
         "[ddr]\nfreq_test = 1\nmax_freq = 400\nmin_freq = 200\n", {"内存:[失败] {变频错误}", 255, 0, 0, 255}, -1, 2},
    };
    for (const Case &c : cases) {
        test_root_remove(root);
        root = test_root_make();
        install_shell(root);
        screen_ready();
        top_outputs(root, c.top);
        use_script(c.script);
        ItemCase tc("ddr");
        void *back = nullptr;
        console_of([&] { back = ddr_test(&tc.tc); });
        EXPECT_EQ(back, &tc.tc) << c.what;
        EXPECT_EQ(tc.tc.row.load(), 14) << c.what;
        EXPECT_EQ(row(14), c.line) << c.what;
        EXPECT_EQ(tc.tc.result.load(), c.result) << c.what;
        EXPECT_EQ(probes(), c.probes) << c.what;
    }
}
