// RTC item: "module_args" splitting and normalisation, the default, and the
// failure paths with fixture files under a test root standing in for the RTC
// and alarm devices (regular files answer no RTC or alarm request).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/result_line.h"
#include "core/script.h"
#include "core/test_case.h"
#include "items/rtc.h"
#include "items/request_bounds.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

struct ArgsCase {
    const char *text;
    int year, month, day, hour, minute, second;   // after mktime, local time
};

const ArgsCase args_cases[] = {
    {"20120926.132600", 2012, 9, 26, 13, 26, 0},
    {"20120926", 2012, 9, 26, 0, 0, 0},              // no point: midnight
    {"20120926.5", 2012, 9, 26, 0, 0, 5},            // the time is a number, not six digits
    {"  20120926.132600", 2012, 9, 26, 13, 26, 0},   // leading blanks, as atoi skips them
    {"20120926x.132600", 2012, 9, 26, 13, 26, 0},    // digits up to the first other character
    {"20120300.120000", 2012, 2, 29, 12, 0, 0},      // day 0: the last day of the month before
    {"20120001.000000", 2011, 12, 1, 0, 0, 0},       // month 0: December of the year before
    {"20121332.250000", 2013, 2, 2, 1, 0, 0},        // month 13, day 32, hour 25
    {"20121231.235960", 2013, 1, 1, 0, 0, 0},        // second 60
    {"20120926.139999", 2012, 9, 26, 14, 40, 39},    // minute 99, second 99
};

TEST(RtcItem, ModuleArgsSplitIntoDateAndTimeAndNormalise)
{
    for (const ArgsCase &c : args_cases) {
        SCOPED_TRACE(c.text);
        struct tm tm;
        memset(&tm, 0x55, sizeof(tm));
        rtc_parse_module_args(c.text, &tm);
        EXPECT_EQ(tm.tm_isdst, -1);
        time_t t = mktime(&tm);
        struct tm local;
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        EXPECT_EQ(local.tm_year + 1900, c.year);
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_mday, c.day);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
        EXPECT_EQ(local.tm_sec, c.second);
    }
}

TEST(RtcItem, ModuleArgsFieldsBeforeNormalising)
{
    struct tm tm;
    rtc_parse_module_args("20121332.256199", &tm);
    EXPECT_EQ(tm.tm_year, 112);
    EXPECT_EQ(tm.tm_mon, 12);
    EXPECT_EQ(tm.tm_mday, 32);
    EXPECT_EQ(tm.tm_hour, 25);
    EXPECT_EQ(tm.tm_min, 61);
    EXPECT_EQ(tm.tm_sec, 99);
    // Digits beyond an int are held at its largest value, not undefined.
    rtc_parse_module_args("99999999999999.1", &tm);
    EXPECT_EQ(tm.tm_year, 2147483647 / 10000 - 1900);
    EXPECT_EQ(tm.tm_sec, 1);
}

void install_script(const std::string &text)
{
    int32_t *block = __parse_script(text.data(), text.size());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(script_init(block), 0);
}

TEST(RtcItem, ModuleArgsComeFromTheScriptOrTheDefault)
{
    char text[RTC_ARGS_BYTES + 1];
    script_reset();
    rtc_module_args(text);
    EXPECT_STREQ(text, "20120926.132600");

    install_script("[rtc]\nmodule_args = \"20200229.235959\"\n");
    rtc_module_args(text);
    EXPECT_STREQ(text, "20200229.235959");

    install_script("[rtc]\ndisplay_name = \"clock\"\n");
    rtc_module_args(text);
    EXPECT_STREQ(text, "20120926.132600") << "a section without the key";

    // A value of more than 31 characters keeps its first 32 bytes and still
    // ends inside the text.
    install_script("[rtc]\nmodule_args = \"20200229.2359591234567890123456789\"\n");
    rtc_module_args(text);
    EXPECT_STREQ(text, "20200229.23595912345678901234567");
    script_reset();
}

// The error text of a request that a regular file refuses: the kernel says
// ENOTTY, qemu-user says ENOSYS for requests it does not know. Cuts the text
// after the last line's colon.
std::string without_error_text(const std::string &out)
{
    size_t line = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    size_t colon = out.find(':', line == std::string::npos ? 0 : line);
    return colon == std::string::npos ? out : out.substr(0, colon + 1) + "\n";
}

class RtcDevices : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
        script_reset();
    }
    void TearDown() override { test_root_remove(root); }
    TestRoot root;
    TestCaseConfig config{"rtc", "clock", 1, "", 0, 0, 0};
    TestCase tc{&config, {}, {}, nullptr, nullptr};
};

struct PassCase {
    int year, month, day, hour, minute, second;   // local time, month 1-12
    const char *line;
};

TEST_F(RtcDevices, PassLineShowsTheTimeReadWithMonthsFromOne)
{
    const PassCase cases[] = {
        {2012, 9, 26, 13, 26, 1, "时钟:[通过] { 2012/09/26 13:26:01 }"},
        {2013, 1, 1, 0, 0, 0, "时钟:[通过] { 2013/01/01 00:00:00 }"},
        {2012, 12, 31, 23, 59, 59, "时钟:[通过] { 2012/12/31 23:59:59 }"},
        {2030, 2, 3, 4, 5, 6, "时钟:[通过] { 2030/02/03 04:05:06 }"},
    };
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.line);
        struct tm tm = {};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        tm.tm_isdst = -1;
        time_t seconds = mktime(&tm);
        ASSERT_NE(seconds, static_cast<time_t>(-1));
        EXPECT_EQ(rtc_show_seconds(6, seconds), 0);
        EXPECT_EQ(row_text(6), c.line);
        EXPECT_EQ(row_colour(6), std::vector<int>({0, 255, 0, 255}));
    }
}

