// The board's input devices, made through uinput: the touch panel (in the
// protocol the scenario chose), the key pad and the "gsensor"; and the events
// the scenario's touches and keys send through them.
//
// Owns: the uinput descriptors, the panel's protocol and the size of the
// display it lies on.
#include "driver.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int touch_fd = -1;
int keypad_fd = -1;
int gsensor_fd = -1;
// The display the panel lies on, in pixels.
int screen_w = 1024;
int screen_h = 600;
// The panel's protocol, as make_devices was given it.
PanelProtocol panel_protocol = PANEL_MT;

struct AxisDef {
    int code, min, max;
};

int uinput_make(const char *name, const int *keys, int key_count, const AxisDef *axes, int axis_count,
                bool direct)
{
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say("cannot open /dev/uinput: %s", strerror(errno));
        return -1;
    }
    if (key_count)
        ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int i = 0; i < key_count; i++)
        ioctl(fd, UI_SET_KEYBIT, keys[i]);
    if (axis_count)
        ioctl(fd, UI_SET_EVBIT, EV_ABS);
    for (int i = 0; i < axis_count; i++) {
        ioctl(fd, UI_SET_ABSBIT, axes[i].code);
        uinput_abs_setup abs{};
        abs.code = static_cast<__u16>(axes[i].code);
        abs.absinfo.minimum = axes[i].min;
        abs.absinfo.maximum = axes[i].max;
        if (ioctl(fd, UI_ABS_SETUP, &abs) != 0)
            say("%s: axis %#x: %s", name, axes[i].code, strerror(errno));
    }
    if (direct)
        ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
    uinput_setup setup{};
    setup.id.bustype = BUS_I2C;
    setup.id.vendor = 0x1d6b;
    setup.id.product = 0x0100;
    setup.id.version = 1;
    snprintf(setup.name, sizeof setup.name, "%s", name);
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        say("cannot create input device %s: %s", name, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

struct PanelName {
    const char *word;
    PanelProtocol protocol;
    const char *what;          // for the kernel log
};

constexpr PanelName panel_names[] = {
    {"mt", PANEL_MT, "multi-touch without slots"},
    {"slots", PANEL_SLOTS, "multi-touch slots with tracking ids"},
    {"slots-pointer", PANEL_SLOTS_POINTER, "multi-touch slots with tracking ids and the single-touch pointer"},
    {"single", PANEL_SINGLE, "single-touch"},
    {"combined", PANEL_COMBINED, "combined x/y code 0x2a"},
};

// The combined code of the vendor drivers: x in bits 30-16, y in bits 15-0,
// 0x80000000 when the finger lifts. The kernel has no name for it.
constexpr int ABS_COMBINED = 0x2a;
constexpr int COMBINED_LIFT = static_cast<int>(0x80000000u);

// The slot protocol's next tracking id (the kernel's input_mt_new_trkid
// counts the same way).
int next_tracking_id;
int tracking_id = -1;

}  // namespace

bool panel_from_word(const char *word, PanelProtocol *protocol)
{
    for (const PanelName &p : panel_names)
        if (strcmp(p.word, word) == 0) {
            *protocol = p.protocol;
            return true;
        }
    return false;
}

const char *panel_word(PanelProtocol protocol)
{
    for (const PanelName &p : panel_names)
        if (p.protocol == protocol)
            return p.word;
    return "?";
}

bool set_display(const char *size)
{
    int w, h;
    char end;
    if (sscanf(size, "%dx%d%c", &w, &h, &end) != 2 || w < DISPLAY_MIN_W || h < DISPLAY_MIN_H ||
        w > DISPLAY_MAX || h > DISPLAY_MAX)
        return false;
    screen_w = w;
    screen_h = h;
    return true;
}

int screen_width()
{
    return screen_w;
}

int screen_height()
{
    return screen_h;
}

