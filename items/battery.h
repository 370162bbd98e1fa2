// battery.h: what items/battery.cpp offers: the battery item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

void *battery_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *BATTERY_LABEL = "电池";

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
