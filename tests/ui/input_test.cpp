// Input events: devices fed through FIFOs under a test root, checked by what
// input_read_event delivers. What a FIFO cannot answer (EVIOCGNAME,
// EVIOCGABS) is handed to input_add_device and virtual_keys_setup directly.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/path.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/input.h"

namespace {

using Delivered = std::tuple<int, int, int>;   // type, code, value

struct Raw {
    int type, code, value;
};

constexpr int P(int x, int y) { return static_cast<int>((static_cast<unsigned>(x) << 16) | static_cast<unsigned>(y)); }

constexpr const char *key_file = "/sys/board_properties/virtualkeys.touch";
constexpr const char *vibrator = "/sys/class/timed_output/vibrator/enable";
constexpr const char *two_keys = "0x01:158:55:835:90:55:0x01:139:172:835:125:55\n";

class InputEvents : public testing::Test {
protected:
    TestRoot root;
    std::vector<int> writers;

    void SetUp() override
    {
        root = test_root_make();
        ASSERT_EQ(test_root_mkdirs(root, "/dev/input"), 0);
        graphics_init_memory(800, 480);
    }

    void TearDown() override
    {
        input_exit();
        for (int fd : writers)
            close(fd);
        test_root_remove(root);
    }

    // A FIFO standing in for an event device; the returned descriptor is the
    // test's end. Holding it read-write lets the reader open without waiting.
    int add_fifo(const std::string &entry)
    {
        std::string path = test_root_path(root, "/dev/input/" + entry);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        int fd = open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        writers.push_back(fd);
        return fd;
    }