bool make_devices(PanelProtocol protocol)
{
    panel_protocol = protocol;
    static constexpr int touch_keys[] = {BTN_TOUCH};
    // The old multi-touch protocol without slots, as the boards' touch
    // drivers report: contact size, position, contact end, frame.
    static constexpr AxisDef mt_axes[] = {
        {ABS_MT_TOUCH_MAJOR, 0, 255},
        {ABS_MT_WIDTH_MAJOR, 0, 255},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
    };
    // The slot protocol of a newer driver: ten slots. An axis with
    // ABS_MT_SLOT makes uinput give the device the kernel's slot state, so
    // that the input core tracks each slot's values and drops repeats.
    static constexpr AxisDef slot_axes[] = {
        {ABS_MT_SLOT, 0, 9},
        {ABS_MT_TOUCH_MAJOR, 0, 255},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
        {ABS_MT_TRACKING_ID, 0, 65535},
    };
    // The same as a driver of a direct touch screen makes it: the kernel's
    // slot helpers (input_mt_init_slots with INPUT_MT_DIRECT) add the
    // single-touch axes with the ranges of the position axes and report the
    // oldest contact on them. uinput cannot ask for that; the driver sends
    // those events itself.
    static constexpr AxisDef slot_pointer_axes[] = {
        {ABS_MT_SLOT, 0, 9},
        {ABS_MT_TOUCH_MAJOR, 0, 255},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
        {ABS_MT_TRACKING_ID, 0, 65535},
        {ABS_X, 0, PANEL_MAX},
        {ABS_Y, 0, PANEL_MAX},
    };
    // A resistive-style single-touch panel: position, pressure, the button.
    static constexpr AxisDef single_axes[] = {
        {ABS_X, 0, PANEL_MAX},
        {ABS_Y, 0, PANEL_MAX},
        {ABS_PRESSURE, 0, 255},
    };
    // The combined code carries the point; the position axes are declared
    // for their ranges only, which scale the point onto the display.
    static constexpr AxisDef combined_axes[] = {
        {ABS_COMBINED, INT_MIN, INT_MAX},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
    };
    const AxisDef *axes = mt_axes;
    int axis_count = static_cast<int>(std::size(mt_axes));
    if (panel_protocol == PANEL_SLOTS) {
        axes = slot_axes;
        axis_count = static_cast<int>(std::size(slot_axes));
    } else if (panel_protocol == PANEL_SLOTS_POINTER) {
        axes = slot_pointer_axes;
        axis_count = static_cast<int>(std::size(slot_pointer_axes));
    } else if (panel_protocol == PANEL_SINGLE) {
        axes = single_axes;
        axis_count = static_cast<int>(std::size(single_axes));
    } else if (panel_protocol == PANEL_COMBINED) {
        axes = combined_axes;
        axis_count = static_cast<int>(std::size(combined_axes));
    }
    touch_fd = uinput_make(TOUCH_NAME, touch_keys, 1, axes, axis_count, true);
    for (const PanelName &p : panel_names)
        if (p.protocol == panel_protocol)
            say("touch panel %s: %s", TOUCH_NAME, p.what);
    // No EV_REP: the boards' keys send no repeats, so a long hold is one
    // press and one release.
    keypad_fd = uinput_make(KEYPAD_NAME, keypad_codes, static_cast<int>(std::size(keypad_codes)), nullptr, 0,
                            false);
    // Raw units of the sensor: 1,000,000 is one standard gravity.
    static constexpr AxisDef gsensor_axes[] = {
        {ABS_X, -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX},
        {ABS_Y, -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX},
        {ABS_Z, -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX},
    };
    gsensor_fd = uinput_make(GSENSOR_NAME, nullptr, 0, gsensor_axes, 3, false);
    return touch_fd >= 0 && keypad_fd >= 0 && gsensor_fd >= 0;
}

