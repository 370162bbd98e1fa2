// request_bounds: how long an item waits for a request that its device, a
// script or a daemon may never answer. A request that has not returned by
// its bound is that item's failure, as a refused one is: the red line, -1,
// the summary. The thread blocked in it is left behind (core/bounded_call.h).
// One table, each bound with its reason.
#pragma once

enum RequestBoundId : int {
    BOUND_ALARM_SET,
    BOUND_RTC_READ,
    BOUND_SENSOR_START,
    BOUND_GSENSOR_FIRST_EVENT,
    BOUND_MODEM_WAKE,
    BOUND_MODEM_ID,
    BOUND_BT_POWER,
    BOUND_BDT_EXIT,
    BOUND_STORAGE_PROBE,
    BOUND_WIFI_SCAN,
};

struct RequestBound {
    RequestBoundId id;
    const char *request;   // named so in the log line of a request left behind
    int ms;
    const char *reason;
};

inline constexpr RequestBound request_bounds[] = {
    {BOUND_ALARM_SET, "ANDROID_ALARM_SET_RTC", 3000,
     "the alarm driver sets the clock at once; three seconds is a driver that hangs"},
    {BOUND_RTC_READ, "RTC_RD_TIME", 3000,
     "the item reads once a second: a read unanswered for three of them has failed"},
    {BOUND_SENSOR_START, "SENSOR_START", 3000, "the sensor daemon answers its start request at once"},
    {BOUND_GSENSOR_FIRST_EVENT, "the first G-sensor event", 5000,
     "a started sensor reports many times a second; five seconds without a report is a sensor that never came up"},
    {BOUND_MODEM_WAKE, "MODEM_WAKE", 3000, "the modem driver takes the wake request at once"},
    {BOUND_MODEM_ID, "MODEM_GET_ID", 3000, "the driver knows the fitted modem and answers at once"},
    {BOUND_BT_POWER, "the Bluetooth power switch", 3000, "the chip's power device or rfkill switches at once"},
    {BOUND_BDT_EXIT, "bdt", 3000, "bdt is told to quit after its polls; one that has not ended by then hangs"},
    {BOUND_STORAGE_PROBE, "the storage probe", 20000,
     "a probe mounts the medium and reads its size: seconds on a slow card, never twenty"},
    {BOUND_WIFI_SCAN, "/res/wifi.sh", 20000,
     "the script loads the driver and scans once: a few seconds, never twenty"},
};

// The bound's entry in the table.
const RequestBound &request_bound(RequestBoundId id);

// Test code only: every bound becomes ms (0 puts the table's back), so that
// a test of a request that never returns need not wait the real bound.
void request_bounds_set_for_test(int ms);
// The bound in force for id, in milliseconds.
int request_bound_ms(RequestBoundId id);

// call_bounded (core/bounded_call.h) with the bound of id and its request's
// name: 0 when fn returned in time (its result in *result), -1 when it was
// left behind.
int call_within_bound(RequestBoundId id, int (*fn)(void *data), void *data, unsigned long size, int *result);
// run_shell of cmd within the bound of id: 0 and the wait status in *status
// when the shell ended in time, -1 when it was left behind.
int run_shell_within_bound(RequestBoundId id, const char *cmd, int *status);
