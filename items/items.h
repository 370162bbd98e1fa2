// items: the thread entries of the hardware test items, one source file per
// item. Each takes the case's TestCase as its argument; the launcher starts
// them by the case's main key name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct TestCase;

// The HDMI item calls lcd_test with no case when a display is plugged in.
void *lcd_test(void *arg = nullptr);  // items/lcd.cpp
void *rtc_test(void *arg);        // items/rtc.cpp
void *battery_test(void *arg);    // items/battery.cpp
void *codec_test(void *arg);      // codec/codec.cpp
void *key_test(void *arg);        // items/key.cpp
void *camera_test(void *arg);     // camera/overlay.cpp
void *wlan_test(void *arg);       // items/wifi.cpp
void *bluetooth_test(void *arg);  // items/bluetooth.cpp
void *any_test(void *arg);        // items/storage.cpp
void *gsensor_test(void *arg);    // items/gsensor.cpp
void *udisk_test(void *arg);      // items/storage.cpp
void *sdcard_test(void *arg);     // items/storage.cpp
void *hdmi_test(void *arg);       // items/hdmi.cpp
void *sim_test(void *arg);        // items/sim.cpp
void *ddr_test(void *arg);        // items/ddr.cpp
void *cpu_test(void *arg);        // items/cpu.cpp

// The key item's hooks for the input thread, which the launcher wires: while
// g_key_test is non-zero (key_test_armed) the thread hands every released
// key's code to key_test_on_release.
extern std::atomic<int> g_key_test;
int key_test_armed();
int key_test_on_release(int code);

// --- key (items/key.cpp) ------------------------------------------------

constexpr int KEY_TABLE_MAX = 255;     // entries; the count is 8 bits wide
constexpr int KEY_BITMAP_BYTES = 96;   // one bit per key code 0..767
constexpr unsigned long KEY_BITS_REQUEST = 0x80604521;  // EVIOCGBIT(EV_KEY, 96)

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
// type wins field by field. battery_test scans once per run. Returns 0, or -1 without the directory or
// without a battery status or voltage attribute (both logged).
int battery_scan();
const BatteryPaths *battery_scanned_paths();
// Test code only: forgets every path and the scan, as at process start.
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

// The daemon's start request: type 'a', number 3, no data.
constexpr unsigned long GSENSOR_DAEMON_START = 0x6103;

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
// Reads one event a pass and shows the axes on the case's row, every
// 100 ms. Returns only when the device has gone: then the row shows the red
// fail line and the case records -1.
void gsensor_follow(TestCase *tc, int fd);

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
// The vendor power devices' requests, each with a pointer to a 32-bit value:
// "/dev/bthwctl" and "/dev/tcc_bt_dev".
constexpr unsigned long BTHWCTL_SET_POWER = 0xc004f600;
constexpr unsigned long TCC_BT_SET_POWER = 60004;
// Test code only: the item's state as at process start, and read access.
void bt_state_reset();
int bt_current_chip_code();
int bt_current_rfkill_index();
const char *bt_current_chip_name();
// The two calls on the kernel's HCI layer that bring device 0 up: a raw HCI
// socket (a descriptor, or -1 with errno set) and HCIDEVUP on it (0, or -1
// with errno set). Test code replaces them, a build machine having no
// Bluetooth; nullptr gives back the kernel's.
struct BtHciCalls {
    int (*open_socket)();
    int (*dev_up)(int sk);
};
void bt_set_hci_calls(const BtHciCalls *calls);

// --- Wi-Fi (items/wifi.cpp) ---------------------------------------------

// "/res/wifi.sh" leaves the access points' names in
// "/data/scan_result.txt" (each after "ESSID:") and their levels in
// "/data/scan_result2.txt" (each after "Signal level"); the n-th of each
// belong together.
constexpr int WIFI_MAX_APS = 64;
constexpr int WIFI_SLOT_BYTES = 128;
constexpr int WIFI_SCAN_BYTES = 8192;
constexpr int WIFI_RESULT_BYTES = 100;
// Pairs up to 64 access points from the two files' texts, picks the one with
// the strongest signal (the earlier one of equals) and writes
// "{ NAME \"BARS\" }" into result (WIFI_RESULT_BYTES). Returns the number of
// access points paired; with none, 0 and result left alone.
int wifi_select_ap(char *result, const char *names, const char *levels);
// The level 0 to 4 of a signal magnitude (45 for -45 dBm).
int wifi_signal_bars(int magnitude);