namespace {

// The devices that deliver nothing (a stalled device's descriptor).
int stalled[3] = {-1, -1, -1};

void emit(int fd, int type, int code, int value)
{
    for (int s : stalled)
        if (fd >= 0 && fd == s)
            return;
    input_event ev{};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    if (write(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
        say("input write failed: %s", strerror(errno));
}

// The smallest panel value that the program's scaling, value * (pixels - 1)
// / PANEL_MAX truncated, brings to the pixel p.
int panel_value(int p, int pixels)
{
    long long v = (static_cast<long long>(p) * PANEL_MAX + (pixels - 2)) / (pixels - 1);
    return static_cast<int>(v);
}

}  // namespace

// One frame of the finger at display pixel (x, y); first when it has just
// touched down. Every protocol sends the touch button with the first frame
// (the slot pointer in every frame), and ends the frame with SYN_REPORT (the
// kernel's input core passes events on only at a frame's end).
void touch_frame(int x, int y, bool first)
{
    int rx = panel_value(x, screen_w);
    int ry = panel_value(y, screen_h);
    switch (panel_protocol) {
    case PANEL_MT:
        emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 40);
        emit(touch_fd, EV_ABS, ABS_MT_WIDTH_MAJOR, 10);
        emit(touch_fd, EV_ABS, ABS_MT_POSITION_X, rx);
        emit(touch_fd, EV_ABS, ABS_MT_POSITION_Y, ry);
        emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
        break;
    case PANEL_SLOTS:
    case PANEL_SLOTS_POINTER:
        // As input_mt_slot and input_mt_report_slot_state send them: the
        // slot and its tracking id every frame (the core drops the repeats),
        // a new id when the contact begins.
        if (first || tracking_id < 0)
            tracking_id = next_tracking_id++ & 0xffff;
        emit(touch_fd, EV_ABS, ABS_MT_SLOT, 0);
        emit(touch_fd, EV_ABS, ABS_MT_TRACKING_ID, tracking_id);
        emit(touch_fd, EV_ABS, ABS_MT_POSITION_X, rx);
        emit(touch_fd, EV_ABS, ABS_MT_POSITION_Y, ry);
        emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 40);
        if (panel_protocol == PANEL_SLOTS_POINTER) {
            // input_mt_sync_frame's pointer: the touch button in every
            // frame (repeats dropped), then the contact's position.
            emit(touch_fd, EV_KEY, BTN_TOUCH, 1);
            emit(touch_fd, EV_ABS, ABS_X, rx);
            emit(touch_fd, EV_ABS, ABS_Y, ry);
            emit(touch_fd, EV_SYN, SYN_REPORT, 0);
            return;
        }
        break;
    case PANEL_SINGLE:
        emit(touch_fd, EV_ABS, ABS_X, rx);
        emit(touch_fd, EV_ABS, ABS_Y, ry);
        emit(touch_fd, EV_ABS, ABS_PRESSURE, 200);
        break;
    case PANEL_COMBINED:
        emit(touch_fd, EV_ABS, ABS_COMBINED, static_cast<int>((static_cast<unsigned>(rx) << 16) | ry));
        break;
    }
    if (first)
        emit(touch_fd, EV_KEY, BTN_TOUCH, 1);
    emit(touch_fd, EV_SYN, SYN_REPORT, 0);
}

void touch_lift()
{
    switch (panel_protocol) {
    case PANEL_MT:
        emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 0);
        emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
        break;
    case PANEL_SLOTS:
    case PANEL_SLOTS_POINTER:
        emit(touch_fd, EV_ABS, ABS_MT_SLOT, 0);
        emit(touch_fd, EV_ABS, ABS_MT_TRACKING_ID, -1);
        tracking_id = -1;
        break;
    case PANEL_SINGLE:
        emit(touch_fd, EV_ABS, ABS_PRESSURE, 0);
        break;
    case PANEL_COMBINED:
        emit(touch_fd, EV_ABS, ABS_COMBINED, COMBINED_LIFT);
        break;
    }
    emit(touch_fd, EV_KEY, BTN_TOUCH, 0);
    emit(touch_fd, EV_SYN, SYN_REPORT, 0);
}

void touch_unplug()
{
    if (touch_fd < 0)
        return;
    if (ioctl(touch_fd, UI_DEV_DESTROY) < 0)
        say("cannot unplug the touch panel: %s", strerror(errno));
    close(touch_fd);
    touch_fd = -1;
    say("touch panel unplugged");
}

void input_fault(int event, FaultMode mode)
{
    // event0 the panel, event1 the key pad, event2 the G-sensor: the order
    // make_devices makes them in.
    int *fd = event == 0 ? &touch_fd : event == 1 ? &keypad_fd : &gsensor_fd;
    const char *name = event == 0 ? TOUCH_NAME : event == 1 ? KEYPAD_NAME : GSENSOR_NAME;
    if (mode == FAULT_STALL) {
        // The device stays, and nothing more comes from it.
        stalled[event] = *fd;
        say("%s delivers nothing from now on", name);
        return;
    }
    if (*fd < 0)
        return;
    if (ioctl(*fd, UI_DEV_DESTROY) < 0)
        say("cannot take %s away: %s", name, strerror(errno));
    close(*fd);
    *fd = -1;
    say("%s gone", name);
}

void key_event(int code, int value)
{
    emit(keypad_fd, EV_KEY, code, value);
    emit(keypad_fd, EV_SYN, SYN_REPORT, 0);
}

void gsensor_frame(const int axes[3])
{
    if (gsensor_fd < 0)
        return;
    // The input layer passes on only the axes that changed.
    emit(gsensor_fd, EV_ABS, ABS_X, axes[0]);
    emit(gsensor_fd, EV_ABS, ABS_Y, axes[1]);
    emit(gsensor_fd, EV_ABS, ABS_Z, axes[2]);
    emit(gsensor_fd, EV_SYN, SYN_REPORT, 0);
}

void gsensor_unplug()
{
    if (gsensor_fd < 0)
        return;
    if (ioctl(gsensor_fd, UI_DEV_DESTROY) < 0)
        say("cannot unplug the gsensor: %s", strerror(errno));
    close(gsensor_fd);
    gsensor_fd = -1;
    say("gsensor unplugged");
}
