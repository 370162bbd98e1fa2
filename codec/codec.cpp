// codec: the codec loopback test. Owns the codec case pointer that the level
// display takes its row from, and the level meter (running peak, block count,
// published peak), written by the codec thread and read by the display
// thread. Each mode owns its streams, its mixer and its buffer for its run.
#include "codec/codec.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "codec/alsa.h"
#include "core/path.h"
#include "core/result_line.h"
#include "core/script.h"
#include "core/test_case.h"
#include "core/thread.h"
#include "ui/screen.h"

static constexpr const char *test_file = "/res/codectest.pcm";
static constexpr const char *card_id_file = "/sys/devices/platform/soc-audio/sound/card0/id";
static constexpr const char *headset_file = "/sys/class/switch/h2w/state";
static constexpr const char *hdmi_file = "/sys/class/switch/hdmi/state";
static constexpr const char *qv616_id = "QVQV616";

static constexpr const char *playback_control = "Playback Path";
static constexpr const char *capture_control = "Capture MIC Path";
static constexpr const char *playback_off = "OFF";
static constexpr const char *capture_off = "MIC OFF";
static constexpr const char *missing_control_line = "the mixer has no control \"%s\": its routing is skipped\n";

struct MixerPaths {
    int headset;
    const char *playback;
    const char *capture;
};

// Routing by headset state; any other state is the speaker's row.
static constexpr MixerPaths mixer_paths[] = {
    {2, "HP_NO_MIC", "Main Mic"},
    {1, "HP", "Hands Free Mic"},
};
static constexpr MixerPaths speaker_paths = {0, "SPK", "Main Mic"};

static constexpr const char *volume_label = "音量";
static constexpr const char *live_loopback_program = "case2";

// Three seconds of stereo 16-bit audio at 44100 Hz, and at 8000 Hz.
static constexpr unsigned int record_bytes_44100 = 529200;
static constexpr unsigned int record_bytes_8000 = 96000;

static constexpr useconds_t open_pause_us = 10000;
static constexpr useconds_t display_period_us = 300000;

static std::atomic<TestCase *> codec_case{nullptr};

// The meter: the running peak and the block count belong to the codec
// thread; the published peak is read by the display thread.
static std::atomic<int> running_peak{0};
static std::atomic<int> block_counter{0};
static std::atomic<int> published_peak{0};

// ---- probing ----

void codec_probe_init(CodecProbe *probe)
{
    probe->qv616 = 0;
    probe->headset = 0;
    probe->playback_flags = ALSA_FLAGS_PLAYBACK;
    probe->capture_flags = ALSA_FLAGS_CAPTURE;
}

// Reads up to 10 bytes of a sysfs file into a zeroed text. -1 when the file
// cannot be opened.
static int read_small_file(const char *path, char text[11])
{
    memset(text, 0, 11);
    int fd = path_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, 10);
    (void)n;
    close(fd);
    return 0;
}

void codec_probe(CodecProbe *probe, int card)
{
    char text[11];
    if (card) {
        probe->qv616 = 0;
        if (read_small_file(card_id_file, text) < 0) {
            fprintf(stderr, "Open sound card0 id error!\n");
        } else if (memcmp(text, qv616_id, strlen(qv616_id)) == 0) {
            fprintf(stderr, "sound card0 is QV616, audio capture uses rate change.\n");
            probe->qv616 = 1;
        }
    }

    if (read_small_file(headset_file, text) < 0) {
        fprintf(stderr, "Open headset state error!\n");
    } else {
        probe->headset = text[0] - '0';
        fprintf(stderr, "headsetState %d\n", probe->headset);
    }

    if (read_small_file(hdmi_file, text) < 0) {
        fprintf(stderr, "Open hdmi state error!\n");
    } else if (text[0] == '1') {
        fprintf(stderr, "HDMI is in\n");
        probe->playback_flags = ALSA_FLAGS_PLAYBACK_CARD1;
        probe->capture_flags = probe->qv616 ? ALSA_FLAGS_CAPTURE_8000 : ALSA_FLAGS_CAPTURE;
    } else {
        fprintf(stderr, "HDMI is out\n");
        probe->playback_flags = ALSA_FLAGS_PLAYBACK;
        probe->capture_flags = ALSA_FLAGS_CAPTURE;
    }
}

static const MixerPaths &paths_for(int headset)
{
    for (const MixerPaths &p : mixer_paths)
        if (p.headset == headset)
            return p;
    return speaker_paths;
}

const char *codec_playback_path(int headset) { return paths_for(headset).playback; }
const char *codec_capture_path(int headset) { return paths_for(headset).capture; }

unsigned int codec_record_limit(uint32_t capture_flags)
{
    return (capture_flags & ALSA_PCM_RATE_8000) ? record_bytes_8000 : record_bytes_44100;
}

