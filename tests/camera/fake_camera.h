// fake_camera: stand-ins for the camera's drivers in the unit tests. The
// device files are plain files under a test root; the module's requests are
// routed here (camera_set_device_ops) and answered by the path each
// descriptor was opened on. ION blocks are memfds, so the module maps them
// with the real mmap; capture frames are filled with one byte value per
// camera (luma) and another for the chroma pairs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera/camera.h"
#include "core/path.h"
#include "tests/console_order.h"
#include "tests/descriptor_check.h"
#include "tests/test_root.h"
#include "tests/tool_run.h"
#include "tests/wait.h"

namespace fake {

struct Video {
    std::string card = "front camera";
    uint32_t version = 0x00020103;
    uint32_t max_w = 1280, max_h = 720;
    std::vector<CameraSize> sizes = {{640, 480}, {1280, 720}};
    uint32_t granted = 4;
    uint8_t luma = 100, chroma = 60;
    // A size S_FMT answers instead of the one it was asked for (0: none).
    uint32_t set_w = 0, set_h = 0;
    // state
    bool streaming = false;
    uint32_t fmt_w = 0, fmt_h = 0, reqbufs_memory = 0;
    std::vector<uint32_t> phys;          // by buffer index
    std::deque<uint32_t> queued;         // buffer indexes
    int try_fmt_calls = 0;
    int frames = 0;
};

struct Overlay {
    std::vector<std::vector<uint32_t>> queued;   // the two words of each present
    fb_var_screeninfo var = {};
    int puts = 0, commits = 0, layer_off = 0, color_keys = 0, panel_probes = 0;
    uint32_t color_key[3] = {};
    bool fail_panel = false;
    int last_fd = -1;                           // descriptor of the last present
};

struct Ion {
    int next_handle = 1;
    std::map<int, int> handles;                 // handle -> memfd
    std::map<uint32_t, uint8_t *> by_phys;      // physical address -> fake's own mapping
    std::map<int, uint32_t> phys_of_handle;
    uint32_t next_phys = 0x30000000;
    int allocs = 0, maps = 0, frees = 0, customs = 0;
    unsigned long fail_request = 0;             // this request fails ...
    int fail_on_call = 0;                       // ... on this call of it (1 = first)
    int failing_calls = 0;
};

inline std::mutex lock;
inline Video video[2];
inline Overlay overlay;
inline Ion ion;
inline bool pmem_fails = false;
inline unsigned long failing_request = 0;   // this request fails from now on
inline std::atomic<int> sleeps{0};
inline std::atomic<int> dqbuf_delay_us{2000};
// A camera that stops delivering frames: poll times out, DQBUF waits.
inline std::atomic<bool> frames_stopped{false};
// A DQBUF that hangs whatever poll said: until streaming is turned off (as
// capture drivers wake it), or for as long as this is set.
enum : int { DQBUF_RETURNS = 0, DQBUF_UNTIL_STREAM_OFF = 1, DQBUF_NEVER_RETURNS = 2 };
inline std::atomic<int> dqbuf_hang{DQBUF_RETURNS};
// Set once a DQBUF call is held by dqbuf_hang: the loop is then blocked in it.
inline std::atomic<int> dqbuf_held{0};
// An overlay whose every request hangs for as long as this is set; held
// counts the requests it holds.
inline std::atomic<bool> overlay_hangs{false};
inline std::atomic<int> overlay_held{0};
// The same for the cameras' VIDIOC_STREAMOFF.
inline std::atomic<bool> streamoff_hangs{false};
inline std::atomic<int> streamoff_held{0};
// Frames that poll reported ready and DQBUF has not taken yet.
inline std::atomic<int> frames_announced{0};

inline std::string path_of(int fd) { return descriptor_check::descriptor_target(fd); }

inline bool ends_with(const std::string &s, const char *tail)
{
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

inline int fail(int err)
{
    errno = err;
    return -1;
}

inline void fill_frame(Video &v, uint32_t index)
{
    auto it = ion.by_phys.find(v.phys[index]);
    if (it == ion.by_phys.end())
        return;
    size_t luma = static_cast<size_t>(v.fmt_w) * v.fmt_h;
    memset(it->second, v.luma, luma);
    memset(it->second + luma, v.chroma, luma / 2);
}

inline int video_ioctl(Video &v, unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        snprintf(reinterpret_cast<char *>(cap->card), sizeof(cap->card), "%s", v.card.c_str());
        cap->version = v.version;
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (request == VIDIOC_TRY_FMT)
            v.try_fmt_calls++;
        uint32_t w = f->fmt.pix.width, h = f->fmt.pix.height;
        if (w >= v.max_w || h >= v.max_h) {
            w = v.max_w;
            h = v.max_h;
        } else {
            // The nearest listed size at or above, as small drivers do.
            for (const CameraSize &s : v.sizes)
                if (static_cast<uint32_t>(s.w) >= w && static_cast<uint32_t>(s.h) >= h) {
                    w = s.w;
                    h = s.h;
                    break;
                }
        }
        f->fmt.pix.width = w;
        f->fmt.pix.height = h;
        if (request == VIDIOC_S_FMT && v.set_w) {
            w = f->fmt.pix.width = v.set_w;
            h = f->fmt.pix.height = v.set_h;
        }
        if (request == VIDIOC_S_FMT) {
            v.fmt_w = w;
            v.fmt_h = h;
        }
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<v4l2_requestbuffers *>(arg);
        if (r->memory != V4L2_MEMORY_OVERLAY)
            return fail(EINVAL);
        v.reqbufs_memory = r->memory;
        r->count = v.granted;
        v.phys.assign(v.granted, 0);
        v.queued.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        return b->index < v.phys.size() ? 0 : fail(EINVAL);
    }
    case VIDIOC_QBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->index >= v.phys.size() || b->memory != V4L2_MEMORY_OVERLAY)
            return fail(EINVAL);
        v.phys[b->index] = b->m.offset;
        v.queued.push_back(b->index);
        return 0;
    }
    case VIDIOC_STREAMON:
        v.streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        v.streaming = false;
        return 0;
    }
    return fail(ENOTTY);
}

