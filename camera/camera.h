// camera: the camera item. A live preview of one of the board's two cameras
// in a window of the overlay framebuffer "/dev/graphics/fb1", laid by the
// display hardware over the right half of the screen; a tap inside the window
// switches to the other camera.
//
// Capture (capture.cpp): the V4L2 device streams with the driver's overlay
// memory type into physically contiguous frame memory from the ION allocator
// (or the older PMEM device); every frame is scaled in software (scale.cpp)
// into one of four overlay buffers and presented. Display and switching
// (overlay.cpp): the window, the overlay device, one preview thread at a time,
// the taps, the end of the run.
//
// One preview runs at a time; the threads involved (preview, input, main)
// meet only through the flags of CameraState, without locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <linux/fb.h>
#include <poll.h>
#include <sys/types.h>

#include "core/script.h"

struct TestCase;

// ---- Requests of the board's ION, PMEM and overlay drivers -----------------
// The numbers are the 32-bit board's; the records are fixed-width to match.

constexpr unsigned long ION_IOC_ALLOC = 0xC0144900;
constexpr unsigned long ION_IOC_FREE = 0xC0044901;
constexpr unsigned long ION_IOC_MAP = 0xC0084902;
constexpr unsigned long ION_IOC_CUSTOM = 0xC0084906;
// The vendor's custom command: the physical address of an allocation.
constexpr uint32_t ION_CUSTOM_GET_PHYS = 0xC00C5200;
constexpr unsigned long PMEM_GET_PHY_ADDR = 0x40047001;

constexpr unsigned long FB1_GET_PANEL_SIZE = 0x5001;  // two words out
constexpr unsigned long FB1_QUEUE_BUFFER = 0x5002;    // two words in
constexpr unsigned long FB1_SET_COLOR_KEY = 0x4626;   // three words in
constexpr unsigned long FB1_LAYER_ENABLE = 0x5019;    // pointer to one word
constexpr unsigned long FB1_CONFIG_DONE = 0x4628;     // argument 0: commit

struct IonAllocationData {   // ION_IOC_ALLOC, 20 bytes
    uint32_t len;
    uint32_t align;
    uint32_t heap_mask;
    uint32_t flags;
    int32_t handle;          // out
};
struct IonFdData {           // ION_IOC_MAP, 8 bytes
    int32_t handle;
    int32_t fd;              // out: a descriptor that maps the block
};
struct IonHandleData {       // ION_IOC_FREE, 4 bytes
    int32_t handle;
};
struct IonCustomData {       // ION_IOC_CUSTOM, 8 bytes
    uint32_t cmd;
    uint32_t arg;            // user address of the command's record
};
struct IonPhysData {         // ION_CUSTOM_GET_PHYS's record, 12 bytes
    int32_t handle;
    uint32_t phys;           // out
    uint32_t reserved;       // 0
};
struct PmemRegion {          // PMEM_GET_PHY_ADDR, 8 bytes
    uint32_t offset;         // out: physical base of the region
    uint32_t len;
};
static_assert(sizeof(IonAllocationData) == 20 && sizeof(IonFdData) == 8 && sizeof(IonHandleData) == 4 &&
              sizeof(IonCustomData) == 8 && sizeof(IonPhysData) == 12 && sizeof(PmemRegion) == 8);

// ---- Frame memory ----------------------------------------------------------

constexpr int CAMERA_BUFFERS = 4;
constexpr size_t CAMERA_ION_BLOCK = 0x100000;   // one capture or overlay frame
constexpr size_t CAMERA_PMEM_REGION = 0x300000; // all four capture frames
constexpr int CAMERA_MAX_SIZES = 12;

struct PreviewBuffer {
    uint8_t *virt;     // mapping; null when not allocated
    uint32_t phys;     // physical address handed to the capture driver
    int fd;            // the allocation's shared descriptor (ION), else -1
};

struct DisplayBuffer {
    uint8_t *virt;
    int fd;            // the allocation's shared descriptor, given to the overlay
};

struct CameraSize {
    int w;
    int h;
};

// The process-wide state of the camera item.
struct CameraState {
    // capture side
    std::atomic<int> camera_fd;            // 0 = not open
    char camera_dev_name[20];              // "/dev/video%d"; camera_dev_name_*
    uint32_t camera_pixel_format;          // V4L2 fourcc
    int camera_platform_new;               // 0 on qv29, else 1
    int ion_fd;
    int pmem_fd;
    std::atomic<int> disp_fd;
    PreviewBuffer preview_buffers[CAMERA_BUFFERS];
    DisplayBuffer display_buffers[CAMERA_BUFFERS];
    size_t frame_bytes;                    // usable bytes of one capture buffer
    int capture_w, capture_h;
    CameraSize supported_sizes[CAMERA_MAX_SIZES];
    int supported_count;
    std::atomic<int> task_stop_request;
    std::atomic<int> task_finished;
    // display and switching
    TestCase *camera_case;                 // set by camera_test, else null
    int camera_number;
    std::atomic<int> camera_index;
    // The window; worked out again by the preview and the input threads.
    std::atomic<int> camera_w, camera_h;
    std::atomic<int> camera_x, camera_y;
};