    // One FIFO device, opened by input_init (its name query fails).
    int open_one_device()
    {
        int fd = add_fifo("event0");
        testing::internal::CaptureStdout();
        EXPECT_EQ(input_init(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "I:open event0\nE:Unable to query event object.\n");
        EXPECT_EQ(input_device_count(), 1);
        return fd;
    }

    // Names the device and sets it up as the kernel would have answered.
    int setup(InputDevice *dev, const char *name, const TouchRanges &ranges = {})
    {
        snprintf(dev->name, sizeof(dev->name), "%s", name);
        return virtual_keys_setup(dev, &ranges);
    }

    static void send(int fd, const std::vector<Raw> &events)
    {
        for (const Raw &r : events) {
            input_event ev = {};
            ev.type = static_cast<__u16>(r.type);
            ev.code = static_cast<__u16>(r.code);
            ev.value = r.value;
            ASSERT_EQ(write(fd, &ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
        }
    }

    int pending() const
    {
        int total = 0;
        for (int fd : writers) {
            int n = 0;
            ioctl(fd, FIONREAD, &n);
            total += n;
        }
        return total;
    }

    // Everything input_read_event delivers from what is pending now.
    std::vector<Delivered> drain()
    {
        std::vector<Delivered> out;
        for (int guard = 0; pending() > 0 && guard < 10000; guard++) {
            input_event ev;
            if (input_read_event(&ev, 1) == 0)
                out.emplace_back(ev.type, ev.code, ev.value);
        }
        return out;
    }

    std::vector<Delivered> feed(int fd, const std::vector<Raw> &events)
    {
        send(fd, events);
        return drain();
    }
};

constexpr Raw syn{EV_SYN, SYN_REPORT, 0};
constexpr Raw mt_sync{EV_SYN, SYN_MT_REPORT, 0};

Raw st_x(int v) { return {EV_ABS, ABS_X, v}; }
Raw st_y(int v) { return {EV_ABS, ABS_Y, v}; }
Raw mt_x(int v) { return {EV_ABS, ABS_MT_POSITION_X, v}; }
Raw mt_y(int v) { return {EV_ABS, ABS_MT_POSITION_Y, v}; }
Raw combined(unsigned v) { return {EV_ABS, ABS_COMBINED_XY, static_cast<int>(v)}; }

Delivered point(int x, int y) { return {EV_ABS, TOUCH_CODE_POINT, P(x, y)}; }
Delivered lift(int x, int y) { return {EV_ABS, TOUCH_CODE_LIFT, P(x, y)}; }

// A touch at (100, 200), dragged to (110, 210) and (120, 220), then lifted,
// as each of the three protocols reports it.
struct Protocol {
    const char *name;
    std::vector<Raw> events;
    std::vector<Delivered> expected;
};

std::vector<Protocol> protocols()
{
    return {
        {"single-touch, lift by a frame without position",
         {{EV_KEY, BTN_TOUCH, 1}, st_x(100), st_y(200), syn,
          st_x(110), st_y(210), syn,
          st_x(120), st_y(220), {EV_ABS, ABS_PRESSURE, 40}, syn,
          {EV_KEY, BTN_TOUCH, 0}, {EV_ABS, ABS_PRESSURE, 0}, syn},
         {{EV_KEY, BTN_TOUCH, 1}, point(100, 200), point(110, 210), point(120, 220),
          {EV_KEY, BTN_TOUCH, 0}, lift(120, 220)}},
        {"multi-touch, lift by zero pressure",
         {mt_x(100), mt_y(200), {EV_ABS, ABS_MT_PRESSURE, 30}, syn,
          mt_x(110), mt_y(210), syn,
          mt_x(120), mt_y(220), syn,
          {EV_ABS, ABS_MT_PRESSURE, 0}, syn},
         {point(100, 200), point(110, 210), point(120, 220), lift(120, 220)}},
        {"multi-touch, lift by zero touch size",
         {{EV_ABS, ABS_MT_TOUCH_MAJOR, 5}, mt_x(100), mt_y(200), syn,
          mt_x(110), mt_y(210), syn,
          mt_x(120), mt_y(220), syn,
          {EV_ABS, ABS_MT_TOUCH_MAJOR, 0}, syn},
         {point(100, 200), point(110, 210), point(120, 220), lift(120, 220)}},
        {"multi-touch with SYN_MT_REPORT, lift by an empty frame",
         {{EV_ABS, ABS_MT_TOUCH_MAJOR, 5}, mt_x(100), mt_y(200), mt_sync, syn,
          mt_x(110), mt_y(210), mt_sync, syn,
          mt_x(120), mt_y(220), mt_sync, syn,
          mt_sync, syn},
         {{EV_SYN, SYN_MT_REPORT, 0}, point(100, 200), {EV_SYN, SYN_MT_REPORT, 0}, point(110, 210),
          {EV_SYN, SYN_MT_REPORT, 0}, point(120, 220), {EV_SYN, SYN_MT_REPORT, 0}, lift(120, 220)}},
        {"multi-touch slots, lift by a frame with only the tracking id",
         {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 7}, mt_x(100), mt_y(200), syn,
          mt_x(110), mt_y(210), {EV_ABS, ABS_MT_WIDTH_MAJOR, 0}, syn,
          mt_x(120), mt_y(220), syn,
          {EV_ABS, ABS_MT_TRACKING_ID, -1}, syn},
         {point(100, 200), point(110, 210), point(120, 220), lift(120, 220)}},
        {"combined code 0x2A, each value a whole frame",
         {combined((100 << 16) | 200), combined((110 << 16) | 210), combined((120 << 16) | 220),
          combined(COMBINED_LIFT)},
         {point(100, 200), point(110, 210), point(120, 220), lift(120, 220)}},
    };
}

}  // namespace

TEST_F(InputEvents, TapDragLiftInEachProtocol)
{
    int fd = open_one_device();
    for (const Protocol &p : protocols()) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(feed(fd, p.events), p.expected);
        // Back to idle: the next touch starts afresh.
        EXPECT_EQ(feed(fd, {mt_x(5), mt_y(6), syn, {EV_ABS, ABS_MT_PRESSURE, 0}, syn}),
                  (std::vector<Delivered>{point(5, 6), lift(5, 6)}));
    }
}

// The kernel's input core passes on an axis value only when it changed (the
// slot protocol's per slot). A touch that starts where the last one lifted
// therefore brings no position: only the touch-button press, or the slot's
// new tracking id. It is a touch at the position the axes hold, not a lift.
TEST_F(InputEvents, TouchWhereTheLastOneLiftedIsAPoint)
{
    const Raw press{EV_KEY, BTN_TOUCH, 1};
    const Raw release{EV_KEY, BTN_TOUCH, 0};
    const Raw new_id{EV_ABS, ABS_MT_TRACKING_ID, 8};
    const Raw end_id{EV_ABS, ABS_MT_TRACKING_ID, -1};
    const Delivered pressed{EV_KEY, BTN_TOUCH, 1};
    const Delivered released{EV_KEY, BTN_TOUCH, 0};
    struct Case {
        const char *what;
        std::vector<Raw> first;      // a touch at (100, 200) and its lift
        std::vector<Raw> again;      // the next touch there, then a move to x 130 alone
        std::vector<Delivered> delivered;
    };
    const Case cases[] = {
        {"single-touch",
         {st_x(100), st_y(200), {EV_ABS, ABS_PRESSURE, 50}, press, syn, {EV_ABS, ABS_PRESSURE, 0}, release, syn},
         {{EV_ABS, ABS_PRESSURE, 50}, press, syn, st_x(130), syn},
         {pressed, point(100, 200), point(130, 200)}},
        {"slots with the touch button",
         {{EV_ABS, ABS_MT_TRACKING_ID, 7}, mt_x(100), mt_y(200), press, syn, end_id, release, syn},
         {new_id, press, syn, mt_x(130), syn},
         {pressed, point(100, 200), point(130, 200)}},
        {"slots with the kernel's single-touch pointer",
         {{EV_ABS, ABS_MT_TRACKING_ID, 7}, mt_x(100), mt_y(200), press, st_x(100), st_y(200), syn, end_id, release,
          syn},
         {new_id, press, syn, mt_x(130), st_x(130), syn},
         {pressed, point(100, 200), point(130, 200)}},
        {"slots without a touch button",
         {{EV_ABS, ABS_MT_TRACKING_ID, 7}, mt_x(100), mt_y(200), syn, end_id, syn},
         {new_id, syn, mt_x(130), syn},
         {point(100, 200), point(130, 200)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open_one_device();
        std::vector<Delivered> first = feed(fd, c.first);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.back(), lift(100, 200));
        EXPECT_EQ(feed(fd, c.again), c.delivered);
        // The lift of that touch carries its last point.
        std::vector<Delivered> up = feed(fd, {end_id, release, syn});
        ASSERT_FALSE(up.empty());
        EXPECT_EQ(up.back(), lift(130, 200));
        input_exit();
        for (int w : writers)
            close(w);
        writers.clear();
        unlink(test_root_path(root, "/dev/input/event0").c_str());
    }
}

// A press with no position ever seen on the device, or one during a touch,
// changes nothing: an empty frame after a frame end is still a lift, and a
// touch goes on without a second point.
TEST_F(InputEvents, TouchButtonAloneIsNoPoint)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {syn, {EV_KEY, BTN_TOUCH, 1}, syn}),
              (std::vector<Delivered>{{EV_KEY, BTN_TOUCH, 1}, {EV_ABS, TOUCH_CODE_LIFT, -1}}));
    EXPECT_EQ(feed(fd, {mt_x(40), mt_y(50), syn, {EV_KEY, BTN_TOUCH, 1}, syn, mt_x(41), syn}),
              (std::vector<Delivered>{point(40, 50), {EV_KEY, BTN_TOUCH, 1}, lift(40, 50), point(41, 50)}));
}

