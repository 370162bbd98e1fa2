// key: the key item. Builds a table of the board's named keys from the key
// capabilities of the input devices, then arms g_key_test; from then on the
// input thread reports every key release, and the item's result line names
// the last named key released, in green. The operator judges; the item
// records no verdict.
//
// Owns the key table, the running case and g_key_test. The table is written
// only before g_key_test is armed (release store) and read by the input
// thread only after it saw it armed (acquire load).
#include "items/key.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/input.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/result_line.h"
#include "ui/input.h"
#include "ui/screen.h"

std::atomic<int> g_key_test{0};

struct KeyName {
    int code;
    const char *name;
};

// The keys the item names; every other code is left out of the table.
static constexpr KeyName key_names[] = {
    {KEY_F1, "vol+"},
    {KEY_HOME, "home"},
    {KEY_VOLUMEDOWN, "vol-"},
    {KEY_VOLUMEUP, "vol+"},
    {KEY_POWER, "power"},
    {KEY_BACK, "ESC"},
};

static constexpr const char *skipped_device = "gsensor";

static KeyName key_table[KEY_TABLE_MAX];
static uint8_t key_count;
// Serialises scans: two "Key" cases would otherwise fill the table at once.
static std::mutex key_scan_lock;
static int key_table_built;
static std::atomic<TestCase *> key_case{nullptr};

static const char *key_name_of(int code)
{
    for (const KeyName &k : key_names)
        if (k.code == code)
            return k.name;
    return nullptr;
}

void key_table_reset()
{
    std::lock_guard<std::mutex> hold(key_scan_lock);
    g_key_test.store(0, std::memory_order_release);
    key_case.store(nullptr);
    key_count = 0;
    key_table_built = 0;
}

int key_table_count() { return key_count; }

int key_table_entry(int index, int *code, const char **name)
{
    if (index < 0 || index >= key_count)
        return -1;
    *code = key_table[index].code;
    *name = key_table[index].name;
    return 0;
}

int key_scan_device(const char *device_name, const unsigned char bits[KEY_BITMAP_BYTES])
{
    if (strcmp(device_name, skipped_device) == 0)
        return 0;
    int added = 0;
    // Code 767, the bitmap's last bit, is not looked at.
    for (int code = 0; code < KEY_BITMAP_BYTES * 8 - 1; code++) {
        if (!(bits[code / 8] & (1u << (code % 8))) || code == KEY_WAKEUP)
            continue;
        const char *name = key_name_of(code);
        if (!name) {
            printf("un supported key:%d\n", code);
            continue;
        }
        // The count is 8 bits wide: a full table takes no more keys.
        if (key_count >= KEY_TABLE_MAX) {
            printf("key table full, key:%d left out\n", code);
            continue;
        }
        key_table[key_count++] = {code, name};
        added++;
    }
    return added;
}

// One device of the scan: its keys into the table, unless it is the
// acceleration sensor.
static int scan_key_device(int fd, const char *, const char *device_name, void *)
{
    if (strcmp(device_name, skipped_device) != 0) {
        unsigned char bits[KEY_BITMAP_BYTES] = {};
        // A device without key events leaves the bitmap empty.
        if (ioctl(fd, KEY_BITS_REQUEST, bits) < 0)
            memset(bits, 0, sizeof(bits));
        key_scan_device(device_name, bits);
    }
    close(fd);
    return 0;
}

int key_scan()
{
    input_scan(1, scan_key_device, nullptr);
    return 0;
}

void *key_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    int row = take_result_row(tc);
    result_line_label(row, KEY_LABEL);
    // Releases go to this case only from here on: with a second "Key" case
    // the input thread is armed already, and a case without its row yet
    // would have the key drawn on row 0, over the banner.
    key_case.store(tc);
    {
        // The table is built once; a second "Key" case shares it.
        std::lock_guard<std::mutex> hold(key_scan_lock);
        if (!key_table_built) {
            key_scan();
            key_table_built = 1;
        }
    }
    g_key_test.store(1, std::memory_order_release);
    return nullptr;
}

int key_test_armed() { return g_key_test.load(std::memory_order_acquire); }

int key_test_on_release(int code)
{
    if (!g_key_test.load(std::memory_order_acquire))
        return 0;
    TestCase *tc = key_case.load();
    if (!tc)
        return 0;
    int count = key_count;
    for (int i = 0; i < count; i++) {
        if (key_table[i].code != code)
            continue;
        const StatusWord &pass = status_words[STATUS_PASS];
        screen_printf(0, tc->row.load(), pass.red, pass.green, pass.blue, pass.alpha, "%s:[%s]\n",
                      KEY_LABEL, key_table[i].name);
        break;
    }
    return 0;
}