// --- DDR (items/ddr.cpp) ------------------------------------------------

// Memory figures come from the line of busybox top that
// starts with "Mem:", left in "/data/get_ddr_msg.txt"; the section "ddr" of
// the script holds freq_test, max_freq and min_freq.
constexpr int DDR_MIN_TOTAL_KB = 256 * 1024;
constexpr int DDR_MAX_CYCLES = 255;
// The number after the first key in text, spaces skipped; 0 when the key
// does not occur.
int get_data(const char *text, const char *key);
// Mode 1: the total memory in KB; mode 2: the fraction in use. -1.0 for any
// other mode and when the measurement fails.
float get_ddr_msg(int mode);
// The parsing step of get_ddr_msg: the same figures from the text of the
// top line.
float ddr_msg_from_text(const char *text, int mode);
// The fill check's block size for a total: about 1.95 % of it, or -1 below
// DDR_MIN_TOTAL_KB.
int64_t ddr_block_size(int total_kb);
// Allocates pairs of blocks of block_size, fills both of cycle i with i and
// compares them, until 85 % of the memory is in use, an allocation fails or
// DDR_MAX_CYCLES cycles ran; frees every block. 0 pass, -1 when a pair differs.
// total_kb is the memory it fills to 85 %; used_kb the use besides its blocks
// until the probe reads one. When a reading fails the check holds no more than
// the last reading leaves to 85 % (and one pair past it, as a reading would):
// a probe that fails never makes it allocate more.
int ddr_fill_check(size_t block_size, double total_kb, double used_kb);
// The fill check with the block size of the total measured at the start,
// bounded by that total (or the kernel's, when smaller) and the kernel's
// figure of the use.
int ddr_check_test();
// Hands the script's frequency range to "/proc/driver/ddr_ts" when
// freq_test is above 0. 0 pass or skipped, -1 fail.
int ddr_freq_test();

// --- CPU (items/cpu.cpp) ------------------------------------------------

// The boot mode comes from the kernel's "Boot mode:"
// line, the idle figure from busybox top, the clock steps from the cores'
// cpufreq files.
constexpr int CPU_CORES = 4;
constexpr int FREQ_LIST_MAX = 512;
// One core's frequencies in kHz, in the kernel's order. entries[0] is the
// first slot, always there; a value of 0 in the last entry marks it empty,
// and the next value appended takes its place.
struct FreqList {
    int32_t entries[FREQ_LIST_MAX];
    int size;   // entries present (the first slot counts)
};
// How much of the kernel's log the boot mode search reads: all of it, by the
// size of the kernel's buffer (50000 bytes when the kernel does not say).
int boot_log_read_bytes();
// The number after "(" on the kernel's boot mode line; 0 when not found.
int get_boot_mode();
// The parsing step of get_boot_mode: the number after the first "(" of the
// text; 0 (logged) without one.
int boot_mode_from_text(const char *text);
// The mode's name, "" for a number without one.
const char *boot_mode_name(int mode);
// Fills list from a core's "scaling_available_frequencies" (each number
// ended by a blank); returns the count of numbers read, 0 when the file
// cannot be read.
int get_freq_table(FreqList *list, const char *path);
// The parsing step of get_freq_table: appends the numbers of text to list,
// which the caller has emptied.
int freq_table_from_text(FreqList *list, const char *text);
// Entry n from 1; below 1 gives entry 1, past the end the last entry.
int32_t freq_list_entry(const FreqList *list, int n);
// Writes name to the governor file of every core whose count is above 0.
void set_cpu_governor(const char *name);
// Writes entry n of list to a core's "scaling_setspeed" file.
void set_cpu_speed(const FreqList *list, int n, const char *path);
// The frequency thread's parts: filling the four cores' lists, and one step
// of the eleven-step cycle (returns the next step).
void cpu_freq_load();
int cpu_freq_step(int step);
void *cpu_freq_thread(void *arg);
// The idle percentage of the processor; 0 when not found.
int get_cpu_info();
// The parsing step of get_cpu_info: the number after "nice" (else "nic ")
// in the text of the top line; 0 (logged) without either.
int cpu_idle_from_text(const char *text);
// One round of a load worker: the sensor's three values (the defaults when
// the read fails) into triple, and the two tilt angles they give.
void cpu_load_once(int fd, int32_t triple[3], double angles[2]);
// The acceleration sensor's read request on "/dev/accel": direction read,
// type 'a', number 8, 13 bytes. The driver fills three 32-bit values and one
// byte more, so the record read into is four words.
constexpr unsigned long ACCEL_READ = 0x800D6108;
constexpr int ACCEL_READ_WORDS = 4;
void *add_use_cpu(void *arg);
// Test code only: while set, the item's threads end at their next check
// (cpu_test after joining the threads it started).
void cpu_test_set_stopping(int stop);