// The combined code as the kernel's input core hands it out: every packet
// closed by a SYN_REPORT, which is not a lift after a point. A tap, a drag
// and a lift; a second tap on the same point; a virtual key.
TEST_F(InputEvents, CombinedCodeClosedByReports)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    const Raw press{EV_KEY, BTN_TOUCH, 1};
    const Raw release{EV_KEY, BTN_TOUCH, 0};
    const Delivered pressed{EV_KEY, BTN_TOUCH, 1};
    const Delivered released{EV_KEY, BTN_TOUCH, 0};
    const Delivered none_lifted{EV_ABS, TOUCH_CODE_LIFT, -1};
    EXPECT_EQ(feed(fd, {combined((100 << 16) | 200), press, syn, combined((110 << 16) | 210), syn,
                        combined(COMBINED_LIFT), release, syn}),
              (std::vector<Delivered>{point(100, 200), pressed, point(110, 210), lift(110, 210), released,
                                      none_lifted}));
    EXPECT_EQ(feed(fd, {combined((110 << 16) | 210), press, syn, combined(COMBINED_LIFT), release, syn}),
              (std::vector<Delivered>{point(110, 210), pressed, lift(110, 210), released, none_lifted}));
    EXPECT_EQ(feed(fd, {combined((55 << 16) | 835), press, syn, combined((60 << 16) | 835), syn,
                        combined(COMBINED_LIFT), release, syn}),
              (std::vector<Delivered>{{EV_KEY, 158, 1}, pressed, released, none_lifted}));
}

