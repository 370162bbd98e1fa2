// input: the board's input devices and the input thread.
//
// The event layer opens the event devices of /dev/input and turns their raw
// Linux events into the few the program understands: key events as sent,
// touch points in display pixels, touch lifts, and presses of the virtual keys
// a touch panel describes in its sysfs file. It copes with the single-touch
// axes, the multi-touch position axes and a combined x/y code 0x2A.
//
// The input thread is the one reader of the devices: it paints touch strokes
// through the screen manager, offers each lift to the camera test, passes key
// releases to the key test and ends the run when a key is held for more than
// four seconds.
#pragma once

#include <atomic>
#include <linux/input.h>
#include <poll.h>
#include <sys/time.h>

constexpr int INPUT_MAX_DEVICES = 16;
constexpr int INPUT_NAME_BYTES = 64;
// The scans (this one's, the key item's, the look-up by name) ask each
// device's name for 79 bytes into 80; a touch device's name is asked for the
// 64 bytes of its record.
constexpr int INPUT_SCAN_NAME_BYTES = 80;
constexpr unsigned long INPUT_SCAN_NAME_REQUEST = EVIOCGNAME(INPUT_SCAN_NAME_BYTES - 1);
constexpr unsigned long INPUT_NAME_REQUEST = EVIOCGNAME(INPUT_NAME_BYTES);
// The axis ranges a touch device's coordinates are scaled by.
constexpr unsigned long INPUT_ABS_X_REQUEST = EVIOCGABS(ABS_X);
constexpr unsigned long INPUT_ABS_Y_REQUEST = EVIOCGABS(ABS_Y);
constexpr unsigned long INPUT_MT_X_REQUEST = EVIOCGABS(ABS_MT_POSITION_X);
constexpr unsigned long INPUT_MT_Y_REQUEST = EVIOCGABS(ABS_MT_POSITION_Y);

// Combined x/y code of some touch drivers: x in bits 30-16, y in bits 15-0;
// the value 0x80000000 means the finger lifted.
constexpr int ABS_COMBINED_XY = 0x2A;
constexpr unsigned COMBINED_LIFT = 0x80000000u;

// Delivered touch events are EV_ABS with one of these codes and the point
// packed as (x << 16) | y in display pixels.
constexpr int TOUCH_CODE_LIFT = 0;
constexpr int TOUCH_CODE_POINT = 1;
// The device of the touch in progress went away: no lift will come. The
// value is the touch's last point.
constexpr int TOUCH_CODE_GONE = 2;

// A touch area that acts as a key; centre, width and height in display pixels.
struct VirtualKey {
    int scan_code;
    int centre_x;
    int centre_y;
    int width;
    int height;
};

// Position state of one touch protocol. mask bit 0: x arrived since the last
// frame, bit 1: y did. Only minimum and maximum of the ranges are used. x and
// y keep the last values received: the kernel passes a value of an axis on
// only when it changed, so a touch that starts where the last one ended
// brings none.
struct TouchAxes {
    int x;
    int y;
    int mask;
    int seen;                  // a position has arrived on these axes
    input_absinfo x_range;
    input_absinfo y_range;
};

// The axis ranges a device reports, as EVIOCGABS gives them (zero when not).
struct TouchRanges {
    input_absinfo abs_x;
    input_absinfo abs_y;
    input_absinfo mt_x;
    input_absinfo mt_y;
};

struct InputDevice {
    pollfd *poll;              // its entry of the poll set (holds the descriptor)
    VirtualKey *keys;          // keys of type 0x01 only, in file order
    int key_count;
    char name[INPUT_NAME_BYTES];
    int ignored;               // events are read and dropped
    TouchAxes single_touch;    // ABS_X, ABS_Y
    TouchAxes multi_touch;     // ABS_MT_POSITION_X, ABS_MT_POSITION_Y
};

// Scans "/dev/input" and opens up to 16 event devices (not "gsensor").
// Returns 0.
int input_init();

// Adds an opened device under its entry name (e.g. event2) and the name the
// kernel reported: prints "I:open %s\n" and loads its virtual keys. Returns
// 0 when added; -1 when not (named "gsensor", or 16 devices open already),
// and then fd is closed.
int input_add_device(int fd, const char *entry_name, const char *device_name);

