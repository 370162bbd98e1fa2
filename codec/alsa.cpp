// alsa: the ALSA access layer. Owns nothing beyond the mixers and streams it
// hands out, the process-wide capture channel decision, and the one record
// handed out when memory runs out. Every request goes to the kernel through
// sound_ioctl; nothing here is locked, since a mixer or stream belongs to the
// thread that opened it.
#include "codec/alsa.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "codec/android_log.h"
#include "core/path.h"

// The board's 32-bit ARM kernel takes these records at these sizes; the
// request numbers carry the sizes.
#if defined(__arm__)
static_assert(sizeof(snd_pcm_hw_params) == 604 && SNDRV_PCM_IOCTL_HW_PARAMS == 0xc25c4111);
static_assert(sizeof(snd_pcm_sw_params) == 104 && SNDRV_PCM_IOCTL_SW_PARAMS == 0xc0684113);
static_assert(sizeof(snd_xferi) == 12 && SNDRV_PCM_IOCTL_WRITEI_FRAMES == 0x400c4150);
static_assert(sizeof(snd_ctl_elem_value) == 712 && sizeof(snd_ctl_elem_info) == 272);
#endif

static constexpr const char *control_path = "/dev/snd/controlC0";
static constexpr const char *capture_path = "/dev/snd/pcmC0D0c";
static constexpr const char *playback_path = "/dev/snd/pcmC0D0p";
static constexpr const char *playback_card1_path = "/dev/snd/pcmC1D0p";

static constexpr const char *mix_tag = "alsa_mix";
static constexpr const char *pcm_tag = "alsa_pcm";

// The channel check runs on the first block read after more than this many
// captured bytes; a sample deviates when it lies more than this far from the
// channel's first sample; a channel is live with more than this many.
static constexpr int bytes_checked_after = 8819;
static constexpr int deviation = 49;
static constexpr int live_samples = 20;
static constexpr useconds_t read_pause_us = 100000;

const AlsaPcm alsa_pcm_bad = {-1, 0, 0, 0, 0, {}};

static std::atomic<int> valid_channels{-1};
static std::atomic<int> bytes_before_check{0};
static std::atomic<void (*)(unsigned int)> read_pause_hook{nullptr};

void alsa_set_read_pause_hook_for_test(void (*hook)(unsigned int us)) { read_pause_hook = hook; }

static AlsaIoctl ioctl_override = nullptr;

static int sound_ioctl(int fd, unsigned long request, void *arg)
{
    if (ioctl_override)
        return ioctl_override(fd, request, arg);
    return ioctl(fd, request, arg);
}

void alsa_set_ioctl(AlsaIoctl fn) { ioctl_override = fn; }

// ---- mixer ----

static void mix_free(AlsaMixer *mixer)
{
    if (mixer->controls) {
        for (unsigned int i = 0; i < mixer->count; i++) {
            char **names = mixer->controls[i].item_names;
            if (!names)
                continue;
            for (unsigned int j = 0; j < mixer->infos[i].value.enumerated.items; j++)
                free(names[j]);
            free(names);
        }
    }
    free(mixer->controls);
    free(mixer->infos);
    if (mixer->fd >= 0)
        close(mixer->fd);
    free(mixer);
}

// Reads the item names of an enumerated control into a new array.
static char **mix_item_names(int fd, const snd_ctl_elem_info *info)
{
    unsigned int items = info->value.enumerated.items;
    char **names = static_cast<char **>(calloc(items ? items : 1, sizeof(char *)));
    if (!names)
        return nullptr;
    for (unsigned int j = 0; j < items; j++) {
        snd_ctl_elem_info item;
        memset(&item, 0, sizeof(item));
        item.id.numid = info->id.numid;
        item.value.enumerated.item = j;
        if (sound_ioctl(fd, SNDRV_CTL_IOCTL_ELEM_INFO, &item) < 0)
            goto fail;
        names[j] = strndup(item.value.enumerated.name, sizeof(item.value.enumerated.name));
        if (!names[j])
            goto fail;
    }
    return names;
fail:
    for (unsigned int j = 0; j < items; j++)
        free(names[j]);
    free(names);
    return nullptr;
}

