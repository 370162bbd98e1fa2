// items: the thread entries of the hardware test items, one source file per
// item. Each takes the case's TestCase as its argument; the launcher starts
// them by the case's main key name.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>

// The HDMI item calls lcd_test with no case when a display is plugged in.
void *lcd_test(void *arg = nullptr);  // items/lcd.cpp
void *rtc_test(void *arg);        // items/rtc.cpp
void *battery_test(void *arg);    // items/battery.cpp
void *codec_test(void *arg);      // codec/codec_test.cpp
void *key_test(void *arg);        // items/key.cpp
void *camera_test(void *arg);     // camera/
void *wlan_test(void *arg);       // items/wifi_test.cpp
void *bluetooth_test(void *arg);  // items/bluetooth.cpp
void *any_test(void *arg);        // items/storage.cpp
void *gsensor_test(void *arg);    // items/gsensor.cpp
void *udisk_test(void *arg);      // items/storage.cpp
void *sdcard_test(void *arg);     // items/storage.cpp
void *hdmi_test(void *arg);       // items/hdmi_test.cpp
void *sim_test(void *arg);        // items/sim_test.cpp
void *ddr_test(void *arg);        // items/ddr_test.cpp
void *cpu_test(void *arg);        // items/cpu_test.cpp

// The key item and the input thread meet here: while g_key_test is non-zero
// the input thread hands every released key's code to key_test_on_release.
extern std::atomic<int> g_key_test;
int key_test_on_release(int code);

// --- key (items/key.cpp) ------------------------------------------------

constexpr int KEY_TABLE_MAX = 255;     // entries; the count is 8 bits wide
constexpr int KEY_BITMAP_BYTES = 96;   // one bit per key code 0..767

// Builds the key table from the key capabilities of every event device of
// "/dev/input" except "gsensor". Returns 0.
int key_scan();
// Appends the named keys whose bits are set, in code order, except 143;
// logs "un supported key:%d\n" for each other code. Returns the number added.
int key_scan_device(const char *device_name, const unsigned char bits[KEY_BITMAP_BYTES]);
int key_table_count();
// Returns 0 and the index-th entry, or -1 when there is none.
int key_table_entry(int index, int *code, const char **name);
// Test code only: an empty table, not armed, no case, as at process start.
void key_table_reset();

// --- RTC (items/rtc.cpp) ------------------------------------------------

constexpr int RTC_ARGS_BYTES = 32;     // "module_args": 8 words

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

// --- battery (items/battery.cpp) ----------------------------------------

constexpr int SYSFS_TEXT_BYTES = 20;   // one read of an attribute, at most

// The attribute files of the power supplies, each the full path of a
// readable file (an owned copy), or null when none was found.
struct BatteryPaths {
    char *mains_online;
    char *usb_online;
    char *wireless_online;
    char *status;
    char *health;
    char *present;
    char *capacity;
    char *voltage;       // voltage_now, else batt_vol; microvolts
    char *temperature;   // temp, else batt_temp
    char *technology;
};

enum BatteryStatus : int {
    BATTERY_STATUS_ERROR = -1,
    BATTERY_STATUS_UNKNOWN = 1,
    BATTERY_STATUS_CHARGING = 2,
    BATTERY_STATUS_DISCHARGING = 3,
    BATTERY_STATUS_NOT_CHARGING = 4,
    BATTERY_STATUS_FULL = 5,
};

// Fills BatteryPaths from "/sys/class/power_supply"; the last supply of a
// type wins field by field. Returns 0, or -1 without the directory or
// without a battery status or voltage attribute (both logged).
int battery_scan();
const BatteryPaths *battery_scanned_paths();
// Test code only: forgets every path, as at process start.
void battery_paths_reset();
// Reads at most 20 bytes of the attribute with one read, without the
// newlines at its end. Returns the length, the read's result when it gave
// nothing, or -1 for no path or a failed open (logged).
int read_sysfs_text(const char *path, char text[SYSFS_TEXT_BYTES + 1]);
// The code of the status text's first letter; logs an unknown one.
int battery_status_code(const char *text);
// Reads voltage and status and shows the green state line. Returns 0, or -1
// when a read or the status failed (nothing shown).
int battery_show_state(int row);

// --- storage (items/storage.cpp) ----------------------------------------

// Reads the number at the start of the capacity file's first line (0 when
// there is none). Returns 0, or -1 when the file does not open (logged).
int storage_read_capacity(const char *path, bool log_text, double *capacity);

// --- G-sensor (items/gsensor.cpp) ---------------------------------------

// An open read-only descriptor of the first device of "/dev/input", in
// directory order, whose name is name; -1 when there is none.
int find_input_device(const char *name);
// Reads one input_event; stores EV_ABS axis values. Returns 0, or -1 (the
// read's result) after logging "gsensor read fail!".
int gsensor_read_event(int fd);
// After a failed read: 1 when the device has gone for good (the read ended
// or failed and poll reports a hang-up or an error), else 0.
int gsensor_device_gone(int fd);
// Stores raw x 9.80665e-6 m/s² for ABS_X, ABS_Y, ABS_Z; ignores other codes.
int gsensor_store_axis(int code, int raw);
// This thread's value of an axis, in m/s².
float gsensor_axis(int code);
// Test code only: this thread's axes back to 0.
void gsensor_axes_reset();
// Shows the green line with the axes, truncated, in the order x, z, y.
void gsensor_show_axes(int row);
// Reads one event a pass and shows the axes, every 100 ms; returns when the
// device has gone.
void gsensor_follow(int fd, int row);

// --- Bluetooth (items/bluetooth.cpp) ----------------------------------

// The item's paths, each 0 on success and -1 on failure: bdt reporting the
// adapter on; the attach daemon or USB driver bringing HCI device 0 up.
int bt_bdt_test();
int bt_test_enable();
// Finds the rfkill device of type "bluetooth", searching rfkill0, rfkill1 ...
// up to the first missing one; the index is kept for the rest of the run.
int bt_rfkill_find();
// Reads that device's name (without its line feed) into buf, terminated
// within size bytes.
int bt_rfkill_read_name(char *buf, size_t size);
// Switches the chip's power (1 on, 0 off) the way its chip code needs: a
// vendor device request, or the rfkill state file. Negative on failure.
int set_bluetooth_power(int on);

constexpr int BT_CHIP_NAME_BYTES = 64;
// Test code only: the item's state as at process start, and read access.
void bt_state_reset();
int bt_current_chip_code();
int bt_current_rfkill_index();
const char *bt_current_chip_name();
