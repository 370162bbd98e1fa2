// capture: the camera's capture side. Owns the process-wide camera state, the
// frame memory (four capture and four overlay frames of physically
// contiguous memory from ION, or the PMEM region on older boards), the V4L2
// device and its streaming with the driver's overlay memory type (frames
// addressed by their physical addresses), and the capture loop that scales
// every frame into the overlay and presents it.
#include "camera/camera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/path.h"

// The initial values: nothing open, no frame memory, no preview running.
static CameraState state = {
    .camera_fd = 0,
    .camera_dev_name = {},
    .camera_pixel_format = 0,
    .camera_platform_new = 1,
    .ion_fd = -1,
    .pmem_fd = -1,
    .disp_fd = -1,
    .preview_buffers = {{nullptr, 0, -1}, {nullptr, 0, -1}, {nullptr, 0, -1}, {nullptr, 0, -1}},
    .display_buffers = {{nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}},
    .frame_bytes = 0,
    .capture_w = 0,
    .capture_h = 0,
    .supported_sizes = {},
    .supported_count = 0,
    .task_stop_request = 0,
    .task_finished = 1,
    .camera_case = nullptr,
    .camera_number = 0,
    .camera_index = 0,
    .camera_w = 0,
    .camera_h = 0,
    .camera_x = 0,
    .camera_y = 0,
};

static constexpr CameraSize size_candidates[] = {
    {176, 144},   {320, 240},   {352, 288},   {640, 480},   {720, 480},   {800, 600},  {1024, 768},
    {1280, 720},  {1280, 960},  {1600, 1200}, {2048, 1536}, {2592, 1944}, {0, 0},
};

static constexpr const char *pmem_path = "/dev/pmem_cam";
static constexpr const char *ion_path = "/dev/ion";
static constexpr const char *qv29_path = "/sys/module/qv29_camera_oneframe";
static constexpr const char *qv30_path = "/sys/module/qv30_camera_oneframe";
static constexpr int max_capture_width = 3264;
static constexpr uint32_t ion_heap_mask = 0x10;
static constexpr uint32_t ion_align = 4096;
// Without ION the PMEM region is cut into the four capture frames.
static constexpr size_t pmem_frame_bytes = CAMERA_PMEM_REGION / CAMERA_BUFFERS;
// The capture loop waits for a frame in slices of this, looking for a stop
// request between them.
static constexpr int frame_wait_slice_ms = 200;
// TaskStop looks for the end of the loop every 100 ms: 1.5 s before it
// streams off, 1 s after.
static constexpr unsigned stop_check_us = 100000;
static constexpr int stop_wait_steps = 15;
static constexpr int stop_wait_after_off_steps = 10;

static int real_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }
static void real_sleep_us(unsigned us) { usleep(us); }
static int real_poll(pollfd *fds, nfds_t n, int timeout_ms) { return poll(fds, n, timeout_ms); }

static std::atomic<int (*)(int, unsigned long, void *)> ioctl_op{real_ioctl};
static std::atomic<void (*)(unsigned)> sleep_op{real_sleep_us};
static std::atomic<int (*)(pollfd *, nfds_t, int)> poll_op{real_poll};

void camera_set_device_ops(const CameraDeviceOps *ops)
{
    ioctl_op = ops && ops->ioctl ? ops->ioctl : real_ioctl;
    sleep_op = ops && ops->sleep_us ? ops->sleep_us : real_sleep_us;
    poll_op = ops && ops->poll ? ops->poll : real_poll;
}

// A device call that another thread may have to give up on: its descriptor
// is on record while it runs (0: no call), so that whoever gives up knows
// which device hangs. Kept for the preview thread's calls and for a stop's
// streaming off.
static std::atomic<int> preview_call_fd{0}, stop_call_fd{0};
static thread_local bool in_preview_thread;
// The device a call hangs in, once known (0: none): nothing more is asked of
// it, so that no later step waits for it again.
static std::atomic<int> hung_fd{0};

static int tracked_ioctl(std::atomic<int> *call_fd, int fd, unsigned long request, void *arg)
{
    *call_fd = fd;
    int rc = ioctl_op.load()(fd, request, arg);
    int err = errno;
    *call_fd = 0;
    errno = err;
    return rc;
}

int camera_ioctl(int fd, unsigned long request, void *arg)
{
    if (in_preview_thread)
        return tracked_ioctl(&preview_call_fd, fd, request, arg);
    return ioctl_op.load()(fd, request, arg);
}