TEST_F(RtcDevices, OpenTriesRtcThenRtc0)
{
    struct Case {
        const char *what;
        bool rtc, rtc0;
        bool opens;
        const char *console;
    };
    const Case cases[] = {
        {"both", true, true, true, "open /dev/rtc\n"},
        {"only rtc0, opened without a line", false, true, true, ""},
        {"neither", false, false, false, "open /dev/rtc0 failed:No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(test_root_path(root, "/dev/rtc").c_str());
        unlink(test_root_path(root, "/dev/rtc0").c_str());
        if (c.rtc)
            test_root_write(root, "/dev/rtc", "");
        if (c.rtc0)
            test_root_write(root, "/dev/rtc0", "");
        testing::internal::CaptureStdout();
        int fd = rtc_open(O_RDONLY);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0)
            close(fd);
        else
            EXPECT_LT(fd, 0);
    }
}

TEST_F(RtcDevices, ReadThatTheDeviceRefusesFailsAndLeavesTheRecordClear)
{
    test_root_write(root, "/dev/rtc0", "");
    int fd = open(test_root_path(root, "/dev/rtc0").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct tm tm;
    memset(&tm, 0x55, sizeof(tm));
    testing::internal::CaptureStdout();
    EXPECT_LT(rtc_read_tm(&tm, fd), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read rtc failed:Inappropriate ioctl for device\n");
    close(fd);
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_mday, 0);

    // The whole read: the open's line, then the read's; nothing shown.
    testing::internal::CaptureStdout();
    EXPECT_LT(rtc_get_time(), 0);
    EXPECT_LT(rtc_show_time(5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read rtc failed:Inappropriate ioctl for device\nread rtc failed:Inappropriate ioctl for device\n");
    EXPECT_EQ(row_text(5), "");
}

TEST_F(RtcDevices, SetTimeFailures)
{
    struct timespec ts = {1348665960, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtc_set_time(&ts), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open /dev/alarm failed:No such file or directory\n");
    test_root_write(root, "/dev/alarm", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtc_set_time(&ts), -1);
    EXPECT_EQ(without_error_text(testing::internal::GetCapturedStdout()), "set rtc failed:\n");
}

TEST_F(RtcDevices, ClockThatCannotBeSetFailsTheCaseWithoutReadingTheRtc)
{
    struct Case {
        const char *what;
        bool alarm;
        const char *alarm_line;
    };
    const Case cases[] = {
        {"no alarm device", false, "open /dev/alarm failed:No such file or directory\n"},
        {"alarm device refuses the request", true, "set rtc failed:\n"},
    };
    struct tm want;
    rtc_parse_module_args("20120926.132600", &want);
    std::string set_line = "set rtc time :" + std::to_string(static_cast<unsigned long>(mktime(&want))) + "\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.alarm)
            test_root_write(root, "/dev/alarm", "");
        test_root_write(root, "/dev/rtc", "");
        tc.row = 0;
        tc.result = 0;
        set_cur_print_y(14);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rtc_test(&tc), &tc);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.alarm ? without_error_text(out) : out, "cur_print_y:14\n" + set_line + c.alarm_line);
        EXPECT_EQ(tc.result.load(), -1);
        EXPECT_EQ(tc.row.load(), 14);
        EXPECT_EQ(row_text(14), "时钟:[失败]");
        EXPECT_EQ(row_colour(14), std::vector<int>({255, 0, 0, 255}));
    }
}

TEST_F(RtcDevices, ManualCaseKeepsItsRowAndUsesTheScriptTime)
{
    install_script("[rtc]\nmodule_args = \"20300101\"\n");
    struct tm want;
    rtc_parse_module_args("20300101", &want);
    tc.row = 4;
    testing::internal::CaptureStdout();
    rtc_test(&tc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "set rtc time :" + std::to_string(static_cast<unsigned long>(mktime(&want))) +
                  "\nopen /dev/alarm failed:No such file or directory\n");
    EXPECT_EQ(row_text(4), "时钟:[失败]");
    script_reset();
}

}  // namespace

// An RTC that never answers a read: a FIFO without a writer stands in for
// it, whose open blocks. The read is failed once its bound has passed (here
// shortened), so that the item turns its line red; the blocked read is left
// behind and ends when a writer comes.
TEST_F(RtcDevices, ReadThatNeverReturnsFailsWithinItsBound)
{
    test_root_mkdirs(root, "/dev");
    std::string rtc = test_root_path(root, "/dev/rtc");
    ASSERT_EQ(mkfifo(rtc.c_str(), 0600), 0);
    request_bounds_set_for_test(300);
    testing::internal::CaptureStdout();
    auto read = std::async(std::launch::async, [] { return rtc_get_time(); });
    bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A writer lets the blocked open go on; its read is then refused and the
    // descriptor closed, which the writer sees as an error on its end.
    int writer = open(rtc.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    time_t got = read.get();
    if (writer >= 0) {
        // Asked for no event, poll waits until the end has no reader left.
        pollfd p = {writer, 0, 0};
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        EXPECT_TRUE(p.revents & POLLERR) << "the read left behind never closed the RTC";
        close(writer);
    }
    std::string log = testing::internal::GetCapturedStdout();
    request_bounds_set_for_test(0);
    ASSERT_TRUE(returned) << "the read waited for an RTC that never answers";
    EXPECT_EQ(got, -1);
    EXPECT_EQ(log.rfind("RTC_RD_TIME did not return within 300 ms: the run goes on\n", 0), 0u) << log;
}
