// Overlay display and switching: the window, the overlay's set-up, the taps,
// and whole previews of camera 0 and camera 1 on fake drivers, with the
// console lines an operator's log shows.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/script.h"
#include "core/test_case.h"
#include "tests/camera/fake_camera.h"
#include "ui/graphics.h"

namespace {

struct GeometryCase {
    int width, height;
    int w, h, x, y;
};

TEST(CameraOverlay, WindowCoversTheRightHalfWithinVgaSize)
{
    const GeometryCase cases[] = {
        {1024, 600, 512, 400, 512, 0},
        {1280, 800, 640, 480, 640, 0},   // 532 high, limited to 480
        {600, 1024, 640, 300, 300, 0},   // portrait: 680 wide, limited to 640
        {800, 480, 400, 320, 400, 0},
        {1022, 598, 508, 396, 511, 0},   // multiples of 4, division first
    };
    for (const GeometryCase &c : cases) {
        ASSERT_EQ(graphics_init_memory(c.width, c.height), 0);
        CameraPreviewGeometry();
        CameraState *s = camera_state();
        EXPECT_EQ(s->camera_w, c.w) << c.width << "x" << c.height;
        EXPECT_EQ(s->camera_h, c.h) << c.width << "x" << c.height;
        EXPECT_EQ(s->camera_x, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(s->camera_y, c.y) << c.width << "x" << c.height;
    }
}

class CameraPreview : public testing::Test {
protected:
    TestRoot root;
    fake::Console console;
    CameraState *s = camera_state();
    TestCaseConfig config = {};
    TestCase tc = {};

    void SetUp() override
    {
        root = test_root_make();
        graphics_init_memory(1024, 600);
        snprintf(config.name, sizeof(config.name), "camera");
        tc.config = &config;
        console.start(root);
    }
    void TearDown() override
    {
        // Ends any preview still running and releases everything.
        fake::dqbuf_hang = fake::DQBUF_RETURNS;
        fake::overlay_hangs = false;
        fake::streamoff_hangs = false;
        fake::eventually([] { return !camera_switch_running(); });
        finishCameraTest();
        console.stop();
        camera_set_device_ops(nullptr);
        script_reset();
        test_root_remove(root);
    }
    void board(std::initializer_list<const char *> devices, const char *script)
    {
        fake::reset(root, devices);
        script_reset();
        if (script) {
            int32_t *block = __parse_script(script, strlen(script));
            ASSERT_NE(block, nullptr);
            script_init(block);
        }
    }
    int frames(int camera)
    {
        std::lock_guard<std::mutex> hold(fake::lock);
        return fake::video[camera].frames;
    }
    // The first luma and chroma bytes of the overlay frame presented last.
    std::pair<int, int> shown()
    {
        // A switch clears the frame memory from a thread of its own: read it
        // only once the switch is over (taps come from this thread alone).
        if (camera_switch_running())
            return {-1, -1};
        std::lock_guard<std::mutex> hold(fake::lock);
        // Only once a frame was queued, which the preview does after making
        // the buffers.
        if (fake::overlay.last_fd < 0)
            return {-1, -1};
        for (const DisplayBuffer &d : s->display_buffers)
            if (d.virt && d.fd == fake::overlay.last_fd)
                return {d.virt[0], d.virt[s->camera_w * s->camera_h]};
        return {-1, -1};
    }
    bool console_has(const std::string &text) { return console.text().find(text) != std::string::npos; }
};

constexpr const char *two_cameras = "[camera]\ndisplay_name = \"camera\"\nactivated = 1\nnumber = 2\n";
constexpr const char *one_camera = "[camera]\ndisplay_name = \"camera\"\nactivated = 1\nnumber = 1\n";
constexpr const char *no_number = "[camera]\ndisplay_name = \"camera\"\nactivated = 1\n";
const std::initializer_list<const char *> all_devices = {"/dev/video0", "/dev/video1", "/dev/ion",
                                                         "/dev/graphics/fb1"};

TEST_F(CameraPreview, FirstCameraShowsScaledFramesInTheWindow)
{
    board(all_devices, two_cameras);
    EXPECT_EQ(camera_test(&tc), &tc);
    // A flat frame of 100 (chroma 60) comes out as 98 (58): one step per pass.
    ASSERT_TRUE(fake::eventually([&] { return shown() == std::make_pair(98, 58); })) << console.text();
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 5; }));
    fake::expect_in_order(console.text(),
                          {"camera_test num:2\r\n", "camera_w = 512,camera_h = 400\ncamera_x = 512,camera_y = 0\n",
                           "start test camera 0 ....\n", "open the camera\tdevice:/dev/video0 success\n",
                           "selectPreferedDrvSize:prefer res (640x480)\n"});
    std::lock_guard<std::mutex> hold(fake::lock);
    EXPECT_EQ(fake::overlay.var.nonstd, 0x00020020u);
    EXPECT_EQ(fake::overlay.var.grayscale, 0x19020000u);
    EXPECT_EQ(fake::overlay.var.xres, 512u);
    EXPECT_EQ(fake::overlay.var.yres, 400u);
    EXPECT_EQ(fake::overlay.panel_probes, 1);
    EXPECT_EQ(fake::overlay.color_key[1], 0x01000000u);
    // The queue request gives the shared descriptor and that plus the luma size.
    ASSERT_FALSE(fake::overlay.queued.empty());
    EXPECT_EQ(fake::overlay.queued.back()[1], fake::overlay.queued.back()[0] + 512u * 400u);
    EXPECT_GT(fake::overlay.commits, 0);
    EXPECT_EQ(tc.result.load(), 0);
}