void camera_mark_preview_thread() { in_preview_thread = true; }

int camera_device_hung(int fd) { return fd > 0 && hung_fd.load() == fd; }
void camera_sleep_us(unsigned us) { sleep_op.load()(us); }
int camera_poll(pollfd *fds, nfds_t n, int timeout_ms) { return poll_op.load()(fds, n, timeout_ms); }

int camera_open(const char *path, int flags)
{
    int fd = path_open(path, flags);
    if (fd == 0) {
        // Descriptor 0 would read as "not open": move it up.
        int moved = fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 1);
        close(fd);
        fd = moved;
    }
    return fd;
}

CameraState *camera_state() { return &state; }

static std::mutex dev_name_lock;
// Set when a stop gave up on a preview loop that did not end.
static std::atomic<int> loop_left_behind{0};

void camera_dev_name_set(int n)
{
    std::lock_guard<std::mutex> hold(dev_name_lock);
    snprintf(state.camera_dev_name, sizeof(state.camera_dev_name), "/dev/video%d", n);
}

void camera_dev_name_get(char out[20])
{
    std::lock_guard<std::mutex> hold(dev_name_lock);
    memcpy(out, state.camera_dev_name, sizeof(state.camera_dev_name));
}

void camera_reset()
{
    state.camera_fd = 0;
    {
        std::lock_guard<std::mutex> hold(dev_name_lock);
        memset(state.camera_dev_name, 0, sizeof(state.camera_dev_name));
    }
    state.camera_pixel_format = 0;
    state.camera_platform_new = 1;
    state.ion_fd = -1;
    state.pmem_fd = -1;
    state.disp_fd = -1;
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        state.preview_buffers[i] = {nullptr, 0, -1};
        state.display_buffers[i] = {nullptr, -1};
    }
    state.frame_bytes = 0;
    state.capture_w = state.capture_h = 0;
    memset(state.supported_sizes, 0, sizeof(state.supported_sizes));
    state.supported_count = 0;
    state.task_stop_request = 0;
    state.task_finished = 1;
    state.camera_case = nullptr;
    state.camera_number = 0;
    state.camera_index = 0;
    state.camera_w = state.camera_h = 0;
    state.camera_x = state.camera_y = 0;
    loop_left_behind = 0;
    hung_fd = 0;
    camera_overlay_reset();
}

// ---- Frame memory ----------------------------------------------------------

static void close_allocators()
{
    if (state.pmem_fd > 0)
        close(state.pmem_fd);
    state.pmem_fd = -1;
    if (state.ion_fd > 0)
        close(state.ion_fd);
    state.ion_fd = -1;
}

// Unmaps and closes every frame buffer and forgets its addresses.
static void release_frames()
{
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        PreviewBuffer *p = &state.preview_buffers[i];
        if (p->virt && p->fd >= 0)
            munmap(p->virt, CAMERA_ION_BLOCK);
        if (p->fd >= 0)
            close(p->fd);
        DisplayBuffer *d = &state.display_buffers[i];
        if (d->virt)
            munmap(d->virt, CAMERA_ION_BLOCK);
        if (d->fd >= 0)
            close(d->fd);
        *d = {nullptr, -1};
    }
    // The PMEM region is one mapping, from buffer 0.
    if (state.preview_buffers[0].virt && state.preview_buffers[0].fd < 0)
        munmap(state.preview_buffers[0].virt, CAMERA_PMEM_REGION);
    for (PreviewBuffer &p : state.preview_buffers)
        p = {nullptr, 0, -1};
    state.frame_bytes = 0;
}

void camera_release_frames()
{
    release_frames();
    close_allocators();
}

static void ion_free(int handle)
{
    IonHandleData data = {handle};
    if (camera_ioctl(state.ion_fd, ION_IOC_FREE, &data) < 0)
        printf("%s: ION_IOC_FREE failed with error - %s\n", "CameraCreate", strerror(errno));
}

// A record the driver writes at a user address given in 32 bits: it must lie
// in the low 4 GiB, which on 64-bit machines only a low mapping guarantees.
static IonPhysData *phys_record()
{
    static IonPhysData *record;
    if (record)
        return record;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;
#endif
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) > UINT32_MAX) {
        if (p != MAP_FAILED)
            munmap(p, 4096);
        return nullptr;
    }
    record = static_cast<IonPhysData *>(p);
    return record;
}