// --- SIM (items/sim.cpp) ------------------------------------------------

// The voice modem driver "/dev/voice_modem" names the
// modem; the modem's AT port answers "AT+CPIN?".
constexpr int SIM_MODEM_IDS = 15;
constexpr int AT_LINE_BYTES = 1024;
constexpr int AT_EXPECTED_BYTES = 100;
// The voice modem driver's requests, each with a pointer to a 32-bit value.
constexpr unsigned long MODEM_WAKE = 0x40041a03;       // 1 to the driver, right after the open
constexpr unsigned long MODEM_READ_ID = 0x80041a07;    // the modem ID from the driver
constexpr unsigned long MODEM_TEST_DONE = 0x40041a02;  // 1 to the driver, after the verdict
// The AT port of a modem ID; "" (a port that never opens) for ID 0 and for
// IDs outside 0 to 14.
const char *sim_port_path(int id);
// Opens the modem's port, up to 11 times, a second apart (also after the
// attempt that succeeds). Returns the descriptor, or -1.
int sim_open_port(int id);
// Raw 8-bit mode at 115200 baud; ID 13 at 460800 and ID 14 with hardware
// flow control, ID 13 too. Returns 0, or -1 when the port refuses.
int sim_set_port_mode(int fd, int id);
// Makes fd the channel's port and empties the channel; before the reader
// starts.
void sim_at_channel_init(int fd);
// The first CR or LF of text; for exactly "> " the end of text; null when
// text holds no complete line.
const char *at_find_line_end(const char *text);
// The reader's line buffer: 1024 bytes of received text and a terminator,
// the start of the unread text (null when none) and the end of the text.
struct AtLineBuffer {
    char text[AT_LINE_BYTES + 1];
    char *cur;
    char *end;
};
// The reader's line splitting, apart from the port: empties the buffer.
void at_line_reset(AtLineBuffer *b);
// The next complete line of the buffered text, ended by a terminator in
// place of its line end; or null, with a partial line moved to the start of
// the buffer (an empty buffer emptied) for the next read.
char *at_line_next(AtLineBuffer *b);
// Where the next read goes and how many bytes fit there; a full buffer
// without a line end is dropped first.
size_t at_line_room(AtLineBuffer *b, char **at);
// Takes n bytes that a read put at the room, without their NUL bytes;
// returns the next complete line or null.
char *at_line_added(AtLineBuffer *b, size_t n);
// Whether a reply line is the expected one. An expected "+NAME: VALUE" is an
// information response: the line starts with "+NAME:" and holds, after
// optional blanks, exactly VALUE ("+CPIN: NOT READY" is not "+CPIN: READY").
// Any other expected text (a prompt "> ") only has to appear in the line.
bool at_reply_matches(const char *line, const char *expected);
// The reader thread's body: splits the port's output into lines and ends
// the waiting command on a line that matches the expected reply or holds
// "ERROR".
void *sim_at_reader(void *arg);
// Writes cmd to the port, up to three attempts of three one-second polls.
// Returns 1 when a reply line matched expected, -1 otherwise.
int sim_at_command(int fd, const char *cmd, const char *expected);
// Test code only: while set, the reader ends after a read that gives
// nothing (as once the other side of the port is closed).
void sim_at_reader_set_stopping(int stop);

// --- HDMI (items/hdmi.cpp) ----------------------------------------------

constexpr int HDMI_SOUND_PATH_BYTES = 256;   // "sound_file": 64 words

// The number on the first line of "/sys/class/switch/hdmi/state" (at most 4
// characters), low 8 bits; 1 means connected, -1 that the file cannot be opened.
int hdmi_read_state();
// The "sound_file" of section "hdmi"; empty when absent or when it does not
// end inside its 256 bytes.
void hdmi_sound_file(char path[HDMI_SOUND_PATH_BYTES]);
// Plays the raw file once on the card-1 playback stream (card 0 without a
// card 1). Returns 0, or -1 when nothing or not all of it could be played.
int hdmi_play_sound(const char *path);
// One poll: when state has just become 1, draws the colour bars and plays the
// sound file. Returns the state to remember as the last one.
int hdmi_poll(int state, int last, const char *sound_file);
