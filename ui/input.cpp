// input: the event devices and the touch state machine.
//
// Owns the poll set and one record per opened device (at most 16, fixed after
// input_init), and the touch state shared by all devices: the last point
// delivered and the lift/frame/virtual-key flags. Everything here is used by
// the input thread only; input_init runs on the main thread before it starts.
#include "ui/input.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/path.h"
#include "ui/graphics.h"

static constexpr const char *input_dir = "/dev/input";
static constexpr const char *virtual_keys_prefix = "/sys/board_properties/virtualkeys.";
static constexpr const char *vibrator_path = "/sys/class/timed_output/vibrator/enable";
static constexpr int virtual_keys_max_bytes = 2047;
static constexpr int vibrator_pulse_ms = 50;

// The board's kernel hands out 16-byte events (32-bit time fields).
#if defined(__arm__)
static_assert(sizeof(input_event) == 16, "input_event must match the board's kernel");
#endif

static pollfd polls[INPUT_MAX_DEVICES];
static InputDevice devices[INPUT_MAX_DEVICES];
static int device_count;
static std::atomic<unsigned long> poll_calls;

// The touch in progress, over all devices: the last point delivered (-1 when
// none), a zero pressure or touch size seen, the last frame end handled with
// no position data since, and a virtual key pressed by this touch.
static int touch_last_x = -1;
static int touch_last_y = -1;
static int lift_seen;
static int frame_done;
static int virtual_key_down;
// The device whose frames made the touch in progress (its point or virtual
// key), -1 when none.
static int touch_device = -1;

// Back to the state of no touch, as at start.
static void touch_state_reset()
{
    touch_last_x = -1;
    touch_last_y = -1;
    lift_seen = 0;
    frame_done = 0;
    virtual_key_down = 0;
    touch_device = -1;
}

int input_add_device(int fd, const char *entry_name, const char *device_name)
{
    // The acceleration sensor is read by its own item, not by the input thread.
    if (device_count >= INPUT_MAX_DEVICES || strcmp(device_name, "gsensor") == 0) {
        close(fd);
        return -1;
    }
    printf("I:open %s\n", entry_name);
    pollfd *entry = &polls[device_count];
    entry->fd = fd;
    entry->events = POLLIN;
    entry->revents = 0;
    InputDevice *dev = &devices[device_count];
    memset(dev, 0, sizeof(*dev));
    dev->poll = entry;
    device_count++;
    load_virtual_keys(dev);
    return 0;
}

void input_device_name(int fd, char name[INPUT_SCAN_NAME_BYTES])
{
    memset(name, 0, INPUT_SCAN_NAME_BYTES);
    if (ioctl(fd, INPUT_SCAN_NAME_REQUEST, name) <= 0)
        name[0] = '\0';
    name[INPUT_SCAN_NAME_BYTES - 1] = '\0';
}

int input_scan(int events_only, InputScanVisit visit, void *context)
{
    DIR *dir = path_opendir(input_dir);
    if (!dir)
        return -1;
    while (dirent *entry = readdir(dir)) {
        if (events_only ? strncmp(entry->d_name, "event", 5) != 0
                        : strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[INPUT_SCAN_NAME_BYTES];
        input_device_name(fd, name);
        if (visit(fd, entry->d_name, name, context))
            break;
    }
    closedir(dir);
    return 0;
}

namespace {

// The look-up by name: the wanted name, and the descriptor once found.
struct WantedDevice {
    const char *name;
    int fd;
};

int keep_if_named(int fd, const char *, const char *device_name, void *context)
{
    WantedDevice *wanted = static_cast<WantedDevice *>(context);
    if (strcmp(device_name, wanted->name) == 0) {
        wanted->fd = fd;
        return 1;
    }
    close(fd);
    return 0;
}

int add_scanned_device(int fd, const char *entry_name, const char *device_name, void *)
{
    input_add_device(fd, entry_name, device_name);
    return device_count >= INPUT_MAX_DEVICES;
}

}  // namespace

int input_find_device(const char *name)
{
    WantedDevice wanted = {name, -1};
    input_scan(0, keep_if_named, &wanted);
    return wanted.fd;
}

int input_init()
{
    if (device_count < INPUT_MAX_DEVICES)
        input_scan(1, add_scanned_device, nullptr);
    return 0;
}

int load_virtual_keys(InputDevice *dev)
{
    free(dev->keys);
    dev->keys = nullptr;
    dev->key_count = 0;
    int fd = dev->poll->fd;
    if (ioctl(fd, INPUT_NAME_REQUEST, dev->name) <= 0) {
        printf("E:Unable to query event object.\n");
        return -1;
    }
    // A name of 64 bytes or more arrives without its end; cut it to 63.
    dev->name[sizeof(dev->name) - 1] = '\0';
    TouchRanges ranges = {};
    ioctl(fd, INPUT_ABS_X_REQUEST, &ranges.abs_x);
    ioctl(fd, INPUT_ABS_Y_REQUEST, &ranges.abs_y);
    ioctl(fd, INPUT_MT_X_REQUEST, &ranges.mt_x);
    ioctl(fd, INPUT_MT_Y_REQUEST, &ranges.mt_y);
    return virtual_keys_setup(dev, &ranges);
}

// Reads up to size - 1 bytes of a file and terminates them. Returns the
// count, or -1 when the file does not open.
static int read_text(const char *path, char *buf, int size)
{
    int fd = path_open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int used = 0;
    while (used < size - 1) {
        ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n <= 0)
            break;
        used += static_cast<int>(n);
    }
    close(fd);
    buf[used] = '\0';
    return used;
}