// The device's name as the scans read it: at most 79 bytes, terminated; ""
// when the kernel does not say.
void input_device_name(int fd, char name[INPUT_SCAN_NAME_BYTES]);
// Visits the devices of "/dev/input" in directory order (only the
// "event*" entries when events_only, else every entry but "." and ".."),
// each opened read-only and close-on-exec, with its entry name and its name
// as input_device_name reads it. visit owns fd: it keeps or closes it, and
// returns non-zero to end the scan. Returns 0, or -1 when the directory
// cannot be read.
using InputScanVisit = int (*)(int fd, const char *entry_name, const char *device_name, void *context);
int input_scan(int events_only, InputScanVisit visit, void *context);
// An open read-only descriptor of the first device of "/dev/input", in
// directory order (every entry, not only "event*"), whose name is name; -1
// when there is none.
int input_find_device(const char *name);

// Asks the kernel for the device's name and axis ranges and sets up its
// virtual keys and ranges with virtual_keys_setup. Returns 0 or -1.
int load_virtual_keys(InputDevice *dev);

// The part of load_virtual_keys after the kernel has answered: dev->name is
// set, ranges holds what EVIOCGABS reported. Marks "bma250" ignored, reads
// "/sys/board_properties/virtualkeys.<name>", and installs the ranges unless
// the file was present but empty or too short (then -1).
int virtual_keys_setup(InputDevice *dev, const TouchRanges *ranges);

// The parsing step of virtual_keys_setup: the keys of a virtual-key file's
// text (six ':'-separated fields per key: type, scan code, centre x, centre
// y, width, height; only type "0x01" is kept) into dev->keys, which must be
// empty. Cuts text at its colons. path only names the file in the warnings.
// Returns -1 when the text holds no whole key (or the keys cannot be
// allocated), else 0.
int parse_virtual_keys(InputDevice *dev, const char *path, char *text);

// Scales the axes' raw point onto the display. Returns 1 when the point lies
// outside the display (it is still stored), else 0.
int scale_touch(const TouchAxes *axes, int *x, int *y);

// Delivers the next event into ev. Returns 0, or -1 only when dont_wait is
// set and nothing could be delivered from what was pending.
int input_read_event(input_event *ev, int dont_wait);
// Waits until a device has input (or has gone), for at most timeout_ms
// (-1: no limit). Returns 1 then, 0 when the time ran out.
int input_wait_event(int timeout_ms);

// Runs the vibrator for ms milliseconds. Returns 0, or -1 when not written.
int pulse_vibrator(int ms);

// The opened devices, in poll-set order.
int input_device_count();
// Calls of poll made so far, for the tests: it stays the same while the
// reader waits.
unsigned long input_poll_count();
InputDevice *input_device(int index);

// Closes every device and returns the touch state to its start. The program
// never calls it (devices stay open for the run); tests start afresh with it.
void input_exit();

// --- input thread -------------------------------------------------------

// Set by the first point of a touch, cleared by its lift and by key events;
// the thread reads without waiting while it is set.
extern std::atomic<int> touch_in_progress;

// Starts the input thread and waits until it ends. Returns 0 then, or -1 at
// once when the thread cannot be created.
int run_input_thread();

// The thread body; returns null when the run is over.
void *input_thread(void *unused);

// Where the thread hands what the items want of it, wired by the launcher
// before the items start: every lift's point (the camera's preview switch),
// and every released key's code while key_armed() is non-zero (the key item).
// Null members (or a null record) hand nothing, and key_armed reads 0.
struct InputItemHooks {
    int (*tap)(int x, int y);
    int (*key_armed)();
    int (*key_release)(int code);
};
void input_thread_set_item_hooks(const InputItemHooks *hooks);

// Test code only: where the thread reads the clock and where it hands a lift.
// Null members (or a null record) restore the monotonic clock and the items'
// tap hook.
struct InputThreadHooks {
    int (*now)(timeval *tv);
    int (*tap)(int x, int y);
};
void input_thread_set_hooks(const InputThreadHooks *hooks);