TEST_F(InputEvents, BlockingReadWaitsForTheWholeFrame)
{
    int fd = open_one_device();
    send(fd, {st_x(7), st_y(9), syn});
    input_event ev;
    ASSERT_EQ(input_read_event(&ev, 0), 0);
    EXPECT_EQ(Delivered(ev.type, ev.code, ev.value), point(7, 9));
    EXPECT_EQ(pending(), 0);
}

// frame_done survives a lift, so a report that follows anything but position
// data counts as a lift, with all ones when no touch is in progress.
TEST_F(InputEvents, ReportWithoutPositionDataIsLift)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {mt_x(40), mt_y(50), syn, syn}), (std::vector<Delivered>{point(40, 50), lift(40, 50)}));
    EXPECT_EQ(feed(fd, {{EV_KEY, KEY_VOLUMEDOWN, 1}, syn}),
              (std::vector<Delivered>{{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_ABS, TOUCH_CODE_LIFT, -1}}));
}

TEST_F(InputEvents, FirstReportsOnlyEndAFrame)
{
    int fd = open_one_device();
    // At start no frame has ended: the first empty report delivers nothing,
    // the second is a lift of nothing.
    EXPECT_EQ(feed(fd, {syn}), std::vector<Delivered>{});
    EXPECT_EQ(feed(fd, {syn}), (std::vector<Delivered>{{EV_ABS, TOUCH_CODE_LIFT, -1}}));
}

TEST_F(InputEvents, CombinedLiftWithoutPointIsAllOnes)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {combined(COMBINED_LIFT)}), (std::vector<Delivered>{{EV_ABS, TOUCH_CODE_LIFT, -1}}));
}

TEST_F(InputEvents, CombinedCodeTakesFifteenBitsOfX)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {combined(0x80000000u | (500 << 16) | 100)}), (std::vector<Delivered>{point(500, 100)}));
}

TEST_F(InputEvents, PointAtMinusOneIsNotDelivered)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {mt_x(-1), mt_y(5), syn}), std::vector<Delivered>{});
    // Not the start of a touch: the next point is still a first point.
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    EXPECT_EQ(feed(fd, {mt_x(55), mt_y(835), syn}), (std::vector<Delivered>{{EV_KEY, 158, 1}}));
}

TEST_F(InputEvents, OtherEventsPassThroughAndRawAxesDoNot)
{
    int fd = open_one_device();
    std::vector<Raw> events = {
        {EV_MSC, MSC_SCAN, 0x1234}, {EV_SW, SW_HEADPHONE_INSERT, 1}, {EV_REL, REL_X, -3},
        {EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_PRESSURE, 9},
        {EV_ABS, ABS_MT_TRACKING_ID, 4}, {EV_KEY, KEY_POWER, 2},
    };
    EXPECT_EQ(feed(fd, events),
              (std::vector<Delivered>{{EV_MSC, MSC_SCAN, 0x1234}, {EV_SW, SW_HEADPHONE_INSERT, 1}, {EV_REL, REL_X, -3},
                                      {EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_DROPPED, 0}, {EV_KEY, KEY_POWER, 2}}));
    // A passed-through event other than a key or SYN_MT_REPORT ends the
    // lift-by-empty-frame chance of the frame before.
    EXPECT_EQ(feed(fd, {mt_x(1), mt_y(2), syn, {EV_MSC, MSC_SCAN, 7}, syn}),
              (std::vector<Delivered>{point(1, 2), {EV_MSC, MSC_SCAN, 7}}));
    EXPECT_EQ(feed(fd, {syn}), (std::vector<Delivered>{lift(1, 2)}));
}

TEST_F(InputEvents, DelayedFrameEndKeepsTheStoredAxis)
{
    int fd = open_one_device();
    send(fd, {st_x(30)});
    input_event ev;
    EXPECT_EQ(input_read_event(&ev, 1), -1);
    EXPECT_EQ(input_read_event(&ev, 1), -1);   // nothing pending at all
    send(fd, {st_y(60)});
    EXPECT_EQ(input_read_event(&ev, 1), -1);
    send(fd, {syn});
    ASSERT_EQ(input_read_event(&ev, 1), 0);
    EXPECT_EQ(Delivered(ev.type, ev.code, ev.value), point(30, 60));
}