TEST_F(CameraPreview, TapsSwitchToTheOtherCameraAndBack)
{
    board(all_devices, two_cameras);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return shown() == std::make_pair(98, 58); }));

    EXPECT_EQ(Camera_Click_Event(700, 200), 0);
    ASSERT_TRUE(fake::eventually([&] { return shown() == std::make_pair(178, 198); })) << console.text();
    EXPECT_FALSE(fake::video[0].streaming);

    EXPECT_EQ(Camera_Click_Event(1024, 400), 0);   // the far corner counts as inside
    ASSERT_TRUE(fake::eventually([&] { return shown() == std::make_pair(98, 58); })) << console.text();
    EXPECT_FALSE(fake::video[1].streaming);
    EXPECT_EQ(s->camera_index, 3);

    fake::expect_in_order(console.text(),
                          {"start test camera 0 ....\n", "Camera_Click_Event : change \r\n",
                           "stopCameraTest enter stop -----\n", "\nTaskStop: stop ok!\n", "start test camera 1 ....\n", "open the camera\tdevice:/dev/video1 success\n",
                           "it is a back camera \n!\n", "Camera_Click_Event : change \r\n",
                           "stopCameraTest enter stop -----\n", "start test camera 0 ....\n"});
    // Each preview thread ends before the next one starts.
    fake::expect_in_order(console.text(), {"start test camera 0 ....\n", "camrea0 test over\n", "start test camera 1 ....\n",
                                           "camrea1 test over\n", "start test camera 0 ....\n"});
    // One frame memory for both cameras.
    EXPECT_EQ(fake::ion.allocs, 8);
}

TEST_F(CameraPreview, MissingSecondCameraKeepsTheFirstRunning)
{
    board({"/dev/video0", "/dev/ion", "/dev/graphics/fb1"}, two_cameras);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
    EXPECT_EQ(Camera_Click_Event(600, 100), 0);
    ASSERT_TRUE(fake::eventually([&] { return console_has("can't switch camera!"); }));
    int before = frames(0);
    EXPECT_TRUE(fake::eventually([&] { return frames(0) > before + 3; }));
    EXPECT_TRUE(fake::video[0].streaming);
    fake::expect_in_order(console.text(),
                          {"Camera_Click_Event : change \r\n",
                           "access /dev/video1 failed,so dont't switch to camera 1\n",
                           " /dev/video0 has been opened! can't switch camera!\n"});
    EXPECT_FALSE(console_has("stopCameraTest enter stop"));
    char name[sizeof(s->camera_dev_name)];
    camera_dev_name_get(name);
    EXPECT_EQ(std::string(name), "/dev/video0");
    EXPECT_EQ(tc.result.load(), 0);
}

struct TapCase {
    int x, y;
    bool inside;
};