// Sets a routing control when the mixer is open and has it. A control the
// mixer lacks (a codec driver with renamed controls) disables that routing
// step: it is said once per mode run, in reported, a bit per control.
static void mixer_set(AlsaMixer *mixer, unsigned *reported, const char *control, const char *item)
{
    if (!mixer)
        return;
    AlsaMixerControl *c = alsa_mix_find(mixer, control, 0);
    if (c) {
        alsa_mix_select(c, item);
        return;
    }
    unsigned bit = strcmp(control, playback_control) == 0 ? 1u : 2u;
    if (!(*reported & bit)) {
        *reported |= bit;
        fprintf(stderr, missing_control_line, control);
    }
}

// ---- the level meter ----

void volume_meter_update(const void *samples, unsigned int bytes)
{
    const int16_t *s = static_cast<const int16_t *>(samples);
    int peak = running_peak.load(std::memory_order_relaxed);
    for (unsigned int i = 0; i < bytes / 2; i++) {
        // The magnitude as a 16-bit value: -32768 stays negative and never
        // raises the peak.
        int16_t magnitude = static_cast<int16_t>(s[i] < 0 ? -s[i] : s[i]);
        if (magnitude > peak)
            peak = magnitude;
    }
    if (block_counter.load(std::memory_order_relaxed) > 9) {
        published_peak.store(peak, std::memory_order_relaxed);
        peak = 0;
        block_counter.store(0, std::memory_order_relaxed);
    } else {
        block_counter.fetch_add(1, std::memory_order_relaxed);
    }
    running_peak.store(peak, std::memory_order_relaxed);
}

int volume_peak() { return published_peak.load(std::memory_order_relaxed); }

int volume_shown_percent(int peak)
{
    int shown = peak * 100 / 32768 + 20;
    return shown > 100 ? 100 : shown;
}

void volume_meter_reset()
{
    running_peak = 0;
    block_counter = 0;
    published_peak = 0;
}

void *rec_volum_display(void *arg)
{
    (void)arg;
    TestCase *tc = codec_case.load();
    int row = tc ? tc->row.load() : PRINT_ROW_NONE;
    printf("enter rec_volum_display thread.\n");
    for (;;) {
        usleep(display_period_us);
        screen_printf_live(0, row, 0, 255, 0, 255, "%s:[%s:%d%%]\n", CODEC_LABEL, volume_label,
                           volume_shown_percent(volume_peak()));
    }
    return nullptr;
}

// ---- the two modes ----

// Opens a stream and reports it when it is not ready; closes a stream that
// is not ready and returns null then.
static AlsaPcm *open_stream(uint32_t flags, const char *not_ready)
{
    AlsaPcm *pcm = alsa_pcm_open(flags);
    if (alsa_pcm_is_ready(pcm))
        return pcm;
    if (not_ready)
        fprintf(stderr, "%s", not_ready);
    alsa_pcm_close(pcm);
    return nullptr;
}