TEST_F(InputEvents, NoInputDirectoryMeansNoDevices)
{
    test_root_remove(root);
    root = test_root_make();
    EXPECT_EQ(input_init(), 0);
    EXPECT_EQ(input_device_count(), 0);
    input_event ev;
    EXPECT_EQ(input_read_event(&ev, 1), -1);
}

// --- scaling ---------------------------------------------------------------

TEST_F(InputEvents, SetRangesScaleOntoTheDisplay)
{
    int fd = open_one_device();
    TouchRanges ranges = {};
    ranges.mt_x.maximum = 1023;
    ranges.mt_y.maximum = 1023;
    ASSERT_EQ(setup(input_device(0), "touch", ranges), 0);

    struct Case {
        int raw_x, raw_y, x, y;
    };
    constexpr Case cases[] = {
        {0, 0, 0, 0}, {512, 512, 399, 239}, {1023, 1023, 799, 479}, {1100, -5, 859, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw_x);
        EXPECT_EQ(feed(fd, {mt_x(c.raw_x), mt_y(c.raw_y), syn, {EV_ABS, ABS_MT_PRESSURE, 0}, syn}),
                  (std::vector<Delivered>{point(c.x, c.y), lift(c.x, c.y)}));
    }
    // The combined code's point goes through the multi-touch ranges too.
    EXPECT_EQ(feed(fd, {combined((512 << 16) | 1023), combined(COMBINED_LIFT)}),
              (std::vector<Delivered>{point(399, 479), lift(399, 479)}));
}

TEST_F(InputEvents, ScaleReportsPointsOffTheDisplay)
{
    TouchAxes axes = {};
    axes.x_range.minimum = 100;
    axes.x_range.maximum = 1123;
    axes.y_range.maximum = 479;
    int x, y;
    axes.x = 1123;
    axes.y = 479;
    EXPECT_EQ(scale_touch(&axes, &x, &y), 0);
    EXPECT_EQ(x, 799);
    EXPECT_EQ(y, 479);
    axes.x = 50;   // below the minimum: kept, not clipped
    EXPECT_EQ(scale_touch(&axes, &x, &y), 1);
    EXPECT_EQ(x, -39);
    axes.x = 200;
    axes.y = 480;
    EXPECT_EQ(scale_touch(&axes, &x, &y), 1);
    EXPECT_EQ(y, 480);
}

TEST_F(InputEvents, EqualOrUnreadRangesGiveRawPoints)
{
    int fd = open_one_device();
    struct Case {
        const char *what;
        TouchRanges ranges;
    };
    TouchRanges flat_y = {};
    flat_y.mt_x.maximum = 1023;
    flat_y.mt_y.minimum = 7;
    flat_y.mt_y.maximum = 7;
    TouchRanges single_only = {};   // the multi-touch axes use their own ranges
    single_only.abs_x.maximum = 100;
    single_only.abs_y.maximum = 100;
    const Case cases[] = {{"unread", {}}, {"y minimum = maximum", flat_y}, {"single-touch ranges only", single_only}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setup(input_device(0), "touch", c.ranges), 0);
        EXPECT_EQ(feed(fd, {mt_x(1000), mt_y(900), syn, syn}),
                  (std::vector<Delivered>{point(1000, 900), lift(1000, 900)}));
    }
}

// --- virtual keys ----------------------------------------------------------

TEST_F(InputEvents, TouchStartingOnVirtualKeyPressesIt)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(test_root_write(root, vibrator, ""), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    ASSERT_EQ(input_device(0)->key_count, 2);

    // Moves are swallowed, also one onto the other key.
    EXPECT_EQ(feed(fd, {mt_x(170), mt_y(830), syn, mt_x(300), mt_y(500), syn, mt_x(55), mt_y(835), syn,
                        {EV_ABS, ABS_MT_PRESSURE, 0}, syn}),
              (std::vector<Delivered>{{EV_KEY, 139, 1}}));
    EXPECT_EQ(test_root_read(root, vibrator), "50");
    // The lift brought the state back to idle.
    EXPECT_EQ(feed(fd, {mt_x(400), mt_y(100), syn}), (std::vector<Delivered>{point(400, 100)}));
}