// With a stop under way an inside tap is only logged, so the log tells which
// taps fell inside the 512 x 400 window at (512, 0).
TEST_F(CameraPreview, TapsCountInsideUpToAndOnTheWindowEdges)
{
    board(all_devices, two_cameras);
    s->camera_case = &tc;
    s->camera_number = 2;
    s->task_stop_request = 1;
    const TapCase cases[] = {
        {512, 0, true},    {1024, 400, true}, {700, 399, true},  {511, 100, false},
        {1025, 100, false}, {600, 401, false}, {600, -1, false}, {-1, 65535, false},
    };
    for (const TapCase &c : cases) {
        size_t before = console.text().size();
        EXPECT_EQ(Camera_Click_Event(c.x, c.y), 0);
        EXPECT_EQ(console.text().find("Camera_Click_Event : change", before) != std::string::npos, c.inside)
            << c.x << "," << c.y;
    }
    EXPECT_FALSE(console_has("enter stop"));
    EXPECT_EQ(fake::video[0].streaming, false);
}

TEST_F(CameraPreview, TapsNeverSwitchWithFewerThanTwoCamerasOrWithoutTheCase)
{
    for (const char *script : {one_camera, no_number}) {
        board(all_devices, script);
        camera_test(&tc);
        ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
        EXPECT_EQ(Camera_Click_Event(700, 100), -1);
        EXPECT_FALSE(console_has("Camera_Click_Event"));
        finishCameraTest();
    }
    board(all_devices, two_cameras);
    s->camera_number = 2;
    EXPECT_EQ(Camera_Click_Event(700, 100), -1);   // no camera case
}

TEST_F(CameraPreview, MissingAllocatorFailsTheCaseAndEndsThePreview)
{
    board({"/dev/video0", "/dev/video1", "/dev/graphics/fb1"}, two_cameras);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return console_has("camrea0 test over\n"); })) << console.text();
    EXPECT_EQ(tc.result.load(), -1);
    fake::expect_in_order(console.text(),
                          {"start test camera 0 ....\n",
                           "CameraCreate: Failed to open ion device - No such file or directory\n",
                           "startCameraTest camera create erro\n", "camrea0 test over\n"});
    EXPECT_EQ(s->task_finished, 1);
}

// A board without its camera has not passed: the preview never starts and
// the case records the failure.
TEST_F(CameraPreview, MissingCameraFailsTheCase)
{
    board({"/dev/ion", "/dev/graphics/fb1"}, two_cameras);
    s->camera_case = &tc;
    EXPECT_EQ(startCameraTest(nullptr), reinterpret_cast<void *>(static_cast<intptr_t>(-1)));
    EXPECT_TRUE(console_has("access /dev/video0 failed\n"));
    EXPECT_EQ(tc.result.load(), -1);
    EXPECT_EQ(s->task_finished, 1);
    EXPECT_EQ(s->camera_fd, 0);
}

TEST_F(CameraPreview, OverlayFailuresFailTheCase)
{
    board({"/dev/video0", "/dev/ion"}, two_cameras);
    s->camera_case = &tc;
    EXPECT_EQ(startCameraTest(nullptr), nullptr);
    EXPECT_EQ(tc.result.load(), -1);
    fake::expect_in_order(console.text(), {"DispCreate Could not open display device\n",
                                           "startCameraTest display create wrong!\n", "camrea0 test over\n"});
    // The next board starts from nothing: release the frame memory first.
    finishCameraTest();

    board(all_devices, two_cameras);
    fake::overlay.fail_panel = true;
    EXPECT_EQ(DispCreate(512, 0, 512, 400), -1);
    EXPECT_EQ(s->disp_fd, -1);
    EXPECT_TRUE(console_has("DispCreate Failed to get panel size\n"));
    fake::overlay.fail_panel = false;
    EXPECT_EQ(DispCreate(512, 0, 512, 400), 0);
    EXPECT_EQ(DispCreate(512, 0, 512, 400), 0);   // already set up: no second probe
    EXPECT_EQ(fake::overlay.panel_probes, 2);
}

struct LoopFailure {
    unsigned long request;
    const char *line;
};

