// overlay: the camera item's display and switching. Works out the preview
// window over the right half of the screen, sets up the overlay framebuffer
// "/dev/graphics/fb1", runs each preview in a thread of its own (camera 0,
// then camera 1, then 0 again, one per tap inside the window on a board with
// two cameras) and releases everything at the end of the run.
#include "camera/camera.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/path.h"
#include "core/script.h"
#include "core/test_case.h"
#include "core/thread.h"
#include "ui/graphics.h"

static constexpr const char *overlay_path = "/dev/graphics/fb1";
static constexpr int max_window_w = 640;
static constexpr int max_window_h = 480;

// 1 while a switch thread is stopping the running preview.
static std::atomic<int> switching{0};
// Set by the end of the run: no preview starts after it.
static std::atomic<int> run_ending{0};

static int stop_for_switch();
static void *switch_cameras(void *unused);

void camera_overlay_reset()
{
    switching = 0;
    run_ending = 0;
}

void CameraPreviewGeometry()
{
    CameraState *s = camera_state();
    int w = display_width(), h = display_height();
    if (w > h) {
        s->camera_w = w / 2 / 4 * 4;
        s->camera_h = 2 * h / 3 / 4 * 4;
    } else {
        s->camera_h = w / 2 / 4 * 4;
        s->camera_w = 2 * h / 3 / 4 * 4;
    }
    if (s->camera_w > max_window_w)
        s->camera_w = max_window_w;
    if (s->camera_h > max_window_h)
        s->camera_h = max_window_h;
    s->camera_x = w / 2;
    s->camera_y = 0;
    printf("camera_w = %d,camera_h = %d\ncamera_x = %d,camera_y = %d\n", s->camera_w.load(), s->camera_h.load(),
           s->camera_x.load(), s->camera_y.load());
}

int DispCreate(int x, int y, int w, int h)
{
    CameraState *s = camera_state();
    if (s->disp_fd != -1)
        return 0;
    int fd = camera_open(overlay_path, O_RDWR);
    if (fd < 0) {
        printf("%s Could not open display device\n", "DispCreate");
        return -1;
    }
    s->disp_fd = fd;
    uint32_t panel[2] = {0, 0};
    if (camera_ioctl(fd, FB1_GET_PANEL_SIZE, panel) < 0) {
        printf("%s Failed to get panel size\n", "DispCreate");
        close(fd);
        s->disp_fd = -1;
        return -1;
    }
    fb_var_screeninfo var = {};
    if (camera_ioctl(fd, FBIOGET_VSCREENINFO, &var) == -1) {
        printf("%s ioctl fb1 FBIOPUT_VSCREENINFO fail!\n", "DispCreate");
        return -1;
    }
    camera_window_settings(&var, s->camera_platform_new, x, y, w, h);
    if (camera_ioctl(fd, FBIOPUT_VSCREENINFO, &var) == -1) {
        printf("%s ioctl fb1 FBIOPUT_VSCREENINFO fail!\n", "DispCreate");
        return -1;
    }
    uint32_t color_key[3] = {0, 0x01000000, 0};
    if (camera_ioctl(fd, FB1_SET_COLOR_KEY, color_key) == -1)
        printf("%s set fb color key failed!\n", "DispCreate");
    return 0;
}

static void fail_case()
{
    TestCase *tc = camera_state()->camera_case;
    if (tc)
        tc->result.store(-1);
}

