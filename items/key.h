// key.h: what items/key.cpp offers: the key item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <atomic>

void *key_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *KEY_LABEL = "按键";

// The key item's hooks for the input thread, which the launcher wires: while
// g_key_test is non-zero (key_test_armed) the thread hands every released
// key's code to key_test_on_release.
extern std::atomic<int> g_key_test;
int key_test_armed();
int key_test_on_release(int code);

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