// One ION block: allocated, mapped through its shared descriptor and zeroed;
// with phys, also its physical address. The handle is freed in every case
// (the mapping keeps the memory). Returns 0 or the negative error.
static int ion_block(uint8_t **virt, int *shared_fd, uint32_t *phys)
{
    IonAllocationData alloc = {static_cast<uint32_t>(CAMERA_ION_BLOCK), ion_align, ion_heap_mask, 0, 0};
    if (camera_ioctl(state.ion_fd, ION_IOC_ALLOC, &alloc) < 0) {
        int err = errno;
        printf("%s: ION_IOC_ALLOC failed to alloc 0x%x bytes with error - %s\n", "CameraCreate",
               static_cast<unsigned>(CAMERA_ION_BLOCK), strerror(err));
        return -err;
    }
    IonFdData map = {alloc.handle, -1};
    if (camera_ioctl(state.ion_fd, ION_IOC_MAP, &map) < 0) {
        int err = errno;
        printf("%s: ION_IOC_MAP failed with error - %s\n", "CameraCreate", strerror(err));
        ion_free(alloc.handle);
        return -err;
    }
    // The allocator makes the descriptor; the program keeps it to itself.
    fcntl(map.fd, F_SETFD, FD_CLOEXEC);
    void *p = mmap(nullptr, CAMERA_ION_BLOCK, PROT_READ | PROT_WRITE, MAP_SHARED, map.fd, 0);
    if (p == MAP_FAILED) {
        int err = errno;
        printf("%s: Failed to map the allocated memory: %s\n", "CameraCreate", strerror(err));
        close(map.fd);
        ion_free(alloc.handle);
        return -err;
    }
    memset(p, 0, CAMERA_ION_BLOCK);
    if (phys) {
        IonPhysData *record = phys_record();
        int rc = -1;
        if (record) {
            *record = {alloc.handle, 0, 0};
            IonCustomData custom = {ION_CUSTOM_GET_PHYS,
                                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record))};
            rc = camera_ioctl(state.ion_fd, ION_IOC_CUSTOM, &custom);
        }
        if (rc < 0) {
            printf(" ion get phys_data fail !!!!\n");
            munmap(p, CAMERA_ION_BLOCK);
            close(map.fd);
            ion_free(alloc.handle);
            return rc;
        }
        *phys = record->phys;
    }
    ion_free(alloc.handle);
    *virt = static_cast<uint8_t *>(p);
    *shared_fd = map.fd;
    return 0;
}

static int allocate_ion()
{
    state.ion_fd = camera_open(ion_path, O_RDONLY | O_CLOEXEC);
    if (state.ion_fd < 0) {
        printf("%s: Failed to open ion device - %s\n", "CameraCreate", strerror(errno));
        state.ion_fd = -1;
        return -1;
    }
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        PreviewBuffer *p = &state.preview_buffers[i];
        uint32_t phys = 0;
        int rc = ion_block(&p->virt, &p->fd, &phys);
        if (rc < 0) {
            release_frames();
            close_allocators();
            return rc;
        }
        printf("%s: Successfully allocated 0x%x bytes, mIonFd=%d, SharedFd=%d\n", "CameraCreate",
               static_cast<unsigned>(CAMERA_ION_BLOCK), state.ion_fd, p->fd);
        p->phys = phys;
    }
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        DisplayBuffer *d = &state.display_buffers[i];
        int rc = ion_block(&d->virt, &d->fd, nullptr);
        if (rc < 0) {
            release_frames();
            close_allocators();
            return rc;
        }
        printf("%s: Successfully allocated 0x%x bytes, mIonFd=%d, SharedFd_display=%d\n", "CameraCreate",
               static_cast<unsigned>(CAMERA_ION_BLOCK), state.ion_fd, d->fd);
    }
    state.frame_bytes = CAMERA_ION_BLOCK;
    return 0;
}