// A failing request in the capture loop ends the preview as a camera that
// sends nothing does: the window is switched off (it would otherwise keep the
// last frame, a still picture that looks like a working camera) and the case
// fails. The frame memory stays, and the end of the run still releases all.
TEST_F(CameraPreview, LoopFailuresFailTheCaseAndEmptyTheWindow)
{
    const LoopFailure cases[] = {
        {VIDIOC_DQBUF, "TaskRuning VIDIOC_DQBUF Failed!!! \n"},
        {VIDIOC_QBUF, "TaskRuning VIDIOC_QBUF Failed!!!\n"},
        {FB1_QUEUE_BUFFER, "TaskRuning ioctl fb1 queuebuf fail!\n"},
        {FBIOPUT_VSCREENINFO, "TaskRuning ioctl fb1 FBIOPUT_VSCREENINFO fail!\n"},
    };
    for (const LoopFailure &c : cases) {
        board(all_devices, two_cameras);
        tc.result = 0;
        size_t before = console.text().size();
        auto since = [&] { return console.text().substr(before); };
        camera_test(&tc);
        ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; })) << c.line;
        {
            std::lock_guard<std::mutex> hold(fake::lock);
            fake::failing_request = c.request;
        }
        ASSERT_TRUE(fake::eventually([&] { return since().find("camrea0 test over\n") != std::string::npos; }))
            << c.line;
        fake::expect_in_order(since(), {c.line, "camrea0 test over\n"});
        EXPECT_EQ(tc.result.load(), -1) << c.line;
        {
            std::lock_guard<std::mutex> hold(fake::lock);
            EXPECT_EQ(fake::overlay.layer_off, 1) << c.line;
        }
        EXPECT_NE(s->preview_buffers[0].virt, nullptr) << c.line;
        EXPECT_GT(s->camera_fd, 0) << c.line;
        {
            std::lock_guard<std::mutex> hold(fake::lock);
            fake::failing_request = 0;
        }
        finishCameraTest();
        EXPECT_EQ(s->camera_fd, 0) << c.line;
        EXPECT_EQ(s->preview_buffers[0].virt, nullptr) << c.line;
    }
}

TEST_F(CameraPreview, EndOfRunStopsThePreviewAndReleasesEverything)
{
    board(all_devices, two_cameras);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
    // At the end, the next preview would use camera 1, which is present: the
    // stop is made there; the finish stops again and releases.
    EXPECT_EQ(stopCameraTest(), 0);
    finishCameraTest();
    EXPECT_FALSE(fake::video[0].streaming);
    EXPECT_EQ(s->camera_fd, 0);
    EXPECT_EQ(s->disp_fd, -1);
    EXPECT_EQ(s->ion_fd, -1);
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        EXPECT_EQ(s->preview_buffers[i].virt, nullptr);
        EXPECT_EQ(s->display_buffers[i].virt, nullptr);
    }
    EXPECT_EQ(fake::overlay.layer_off, 1);
    // The stop waited for the loop, polling once a second.
    EXPECT_GT(fake::sleeps, 0);
    fake::expect_in_order(console.text(), {"stopCameraTest enter stop -----\n", "Close disp\n",
                                           "\nTaskStop: stop ok!\n", "\nTaskStop: stop ok!\n",
                                           "finishCameraTest finishCameraTest out -----\n"});
    EXPECT_TRUE(console_has("camrea0 test over\n"));
}

}  // namespace

namespace {

// Runs fn on a thread of its own and says whether it returned within
// limit_ms; a call that did not is left to finish once the test lets go of
// the fake driver.
template <typename Fn> bool returns_within(int limit_ms, Fn fn, std::thread *left)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    *left = std::thread([done, fn] {
        fn();
        *done = true;
    });
    return eventually([&] { return done->load(); }, limit_ms / 1000.0);
}

struct StuckLoop {
    const char *what;
    bool never_returns;    // else DQBUF waits until streaming is turned off
    int stop_result;
    const char *line;
};