AlsaMixer *alsa_mix_open()
{
    int fd = path_open(control_path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    snd_ctl_elem_list list;
    memset(&list, 0, sizeof(list));
    if (sound_ioctl(fd, SNDRV_CTL_IOCTL_ELEM_LIST, &list) < 0) {
        close(fd);
        return nullptr;
    }
    unsigned int count = list.count;

    AlsaMixer *mixer = static_cast<AlsaMixer *>(calloc(1, sizeof(AlsaMixer)));
    if (!mixer) {
        close(fd);
        return nullptr;
    }
    mixer->fd = fd;
    size_t slots = count ? count : 1;
    mixer->controls = static_cast<AlsaMixerControl *>(calloc(slots, sizeof(AlsaMixerControl)));
    mixer->infos = static_cast<snd_ctl_elem_info *>(calloc(slots, sizeof(snd_ctl_elem_info)));
    snd_ctl_elem_id *ids = static_cast<snd_ctl_elem_id *>(calloc(slots, sizeof(snd_ctl_elem_id)));
    if (!mixer->controls || !mixer->infos || !ids) {
        free(ids);
        mix_free(mixer);
        return nullptr;
    }

    list.space = count;
    list.pids = ids;
    if (sound_ioctl(fd, SNDRV_CTL_IOCTL_ELEM_LIST, &list) < 0)
        goto fail;
    // Controls removed since the first call leave fewer ids than counted.
    mixer->count = list.used < count ? list.used : count;

    for (unsigned int i = 0; i < mixer->count; i++) {
        snd_ctl_elem_info *info = &mixer->infos[i];
        info->id.numid = ids[i].numid;
        if (sound_ioctl(fd, SNDRV_CTL_IOCTL_ELEM_INFO, info) < 0) {
            // Item names are freed by their count, so none may be counted
            // for an info the kernel did not fill.
            memset(info, 0, sizeof(*info));
            goto fail;
        }
        mixer->controls[i].mixer = mixer;
        mixer->controls[i].info = info;
        if (info->type == SNDRV_CTL_ELEM_TYPE_ENUMERATED) {
            mixer->controls[i].item_names = mix_item_names(fd, info);
            if (!mixer->controls[i].item_names)
                goto fail;
        }
    }
    free(ids);
    return mixer;
fail:
    free(ids);
    mix_free(mixer);
    return nullptr;
}

void alsa_mix_close(AlsaMixer *mixer)
{
    if (mixer)
        mix_free(mixer);
}

AlsaMixerControl *alsa_mix_find(AlsaMixer *mixer, const char *name, unsigned int index)
{
    if (!mixer || !name)
        return nullptr;
    size_t id_bytes = sizeof(mixer->infos[0].id.name);
    if (strlen(name) >= id_bytes)
        return nullptr;
    for (unsigned int i = 0; i < mixer->count; i++) {
        const snd_ctl_elem_info *info = mixer->controls[i].info;
        if (info->id.index != index)
            continue;
        if (strncmp(reinterpret_cast<const char *>(info->id.name), name, id_bytes) != 0)
            continue;
        android_log(ANDROID_LOG_INFO, mix_tag, "-->%s access %d", name, static_cast<int>(info->access));
        return &mixer->controls[i];
    }
    return nullptr;
}

int alsa_mix_select(AlsaMixerControl *control, const char *item)
{
    if (!control || !item || control->info->type != SNDRV_CTL_ELEM_TYPE_ENUMERATED || !control->item_names) {
        errno = EINVAL;
        return -1;
    }
    unsigned int items = control->info->value.enumerated.items;
    for (unsigned int j = 0; j < items; j++) {
        if (strcmp(control->item_names[j], item) != 0)
            continue;
        snd_ctl_elem_value value;
        memset(&value, 0, sizeof(value));
        value.id.numid = control->info->id.numid;
        value.value.enumerated.item[0] = j;
        if (sound_ioctl(control->mixer->fd, SNDRV_CTL_IOCTL_ELEM_WRITE, &value) < 0)
            return -1;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// ---- PCM streams ----

int alsa_pcm_fail(AlsaPcm *pcm, int err, const char *fmt, ...)
{
    if (!pcm || pcm == &alsa_pcm_bad)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(pcm->error, sizeof(pcm->error), fmt, ap);
    va_end(ap);
    if (err != 0) {
        size_t used = strlen(pcm->error);
        snprintf(pcm->error + used, sizeof(pcm->error) - used, ": %s", strerror(err));
    }
    return -1;
}

unsigned int alsa_pcm_period_frames(uint32_t flags)
{
    return (((flags >> ALSA_PCM_PERIOD_SIZE_SHIFT) & 15) + 1) * 128;
}

static snd_interval *hw_interval(snd_pcm_hw_params *params, int param)
{
    return &params->intervals[param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
}

static void hw_mask_only(snd_pcm_hw_params *params, int param, unsigned int bit)
{
    snd_mask *mask = &params->masks[param - SNDRV_PCM_HW_PARAM_FIRST_MASK];
    memset(mask, 0, sizeof(*mask));
    mask->bits[bit >> 5] = 1u << (bit & 31);
}

static void hw_interval_exact(snd_pcm_hw_params *params, int param, unsigned int value)
{
    snd_interval *in = hw_interval(params, param);
    in->min = value;
    in->max = value;
    in->integer = 1;
}

void alsa_pcm_build_hw_params(uint32_t flags, snd_pcm_hw_params *params)
{
    bool mono = flags & ALSA_PCM_MONO;
    memset(params, 0, sizeof(*params));
    for (int p = SNDRV_PCM_HW_PARAM_FIRST_INTERVAL; p <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL; p++) {
        hw_interval(params, p)->min = 0;
        hw_interval(params, p)->max = UINT_MAX;
    }
    hw_mask_only(params, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    hw_mask_only(params, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE);
    hw_mask_only(params, SNDRV_PCM_HW_PARAM_SUBFORMAT, SNDRV_PCM_SUBFORMAT_STD);
    hw_interval_exact(params, SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16);
    hw_interval_exact(params, SNDRV_PCM_HW_PARAM_FRAME_BITS, mono ? 16 : 32);
    hw_interval_exact(params, SNDRV_PCM_HW_PARAM_CHANNELS, mono ? 1 : 2);
    hw_interval_exact(params, SNDRV_PCM_HW_PARAM_RATE, (flags & ALSA_PCM_RATE_8000) ? 8000 : 44100);
    hw_interval_exact(params, SNDRV_PCM_HW_PARAM_PERIODS, ALSA_PCM_PERIODS);
    hw_interval(params, SNDRV_PCM_HW_PARAM_PERIOD_SIZE)->min = alsa_pcm_period_frames(flags);
}

void alsa_pcm_build_sw_params(uint32_t flags, snd_pcm_sw_params *params)
{
    unsigned int period = alsa_pcm_period_frames(flags);
    memset(params, 0, sizeof(*params));
    params->period_step = 1;
    params->avail_min = 1;
    params->xfer_align = period / 2;
    params->start_threshold = period * ALSA_PCM_PERIODS;
    params->stop_threshold = period * ALSA_PCM_PERIODS;
}

// Closes the device after a failed set-up step; the record stays for its text.
static AlsaPcm *pcm_open_failed(AlsaPcm *pcm)
{
    close(pcm->fd);
    pcm->fd = -1;
    return pcm;
}

static const char *pcm_device_path(uint32_t flags)
{
    if (flags & ALSA_PCM_CAPTURE)
        return capture_path;
    return (flags & ALSA_PCM_CARD1) ? playback_card1_path : playback_path;
}

AlsaPcm *alsa_pcm_open(uint32_t flags)
{
    AlsaPcm *pcm = static_cast<AlsaPcm *>(calloc(1, sizeof(AlsaPcm)));
    if (!pcm)
        return const_cast<AlsaPcm *>(&alsa_pcm_bad);

    const char *path;
    for (;;) {
        path = pcm_device_path(flags);
        pcm->flags = flags;
        pcm->fd = path_open(path, O_RDWR | O_CLOEXEC);
        if (pcm->fd >= 0)
            break;
        alsa_pcm_fail(pcm, errno, "cannot open device '%s'", path);
        if (!(flags & ALSA_PCM_CARD1))
            return pcm;
        // One fallback: the same stream on card 0.
        flags &= ~ALSA_PCM_CARD1;
    }

    snd_pcm_info info;
    memset(&info, 0, sizeof(info));
    if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_INFO, &info) < 0) {
        alsa_pcm_fail(pcm, errno, "cannot get info - %s", path);
        return pcm_open_failed(pcm);
    }

    snd_pcm_hw_params hw;
    alsa_pcm_build_hw_params(flags, &hw);
    if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_HW_PARAMS, &hw) < 0) {
        alsa_pcm_fail(pcm, errno, "cannot set hw params");
        return pcm_open_failed(pcm);
    }

    snd_pcm_sw_params sw;
    alsa_pcm_build_sw_params(flags, &sw);
    if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_SW_PARAMS, &sw) < 0) {
        alsa_pcm_fail(pcm, errno, "cannot set sw params");
        return pcm_open_failed(pcm);
    }

    pcm->size = alsa_pcm_period_frames(flags) * 4;
    pcm->xruns = 0;
    return pcm;
}

