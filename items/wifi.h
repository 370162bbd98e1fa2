// wifi.h: what items/wifi.cpp offers: the Wi-Fi item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

void *wlan_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *WIFI_LABEL = "网络";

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