// A camera that stops sending frames while the loop is in DQBUF: the stop
// turns streaming off when the loop does not end in time, and gives up on a
// loop that does not end even then, leaving its devices and frame memory.
TEST_F(CameraPreview, StopIsBoundedWhereverTheLoopIsBlocked)
{
    const StuckLoop cases[] = {
        {"waits for a frame", false, 0, "TaskRuning VIDIOC_DQBUF Failed!!! \n"},
        {"never returns", true, -1, "TaskStop: the preview did not end, left behind\n"},
    };
    for (const StuckLoop &c : cases) {
        board(all_devices, two_cameras);
        // Only DQBUF hangs: the wait before it reports frames as ready.
        camera_test(&tc);
        ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; })) << c.what;
        fake::dqbuf_hang = c.never_returns ? fake::DQBUF_NEVER_RETURNS : fake::DQBUF_UNTIL_STREAM_OFF;
        // The stop must find the loop inside DQBUF, however slow the machine.
        ASSERT_TRUE(fake::eventually([&] { return fake::dqbuf_held == 1; })) << c.what;
        size_t before = console.text().size();
        int sleeps_before = fake::sleeps;
        int result = 1;
        std::thread stop;
        bool returned = returns_within(3000, [&] { result = TaskStop(); }, &stop);
        if (!returned)
            fake::dqbuf_hang = fake::DQBUF_RETURNS;
        stop.join();
        ASSERT_TRUE(returned) << c.what;
        EXPECT_EQ(result, c.stop_result) << c.what;
        // 100 ms checks: 1.5 s before streaming off, 1 s after.
        EXPECT_LE(fake::sleeps - sleeps_before, 25) << c.what;
        EXPECT_FALSE(fake::video[0].streaming) << c.what;
        EXPECT_NE(console.text().find(c.line, before), std::string::npos) << c.what << console.text().substr(before);
        if (c.never_returns) {
            EXPECT_GT(s->camera_fd, 0) << "left open under the loop";
            EXPECT_EQ(camera_loop_left_behind(), 1);
            // The end of the run does not wait for it again, nor unmaps
            // what it may still write.
            sleeps_before = fake::sleeps;
            finishCameraTest();
            EXPECT_EQ(fake::sleeps, sleeps_before);
            EXPECT_NE(s->preview_buffers[0].virt, nullptr);
            fake::dqbuf_hang = fake::DQBUF_RETURNS;
            ASSERT_TRUE(fake::eventually([&] { return s->task_finished == 1; }));
        }
        finishCameraTest();
        EXPECT_EQ(s->camera_fd, 0) << c.what;
        EXPECT_EQ(s->preview_buffers[0].virt, nullptr) << c.what;
        EXPECT_EQ(tc.result.load(), 0) << c.what;
    }
}

// A camera that sends nothing, from the start or from some frame on, is a
// camera that cannot be used: the case fails and the window is emptied.
TEST_F(CameraPreview, CameraThatSendsNoFramesFailsTheCase)
{
    for (bool after_frames : {false, true}) {
        board(all_devices, two_cameras);
        tc.result = 0;
        fake::frames_stopped = !after_frames;
        size_t before = console.text().size();
        camera_test(&tc);
        if (after_frames) {
            ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
            fake::frames_stopped = true;
        }
        ASSERT_TRUE(fake::eventually([&] { return console.text().find("camrea0 test over\n", before) != std::string::npos; }))
            << console.text().substr(before);
        fake::expect_in_order(console.text().substr(before),
                              {"start test camera 0 ....\n", "TaskRuning /dev/video0 sent no frame for 2000 ms!\n",
                               "camrea0 test over\n"});
        EXPECT_EQ(tc.result.load(), -1) << after_frames;
        EXPECT_EQ(fake::overlay.layer_off, 1) << after_frames;
        finishCameraTest();
    }
}