inline int ion_ioctl(unsigned long request, void *arg)
{
    if (request == ion.fail_request && ++ion.failing_calls == ion.fail_on_call)
        return fail(ENOMEM);
    switch (request) {
    case ION_IOC_ALLOC: {
        auto *a = static_cast<IonAllocationData *>(arg);
        EXPECT_EQ(a->len, 0x100000u);
        EXPECT_EQ(a->align, 4096u);
        EXPECT_EQ(a->heap_mask, 0x10u);
        int fd = memfd_create("ion", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, a->len) != 0)
            return fail(ENOMEM);
        a->handle = ion.next_handle++;
        ion.handles[a->handle] = fd;
        ion.allocs++;
        return 0;
    }
    case ION_IOC_MAP: {
        auto *m = static_cast<IonFdData *>(arg);
        auto it = ion.handles.find(m->handle);
        if (it == ion.handles.end())
            return fail(EINVAL);
        m->fd = fcntl(it->second, F_DUPFD_CLOEXEC, 3);
        ion.maps++;
        return 0;
    }
    case ION_IOC_CUSTOM: {
        auto *c = static_cast<IonCustomData *>(arg);
        if (c->cmd != ION_CUSTOM_GET_PHYS)
            return fail(EINVAL);
        auto *rec = reinterpret_cast<IonPhysData *>(static_cast<uintptr_t>(c->arg));
        auto it = ion.handles.find(rec->handle);
        if (it == ion.handles.end())
            return fail(EINVAL);
        void *p = mmap(nullptr, 0x100000, PROT_READ | PROT_WRITE, MAP_SHARED, it->second, 0);
        rec->phys = ion.next_phys;
        ion.by_phys[rec->phys] = static_cast<uint8_t *>(p);
        ion.next_phys += 0x100000;
        ion.customs++;
        return 0;
    }
    case ION_IOC_FREE: {
        auto *h = static_cast<IonHandleData *>(arg);
        auto it = ion.handles.find(h->handle);
        if (it == ion.handles.end())
            return fail(EINVAL);
        close(it->second);
        ion.handles.erase(it);
        ion.frees++;
        return 0;
    }
    }
    return fail(ENOTTY);
}

inline int overlay_ioctl(unsigned long request, void *arg)
{
    switch (request) {
    case FB1_GET_PANEL_SIZE: {
        overlay.panel_probes++;
        if (overlay.fail_panel)
            return fail(EINVAL);
        auto *w = static_cast<uint32_t *>(arg);
        w[0] = 1024;
        w[1] = 600;
        return 0;
    }
    case FB1_QUEUE_BUFFER: {
        auto *w = static_cast<uint32_t *>(arg);
        overlay.queued.push_back({w[0], w[1]});
        overlay.last_fd = static_cast<int>(w[0]);
        return 0;
    }
    case FBIOGET_VSCREENINFO:
        *static_cast<fb_var_screeninfo *>(arg) = overlay.var;
        return 0;
    case FBIOPUT_VSCREENINFO:
        overlay.var = *static_cast<fb_var_screeninfo *>(arg);
        overlay.puts++;
        return 0;
    case FB1_SET_COLOR_KEY:
        memcpy(overlay.color_key, arg, sizeof(overlay.color_key));
        overlay.color_keys++;
        return 0;
    case FB1_LAYER_ENABLE:
        EXPECT_EQ(*static_cast<uint32_t *>(arg), 0u);
        overlay.layer_off++;
        return 0;
    case FB1_CONFIG_DONE:
        overlay.commits++;
        return 0;
    }
    return fail(ENOTTY);
}