// The one record; test code reads and presets it.
CameraState *camera_state();
// camera_dev_name is written by the preview thread and by the stop on the
// input thread: both go through these, under a lock of their own.
void camera_dev_name_set(int n);                 // "/dev/video%d" with n
void camera_dev_name_get(char out[20]);
// Test code only: closes nothing, forgets everything (back to the start).
void camera_reset();
void camera_overlay_reset();   // the same for the switching state

// The device calls the module makes; test code replaces them with fakes.
// Null members (or a null table) mean the real calls.
struct CameraDeviceOps {
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void (*sleep_us)(unsigned us);
    int (*poll)(pollfd *fds, nfds_t n, int timeout_ms);
};
void camera_set_device_ops(const CameraDeviceOps *ops);

// ---- The scaler (scale.cpp) ------------------------------------------------

// The part of a capture frame that is scaled into the window: the window's
// aspect ratio, centred, at even positions; the whole frame when both ratios
// agree (in whole hundredths).
struct CameraCrop {
    int x, y, w, h;
};
// Returns 0, or -1 (crop zeroed) for a size that is not positive.
int camera_crop(int sw, int sh, int dw, int dh, CameraCrop *crop);

constexpr int CAMERA_SCALE_MAX_WIDTH = 4096;

// Scales the crop of an NV12 frame of sw x sh (luma plane, then interleaved
// chroma pairs, both with rows sw bytes apart) into an NV12 frame of dw x dh
// at dst: 16.16 fixed-point bilinear with weights of 65535, the last row and
// column clamped. Returns 0, or -1 (nothing written) when a size is below 2,
// the window wider than CAMERA_SCALE_MAX_WIDTH or the crop outside the frame.
int camera_scale_nv12(const uint8_t *src, int sw, int sh, const CameraCrop *crop, uint8_t *dst, int dw, int dh);

// The scaler's row loops: the portable ones (with SSE2 on the PC), or NEON's
// on 32-bit ARM. Both give the same bytes.
enum CameraScalePath { CAMERA_SCALE_PORTABLE = 0, CAMERA_SCALE_NEON = 1 };
// The loops for a processor whose kernel reports these hardware capabilities
// (getauxval(AT_HWCAP)): NEON's where they are built in and NEON is reported.
CameraScalePath camera_scale_path_for(unsigned long hwcap);
// The loops in use, chosen from the kernel's report at the first call.
CameraScalePath camera_scale_path();
// Uses the given loops from now on (the tests compare both); -1 for loops
// this build does not have.
int camera_scale_set_path(CameraScalePath path);

// The overlay's window words: nonstd (format code and position) and
// grayscale (size), the resolution and the forced activation.
void camera_window_settings(fb_var_screeninfo *var, int platform_new, int x, int y, int w, int h);

// ---- Capture (capture.cpp) -------------------------------------------------

int CameraCreate();
int selectPreferedDrvSize(int *w, int *h, int n);
int CameraStart(const uint32_t *addresses, int count, int w, int h);
// Besides 0 and -1, TaskRuning returns CAMERA_NO_FRAMES when the camera
// delivered no frame for CAMERA_FRAME_TIMEOUT_MS: it cannot be used. On -1
// (a request failed) and CAMERA_NO_FRAMES the window has been switched off.
constexpr int CAMERA_NO_FRAMES = -2;
constexpr int CAMERA_FRAME_TIMEOUT_MS = 2000;
int TaskRuning(int ignored, int x, int y);
// Bounded in time: returns -1 when the capture loop did not end (it is left
// behind, with the devices it uses still open), else 0.
int TaskStop();
// 1 while a preview loop that a stop gave up on may still use the devices
// and the frame memory.
int camera_loop_left_behind();
// 1 when fd is a device that a call was found hanging in (the loop a stop
// gave up on, or a stop's own streaming off): nothing more is asked of it.
int camera_device_hung(int fd);
// Called by the preview thread: its device calls are kept on record while
// they run, so that a stop that gives up on it knows the device it hangs in.
void camera_mark_preview_thread();
// Unmaps and closes all frame memory and its allocator; the next CameraCreate
// allocates again.
void camera_release_frames();

// ---- Display and switching (overlay.cpp) ------------------------------------

void CameraPreviewGeometry();
int DispCreate(int x, int y, int w, int h);
// Thread body of one preview; the result is (void *)0 when the preview ran
// and ended, (void *)-1 when it did not start.
void *startCameraTest(void *unused);
int stopCameraTest();
// Offered every touch lift by the input thread, in screen pixels. Returns -1
// when switching is not possible, else 0.
int Camera_Click_Event(int x, int y);
void finishCameraTest();
// 1 while a tap's switch thread stops the running preview.
int camera_switch_running();
// The item's thread body: starts the first preview and returns its case.
void *camera_test(void *tc);
// The keys of section "camera" the item reads: "number", how many cameras
// the board has.
inline constexpr ScriptKeyRead camera_keys_read[] = {
    {"number", SCRIPT_KIND_INT, 1},
};

// For the capture loop: the device call in use (real or fake).
int camera_ioctl(int fd, unsigned long request, void *arg);
void camera_sleep_us(unsigned us);
int camera_poll(pollfd *fds, nfds_t n, int timeout_ms);
// Opens path with flags through the path helper, never as descriptor 0
// (0 means "not open" in the state). Returns the descriptor or -1.
int camera_open(const char *path, int flags);