TEST_F(InputEvents, VirtualKeyWithoutVibratorStillPresses)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    EXPECT_EQ(pulse_vibrator(50), -1);
    EXPECT_EQ(feed(fd, {mt_x(55), mt_y(835), syn}), (std::vector<Delivered>{{EV_KEY, 158, 1}}));
}

TEST_F(InputEvents, SlideOntoVirtualKeyStaysTouch)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(test_root_write(root, vibrator, ""), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    EXPECT_EQ(feed(fd, {mt_x(400), mt_y(700), syn, mt_x(55), mt_y(835), syn, syn}),
              (std::vector<Delivered>{point(400, 700), point(55, 835), lift(55, 835)}));
    EXPECT_EQ(test_root_read(root, vibrator), "");
}

TEST_F(InputEvents, VirtualKeyEdgesAreOutside)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    ASSERT_EQ(setup(input_device(0), "touch"), 0);
    // Key 158: centre (55, 835), 90 x 55, so halves of 45 and 27.
    struct Case {
        int x, y;
        bool inside;
    };
    constexpr Case cases[] = {
        {99, 835, true}, {100, 835, false}, {11, 835, true}, {10, 835, false},
        {55, 861, true}, {55, 862, false}, {55, 808, false}, {55, 809, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::vector<Delivered> want = c.inside ? std::vector<Delivered>{{EV_KEY, 158, 1}}
                                               : std::vector<Delivered>{point(c.x, c.y), lift(c.x, c.y)};
        EXPECT_EQ(feed(fd, {mt_x(c.x), mt_y(c.y), syn, syn}), want);
    }
}