inline int device_ioctl(int fd, unsigned long request, void *arg)
{
    std::string path = path_of(fd);
    if (request == VIDIOC_DQBUF) {
        // Outside the lock: the loop waits here for the next frame.
        int n = ends_with(path, "/dev/video1") ? 1 : 0;
        for (int tries = 0; tries < 5000 || dqbuf_hang == DQBUF_NEVER_RETURNS; tries++) {
            std::this_thread::sleep_for(std::chrono::microseconds(dqbuf_delay_us.load()));
            if (dqbuf_hang == DQBUF_NEVER_RETURNS) {
                dqbuf_held = 1;
                continue;
            }
            std::lock_guard<std::mutex> hold(lock);
            Video &v = video[n];
            if (dqbuf_hang == DQBUF_UNTIL_STREAM_OFF && v.streaming) {
                dqbuf_held = 1;
                tries = 0;
                continue;
            }
            // A frame that poll reported ready is still delivered.
            int announced = frames_announced.load();
            if (announced > 0)
                frames_announced.compare_exchange_strong(announced, announced - 1);
            else if (frames_stopped && v.streaming)
                continue;
            if (failing_request == VIDIOC_DQBUF)
                return fail(EIO);
            if (!v.streaming)
                return fail(EINVAL);
            if (v.queued.empty())
                continue;
            uint32_t i = v.queued.front();
            v.queued.pop_front();
            fill_frame(v, i);
            v.frames++;
            auto *b = static_cast<v4l2_buffer *>(arg);
            b->index = i;
            b->m.offset = v.phys[i];
            return 0;
        }
        return fail(EAGAIN);
    }
    if (ends_with(path, "/dev/graphics/fb1") && overlay_hangs) {
        overlay_held++;
        while (overlay_hangs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        overlay_held--;
    }
    if (request == VIDIOC_STREAMOFF && streamoff_hangs) {
        streamoff_held++;
        while (streamoff_hangs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        streamoff_held--;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (request == failing_request)
        return fail(EIO);
    if (ends_with(path, "/dev/video0"))
        return video_ioctl(video[0], request, arg);
    if (ends_with(path, "/dev/video1"))
        return video_ioctl(video[1], request, arg);
    if (ends_with(path, "/dev/ion"))
        return ion_ioctl(request, arg);
    if (ends_with(path, "/dev/graphics/fb1"))
        return overlay_ioctl(request, arg);
    if (ends_with(path, "/dev/pmem_cam") && request == PMEM_GET_PHY_ADDR) {
        auto *region = static_cast<PmemRegion *>(arg);
        if (pmem_fails || region->len != 0x300000)
            return fail(EINVAL);
        region->offset = 0x20000000;
        return 0;
    }
    return fail(ENOTTY);
}

// A capture device reports a frame at once unless frames stopped; then the
// wait runs out (a twentieth of its time, in real time).
inline int device_poll(pollfd *fds, nfds_t n, int timeout_ms)
{
    int ready = 0;
    for (nfds_t i = 0; i < n; i++) {
        fds[i].revents = 0;
        bool video = path_of(fds[i].fd).find("/dev/video") != std::string::npos;
        if (!frames_stopped || !video) {
            fds[i].revents = POLLIN;
            ready++;
            if (video && frames_announced.load() == 0)
                frames_announced++;
        }
    }
    if (ready == 0 && timeout_ms > 0)
        usleep(static_cast<useconds_t>(timeout_ms) * 50);
    return ready;
}

inline void count_sleep(unsigned us)
{
    sleeps++;
    // Short real waits keep the stop's polling honest without its seconds.
    usleep(us >= 1000000 ? 5000 : us / 20);
}

// A fresh board: the device files named, the drivers' state cleared, the
// module's state reset and its requests routed here.
inline void reset(const TestRoot &root, std::initializer_list<const char *> devices)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        for (Video &v : video)
            v = Video{};
        video[1].card = "back camera";
        video[1].luma = 180;
        video[1].chroma = 200;
        overlay = Overlay{};
        for (auto &h : ion.handles)
            close(h.second);
        for (auto &p : ion.by_phys)
            munmap(p.second, 0x100000);
        ion = Ion{};
        pmem_fails = false;
        failing_request = 0;
    }
    sleeps = 0;
    dqbuf_delay_us = 2000;
    frames_stopped = false;
    dqbuf_hang = DQBUF_RETURNS;
    dqbuf_held = 0;
    overlay_hangs = false;
    streamoff_hangs = false;
    frames_announced = 0;
    for (const char *d : devices)
        test_root_write(root, d, "");
    camera_reset();
    static const CameraDeviceOps ops = {device_ioctl, count_sleep, device_poll};
    camera_set_device_ops(&ops);
}

using ::eventually;
using ::expect_in_order;

// Standard output into a file while a test runs.
struct Console {
    int saved = -1;
    std::string file;
    void start(const TestRoot &root)
    {
        file = root.dir + "/console.txt";
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    std::string text()
    {
        fflush(stdout);
        return file_text(file);
    }
    // Ends the capture; a failed test shows what went to the console,
    // GoogleTest's own messages among it.
    void stop()
    {
        if (saved < 0)
            return;
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
        if (testing::Test::HasFailure())
            fprintf(stderr, "--- console during the test ---\n%s--- end of console ---\n", text().c_str());
    }
};


}  // namespace fake