void *startCameraTest(void *unused)
{
    (void)unused;
    CameraState *s = camera_state();
    camera_mark_preview_thread();
    CameraPreviewGeometry();
    char name[sizeof(s->camera_dev_name)];
    if (s->camera_fd > 0) {
        camera_dev_name_get(name);
        printf(" %s has been opened! can't switch camera!\n", name);
        return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    }
    s->task_finished = 0;
    s->task_stop_request = 0;
    // The end of the run raises run_ending before it stops: a switch that
    // comes this far after that starts nothing.
    if (run_ending) {
        s->task_finished = 1;
        return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    }
    int n = s->camera_index++ % 2;
    camera_dev_name_set(n);
    camera_dev_name_get(name);
    s->capture_w = s->camera_w;
    s->capture_h = s->camera_h;
    printf("start test camera %d ....\n", n);
    if (path_access(name, W_OK) != 0) {
        // A board without the camera has not passed: it records a failure.
        printf("access %s failed\n", name);
        fail_case();
        s->task_finished = 1;
        return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    }
    if (CameraCreate() < 0) {
        fail_case();
        printf("%s camera create erro\n", "startCameraTest");
    } else {
        uint32_t addresses[CAMERA_BUFFERS];
        for (int i = 0; i < CAMERA_BUFFERS; i++)
            addresses[i] = s->preview_buffers[i].phys;
        if (CameraStart(addresses, CAMERA_BUFFERS, s->capture_w, s->capture_h) < 0) {
            fail_case();
            printf("%s camera start erro\n", "startCameraTest");
        } else if (DispCreate(s->camera_x, s->camera_y, s->camera_w, s->camera_h) < 0) {
            fail_case();
            printf("%s display create wrong!\n", "startCameraTest");
        } else if (TaskRuning(1, s->camera_x, s->camera_y) < 0) {
            // A camera that stopped sending or failed outright; its window
            // is empty.
            fail_case();
        }
    }
    s->task_finished = 1;
    printf("camrea%d test over\n", n);
    return nullptr;
}

int stopCameraTest()
{
    run_ending = 1;
    return stop_for_switch();
}

// The stop of a switch: the preview of the running camera ends, when the
// other camera is there to take over.
static int stop_for_switch()
{
    CameraState *s = camera_state();
    int n = s->camera_index % 2;
    char name[sizeof(s->camera_dev_name)];
    camera_dev_name_set(n);
    camera_dev_name_get(name);
    if (path_access(name, W_OK) != 0) {
        printf("access %s failed,so dont't switch to camera %d\n", name, n);
        camera_dev_name_set(1 - n);
        return 0;
    }
    printf("%s enter stop -----\n", "stopCameraTest");
    return TaskStop();
}

// One switch at a time: stop the running preview, then run the other
// camera's preview in this thread.
static void *switch_cameras(void *unused)
{
    (void)unused;
    stop_for_switch();
    camera_sleep_us(100000);
    switching = 0;
    startCameraTest(nullptr);
    return nullptr;
}

// Starts a thread of the camera, detached: nobody waits for a preview or a
// switch. failure is the line of a failed start, with the error's text.
static int start_camera_thread(void *(*body)(void *), const char *failure)
{
    int rc = start_detached(body, nullptr);
    if (rc != 0)
        printf(failure, strerror(rc));
    return rc;
}

int Camera_Click_Event(int x, int y)
{
    CameraState *s = camera_state();
    if (!s->camera_case || s->camera_number <= 1)
        return -1;
    CameraPreviewGeometry();
    if (x < s->camera_x || x > s->camera_x + s->camera_w || y < s->camera_y || y > s->camera_y + s->camera_h)
        return 0;
    printf("Camera_Click_Event : change \r\n");
    if (s->task_stop_request || switching.exchange(1))
        return 0;
    // The stop can take seconds with a camera that hangs: it runs in a thread
    // of its own, so that the input thread goes on reading (and timing the
    // long hold).
    if (start_camera_thread(switch_cameras, "create camera switch thread error: %s\n") != 0)
        switching = 0;
    return 0;
}

int camera_switch_running() { return switching.load(); }

void finishCameraTest()
{
    CameraState *s = camera_state();
    run_ending = 1;
    // A loop left behind may still write into the frame memory: it stays.
    if (TaskStop() == 0)
        camera_release_frames();
    if (camera_device_hung(s->disp_fd)) {
        // Its layer-off would hang as well; the loop left behind still
        // holds it open.
        printf("%s: the overlay hangs: its layer is left as it is\n", "finishCameraTest");
    } else if (s->disp_fd > 0) {
        printf("Close disp\n");
        uint32_t off = 0;
        camera_ioctl(s->disp_fd, FB1_LAYER_ENABLE, &off);
        close(s->disp_fd);
        s->disp_fd = -1;
    }
    printf("%s finishCameraTest out -----\n", "finishCameraTest");
}

void *camera_test(void *arg)
{
    CameraState *s = camera_state();
    s->camera_case = static_cast<TestCase *>(arg);
    int32_t number[1];
    if (script_fetch("camera", "number", number, 1) == 0) {
        printf("camera_test num:%d\r\n", number[0]);
        s->camera_number = number[0];
    }
    start_camera_thread(startCameraTest, "create camera preview thread error: %s\n");
    return arg;
}