// Boards without ION: one PMEM region holds the four capture frames one after
// the other. There is no overlay memory then, so frames are captured but not
// shown.
static int allocate_pmem()
{
    state.pmem_fd = camera_open(pmem_path, O_RDWR | O_CLOEXEC);
    if (state.pmem_fd < 0) {
        printf(" Could not open pmem device(%s)\n", pmem_path);
        state.pmem_fd = -1;
        return -1;
    }
    void *p = mmap(nullptr, CAMERA_PMEM_REGION, PROT_READ | PROT_WRITE, MAP_SHARED, state.pmem_fd, 0);
    if (p == MAP_FAILED) {
        printf(" m_v4l2Buffer[0] mmap failed\n");
        close_allocators();
        return -1;
    }
    PmemRegion region = {0, static_cast<uint32_t>(CAMERA_PMEM_REGION)};
    int rc = camera_ioctl(state.pmem_fd, PMEM_GET_PHY_ADDR, &region);
    if (rc < 0) {
        printf(" PMEM_GET_PHY_ADDR failed, limp mode\n");
        munmap(p, CAMERA_PMEM_REGION);
        close_allocators();
        return rc;
    }
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        state.preview_buffers[i].virt = static_cast<uint8_t *>(p) + i * pmem_frame_bytes;
        state.preview_buffers[i].phys = region.offset + static_cast<uint32_t>(i * pmem_frame_bytes);
        state.preview_buffers[i].fd = -1;
    }
    state.frame_bytes = pmem_frame_bytes;
    return 0;
}

static bool frames_allocated()
{
    for (const PreviewBuffer &p : state.preview_buffers)
        if (p.phys != 0)
            return true;
    return false;
}

// ---- The capture device ----------------------------------------------------

static int query_capability(v4l2_capability *cap)
{
    memset(cap, 0, sizeof(*cap));
    int rc = camera_ioctl(state.camera_fd, VIDIOC_QUERYCAP, cap);
    if (rc < 0)
        printf("Error opening device unable to query device.\n");
    return rc;
}

static int open_camera()
{
    char name[sizeof(state.camera_dev_name)];
    camera_dev_name_get(name);
    int fd = camera_open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf(" Could not open the camera  device:%s\n", name);
        return -1;
    }
    state.camera_fd = fd;
    printf("open the camera\tdevice:%s success\n", name);
    v4l2_capability cap;
    int rc = query_capability(&cap);
    if (rc < 0)
        return rc;
    const char *card = reinterpret_cast<const char *>(cap.card);
    char card_name[sizeof(cap.card) + 1] = {};
    memcpy(card_name, card, sizeof(cap.card));
    if (strstr(card_name, "front"))
        printf("it is a front camera \n!\n");
    else if (strstr(card_name, "back"))
        printf("it is a back camera \n!\n");
    else
        printf("it is a usb camera \n!\n");
    if (cap.version == 1) {
        state.camera_pixel_format = V4L2_PIX_FMT_YUV420;
        printf("Current camera driver version: 0.0.1 \n");
    } else {
        state.camera_pixel_format = V4L2_PIX_FMT_NV12;
        printf("Current camera driver version: %d.%d.%d \n", (cap.version >> 16) & 0xFF, (cap.version >> 8) & 0xFF,
               cap.version & 0xFF);
    }
    return 0;
}

static void probe_platform()
{
    if (path_access(qv29_path, W_OK) == 0) {
        state.camera_platform_new = 0;
        printf("it is qv29 platform!\n");
    } else if (path_access(qv30_path, W_OK) == 0) {
        printf("it is qv30 platform!\n");
    } else {
        printf("default as qv30 platform\n");
    }
}

int CameraCreate()
{
    if (state.camera_fd == 0) {
        int rc = open_camera();
        if (rc < 0)
            return rc;
    }
    probe_platform();
    if (!frames_allocated()) {
        int rc = path_access(pmem_path, W_OK) == 0 ? allocate_pmem() : allocate_ion();
        if (rc < 0)
            return rc;
    }
    v4l2_capability cap;
    int rc = query_capability(&cap);
    return rc < 0 ? rc : 0;
}

int selectPreferedDrvSize(int *w, int *h, int n)
{
    if (n > CAMERA_MAX_SIZES)
        n = CAMERA_MAX_SIZES;
    const CameraSize *best = nullptr;
    if (*w > 0 && *h > 0) {
        long ratio = static_cast<long>(*w) * 100 / *h;
        long area = static_cast<long>(*w) * *h;
        long best_diff = 8000000;
        for (int i = 0; i < n; i++) {
            const CameraSize *s = &state.supported_sizes[i];
            if (s->w <= 0 || s->h <= 0)
                continue;
            long diff = area - static_cast<long>(s->w) * s->h;
            if (diff < 0)
                diff = -diff;
            long ratio_diff = ratio - static_cast<long>(s->w) * 100 / s->h;
            if (ratio_diff < 0)
                ratio_diff = -ratio_diff;
            if (diff < best_diff && ratio_diff <= 10000) {
                best = s;
                best_diff = diff;
            }
        }
    }
    if (best) {
        *w = best->w;
        *h = best->h;
        printf("%s:prefer res (%dx%d)\n", "selectPreferedDrvSize", *w, *h);
    } else {
        printf("WARINING:have not select preferred res!!\n");
    }
    return 0;
}