int alsa_pcm_is_ready(const AlsaPcm *pcm) { return pcm && pcm->fd >= 0; }

unsigned int alsa_pcm_size(const AlsaPcm *pcm) { return pcm ? pcm->size : 0; }

static snd_pcm_uframes_t pcm_frames(const AlsaPcm *pcm, unsigned int bytes)
{
    return (pcm->flags & ALSA_PCM_MONO) ? bytes / 2 : bytes / 4;
}

int alsa_pcm_write(AlsaPcm *pcm, const void *data, unsigned int bytes)
{
    if (pcm == &alsa_pcm_bad)
        return -1;
    if (pcm->flags & ALSA_PCM_CAPTURE)
        return -EINVAL;
    snd_xferi x;
    memset(&x, 0, sizeof(x));
    x.buf = const_cast<void *>(data);
    x.frames = pcm_frames(pcm, bytes);
    for (;;) {
        if (!pcm->running) {
            if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_PREPARE, nullptr) < 0)
                return alsa_pcm_fail(pcm, errno, "cannot prepare channel");
            if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_WRITEI_FRAMES, &x) < 0)
                return alsa_pcm_fail(pcm, errno, "cannot write initial data");
            pcm->running = 1;
            return 0;
        }
        if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_WRITEI_FRAMES, &x) == 0)
            return 0;
        int err = errno;
        pcm->running = 0;
        if (err != EPIPE)
            return alsa_pcm_fail(pcm, err, "cannot write stream data");
        // An underrun: prepare again and send the same block.
        pcm->xruns++;
    }
}

