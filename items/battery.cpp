// battery: the battery item. Finds the battery's attribute files among the
// kernel's power supplies once, then shows once a second whether it is
// charging, full or discharging and its voltage in millivolts. There is no
// pass verdict: the operator judges (plugging the charger in turns "放电"
// into "充电"); a failed scan or read turns the line red and records -1.
//
// Owns BatteryPaths, written once by the first battery thread's scan and
// only read from then on (a second "battery" case shares it).
#include "items/battery.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "ui/screen.h"

static constexpr const char *power_supply_dir = "/sys/class/power_supply";

static BatteryPaths battery_paths;
// The scan is done once per run, under this lock: two battery threads
// scanning at once would replace each other's paths while they read them.
static std::mutex battery_scan_lock;
static bool battery_scanned;
static int battery_scan_result;

enum SupplyType : int { SUPPLY_MAINS, SUPPLY_USB, SUPPLY_WIRELESS, SUPPLY_BATTERY };

static constexpr const char *supply_types[] = {"Mains", "USB", "Wireless", "Battery"};

struct BatteryAttribute {
    SupplyType type;
    const char *format;
    const char *fallback;   // tried only when the first choice is not readable
    char *BatteryPaths::*field;
};

static constexpr BatteryAttribute battery_attributes[] = {
    {SUPPLY_MAINS, "%s/%s/online", nullptr, &BatteryPaths::mains_online},
    {SUPPLY_USB, "%s/%s/online", nullptr, &BatteryPaths::usb_online},
    {SUPPLY_WIRELESS, "%s/%s/online", nullptr, &BatteryPaths::wireless_online},
    {SUPPLY_BATTERY, "%s/%s/status", nullptr, &BatteryPaths::status},
    {SUPPLY_BATTERY, "%s/%s/health", nullptr, &BatteryPaths::health},
    {SUPPLY_BATTERY, "%s/%s/present", nullptr, &BatteryPaths::present},
    {SUPPLY_BATTERY, "%s/%s/capacity", nullptr, &BatteryPaths::capacity},
    {SUPPLY_BATTERY, "%s/%s/voltage_now", "%s/%s/batt_vol", &BatteryPaths::voltage},
    {SUPPLY_BATTERY, "%s/%s/temp", "%s/%s/batt_temp", &BatteryPaths::temperature},
    {SUPPLY_BATTERY, "%s/%s/technology", nullptr, &BatteryPaths::technology},
};

struct StatusLetter {
    char letter;
    int code;
};

static constexpr StatusLetter status_letters[] = {
    {'C', BATTERY_STATUS_CHARGING},
    {'D', BATTERY_STATUS_DISCHARGING},
    {'F', BATTERY_STATUS_FULL},
    {'N', BATTERY_STATUS_NOT_CHARGING},
    {'U', BATTERY_STATUS_UNKNOWN},
};

static constexpr const char *word_charging = "充电";
static constexpr const char *word_full = "满电";
static constexpr const char *word_discharging = "放电";
static constexpr const char *word_voltage = "电压";

const BatteryPaths *battery_scanned_paths() { return &battery_paths; }

static void store_path(char *&field, const char *path)
{
    char *copy = strdup(path);
    if (!copy)
        return;
    free(field);
    field = copy;
}

void battery_paths_reset()
{
    std::lock_guard<std::mutex> hold(battery_scan_lock);
    battery_scanned = false;
    for (const BatteryAttribute &a : battery_attributes) {
        free(battery_paths.*a.field);
        battery_paths.*a.field = nullptr;
    }
}

int read_sysfs_text(const char *path, char text[SYSFS_TEXT_BYTES + 1])
{
    if (!path || !path[0])
        return -1;
    int fd = path_open(path, O_RDONLY);
    if (fd < 0) {
        printf("Could not open '%s'\n", path);
        return -1;
    }
    ssize_t n = read(fd, text, SYSFS_TEXT_BYTES);
    close(fd);
    if (n <= 0) {
        text[0] = '\0';
        return static_cast<int>(n);
    }
    while (n > 0 && text[n - 1] == '\n')
        n--;
    text[n] = '\0';
    return static_cast<int>(n);
}

