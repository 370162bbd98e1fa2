// G-sensor item: axis scaling, truncation and the x, z, y order of its line;
// events fed through a pipe standing in for the sensor's event device, which
// ends when its writer closes, as an unplugged device does; the lookup and
// failure paths under a test root.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <linux/input.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/result_line.h"
#include "core/test_case.h"
#include "items/gsensor.h"
#include "ui/input.h"
#include "items/request_bounds.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

struct AxesCase {
    int x, y, z;            // raw values
    const char *line;
};

const AxesCase axes_cases[] = {
    {1000000, 0, -1000000, "重力传感器:[通过] {  9,-9, 0 }"},   // x, then z, then y
    {500000, -150000, 0, "重力传感器:[通过] {  4, 0,-1 }"},     // 4.903 and -1.47 cut toward zero
    {0, 2000000, 101971, "重力传感器:[通过] {  0, 0,19 }"},    // 0.99999 is still 0
    {-1019716, 1019720, 10197000, "重力传感器:[通过] { -9,99,10 }"},
    {0, 0, 0, "重力传感器:[通过] {  0, 0, 0 }"},
};

class GSensor : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
        gsensor_axes_reset();
    }
    void TearDown() override
    {
        gsensor_axes_reset();
        test_root_remove(root);
    }
    TestRoot root;
    TestCaseConfig config{"gsensor", "gsensor", 1, "", 0, 0, 0};
    TestCase tc{&config, {}, {}, nullptr, nullptr};
};

TEST_F(GSensor, AxesAreScaledCutAndShownAsXZY)
{
    for (const AxesCase &c : axes_cases) {
        SCOPED_TRACE(c.line);
        gsensor_store_axis(ABS_X, c.x);
        gsensor_store_axis(ABS_Y, c.y);
        gsensor_store_axis(ABS_Z, c.z);
        gsensor_show_axes(4);
        EXPECT_EQ(row_text(4), c.line);
        EXPECT_EQ(row_colour(4), std::vector<int>({0, 255, 0, 255}));
    }
    gsensor_store_axis(ABS_X, 1000000);
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_X), 9.80665f);
    // Other codes leave the values as they were.
    gsensor_store_axis(ABS_RX, 5000000);
    gsensor_store_axis(-1, 5000000);
    gsensor_store_axis(ABS_MT_POSITION_X, 5000000);
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_X), 9.80665f);
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_RX), 0.0f);
}

TEST_F(GSensor, LiveLineIsHeldBackWhileAStrokeIsDrawn)
{
    gsensor_store_axis(ABS_X, 3000000);
    gsensor_show_axes(4);
    touch_drawing = 1;
    gsensor_store_axis(ABS_X, 0);
    gsensor_show_axes(4);
    touch_drawing = 0;
    EXPECT_EQ(row_text(4), "重力传感器:[通过] { 29, 0, 0 }");
}

void write_event(int fd, int type, int code, int value)
{
    input_event ev = {};
    ev.type = static_cast<decltype(ev.type)>(type);
    ev.code = static_cast<decltype(ev.code)>(code);
    ev.value = value;
    ASSERT_EQ(write(fd, &ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
}

TEST_F(GSensor, OneEventAPassAndNoFloodOnceTheDeviceIsGone)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A full frame, a key event, and an axis code that is no axis of the line.
    write_event(p[1], EV_ABS, ABS_X, 1000000);
    write_event(p[1], EV_ABS, ABS_Y, 0);
    write_event(p[1], EV_ABS, ABS_Z, -1000000);
    write_event(p[1], EV_SYN, SYN_REPORT, 0);
    write_event(p[1], EV_KEY, ABS_X, 7000000);
    write_event(p[1], EV_ABS, ABS_MISC, 7000000);
    close(p[1]);
    tc.row = 4;
    testing::internal::CaptureStdout();
    gsensor_follow(&tc, p[0]);
    // A device whose reads end and that poll reports hung up is logged once,
    // and the sensor has failed: the values it showed last give way to the
    // red line, and the case records -1.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gsensor read fail!\ngsensor device is gone\n");
    EXPECT_EQ(row_text(4), "重力传感器:[失败]");
    EXPECT_EQ(row_colour(4), std::vector<int>({255, 0, 0, 255}));
    EXPECT_EQ(tc.result.load(), -1);
    // The axes of the frames read before it went are kept.
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_X), 9.80665f);
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_Z), -9.80665f);
    close(p[0]);
}

