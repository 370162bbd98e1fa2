// rtc.h: what items/rtc.cpp offers: the RTC item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/script.h"

void *rtc_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *RTC_LABEL = "时钟";

constexpr int RTC_ARGS_BYTES = 32;     // "module_args": 8 words
// The keys of section "rtc" the item reads.
inline constexpr ScriptKeyRead rtc_keys_read[] = {
    {"module_args", SCRIPT_KIND_STRING, RTC_ARGS_BYTES / 4},
};

// ANDROID_ALARM_SET_RTC: write, type 'a', number 5, an 8-byte timespec of
// the board's 32-bit ARM: two 32-bit fields on every target.
constexpr unsigned long ANDROID_ALARM_SET_RTC = 0x40086105;
struct AlarmTime {
    int32_t tv_sec;
    int32_t tv_nsec;
};

// Opens "/dev/rtc", else "/dev/rtc0". Returns the descriptor or the negative
// result of the last open (logged).
int rtc_open(int flags);
// Clears tm and fills it with RTC_RD_TIME, tm_isdst -1. Returns the ioctl's
// result; a failure is logged.
int rtc_read_tm(struct tm *tm, int fd);
// Seconds since the epoch the RTC reads, or the negative result of the open
// or the read.
time_t rtc_get_time();
// Sets system time and hardware clock through "/dev/alarm". Returns 0 or -1.
int rtc_set_time(const struct timespec *ts);
// The "module_args" text of section "rtc", or "20120926.132600" without it.
void rtc_module_args(char text[RTC_ARGS_BYTES + 1]);
// Splits "YYYYMMDD.hhmmss" into tm (not normalised; tm_isdst -1). Without a
// "." the time of day is 00:00:00.
void rtc_parse_module_args(const char *text, struct tm *tm);
// Reads the RTC and shows the green line with the time it read. Returns 0,
// or -1 when the open or the read failed (nothing shown).
int rtc_show_time(int row);
// Shows the green line with the given seconds as local time (month 1-12).
// Returns 0, or -1 when they have no local time (nothing shown).
int rtc_show_seconds(int row, time_t seconds);