int battery_status_code(const char *text)
{
    for (const StatusLetter &s : status_letters)
        if (text[0] == s.letter)
            return s.code;
    printf("Unknown battery status '%s'\n", text);
    return BATTERY_STATUS_ERROR;
}

// Formats one of the table's paths for the supply; 0, or -1 when it does
// not fit the buffer.
static int supply_path(char (&buf)[4096], const char *format, const char *entry)
{
    int n = snprintf(buf, sizeof(buf), format, power_supply_dir, entry);
    return n >= 0 && n < static_cast<int>(sizeof(buf)) ? 0 : -1;
}

static int supply_type_of(const char *entry)
{
    char path[4096];
    char text[SYSFS_TEXT_BYTES + 1] = {};
    if (supply_path(path, "%s/%s/type", entry) < 0 || read_sysfs_text(path, text) <= 0)
        return -1;
    for (int t = 0; t < static_cast<int>(sizeof(supply_types) / sizeof(supply_types[0])); t++)
        if (strcmp(text, supply_types[t]) == 0)
            return t;
    return -1;
}

static int readable_path(char (&buf)[4096], const char *format, const char *entry)
{
    return supply_path(buf, format, entry) == 0 && path_access(buf, R_OK) == 0 ? 0 : -1;
}

int battery_scan()
{
    DIR *dir = path_opendir(power_supply_dir);
    if (!dir) {
        printf("Could not open %s\n", power_supply_dir);
        return -1;
    }
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        int type = supply_type_of(entry->d_name);
        if (type < 0)
            continue;
        for (const BatteryAttribute &a : battery_attributes) {
            if (a.type != type)
                continue;
            char path[4096];
            if (readable_path(path, a.format, entry->d_name) == 0 ||
                (a.fallback && readable_path(path, a.fallback, entry->d_name) == 0))
                store_path(battery_paths.*a.field, path);
        }
    }
    closedir(dir);
    int rc = 0;
    // The line names the attribute the battery lacks.
    if (!battery_paths.status || !battery_paths.status[0]) {
        printf("%s is not Exist\n", "battery status");
        rc = -1;
    }
    if (!battery_paths.voltage || !battery_paths.voltage[0]) {
        printf("%s is not Exist\n", "battery voltage_now");
        rc = -1;
    }
    return rc;
}

// A decimal number as atoi reads it, held to the range of an int.
static int read_decimal(const char *text)
{
    long v = strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int battery_show_state(int row)
{
    char voltage[SYSFS_TEXT_BYTES + 1] = {};
    if (read_sysfs_text(battery_paths.voltage, voltage) < 0)
        return -1;
    char status[SYSFS_TEXT_BYTES + 1] = {};
    if (read_sysfs_text(battery_paths.status, status) < 0)
        return -1;
    int code = battery_status_code(status);
    if (code < 0)
        return -1;
    // The attribute is in microvolts; an empty text reads as 0.
    int millivolts = read_decimal(voltage) / 1000;
    const char *word = code == BATTERY_STATUS_CHARGING ? word_charging
                       : code == BATTERY_STATUS_FULL   ? word_full
                                                       : word_discharging;
    const StatusWord &green = status_words[STATUS_PASS];
    screen_printf_live(0, row, green.red, green.green, green.blue, green.alpha, "%s:[%s] (%s:%d)\n",
                       BATTERY_LABEL, word, word_voltage, millivolts);
    return 0;
}

void *battery_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    int row = take_result_row(tc);
    result_line_label(row, BATTERY_LABEL);
    int scan;
    {
        std::lock_guard<std::mutex> hold(battery_scan_lock);
        if (!battery_scanned) {
            battery_scan_result = battery_scan();
            battery_scanned = true;
        }
        scan = battery_scan_result;
    }
    if (scan == 0) {
        // The green state line is the item's pass.
        while (battery_show_state(row) == 0) {
            result_line_verdict(tc);
            sleep(1);
        }
    }
    tc->result.store(-1);
    const StatusWord &fail = status_words[STATUS_FAIL];
    verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s]\n", BATTERY_LABEL,
                  fail.word);
    return arg;
}