TEST_F(InputEvents, FieldCountNotMultipleOfSixIsLoggedAndCut)
{
    open_one_device();
    // 13 fields; numbers as strtol with base 0 reads them.
    ASSERT_EQ(test_root_write(root, key_file, "0x01:0x9e:55:835:90:55:0x01:010:172:835:125:55:0x01\n"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(setup(input_device(0), "touch"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "W:minui: /sys/board_properties/virtualkeys.touch is 1 % 6\n");
    const InputDevice *dev = input_device(0);
    ASSERT_EQ(dev->key_count, 2);
    EXPECT_EQ(dev->keys[0].scan_code, 158);
    EXPECT_EQ(dev->keys[1].scan_code, 8);
    EXPECT_EQ(dev->keys[1].centre_x, 172);
    EXPECT_EQ(dev->keys[1].height, 55);
}

TEST_F(InputEvents, UnknownKeyTypeTakesNoPart)
{
    int fd = open_one_device();
    ASSERT_EQ(test_root_write(root, key_file, "0x02:158:55:835:90:55:0x01:139:172:835:125:55"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(setup(input_device(0), "touch"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "W:minui: /sys/board_properties/virtualkeys.touch: ignoring unknown virtual key type 0x02\n");
    ASSERT_EQ(input_device(0)->key_count, 1);
    EXPECT_EQ(feed(fd, {mt_x(55), mt_y(835), syn, syn}), (std::vector<Delivered>{point(55, 835), lift(55, 835)}));
    EXPECT_EQ(feed(fd, {mt_x(172), mt_y(835), syn}), (std::vector<Delivered>{{EV_KEY, 139, 1}}));
}

// A missing file still installs the ranges; an empty or too short one does not.
TEST_F(InputEvents, BadKeyFileLeavesTouchesUnscaled)
{
    int fd = open_one_device();
    TouchRanges ranges = {};
    ranges.mt_x.maximum = 1599;
    ranges.mt_y.maximum = 959;
    struct Case {
        const char *text;   // null: no file
        int result;
        const char *log;
        Delivered delivered;
    };
    const Case cases[] = {
        {nullptr, 0, "", point(399, 239)},
        {"", -1, "", point(800, 480)},
        {"0x01:158:55\n", -1, "W:minui: /sys/board_properties/virtualkeys.touch is 3 % 6\n", point(800, 480)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        unlink(test_root_path(root, key_file).c_str());
        if (c.text) {
            ASSERT_EQ(test_root_write(root, key_file, c.text), 0);
        }
        InputDevice *dev = input_device(0);
        dev->multi_touch.x_range = {};
        dev->multi_touch.y_range = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(setup(dev, "touch", ranges), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        EXPECT_EQ(dev->key_count, 0);
        std::vector<Delivered> got = feed(fd, {mt_x(800), mt_y(480), syn, syn});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], c.delivered);
    }
}

// --- devices ---------------------------------------------------------------

TEST_F(InputEvents, Bma250IsReadAndDropped)
{
    int sensor = add_fifo("event0");
    int touch = add_fifo("event1");
    testing::internal::CaptureStdout();
    input_init();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(input_device_count(), 2);
    struct stat st;
    ASSERT_EQ(fstat(sensor, &st), 0);
    for (int i = 0; i < 2; i++) {
        struct stat dev_st;
        ASSERT_EQ(fstat(input_device(i)->poll->fd, &dev_st), 0);
        setup(input_device(i), dev_st.st_ino == st.st_ino ? "bma250" : "touch");
    }
    send(sensor, {{EV_KEY, KEY_POWER, 1}, {EV_ABS, ABS_X, 5}, syn, {EV_MSC, MSC_SCAN, 1}});
    send(touch, {{EV_KEY, KEY_HOME, 1}});
    EXPECT_EQ(drain(), (std::vector<Delivered>{{EV_KEY, KEY_HOME, 1}}));
    EXPECT_EQ(pending(), 0);
}

TEST_F(InputEvents, RelZSilencesDevice)
{
    int fd = open_one_device();
    EXPECT_EQ(feed(fd, {{EV_REL, REL_Y, 2}, {EV_REL, REL_Z, 1}, {EV_KEY, KEY_POWER, 1}, {EV_REL, REL_Y, 2}, syn, syn}),
              (std::vector<Delivered>{{EV_REL, REL_Y, 2}}));
    EXPECT_EQ(feed(fd, {{EV_KEY, KEY_POWER, 0}}), std::vector<Delivered>{});
}

TEST_F(InputEvents, GsensorIsLeftOut)
{
    int fd = add_fifo("event0");
    std::string path = test_root_path(root, "/dev/input/event0");
    int reader = open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(input_add_device(reader, "event0", "gsensor"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(input_device_count(), 0);
    EXPECT_EQ(fcntl(reader, F_GETFD), -1);   // closed, not leaked
    send(fd, {{EV_KEY, KEY_POWER, 1}});
    input_event ev;
    EXPECT_EQ(input_read_event(&ev, 1), -1);
}

TEST_F(InputEvents, SeventeenthDeviceIsNeverOpened)
{
    for (int i = 0; i < 17; i++)
        add_fifo("event" + std::to_string(i));
    ASSERT_EQ(test_root_write(root, "/dev/input/mice", ""), 0);
    // Every open of an entry of the directory from here on is recorded.
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, test_root_path(root, "/dev/input").c_str(), IN_OPEN), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(input_init(), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(input_device_count(), 16);
    int logged = 0;
    for (size_t at = 0; (at = log.find("I:open event", at)) != std::string::npos; at++)
        logged++;
    EXPECT_EQ(logged, 16);

    int opened = 0;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(watch, buf, sizeof(buf))) > 0) {
        for (char *p = buf; p < buf + n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
            if (e->len > 0 && strncmp(e->name, "event", 5) == 0)
                opened++;
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    EXPECT_EQ(opened, 16);
}

// The scan above stops at 16 by itself; handed a seventeenth directly, the
// device list refuses it and closes it, and the sixteen keep working.
TEST_F(InputEvents, SeventeenthDeviceHandedInIsRefusedAndClosed)
{
    std::vector<int> readers;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 17; i++) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        writers.push_back(fds[1]);
        readers.push_back(fds[0]);
        int want = i < 16 ? 0 : -1;
        EXPECT_EQ(input_add_device(fds[0], ("event" + std::to_string(i)).c_str(), "keys"), want) << i;
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("I:open event16\n"), std::string::npos) << log;
    EXPECT_NE(log.find("I:open event15\n"), std::string::npos) << log;
    EXPECT_EQ(input_device_count(), 16);
    EXPECT_EQ(fcntl(readers[16], F_GETFD), -1);   // closed, not leaked
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(input_device(i)->poll->fd, readers[i]) << i;
    // The last of the sixteen is still read.
    send(writers[15], {{EV_KEY, KEY_POWER, 1}});
    input_event ev;
    ASSERT_EQ(input_read_event(&ev, 1), 0);
    EXPECT_EQ(ev.code, KEY_POWER);
}

// A device whose other end has gone is taken out of the poll set, so that a
// blocking read waits on the remaining devices instead of spinning: one that
// only reports the hang-up, and one that still reports input but whose reads
// come back empty (as an unplugged event device's reads fail with ENODEV).
TEST_F(InputEvents, HungUpDeviceStopsBeingPolled)
{
    struct Case {
        const char *what;
        bool socket;
    };
    constexpr Case cases[] = {{"hang-up only", false}, {"hang-up with input reported", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int gone[2], live[2];
        if (c.socket)
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, gone), 0);
        else
            ASSERT_EQ(pipe(gone), 0);
        ASSERT_EQ(pipe(live), 0);
        writers.push_back(live[1]);
        ASSERT_EQ(input_add_device(gone[0], "event0", "gone"), 0);
        ASSERT_EQ(input_add_device(live[0], "event1", "keys"), 0);
        setup(input_device(0), "gone");
        close(gone[1]);
        send(live[1], {{EV_KEY, KEY_POWER, 1}});
        testing::internal::CaptureStdout();
        input_event ev;
        ASSERT_EQ(input_read_event(&ev, 0), 0);
        EXPECT_EQ(ev.code, KEY_POWER);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "W:input device gone is gone\n");
        EXPECT_LT(input_device(0)->poll->fd, 0);
        EXPECT_GE(input_device(1)->poll->fd, 0);
        input_exit();
    }
}

// A device that goes away in the middle of a touch sends no lift. The touch
// is ended by a gone event with its last point, and the touch state starts
// afresh, so that the next touch on another device is a touch of its own. The
// going of a device without a touch on it, or of another device, ends nothing.
TEST_F(InputEvents, DeviceGoneMidTouchEndsTheTouch)
{
    struct Case {
        const char *what;
        bool touch_on_live;               // the live device's touch is under way
        std::vector<Raw> before;          // sent by the device that goes away
        std::vector<Delivered> delivered; // from it, up to and at its going
    };
    const Case cases[] = {
        {"two points", false, {mt_x(100), mt_y(200), syn, mt_x(110), mt_y(210), syn},
         {point(100, 200), point(110, 210), {EV_ABS, TOUCH_CODE_GONE, P(110, 210)}}},
        {"a virtual key pressed", false, {mt_x(55), mt_y(835), syn}, {{EV_KEY, 158, 1}}},
        {"no touch on it", false, {{EV_KEY, KEY_POWER, 1}}, {{EV_KEY, KEY_POWER, 1}}},
        {"the touch on the other device", true, {{EV_KEY, KEY_POWER, 1}}, {{EV_KEY, KEY_POWER, 1}}},
    };
    ASSERT_EQ(test_root_write(root, key_file, two_keys), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int gone[2], live[2];
        ASSERT_EQ(pipe(gone), 0);
        ASSERT_EQ(pipe(live), 0);
        writers.push_back(live[1]);
        testing::internal::CaptureStdout();
        ASSERT_EQ(input_add_device(gone[0], "event0", "touch"), 0);
        ASSERT_EQ(input_add_device(live[0], "event1", "live"), 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(setup(input_device(0), "touch"), 0);
        ASSERT_EQ(setup(input_device(1), "live"), 0);
        // Everything delivered from what is pending now, with the reads that
        // do not wait.
        auto take = [] {
            std::vector<Delivered> out;
            for (int i = 0; i < 100; i++) {
                input_event ev;
                if (input_read_event(&ev, 1) == 0)
                    out.emplace_back(ev.type, ev.code, ev.value);
            }
            return out;
        };
        std::vector<Delivered> got;
        if (c.touch_on_live) {
            send(live[1], {mt_x(300), mt_y(400), syn});
            got = take();
            EXPECT_EQ(got, (std::vector<Delivered>{point(300, 400)}));
        }
        send(gone[1], c.before);
        got = take();
        close(gone[1]);
        testing::internal::CaptureStdout();
        for (const Delivered &d : take())
            got.push_back(d);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "W:input device touch is gone\n");
        EXPECT_EQ(got, c.delivered);
        send(live[1], {mt_x(300), mt_y(410), syn, {EV_ABS, ABS_MT_PRESSURE, 0}, syn});
        EXPECT_EQ(take(), (std::vector<Delivered>{point(300, 410), lift(300, 410)}));
        input_exit();
    }
}