void codec_play_record_test()
{
    AlsaMixer *mixer = alsa_mix_open();
    unsigned reported = 0;
    CodecProbe probe;
    codec_probe_init(&probe);
    codec_probe(&probe, 1);

    AlsaPcm *out = nullptr;
    AlsaPcm *in = nullptr;
    unsigned int s_bytes = 0;
    char *buffer = nullptr;
    FILE *file = path_fopen(test_file, "rb");
    if (!file) {
        fprintf(stderr, "could not open %s file, will go to fail\n", test_file);
        goto cleanup;
    }
    buffer = static_cast<char *>(malloc(record_bytes_44100));
    if (!buffer) {
        fprintf(stderr, "could not allocate %d bytes\n", static_cast<int>(record_bytes_44100));
        goto cleanup;
    }

    out = open_stream(probe.playback_flags, "the first time pcmOut open but the not ready,will go to fail\n");
    if (!out)
        goto cleanup;
    mixer_set(mixer, &reported, playback_control, codec_playback_path(probe.headset));
    s_bytes = alsa_pcm_size(out);
    usleep(open_pause_us);

    for (;;) {
        // The test file, in whole blocks; a short last block is not played.
        fseek(file, 0, SEEK_SET);
        while (s_bytes > 0 && fread(buffer, 1, s_bytes, file) == s_bytes) {
            if (alsa_pcm_write(out, buffer, s_bytes) != 0) {
                fprintf(stderr, "the pcmOut could not write %d bytes file data,will go to fail\n",
                        static_cast<int>(s_bytes));
                goto cleanup;
            }
        }
        mixer_set(mixer, &reported, playback_control, playback_off);
        alsa_pcm_close(out);
        out = nullptr;

        // Three seconds from the microphone; only the first block pauses.
        codec_probe(&probe, 0);
        in = open_stream(probe.capture_flags, "the pcmIn open but the not ready,will go to fail\n");
        if (!in)
            goto cleanup;
        mixer_set(mixer, &reported, capture_control, codec_capture_path(probe.headset));
        unsigned int c_bytes = alsa_pcm_size(in);
        usleep(open_pause_us);
        unsigned int limit = codec_record_limit(probe.capture_flags);
        unsigned int offset = 0;
        while (c_bytes > 0 && offset + c_bytes <= limit) {
            if (alsa_pcm_read(in, buffer + offset, c_bytes, static_cast<int>(offset)) != 0)
                break;
            volume_meter_update(buffer + offset, c_bytes);
            offset += c_bytes;
            if (offset + c_bytes >= limit)
                break;
        }
        alsa_pcm_close(in);
        in = nullptr;
        mixer_set(mixer, &reported, capture_control, capture_off);
        if (c_bytes == 0 || offset + c_bytes < limit) {
            fprintf(stderr, "the pcmIn could not be read\n");
            goto cleanup;
        }

        // The recording, at the playback stream's rate.
        codec_probe(&probe, 0);
        out = open_stream(probe.playback_flags, "the second time pcmOut open but the not ready,will go to fail\n");
        if (!out)
            goto cleanup;
        mixer_set(mixer, &reported, playback_control, codec_playback_path(probe.headset));
        s_bytes = alsa_pcm_size(out);
        usleep(open_pause_us);
        for (offset = 0; s_bytes > 0 && offset + s_bytes <= limit;) {
            if (alsa_pcm_write(out, buffer + offset, s_bytes) != 0) {
                fprintf(stderr, "the pcmOut could not write record data ,will go to fail\n");
                goto cleanup;
            }
            offset += s_bytes;
            if (offset + s_bytes >= limit)
                break;
        }
        fprintf(stderr, "now goto repeat\n");
    }

cleanup:
    if (mixer) {
        mixer_set(mixer, &reported, playback_control, playback_off);
        mixer_set(mixer, &reported, capture_control, capture_off);
        alsa_mix_close(mixer);
    }
    alsa_pcm_close(out);
    alsa_pcm_close(in);
    if (file)
        fclose(file);
    free(buffer);
}

void codec_live_loopback()
{
    CodecProbe probe;
    codec_probe_init(&probe);
    codec_probe(&probe, 1);

    AlsaMixer *mixer = nullptr;
    unsigned reported = 0;
    char *block = nullptr;
    unsigned int c_bytes = 0;
    AlsaPcm *out = nullptr;
    AlsaPcm *in = open_stream(probe.capture_flags, nullptr);
    if (!in)
        goto finish;
    out = open_stream(probe.playback_flags, nullptr);
    if (!out)
        goto finish;

    mixer = alsa_mix_open();
    mixer_set(mixer, &reported, playback_control, codec_playback_path(probe.headset));
    mixer_set(mixer, &reported, capture_control, codec_capture_path(probe.headset));

    c_bytes = alsa_pcm_size(in);
    block = static_cast<char *>(malloc(c_bytes ? c_bytes : 1));
    if (!block) {
        fprintf(stderr, "could not allocate %d bytes\n", static_cast<int>(c_bytes));
        goto finish;
    }
    for (;;) {
        if (alsa_pcm_read(in, block, c_bytes, 1) != 0)
            break;
        volume_meter_update(block, c_bytes);
        if (alsa_pcm_write(out, block, c_bytes) != 0) {
            fprintf(stderr, "could not write %d bytes\n", static_cast<int>(c_bytes));
            goto finish;
        }
    }
    mixer_set(mixer, &reported, playback_control, playback_off);
    mixer_set(mixer, &reported, capture_control, capture_off);

finish:
    alsa_mix_close(mixer);
    alsa_pcm_close(in);
    alsa_pcm_close(out);
    free(block);
}

// ---- the thread ----

void *codec_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    codec_case = tc;
    int row = take_result_row(tc);
    result_line_label(row, CODEC_LABEL);
    sleep(3);

    int32_t words[CODEC_PROGRAM_WORDS];
    char program[sizeof(words) + 1] = {};
    if (script_fetch("Codec", "program", words, CODEC_PROGRAM_WORDS) == 0) {
        memcpy(program, words, sizeof(words));
        printf("script_fetch program = %s.\n", program);
    }

    int rc = start_detached(rec_volum_display, nullptr);
    if (rc != 0)
        printf("create rec_volum_display thread error: %s/n", strerror(rc));

    printf("\r\nBEGIN CODEC TEST ---------------- \r\n");
    if (strcmp(program, live_loopback_program) == 0)
        codec_live_loopback();
    else
        codec_play_record_test();
    printf("\r\nEND CODEC TEST\r\n");
    return nullptr;
}