// An overlay that hangs in every request: the end of the run's stop gives up
// on the loop, which hangs in the overlay's queue, and from then on nothing
// asks that overlay anything: the release's layer-off would hang as well,
// and the end would wait its whole bound a second time.
TEST_F(CameraPreview, HungOverlayIsAskedNothingMoreAtTheEnd)
{
    board(all_devices, one_camera);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
    fake::overlay_hangs = true;
    ASSERT_TRUE(fake::eventually([] { return fake::overlay_held.load() == 1; })) << "the loop hangs in the overlay";
    size_t before = console.text().size();
    std::thread end;
    bool returned = returns_within(3000, [] {
        stopCameraTest();
        finishCameraTest();
    }, &end);
    int held = fake::overlay_held;
    fake::overlay_hangs = false;
    end.join();
    EXPECT_TRUE(returned) << "the release waited for the hung overlay";
    EXPECT_EQ(held, 1) << "a request beside the loop's own";
    fake::expect_in_order(console.text().substr(before),
                          {"TaskStop: the preview did not end, left behind\n",
                           "TaskStop: the overlay hangs in a request: nothing more is asked of it\n",
                           "finishCameraTest: the overlay hangs: its layer is left as it is\n",
                           "finishCameraTest finishCameraTest out -----\n"});
    EXPECT_FALSE(fake::video[0].streaming) << "the camera itself was streamed off";
    ASSERT_TRUE(fake::eventually([&] { return s->task_finished == 1; }));
}

// A camera that hangs in every request, its streaming off too: the end of
// the run's stop hangs there (the launcher goes on after its bound); the
// release's stop then waits for nothing more, and still switches the layer
// of the overlay, which answers, off.
TEST_F(CameraPreview, StopHungInTheCameraIsNotWaitedForAgain)
{
    board(all_devices, one_camera);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
    fake::dqbuf_hang = fake::DQBUF_NEVER_RETURNS;
    ASSERT_TRUE(fake::eventually([] { return fake::dqbuf_held == 1; }));
    fake::streamoff_hangs = true;
    std::thread stop([] { stopCameraTest(); });
    bool stop_hangs = fake::eventually([] { return fake::streamoff_held.load() == 1; });
    size_t before = console.text().size();
    std::thread finish;
    bool returned = stop_hangs && returns_within(3000, [] { finishCameraTest(); }, &finish);
    int held = fake::streamoff_held;
    fake::streamoff_hangs = false;
    fake::dqbuf_hang = fake::DQBUF_RETURNS;
    stop.join();
    if (finish.joinable())
        finish.join();
    ASSERT_TRUE(stop_hangs) << "the stop never reached its streaming off";
    EXPECT_TRUE(returned) << "the release waited for the hung camera again";
    EXPECT_EQ(held, 1) << "a second streaming off";
    fake::expect_in_order(console.text().substr(before),
                          {"TaskStop: the preview did not end, left behind\n",
                           "TaskStop: the camera hangs in a request: nothing more is asked of it\n", "Close disp\n",
                           "finishCameraTest finishCameraTest out -----\n"});
    EXPECT_EQ(fake::overlay.layer_off, 1);
    ASSERT_TRUE(fake::eventually([&] { return s->task_finished == 1; }));
}

// The tap's switch runs beside the input thread: a camera that hangs in the
// stop does not hold up the reading of the next events.
TEST_F(CameraPreview, TapReturnsWhileTheStopWaitsForAHungCamera)
{
    board(all_devices, two_cameras);
    camera_test(&tc);
    ASSERT_TRUE(fake::eventually([&] { return frames(0) > 2; }));
    fake::dqbuf_hang = fake::DQBUF_NEVER_RETURNS;
    ASSERT_TRUE(fake::eventually([&] { return fake::dqbuf_held == 1; }));
    int result = 1;
    std::thread tap;
    // The hung camera never returns: a tap that waited for the stop would
    // not return at all, so the bound only ends the test, however slowly the
    // tap's thread is run.
    bool returned = returns_within(5000, [&] { result = Camera_Click_Event(700, 200); }, &tap);
    bool stop_under_way = camera_switch_running();
    if (!returned)
        fake::dqbuf_hang = fake::DQBUF_RETURNS;
    tap.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(stop_under_way);
    // A second tap while the switch is under way does nothing more.
    EXPECT_EQ(Camera_Click_Event(700, 200), 0);
    ASSERT_TRUE(fake::eventually([&] { return !camera_switch_running(); }));
    EXPECT_NE(console.text().find("TaskStop: the preview did not end, left behind\n"), std::string::npos);
    fake::dqbuf_hang = fake::DQBUF_RETURNS;
    // The loop left behind keeps its camera and frame memory until it ends;
    // then the end of the run releases them.
    ASSERT_TRUE(fake::eventually([&] { return s->task_finished == 1; }));
}

}  // namespace