int alsa_pcm_read(AlsaPcm *pcm, void *data, unsigned int bytes, int no_pause)
{
    if (pcm == &alsa_pcm_bad)
        return -1;
    if (!(pcm->flags & ALSA_PCM_CAPTURE))
        return -EINVAL;
    snd_xferi x;
    memset(&x, 0, sizeof(x));
    x.buf = data;
    x.frames = pcm_frames(pcm, bytes);
    for (;;) {
        if (!pcm->running) {
            if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_PREPARE, nullptr) < 0)
                return alsa_pcm_fail(pcm, errno, "cannot prepare channel");
            if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_START, nullptr) < 0)
                return alsa_pcm_fail(pcm, errno, "cannot start channel");
            pcm->running = 1;
        }
        if (sound_ioctl(pcm->fd, SNDRV_PCM_IOCTL_READI_FRAMES, &x) == 0)
            break;
        int err = errno;
        pcm->running = 0;
        if (err != EPIPE)
            return alsa_pcm_fail(pcm, err, "cannot read stream data");
        // An overrun: prepare and start again, then read the block anew.
        pcm->xruns++;
    }
    if (no_pause == 0) {
        if (void (*hook)(unsigned int) = read_pause_hook.load())
            hook(read_pause_us);
        usleep(read_pause_us);
    }
    if (pcm->flags & ALSA_PCM_MONO)
        return 0;
    pcm_capture_block(static_cast<int16_t *>(data), bytes);
    return 0;
}