int parse_virtual_keys(InputDevice *dev, const char *path, char *text)
{
    int fields = 1;
    for (const char *p = text; *p; p++)
        if (*p == ':')
            fields++;
    if (fields % 6 != 0)
        printf("W:minui: %s is %d %% 6\n", path, fields % 6);
    int count = fields / 6;
    if (count == 0)
        return -1;
    dev->keys = static_cast<VirtualKey *>(calloc(count, sizeof(VirtualKey)));
    if (!dev->keys)
        return -1;

    char *field[6];
    char *next = text;
    for (int k = 0; k < count; k++) {
        for (int f = 0; f < 6; f++) {
            field[f] = next;
            char *colon = strchr(next, ':');
            if (colon) {
                *colon = '\0';
                next = colon + 1;
            } else {
                next += strlen(next);
            }
        }
        if (strcmp(field[0], "0x01") != 0) {
            printf("W:minui: %s: ignoring unknown virtual key type %s\n", path, field[0]);
            continue;
        }
        VirtualKey *key = &dev->keys[dev->key_count++];
        key->scan_code = static_cast<int>(strtol(field[1], nullptr, 0));
        key->centre_x = static_cast<int>(strtol(field[2], nullptr, 0));
        key->centre_y = static_cast<int>(strtol(field[3], nullptr, 0));
        key->width = static_cast<int>(strtol(field[4], nullptr, 0));
        key->height = static_cast<int>(strtol(field[5], nullptr, 0));
    }
    return 0;
}

int virtual_keys_setup(InputDevice *dev, const TouchRanges *ranges)
{
    free(dev->keys);
    dev->keys = nullptr;
    dev->key_count = 0;
    // This acceleration sensor also shows up as an event device; its events
    // are not input for us.
    if (strcmp(dev->name, "bma250") == 0)
        dev->ignored = 1;

    char path[4096];
    snprintf(path, sizeof(path), "%s%s", virtual_keys_prefix, dev->name);
    char text[virtual_keys_max_bytes + 1];
    int length = read_text(path, text, sizeof(text));
    if (length == 0)
        return -1;
    if (length > 0 && parse_virtual_keys(dev, path, text) != 0)
        return -1;

    dev->single_touch.x_range = ranges->abs_x;
    dev->single_touch.y_range = ranges->abs_y;
    dev->multi_touch.x_range = ranges->mt_x;
    dev->multi_touch.y_range = ranges->mt_y;
    dev->single_touch.mask = 0;
    dev->multi_touch.mask = 0;
    return 0;
}

// (raw - minimum) * (size - 1) / (maximum - minimum), truncating toward zero.
// Worked in 64 bits so that no driver value can overflow; a range of zero
// width leaves the raw value.
static int scale_axis(int raw, const input_absinfo *range, int size)
{
    long long span = static_cast<long long>(range->maximum) - range->minimum;
    if (span == 0)
        return raw;
    long long scaled = (static_cast<long long>(raw) - range->minimum) * (size - 1) / span;
    return static_cast<int>(scaled);
}

int scale_touch(const TouchAxes *axes, int *x, int *y)
{
    int w = display_width();
    int h = display_height();
    *x = scale_axis(axes->x, &axes->x_range, w);
    *y = scale_axis(axes->y, &axes->y_range, h);
    return (*x < 0 || *x >= w || *y < 0 || *y >= h) ? 1 : 0;
}

int pulse_vibrator(int ms)
{
    int fd = path_open(vibrator_path, O_WRONLY);
    if (fd < 0)
        return -1;
    char text[20];
    int n = snprintf(text, sizeof(text), "%d", ms);
    ssize_t written = write(fd, text, n);
    close(fd);
    return written < 0 ? -1 : 0;
}

static int pack_point(int x, int y)
{
    return static_cast<int>((static_cast<uint32_t>(x) << 16) | static_cast<uint32_t>(y));
}

