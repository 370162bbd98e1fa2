// rtc: the RTC item. Sets the clock through the Android alarm driver to the
// date and time of the script's "module_args", then reads the RTC back once
// a second and shows the time it read in green, so that the operator sees
// the clock run. A failing open or read turns the line red and records -1.
//
// Owns nothing beyond the case's row and result; every read opens and closes
// the RTC anew.
#include "items/rtc.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "core/script.h"
#include "items/request_bounds.h"
#include "ui/screen.h"

static constexpr const char *rtc_path = "/dev/rtc";
static constexpr const char *rtc_fallback_path = "/dev/rtc0";
static constexpr const char *alarm_path = "/dev/alarm";
static constexpr const char *default_module_args = "20120926.132600";

static_assert(sizeof(AlarmTime) == 8);
static_assert(RTC_RD_TIME == 0x80247009);
static_assert(sizeof(rtc_time) == 36);

int rtc_open(int flags)
{
    int fd = path_open(rtc_path, flags);
    if (fd >= 0) {
        printf("open %s\n", rtc_path);
        return fd;
    }
    fd = path_open(rtc_fallback_path, flags);
    if (fd < 0)
        printf("open %s failed:%s\n", rtc_fallback_path, strerror(errno));
    return fd;
}

int rtc_read_tm(struct tm *tm, int fd)
{
    memset(tm, 0, sizeof(*tm));
    rtc_time rt = {};
    int rc = ioctl(fd, RTC_RD_TIME, &rt);
    if (rc < 0) {
        printf("read rtc failed:%s\n", strerror(errno));
        return rc;
    }
    // struct rtc_time's nine fields are struct tm's first nine.
    tm->tm_sec = rt.tm_sec;
    tm->tm_min = rt.tm_min;
    tm->tm_hour = rt.tm_hour;
    tm->tm_mday = rt.tm_mday;
    tm->tm_mon = rt.tm_mon;
    tm->tm_year = rt.tm_year;
    tm->tm_wday = rt.tm_wday;
    tm->tm_yday = rt.tm_yday;
    tm->tm_isdst = -1;
    return rc;
}

// One read: open, RTC_RD_TIME, close; the seconds (or the negative result)
// into data.
static int read_rtc_now(void *data)
{
    time_t *seconds = static_cast<time_t *>(data);
    int fd = rtc_open(O_RDONLY);
    if (fd < 0) {
        *seconds = fd;
        return 0;
    }
    struct tm tm;
    int rc = rtc_read_tm(&tm, fd);
    close(fd);
    *seconds = rc < 0 ? rc : mktime(&tm);
    return 0;
}

// A read the RTC does not answer within its bound is a failed read; the
// thread blocked in it is left behind with its descriptor.
time_t rtc_get_time()
{
    time_t seconds = -1;
    if (call_within_bound(BOUND_RTC_READ, read_rtc_now, &seconds, sizeof(seconds), nullptr) < 0)
        return -1;
    return seconds;
}

static int set_rtc_now(void *data)
{
    const AlarmTime *at = static_cast<const AlarmTime *>(data);
    int fd = path_open(alarm_path, O_RDWR);
    if (fd < 0) {
        printf("open /dev/alarm failed:%s\n", strerror(errno));
        return -1;
    }
    int rc = ioctl(fd, ANDROID_ALARM_SET_RTC, at);
    if (rc < 0)
        printf("set rtc failed:%s\n", strerror(errno));
    close(fd);
    return rc < 0 ? -1 : 0;
}

int rtc_set_time(const struct timespec *ts)
{
    AlarmTime at = {static_cast<int32_t>(ts->tv_sec), static_cast<int32_t>(ts->tv_nsec)};
    int rc = -1;
    if (call_within_bound(BOUND_ALARM_SET, set_rtc_now, &at, sizeof(at), &rc) < 0)
        return -1;
    return rc;
}

// A decimal number as atoi reads one (leading blanks, a sign, digits up to
// the first other character), held to the range of an int where atoi's
// result would be undefined.
static int read_decimal(const char *text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void rtc_parse_module_args(const char *text, struct tm *tm)
{
    int date = read_decimal(text);
    const char *point = strchr(text, '.');
    int time_of_day = point ? read_decimal(point + 1) : 0;
    memset(tm, 0, sizeof(*tm));
    tm->tm_year = date / 10000 - 1900;
    tm->tm_mon = (date % 10000) / 100 - 1;
    tm->tm_mday = date % 100;
    tm->tm_hour = time_of_day / 10000;
    tm->tm_min = (time_of_day % 10000) / 100;
    tm->tm_sec = time_of_day % 100;
    tm->tm_isdst = -1;
}

void rtc_module_args(char text[RTC_ARGS_BYTES + 1])
{
    int32_t words[RTC_ARGS_BYTES / 4];
    memset(text, 0, RTC_ARGS_BYTES + 1);
    if (script_fetch("rtc", "module_args", words, RTC_ARGS_BYTES / 4) == 0)
        memcpy(text, words, RTC_ARGS_BYTES);
    else
        memcpy(text, default_module_args, strlen(default_module_args));
    // A value that fills all 32 bytes still ends here.
    text[RTC_ARGS_BYTES] = '\0';
}

static void show_fail(TestCase *tc, int row)
{
    tc->result.store(-1);
    const StatusWord &fail = status_words[STATUS_FAIL];
    verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s]\n", RTC_LABEL,
                   fail.word);
}

int rtc_show_time(int row)
{
    time_t now = rtc_get_time();
    if (now < 0)
        return -1;
    return rtc_show_seconds(row, now);
}

int rtc_show_seconds(int row, time_t seconds)
{
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return -1;
    const StatusWord &pass = status_words[STATUS_PASS];
    screen_printf_live(0, row, pass.red, pass.green, pass.blue, pass.alpha,
                       "%s:[%s] { %04d/%02d/%02d %02d:%02d:%02d }\n", RTC_LABEL, pass.word,
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
    return 0;
}

void *rtc_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    int row = take_result_row(tc);
    result_line_testing(row, RTC_LABEL);

    char args[RTC_ARGS_BYTES + 1];
    rtc_module_args(args);
    struct tm tm;
    rtc_parse_module_args(args, &tm);
    time_t seconds = mktime(&tm);
    printf("set rtc time :%lu\n", static_cast<unsigned long>(seconds));
    struct timespec ts = {seconds, 0};
    if (rtc_set_time(&ts) < 0) {
        show_fail(tc, row);
        return arg;
    }
    for (;;) {
        sleep(1);
        if (rtc_show_time(row) < 0)
            break;
        // The green line with the time read is the item's pass.
        result_line_verdict(tc);
    }
    show_fail(tc, row);
    return arg;
}