void alsa_pcm_close(AlsaPcm *pcm)
{
    if (!pcm || pcm == &alsa_pcm_bad)
        return;
    if (pcm->fd >= 0)
        close(pcm->fd);
    free(pcm);
}

// ---- capture channel check ----

int pcm_valid_channels() { return valid_channels.load(); }
int pcm_bytes_before_check() { return bytes_before_check.load(); }

void pcm_channels_reset()
{
    valid_channels = -1;
    bytes_before_check = 0;
}

// Counts the samples of one channel (every other sample from first) that lie
// more than the deviation away from the channel's first sample; with fmt,
// each one is logged.
static int count_deviating(const int16_t *samples, unsigned int count, unsigned int first, const char *fmt)
{
    int reference = samples[first];
    int deviating = 0;
    for (unsigned int i = first; i < count; i += 2) {
        int value = samples[i];
        if (value > reference + deviation || value < reference - deviation) {
            deviating++;
            if (fmt)
                android_log(ANDROID_LOG_INFO, pcm_tag, fmt, static_cast<int>(i - first), value, reference,
                            deviating);
        }
    }
    return deviating;
}

int pcm_check_channels(const int16_t *samples, unsigned int count)
{
    int left = 0, right = 0;
    // A line per sample suits the logger device; on the serial console (no
    // logger) a thousand lines would hold the capture thread for seconds in
    // the middle of a recording, so one line counts them instead.
    bool per_sample = android_log_has_logger();
    if (count >= 2) {
        left = count_deviating(samples, count, 0,
                               per_sample ? "-->pcmLeftChannel[%d] = %d checkValue %d leftValid %d" : nullptr);
        right = count_deviating(samples, count, 1,
                                per_sample ? "-->pcmRightChannel[%d] = %d checkValue %d rightValid %d" : nullptr);
        if (!per_sample)
            android_log(ANDROID_LOG_INFO, pcm_tag, "-->pcmChannels deviating left %d right %d of %u frames, checkValue %d %d",
                        left, right, count / 2, samples[0], samples[1]);
    }
    int left_valid = left > live_samples ? 1 : 0;
    int right_valid = right > live_samples ? 2 : 0;
    android_log(ANDROID_LOG_INFO, pcm_tag, "leftValid %d rightValid %d", left_valid, right_valid);
    return left_valid + right_valid;
}

void pcm_copy_live_channel(int16_t *samples, unsigned int count, int state)
{
    for (unsigned int i = 0; i + 1 < count; i += 2) {
        if (state == 1)
            samples[i + 1] = samples[i];
        else if (state == 2)
            samples[i] = samples[i + 1];
    }
}

void pcm_capture_block(int16_t *samples, unsigned int bytes)
{
    int state = valid_channels.load();
    if (state == -1) {
        if (bytes_before_check.load() > bytes_checked_after) {
            state = pcm_check_channels(samples, bytes / 2);
            valid_channels = state;
        } else {
            bytes_before_check += static_cast<int>(bytes);
        }
    }
    pcm_copy_live_channel(samples, bytes / 2, state);
}
