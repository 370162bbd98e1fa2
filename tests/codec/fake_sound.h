// fake_sound: a stand-in for the kernel's ALSA side in unit tests. The sound
// layer opens fixture files under the test root as its devices; every request
// it makes on them comes here instead of to the kernel. The fake answers as
// a sound card does: mixer controls with their items, PCM set-up, prepare,
// start and block transfers. It records each request as a text, keeps the
// parameter records it was handed and what was played, makes captured blocks
// with a test's generator, and fails the requests a test asks it to.
#pragma once

#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/alsa.h"
#include "codec/android_log.h"
#include "tests/descriptor_check.h"
#include "tests/test_root.h"

namespace fake_sound {

struct Control {
    std::string name;
    unsigned int index;
    int type;                          // SNDRV_CTL_ELEM_TYPE_*
    std::vector<std::string> items;    // enumerated controls
    unsigned int value;                // item number last written
    unsigned int access;
};

struct Fake {
    std::vector<Control> controls;
    // "pcmC0D0p PREPARE", "pcmC0D0p WRITEI 1024", "controlC0 WRITE Playback Path=HP" ...
    std::vector<std::string> requests;
    // Called before every request with the device's name, the request's name
    // and how many of that request the device has had, this one included.
    // Returns the errno to fail it with, or 0.
    std::function<int(const std::string &device, const std::string &request, int nth)> fail;
    // Fills a captured block of interleaved samples; silence without one.
    // The argument is the index of the block on its device, from 0.
    std::function<void(int16_t *samples, size_t count, int block)> capture;
    std::map<std::string, snd_pcm_hw_params> hw;
    std::map<std::string, snd_pcm_sw_params> sw;
    std::map<std::string, std::vector<int16_t>> played;
    std::map<std::string, int> counts;
    // When each READI request came, in order.
    std::vector<std::chrono::steady_clock::time_point> read_times;
};


inline Fake *current = nullptr;

// The device file's name (pcmC0D0p), "?" when fd is not open.
inline std::string device_of(int fd)
{
    std::string target = descriptor_check::descriptor_target(fd);
    if (target.empty())
        return "?";
    return target.substr(target.rfind('/') + 1);
}

inline int answer(int fd, unsigned long request, void *arg)
{
    Fake &f = *current;
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    std::string dev = device_of(fd);
    std::string name;
    std::string detail;

    if (request == SNDRV_CTL_IOCTL_ELEM_LIST) name = "LIST";
    else if (request == SNDRV_CTL_IOCTL_ELEM_INFO) name = "INFO";
    else if (request == SNDRV_CTL_IOCTL_ELEM_WRITE) name = "WRITE";
    else if (request == SNDRV_PCM_IOCTL_INFO) name = "INFO";
    else if (request == SNDRV_PCM_IOCTL_HW_PARAMS) name = "HW_PARAMS";
    else if (request == SNDRV_PCM_IOCTL_SW_PARAMS) name = "SW_PARAMS";
    else if (request == SNDRV_PCM_IOCTL_PREPARE) name = "PREPARE";
    else if (request == SNDRV_PCM_IOCTL_START) name = "START";
    else if (request == SNDRV_PCM_IOCTL_WRITEI_FRAMES) name = "WRITEI";
    else if (request == SNDRV_PCM_IOCTL_READI_FRAMES) name = "READI";
    else name = "UNKNOWN";

    int nth = ++f.counts[dev + " " + name];
    int err = f.fail ? f.fail(dev, name, nth) : 0;

    if (name == "READI")
        f.read_times.push_back(std::chrono::steady_clock::now());
    if (name == "WRITEI" || name == "READI") {
        snd_xferi *x = static_cast<snd_xferi *>(arg);
        detail = " " + std::to_string(x->frames);
        if (!err) {
            // Samples per frame: the channels the stream was set up with.
            unsigned channels = 2;
            auto hw = f.hw.find(dev);
            if (hw != f.hw.end())
                channels = hw->second.intervals[SNDRV_PCM_HW_PARAM_CHANNELS - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL].min;
            size_t count = x->frames * channels;
            int16_t *s = static_cast<int16_t *>(x->buf);
            if (name == "WRITEI") {
                f.played[dev].insert(f.played[dev].end(), s, s + count);
            } else if (f.capture) {
                f.capture(s, count, f.counts[dev + " READ_OK"]++);
            } else {
                memset(s, 0, count * 2);
            }
            x->result = static_cast<snd_pcm_sframes_t>(x->frames);
        }
    } else if (name == "WRITE" && dev.rfind("control", 0) == 0) {
        const snd_ctl_elem_value *v = static_cast<const snd_ctl_elem_value *>(arg);
        unsigned int numid = v->id.numid;
        if (numid >= 1 && numid <= f.controls.size()) {
            Control &c = f.controls[numid - 1];
            unsigned int item = v->value.enumerated.item[0];
            detail = " " + c.name + "=" + (item < c.items.size() ? c.items[item] : "?");
            if (!err)
                c.value = item;
        }
    }
    f.requests.push_back(dev + " " + name + detail);
    if (err) {
        errno = err;
        return -1;
    }

    if (dev.rfind("control", 0) == 0) {
        if (name == "LIST") {
            snd_ctl_elem_list *l = static_cast<snd_ctl_elem_list *>(arg);
            l->count = static_cast<unsigned int>(f.controls.size());
            l->used = 0;
            for (unsigned int i = 0; i < l->space && i < f.controls.size(); i++) {
                memset(&l->pids[i], 0, sizeof(l->pids[i]));
                l->pids[i].numid = i + 1;
                l->used++;
            }
            return 0;
        }
        if (name == "INFO") {
            snd_ctl_elem_info *info = static_cast<snd_ctl_elem_info *>(arg);
            unsigned int numid = info->id.numid;
            if (numid < 1 || numid > f.controls.size()) {
                errno = ENOENT;
                return -1;
            }
            const Control &c = f.controls[numid - 1];
            unsigned int item = info->value.enumerated.item;
            memset(info, 0, sizeof(*info));
            info->id.numid = numid;
            info->id.index = c.index;
            info->id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
            snprintf(reinterpret_cast<char *>(info->id.name), sizeof(info->id.name), "%s", c.name.c_str());
            info->type = c.type;
            info->access = c.access;
            info->count = 1;
            if (c.type == SNDRV_CTL_ELEM_TYPE_ENUMERATED) {
                if (!c.items.empty() && item >= c.items.size()) {
                    errno = EINVAL;
                    return -1;
                }
                info->value.enumerated.items = static_cast<unsigned int>(c.items.size());
                info->value.enumerated.item = item;
                if (item < c.items.size())
                    snprintf(info->value.enumerated.name, sizeof(info->value.enumerated.name), "%s",
                             c.items[item].c_str());
            }
            return 0;
        }
        return 0;
    }
    if (name == "HW_PARAMS")
        f.hw[dev] = *static_cast<snd_pcm_hw_params *>(arg);
    else if (name == "SW_PARAMS")
        f.sw[dev] = *static_cast<snd_pcm_sw_params *>(arg);
    return 0;
}

// The codec's two routing controls with the items a board's codec offers,
// and a volume that is not enumerated.
inline std::vector<Control> board_controls()
{
    return {
        {"Master Playback Volume", 0, SNDRV_CTL_ELEM_TYPE_INTEGER, {}, 0, 3},
        {"Playback Path", 0, SNDRV_CTL_ELEM_TYPE_ENUMERATED, {"OFF", "RCV", "SPK", "HP", "HP_NO_MIC", "BT"}, 0, 3},
        {"Capture MIC Path", 0, SNDRV_CTL_ELEM_TYPE_ENUMERATED, {"MIC OFF", "Main Mic", "Hands Free Mic", "BT Sco Mic"}, 0, 3},
    };
}

// Installs the fake for the test's lifetime and makes the device files.
struct Scope {
    Fake fake;
    TestRoot root;
    explicit Scope(std::vector<std::string> devices = {"controlC0", "pcmC0D0p", "pcmC0D0c"})
    {
        root = test_root_make();
        for (const std::string &d : devices)
            test_root_write(root, "/dev/snd/" + d, "");
        fake.controls = board_controls();
        current = &fake;
        alsa_set_ioctl(answer);
        pcm_channels_reset();
        android_log_reset();
        descriptors = descriptor_check::open_descriptors().size();
    }
    ~Scope()
    {
        alsa_set_ioctl(nullptr);
        current = nullptr;
        pcm_channels_reset();
        android_log_reset();
        // Every stream and mixer the test opened is closed again.
        EXPECT_EQ(descriptor_check::open_descriptors().size(), descriptors) << "descriptors left open";
        test_root_remove(root);
    }
    size_t descriptors = 0;
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    // The requests that start with prefix, in order.
    std::vector<std::string> requests_of(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const std::string &r : fake.requests)
            if (r.rfind(prefix, 0) == 0)
                out.push_back(r);
        return out;
    }
    int count(const std::string &request) const
    {
        int n = 0;
        for (const std::string &r : fake.requests)
            n += r == request;
        return n;
    }
};

} // namespace fake_sound
