// gsensor.h: what items/gsensor.cpp offers: the G-sensor item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

struct TestCase;

void *gsensor_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *GSENSOR_LABEL = "重力传感器";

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