// A sensor that is started but never reports: once the first event's bound
// (here shortened) has passed, the item fails, red and -1, without a read
// that would block for good.
TEST_F(GSensor, SensorThatNeverReportsFailsWithinItsBound)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    tc.row = 4;
    request_bounds_set_for_test(300);
    testing::internal::CaptureStdout();
    auto follow = std::async(std::launch::async, [this, &p] { gsensor_follow(&tc, p[0]); });
    bool ended = follow.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Its writer gone, a follow still reading ends as for a device gone.
    close(p[1]);
    follow.get();
    std::string log = testing::internal::GetCapturedStdout();
    request_bounds_set_for_test(0);
    close(p[0]);
    ASSERT_TRUE(ended) << "the item waited for a sensor that never reports";
    EXPECT_EQ(log, "gsensor sent no event for 300 ms!\n");
    EXPECT_EQ(row_text(4), "重力传感器:[失败]");
    EXPECT_EQ(row_colour(4), std::vector<int>({255, 0, 0, 255}));
    EXPECT_EQ(tc.result.load(), -1);
}

TEST_F(GSensor, ReadThatFailsForNowIsNoGoneDevice)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gsensor_read_event(p[0]), -1);
    EXPECT_EQ(gsensor_device_gone(p[0]), 0) << "nothing to read yet, the writer is still there";
    // Half a record, then the writer goes: a failed read, and gone.
    ASSERT_EQ(write(p[1], "12345678", 8), 8);
    EXPECT_EQ(gsensor_read_event(p[0]), -1);
    EXPECT_EQ(gsensor_device_gone(p[0]), 0) << "a short read of a live device";
    close(p[1]);
    EXPECT_EQ(gsensor_read_event(p[0]), -1);
    EXPECT_EQ(gsensor_device_gone(p[0]), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gsensor read fail!\ngsensor read fail!\ngsensor read fail!\n");
    close(p[0]);
    // A read that succeeds leaves nothing to call gone.
    ASSERT_EQ(pipe(p), 0);
    write_event(p[1], EV_ABS, ABS_Y, 1000000);
    close(p[1]);
    EXPECT_EQ(gsensor_read_event(p[0]), 0);
    EXPECT_EQ(gsensor_device_gone(p[0]), 0);
    EXPECT_FLOAT_EQ(gsensor_axis(ABS_Y), 9.80665f);
    close(p[0]);
}

TEST_F(GSensor, NoSensorDeviceFailsTheCaseInSilence)
{
    struct Case {
        const char *what;
        bool input_dir;
    };
    const Case cases[] = {{"no /dev/input", false}, {"only entries that are no event devices", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.input_dir) {
            test_root_write(root, "/dev/input/event0", "");
            test_root_mkdirs(root, "/dev/input/by-path");
            test_root_write(root, "/dev/mma8452_daemon", "");
        }
        tc.row = 0;
        tc.result = 0;
        set_cur_print_y(14);
        EXPECT_EQ(input_find_device("gsensor"), -1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gsensor_test(&tc), &tc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\n");
        EXPECT_EQ(tc.result.load(), -1);
        EXPECT_EQ(row_text(14), "重力传感器:[失败]");
        EXPECT_EQ(row_colour(14), std::vector<int>({255, 0, 0, 255}));
    }
}

}  // namespace