static int try_format(int w, int h, v4l2_format *fmt)
{
    memset(fmt, 0, sizeof(*fmt));
    fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt->fmt.pix.width = static_cast<uint32_t>(w);
    fmt->fmt.pix.height = static_cast<uint32_t>(h);
    fmt->fmt.pix.pixelformat = state.camera_pixel_format;
    fmt->fmt.pix.field = V4L2_FIELD_NONE;
    return camera_ioctl(state.camera_fd, VIDIOC_TRY_FMT, fmt);
}

// A frame larger than its buffer would be written and read past the mapping:
// such a size is refused with a line.
static bool frame_fits(int w, int h)
{
    if (w > 0 && h > 0 && static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2 <= state.frame_bytes)
        return true;
    printf("wXy = %dX%d is larger than the frame memory\n", w, h);
    return false;
}

// Fills supported_sizes with the candidates the driver takes exactly and
// whose frames fit the frame memory.
static void find_supported_sizes()
{
    v4l2_format fmt;
    try_format(10000, 10000, &fmt);
    int max_w = static_cast<int>(fmt.fmt.pix.width);
    if (max_w > max_capture_width) {
        printf("Camera driver support maximum resolution(%dx%d) is overflow 8Mega!\n", fmt.fmt.pix.width,
               fmt.fmt.pix.height);
        max_w = max_capture_width;
    }
    state.supported_count = 0;
    memset(state.supported_sizes, 0, sizeof(state.supported_sizes));
    for (const CameraSize *c = size_candidates; c->w != 0; c++) {
        if (c->w > max_w)
            continue;
        if (try_format(c->w, c->h, &fmt) < 0 || fmt.fmt.pix.width != static_cast<uint32_t>(c->w) ||
            fmt.fmt.pix.height != static_cast<uint32_t>(c->h))
            continue;
        if (!frame_fits(c->w, c->h))
            continue;
        state.supported_sizes[state.supported_count++] = *c;
        printf("wXy = %dX%d\n", c->w, c->h);
    }
}

static int start_failed()
{
    if (state.camera_fd > 0)
        close(state.camera_fd);
    state.camera_fd = 0;
    return -1;
}