static void store_event(input_event *ev, int type, int code, int value)
{
    ev->type = static_cast<__u16>(type);
    ev->code = static_cast<__u16>(code);
    ev->value = value;
}

// The first virtual key whose rectangle holds the point strictly inside.
static const VirtualKey *virtual_key_at(const InputDevice *dev, int x, int y)
{
    for (int i = 0; i < dev->key_count; i++) {
        const VirtualKey *key = &dev->keys[i];
        long long dx = llabs(static_cast<long long>(key->centre_x) - x);
        long long dy = llabs(static_cast<long long>(key->centre_y) - y);
        if (dx < key->width / 2 && dy < key->height / 2)
            return key;
    }
    return nullptr;
}

// The end of a frame: a lift, a point, a virtual-key press, or nothing.
// Returns 1 when ev holds an event to deliver.
static int frame_end(InputDevice *dev, input_event *ev)
{
    if (frame_done || lift_seen) {
        lift_seen = 0;
        int deliver = !virtual_key_down;
        if (deliver)
            store_event(ev, EV_ABS, TOUCH_CODE_LIFT, pack_point(touch_last_x, touch_last_y));
        touch_last_x = -1;
        touch_last_y = -1;
        virtual_key_down = 0;
        touch_device = -1;
        return deliver;
    }

    frame_done = 1;
    TouchAxes *axes;
    if (dev->single_touch.mask)
        axes = &dev->single_touch;
    else if (dev->multi_touch.mask)
        axes = &dev->multi_touch;
    else
        return 0;

    int x, y;
    if (axes->x_range.minimum == axes->x_range.maximum || axes->y_range.minimum == axes->y_range.maximum) {
        x = axes->x;
        y = axes->y;
    } else {
        scale_touch(axes, &x, &y);
    }
    dev->single_touch.mask = 0;
    dev->multi_touch.mask = 0;
    if (x == -1 || y == -1)
        return 0;

    // Virtual keys count only where a touch starts.
    if (touch_last_x == -1) {
        const VirtualKey *key = virtual_key_at(dev, x, y);
        if (key) {
            store_event(ev, EV_KEY, key->scan_code, 1);
            pulse_vibrator(vibrator_pulse_ms);
            virtual_key_down = 1;
            touch_last_x = 0;
            touch_device = static_cast<int>(dev - devices);
            return 1;
        }
    }
    if (virtual_key_down)
        return 0;
    touch_last_x = x;
    touch_last_y = y;
    touch_device = static_cast<int>(dev - devices);
    store_event(ev, EV_ABS, TOUCH_CODE_POINT, pack_point(x, y));
    return 1;
}

// A new contact while no touch is in progress: the touch-button press, or a
// tracking id given to a slot. The kernel's input core drops an axis value
// that repeats the last one, so a touch that starts exactly where the last
// one lifted comes with no position at all; its frame is not a lift, and its
// point is the one the axes hold. The position axes the device has used are
// marked as updated.
static void contact_begins(InputDevice *dev, bool single_touch, bool multi_touch)
{
    if (touch_last_x != -1 || virtual_key_down)
        return;
    bool marked = false;
    if (single_touch && dev->single_touch.seen) {
        dev->single_touch.mask = 3;
        marked = true;
    }
    if (multi_touch && dev->multi_touch.seen) {
        dev->multi_touch.mask = 3;
        marked = true;
    }
    if (marked)
        frame_done = 0;
}

// Updates the touch state with a raw EV_ABS event. Returns 1 when ev holds an
// event to deliver.
static int handle_abs(InputDevice *dev, input_event *ev)
{
    switch (ev->code) {
    case ABS_X:
        dev->single_touch.x = ev->value;
        dev->single_touch.mask |= 1;
        dev->single_touch.seen = 1;
        break;
    case ABS_Y:
        dev->single_touch.y = ev->value;
        dev->single_touch.mask |= 2;
        dev->single_touch.seen = 1;
        break;
    case ABS_MT_POSITION_X:
        dev->multi_touch.x = ev->value;
        dev->multi_touch.mask |= 1;
        dev->multi_touch.seen = 1;
        break;
    case ABS_MT_POSITION_Y:
        dev->multi_touch.y = ev->value;
        dev->multi_touch.mask |= 2;
        dev->multi_touch.seen = 1;
        break;
    case ABS_MT_TRACKING_ID:
        // Not position data: the event is dropped, but a new contact of the
        // slot protocol starts a touch at the slot's position.
        if (ev->value >= 0)
            contact_begins(dev, false, true);
        return 0;
    case ABS_MT_TOUCH_MAJOR:
    case ABS_MT_PRESSURE:
        if (ev->value == 0) {
            dev->multi_touch.x = 0;
            dev->multi_touch.y = 0;
            lift_seen = 1;
        }
        break;
    case ABS_COMBINED_XY: {
        uint32_t v = static_cast<uint32_t>(ev->value);
        dev->multi_touch.mask = 3;
        if (v == COMBINED_LIFT) {
            dev->multi_touch.x = 0;
            dev->multi_touch.y = 0;
            frame_done = 1;
        } else {
            dev->multi_touch.x = static_cast<int>((v >> 16) & 0x7FFF);
            dev->multi_touch.y = static_cast<int>(v & 0xFFFF);
            dev->multi_touch.seen = 1;
            frame_done = 0;
        }
        // This code carries a whole point: no SYN_REPORT is awaited. The
        // kernel's input core still closes the packet with one, which must
        // not count as a lift right after the point.
        int deliver = frame_end(dev, ev);
        if (v != COMBINED_LIFT)
            frame_done = 0;
        return deliver;
    }
    default:
        return 0;
    }
    frame_done = 0;
    return 0;
}

