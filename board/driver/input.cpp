// The board's input devices, made through uinput: the touch panel, the key
// pad and the "gsensor"; and the events the scenario's touches and keys send
// through them.
//
// Owns: the uinput descriptors.
#include "driver.h"

#include <cerrno>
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

}  // namespace

bool make_devices()
{
    // The panel reports the old multi-touch protocol without slots, as the
    // boards' touch drivers do: contact size, position, contact end, frame.
    static constexpr int touch_keys[] = {BTN_TOUCH};
    static constexpr AxisDef touch_axes[] = {
        {ABS_MT_TOUCH_MAJOR, 0, 255},
        {ABS_MT_WIDTH_MAJOR, 0, 255},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
    };
    touch_fd = uinput_make(TOUCH_NAME, touch_keys, 1, touch_axes, 4, true);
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

void emit(int fd, int type, int code, int value)
{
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

void touch_frame(int x, int y, bool first)
{
    int rx = panel_value(x, screen_w);
    int ry = panel_value(y, screen_h);
    emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 40);
    emit(touch_fd, EV_ABS, ABS_MT_WIDTH_MAJOR, 10);
    emit(touch_fd, EV_ABS, ABS_MT_POSITION_X, rx);
    emit(touch_fd, EV_ABS, ABS_MT_POSITION_Y, ry);
    emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
    if (first)
        emit(touch_fd, EV_KEY, BTN_TOUCH, 1);
    emit(touch_fd, EV_SYN, SYN_REPORT, 0);
}

void touch_lift()
{
    emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 0);
    emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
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