int CameraStart(const uint32_t *addresses, int count, int w, int h)
{
    if (!addresses || count == 0) {
        printf(" Video Buf is NULL\n");
        return start_failed();
    }
    find_supported_sizes();
    selectPreferedDrvSize(&w, &h, state.supported_count);

    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(w);
    fmt.fmt.pix.height = static_cast<uint32_t>(h);
    fmt.fmt.pix.pixelformat = state.camera_pixel_format;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (camera_ioctl(state.camera_fd, VIDIOC_S_FMT, &fmt) < 0) {
        printf(" Failed to set VIDIOC_S_FMT\n");
        return start_failed();
    }
    // The driver may adjust the size; it writes frames of the size it answers.
    int set_w = static_cast<int>(fmt.fmt.pix.width), set_h = static_cast<int>(fmt.fmt.pix.height);
    if (set_w != w || set_h != h)
        printf("%s: VIDIOC_S_FMT answered %dx%d for %dx%d\n", "CameraStart", set_w, set_h, w, h);
    if (!frame_fits(set_w, set_h))
        return start_failed();
    state.capture_w = set_w;
    state.capture_h = set_h;

    v4l2_requestbuffers req = {};
    req.count = static_cast<uint32_t>(count);
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_OVERLAY;
    if (camera_ioctl(state.camera_fd, VIDIOC_REQBUFS, &req) < 0) {
        printf("%s VIDIOC_REQBUFS Failed\n", "CameraStart");
        return start_failed();
    }
    printf("creqbuf.count = %d\n", req.count);
    // Only as many buffers as there are addresses are queued.
    uint32_t queued = req.count < static_cast<uint32_t>(count) ? req.count : static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < queued; i++) {
        v4l2_buffer buf = {};
        buf.index = i;
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_OVERLAY;
        if (camera_ioctl(state.camera_fd, VIDIOC_QUERYBUF, &buf) < 0) {
            printf("%s VIDIOC_QUERYBUF Failed\n", "CameraStart");
            return start_failed();
        }
        buf.m.offset = addresses[i];
        if (camera_ioctl(state.camera_fd, VIDIOC_QBUF, &buf) < 0) {
            printf("%s CameraStart VIDIOC_QBUF Failed\n", "CameraStart");
            return start_failed();
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (camera_ioctl(state.camera_fd, VIDIOC_STREAMON, &type) < 0) {
        printf("%s VIDIOC_STREAMON Failed\n", "CameraStart");
        return start_failed();
    }
    return 0;
}

// ---- The capture loop ------------------------------------------------------

// Shows display buffer i in the window at (x, y). Returns 0 or -1.
static int present(int i, int x, int y)
{
    int w = state.camera_w, h = state.camera_h;
    uint32_t queue[2] = {static_cast<uint32_t>(state.display_buffers[i].fd),
                         static_cast<uint32_t>(state.display_buffers[i].fd + w * h)};
    if (camera_ioctl(state.disp_fd, FB1_QUEUE_BUFFER, queue) == -1) {
        printf("%s ioctl fb1 queuebuf fail!\n", "TaskRuning");
        return -1;
    }
    fb_var_screeninfo var = {};
    if (camera_ioctl(state.disp_fd, FBIOGET_VSCREENINFO, &var) == -1) {
        printf("%s ioctl fb1 FBIOPUT_VSCREENINFO fail!\n", "TaskRuning");
        return -1;
    }
    camera_window_settings(&var, state.camera_platform_new, x, y, w, h);
    if (camera_ioctl(state.disp_fd, FBIOPUT_VSCREENINFO, &var) == -1) {
        printf("%s ioctl fb1 FBIOPUT_VSCREENINFO fail!\n", "TaskRuning");
        return -1;
    }
    if (camera_ioctl(state.disp_fd, FB1_CONFIG_DONE, nullptr) < 0)
        perror("set config done failed");
    return 0;
}

// Waits until the driver has a frame, in slices short enough for a stop
// request to be seen at once. Returns 1 when a frame is ready, 0 when a stop
// was requested, CAMERA_NO_FRAMES when none came within the time-out.
static int wait_for_frame()
{
    for (int waited = 0; waited < CAMERA_FRAME_TIMEOUT_MS; waited += frame_wait_slice_ms) {
        if (state.task_stop_request != 0)
            return 0;
        pollfd p = {state.camera_fd, POLLIN, 0};
        int ready = camera_poll(&p, 1, frame_wait_slice_ms);
        // A driver in error reports it here; DQBUF then says what it is.
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return 1;
    }
    return state.task_stop_request != 0 ? 0 : CAMERA_NO_FRAMES;
}

// A preview that cannot go on: its window is emptied, so that the operator
// never takes a still picture for a working camera.
static void window_off()
{
    int disp = state.disp_fd;
    if (disp > 0) {
        uint32_t off = 0;
        camera_ioctl(disp, FB1_LAYER_ENABLE, &off);
    }
}

// The camera stopped sending: it cannot be used.
static int no_frames()
{
    char name[sizeof(state.camera_dev_name)];
    camera_dev_name_get(name);
    printf("%s %s sent no frame for %d ms!\n", "TaskRuning", name, CAMERA_FRAME_TIMEOUT_MS);
    window_off();
    return CAMERA_NO_FRAMES;
}

// A request of the loop failed. While a stop is under way that is the stop
// (streaming off ends a DQBUF with an error), which closes the window itself;
// otherwise the camera or the overlay failed, as a silent camera does.
static int loop_failed()
{
    if (state.task_stop_request != 0)
        return 0;
    window_off();
    return -1;
}

int TaskRuning(int ignored, int x, int y)
{
    (void)ignored;
    v4l2_buffer buf = {};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_OVERLAY;
    while (state.task_stop_request == 0) {
        int ready = wait_for_frame();
        if (ready == 0)
            break;
        if (ready == CAMERA_NO_FRAMES)
            return no_frames();
        if (camera_ioctl(state.camera_fd, VIDIOC_DQBUF, &buf) < 0) {
            printf("%s VIDIOC_DQBUF Failed!!! \n", "TaskRuning");
            return loop_failed();
        }
        int sw = state.capture_w, sh = state.capture_h;
        int dw = state.camera_w, dh = state.camera_h;
        CameraCrop crop;
        bool shown = false;
        if (buf.index < CAMERA_BUFFERS && camera_crop(sw, sh, dw, dh, &crop) == 0) {
            const uint8_t *src = state.preview_buffers[buf.index].virt;
            uint8_t *dst = state.display_buffers[buf.index].virt;
            // A frame that does not fit its buffers is not scaled.
            bool fits = static_cast<size_t>(sw) * sh * 3 / 2 <= state.frame_bytes &&
                        static_cast<size_t>(dw) * dh * 3 / 2 <= CAMERA_ION_BLOCK;
            shown = src && dst && fits && camera_scale_nv12(src, sw, sh, &crop, dst, dw, dh) == 0;
        }
        if (shown && state.disp_fd > 0 && present(static_cast<int>(buf.index), x, y) < 0)
            return loop_failed();
        if (camera_ioctl(state.camera_fd, VIDIOC_QBUF, &buf) < 0) {
            printf("%s VIDIOC_QBUF Failed!!!\n", "TaskRuning");
            return loop_failed();
        }
    }
    return 0;
}

// Waits up to steps checks for the preview thread to end. Returns 1 when it has.
static int wait_loop_end(int steps)
{
    for (int i = 0; i < steps && state.task_finished == 0; i++)
        camera_sleep_us(stop_check_us);
    return state.task_finished != 0;
}

int camera_loop_left_behind() { return loop_left_behind.load(); }

// A stop gives up on the loop: the device its call hangs in, if it is in
// one, is asked nothing more.
static void note_hung(int fd)
{
    if (fd <= 0)
        return;
    hung_fd = fd;
    printf("%s: the %s hangs in a request: nothing more is asked of it\n", "TaskStop",
           fd == state.disp_fd ? "overlay" : "camera");
}

// The loop sees the stop request within a slice of its frame wait. One that
// does not end in time is blocked in a request of a driver: streaming off
// wakes a capture driver's DQBUF. One that does not end even then is left
// behind, with its devices open, since closing them under it could hand
// their numbers to another device; the next stop does not wait for it again.
int TaskStop()
{
    state.task_stop_request = 1;
    if (loop_left_behind && state.task_finished == 0)
        return -1;
    // An earlier stop still in its streaming off (the end of the run went on
    // without it): the camera hangs, and this stop would only wait for it
    // again.
    int stuck = stop_call_fd;
    if (stuck > 0) {
        loop_left_behind = 1;
        printf("%s: the preview did not end, left behind\n", "TaskStop");
        note_hung(stuck);
        return -1;
    }
    loop_left_behind = 0;
    bool streamed_off = false;
    if (!wait_loop_end(stop_wait_steps)) {
        int fd = state.camera_fd;
        if (fd > 0 && !camera_device_hung(fd)) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (tracked_ioctl(&stop_call_fd, fd, VIDIOC_STREAMOFF, &type) == -1)
                printf("%s VIDIOC_STREAMOFF Failed\n", "TaskStop");
            streamed_off = true;
        }
        if (!wait_loop_end(stop_wait_after_off_steps)) {
            loop_left_behind = 1;
            printf("%s: the preview did not end, left behind\n", "TaskStop");
            note_hung(preview_call_fd);
            return -1;
        }
    }
    // Taken out of the state first, so that two stops never close one twice.
    int cam = state.camera_fd.exchange(0);
    if (cam > 0 && !streamed_off) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (camera_ioctl(cam, VIDIOC_STREAMOFF, &type) == -1)
            printf("%s VIDIOC_STREAMOFF Failed\n", "TaskStop");
    }
    int disp = state.disp_fd.exchange(-1);
    if (disp > 0) {
        printf("Close disp\n");
        uint32_t off = 0;
        camera_ioctl(disp, FB1_LAYER_ENABLE, &off);
        close(disp);
    }
    if (cam > 0)
        close(cam);
    int w = state.camera_w, h = state.camera_h;
    size_t clear = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
    if (clear > CAMERA_ION_BLOCK)
        clear = CAMERA_ION_BLOCK;
    for (DisplayBuffer &d : state.display_buffers)
        if (d.virt)
            memset(d.virt, 0, clear);
    printf("\n%s: stop ok!\n", "TaskStop");
    return 0;
}
