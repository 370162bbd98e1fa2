// bluetooth.h: what items/bluetooth.cpp offers: the Bluetooth item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <cstddef>

#include "core/script.h"

void *bluetooth_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *BLUETOOTH_LABEL = "蓝牙";
// "chip_type" names the chip: 8 words, a text of up to 31 characters.
constexpr int BT_CHIP_TEXT_BYTES = 32;
// The keys of section "bluetooth" the item reads.
inline constexpr ScriptKeyRead bluetooth_keys_read[] = {
    {"chip_type", SCRIPT_KIND_STRING, BT_CHIP_TEXT_BYTES / 4},
};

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