// Acts on one raw event of a device. Returns 1 when ev holds an event to
// deliver.
static int handle_event(InputDevice *dev, input_event *ev)
{
    if (dev->ignored)
        return 0;
    switch (ev->type) {
    case EV_REL:
        // A device that reports REL_Z is not a touch panel or key device.
        if (ev->code == REL_Z) {
            dev->ignored = 1;
            return 0;
        }
        break;
    case EV_KEY:
        if (ev->code == BTN_TOUCH && ev->value == 1)
            contact_begins(dev, true, true);
        return 1;
    case EV_ABS:
        return handle_abs(dev, ev);
    case EV_SYN:
        if (ev->code == SYN_REPORT)
            return frame_end(dev, ev);
        if (ev->code == SYN_MT_REPORT)
            return 1;
        break;
    }
    frame_done = 0;
    return 1;
}

// A device that has gone away (hung up or in error, with nothing left to
// read or with reads that fail) would make poll report it at once for ever
// and the input thread spin.
// Its entry stays in the set with a negative descriptor, which poll skips.
// A touch it was making will never see its lift: it ends here, with a gone
// event carrying its last point when a point of it was delivered, so that
// the reader does not wait for the lift for ever. Returns 1 when ev holds
// that event.
static int drop_hung_up_device(int i, input_event *ev)
{
    printf("W:input device %s is gone\n", devices[i].name);
    polls[i].fd = ~polls[i].fd;
    if (touch_device != i)
        return 0;
    int deliver = !virtual_key_down;
    if (deliver) {
        *ev = input_event{};
        store_event(ev, EV_ABS, TOUCH_CODE_GONE, pack_point(touch_last_x, touch_last_y));
    }
    touch_state_reset();
    return deliver;
}

int input_read_event(input_event *ev, int dont_wait)
{
    for (;;) {
        poll_calls.fetch_add(1, std::memory_order_relaxed);
        int ready = poll(polls, device_count, dont_wait ? 0 : -1);
        if (ready <= 0) {
            if (dont_wait)
                return -1;
            continue;
        }
        for (int i = 0; i < device_count; i++) {
            if (!(polls[i].revents & POLLIN)) {
                if ((polls[i].revents & (POLLHUP | POLLERR | POLLNVAL)) && drop_hung_up_device(i, ev))
                    return 0;
                continue;
            }
            ssize_t n = read(polls[i].fd, ev, sizeof(*ev));
            if (n != static_cast<ssize_t>(sizeof(*ev))) {
                // An unplugged event device with records left unread keeps
                // reporting input beside the hang-up, and every read of it
                // fails: it has gone as well.
                bool failed = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
                if (failed && (polls[i].revents & (POLLHUP | POLLERR | POLLNVAL)) && drop_hung_up_device(i, ev))
                    return 0;
                continue;
            }
            if (handle_event(&devices[i], ev))
                return 0;
        }
        if (dont_wait)
            return -1;
    }
}

int input_wait_event(int timeout_ms)
{
    poll_calls.fetch_add(1, std::memory_order_relaxed);
    return poll(polls, device_count, timeout_ms) > 0 ? 1 : 0;
}

int input_device_count() { return device_count; }

unsigned long input_poll_count() { return poll_calls.load(std::memory_order_relaxed); }

InputDevice *input_device(int index)
{
    if (index < 0 || index >= device_count)
        return nullptr;
    return &devices[index];
}

void input_exit()
{
    for (int i = 0; i < device_count; i++) {
        close(polls[i].fd < 0 ? ~polls[i].fd : polls[i].fd);
        free(devices[i].keys);
        memset(&devices[i], 0, sizeof(devices[i]));
        polls[i] = pollfd{};
    }
    device_count = 0;
    touch_state_reset();
}
