// The board's sound: the two loopback cards of snd-aloop made into what a
// tablet has.
//   - Card 0 is the codec. Whatever is played on its pcmC0D0p comes out of
//     the loopback's pcmC0D1c; the room thread takes it from there, lets a
//     quarter of it reach the microphone together with the operator's voice
//     (the "mic" step) and plays that into pcmC0D1p, which comes out of the
//     codec's capture pcmC0D0c. So a recorded level follows what was played.
//   - Card 1 is the HDMI sink: what is played on pcmC1D0p is heard on
//     pcmC1D1c by a listener thread.
//   - The codec's routing controls "Playback Path" and "Capture MIC Path",
//     which the loopback card lacks, are added to card 0 as user controls
//     (named "Playback Route" and "Capture MIC Route" instead when
//     CODEC_RENAMED_FILE exists at the start).
//     Every value the program writes is logged; the board then puts the
//     control back to its "-" item, so that the next write is seen as a
//     change even when it repeats the value. The room follows them: the
//     speaker reaches the air only while "Playback Path" is not "OFF", the
//     microphone hears only while "Capture MIC Path" is not "MIC OFF".
// Each sound heard on a card is numbered and logged with the playback
// stream's parameters when it starts and its length and peak when it ends.
// The test tone the codec test plays is made here too, on the host.
//
// Owns: the sound threads, the voice settings, the sound counter.
#include "driver.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sound/asound.h>

namespace {

constexpr unsigned RATE = 44100;
constexpr unsigned CHANNELS = 2;
constexpr unsigned PERIOD = 1024;          // frames per block
constexpr unsigned PERIODS = 4;
constexpr int SILENCE_LEVEL = 64;          // a block with a sample beyond this is sound
constexpr unsigned SOUND_GAP = RATE * 3 / 10;  // this much silence ends a sound
constexpr int VOICE_HALF_PERIOD = 50;      // frames: a 441 Hz square wave

struct RoutingControl {
    const char *name;
    const char *renamed;    // its name on a codec driver that names it otherwise
    const char *items[8];
};

// The sentinel "-" comes last; the program never selects it.
constexpr RoutingControl routing_controls[] = {
    {"Playback Path", "Playback Route", {"OFF", "RCV", "SPK", "HP", "HP_NO_MIC", "BT", "-", nullptr}},
    {"Capture MIC Path", "Capture MIC Route", {"MIC OFF", "Main Mic", "Hands Free Mic", "BT Sco Mic", "-", nullptr}},
};
// Set at the start when CODEC_RENAMED_FILE exists.
bool controls_renamed = false;

const char *control_name(const RoutingControl &c) { return controls_renamed ? c.renamed : c.name; }

std::atomic<long long> voice_until_ms{0};
std::atomic<int> voice_amplitude{0};
std::atomic<int> sounds_heard{0};
// The codec's paths as the program last set them; off until it does.
bool speaker_on = false;
bool mic_on = false;

// ---- PCM streams of the board's own ends ----

snd_interval *interval(snd_pcm_hw_params *p, int param)
{
    return &p->intervals[param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
}

void set_only(snd_pcm_hw_params *p, int param, unsigned bit)
{
    snd_mask *m = &p->masks[param - SNDRV_PCM_HW_PARAM_FIRST_MASK];
    memset(m, 0, sizeof *m);
    m->bits[bit >> 5] = 1u << (bit & 31);
}

void set_exact(snd_pcm_hw_params *p, int param, unsigned value)
{
    snd_interval *i = interval(p, param);
    i->min = i->max = value;
    i->integer = 1;
}

// Opens a loopback end at 44100 Hz, stereo, 16 bits, four periods of 1024
// frames. -1 (logged) on failure.
int open_end(const char *path, bool capture)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        say("sound: cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    snd_pcm_hw_params hw;
    memset(&hw, 0, sizeof hw);
    for (int m = 0; m <= SNDRV_PCM_HW_PARAM_LAST_MASK - SNDRV_PCM_HW_PARAM_FIRST_MASK; m++)
        memset(&hw.masks[m], 0xff, sizeof hw.masks[m]);
    for (int i = SNDRV_PCM_HW_PARAM_FIRST_INTERVAL; i <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL; i++)
        interval(&hw, i)->max = UINT_MAX;
    set_only(&hw, SNDRV_PCM_HW_PARAM_ACCESS, SNDRV_PCM_ACCESS_RW_INTERLEAVED);
    set_only(&hw, SNDRV_PCM_HW_PARAM_FORMAT, SNDRV_PCM_FORMAT_S16_LE);
    set_only(&hw, SNDRV_PCM_HW_PARAM_SUBFORMAT, SNDRV_PCM_SUBFORMAT_STD);
    set_exact(&hw, SNDRV_PCM_HW_PARAM_CHANNELS, CHANNELS);
    set_exact(&hw, SNDRV_PCM_HW_PARAM_RATE, RATE);
    set_exact(&hw, SNDRV_PCM_HW_PARAM_PERIOD_SIZE, PERIOD);
    set_exact(&hw, SNDRV_PCM_HW_PARAM_PERIODS, PERIODS);
    hw.rmask = ~0u;
    snd_pcm_sw_params sw;
    memset(&sw, 0, sizeof sw);
    sw.avail_min = PERIOD;
    sw.start_threshold = capture ? 1 : PERIOD;
    sw.stop_threshold = PERIOD * PERIODS;
    if (ioctl(fd, SNDRV_PCM_IOCTL_HW_PARAMS, &hw) < 0 || ioctl(fd, SNDRV_PCM_IOCTL_SW_PARAMS, &sw) < 0 ||
        ioctl(fd, SNDRV_PCM_IOCTL_PREPARE) < 0 || (capture && ioctl(fd, SNDRV_PCM_IOCTL_START) < 0)) {
        say("sound: cannot set up %s: %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// One block in or out; an xrun prepares the stream again and retries.
bool transfer(int fd, int16_t *block, bool capture)
{
    snd_xferi x;
    memset(&x, 0, sizeof x);
    x.buf = block;
    x.frames = PERIOD;
    unsigned long request = capture ? SNDRV_PCM_IOCTL_READI_FRAMES : SNDRV_PCM_IOCTL_WRITEI_FRAMES;
    for (int tries = 0; tries < 3; tries++) {
        if (ioctl(fd, request, &x) == 0)
            return true;
        if (errno != EPIPE && errno != EINTR)
            return false;
        if (errno == EPIPE && (ioctl(fd, SNDRV_PCM_IOCTL_PREPARE) < 0 ||
                               (capture && ioctl(fd, SNDRV_PCM_IOCTL_START) < 0)))
            return false;
    }
    return false;
}

// ---- what a card plays ----

// A /proc/asound file of the card's first playback stream, on one line.
void proc_line(int card, const char *name, char *out, size_t size)
{
    char path[96];
    snprintf(path, sizeof path, "/proc/asound/card%d/pcm0p/sub0/%s", card, name);
    out[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    size_t n = 0;
    char line[128];
    while (fgets(line, sizeof line, f) && n + 1 < size) {
        line[strcspn(line, "\n")] = 0;
        n += snprintf(out + n, size - n, "%s%s", n ? ", " : "", line);
        if (n >= size)
            n = size - 1;
    }
    fclose(f);
}

struct Listener {
    int card;
    const char *what;
    bool in_sound;
    int number;
    unsigned long long frames;       // of the sound, up to its last loud block
    unsigned long long quiet;        // frames of silence since then
    int peak;
};

void hear(Listener *l, const int16_t *block)
{
    int peak = 0;
    for (unsigned i = 0; i < PERIOD * CHANNELS; i++) {
        int v = block[i] < 0 ? -block[i] : block[i];
        if (v > peak)
            peak = v;
    }
    bool loud = peak > SILENCE_LEVEL;
    if (!l->in_sound) {
        if (!loud)
            return;
        l->in_sound = true;
        l->number = ++sounds_heard;
        l->frames = 0;
        l->quiet = 0;
        l->peak = 0;
        char hw[512], sw[512];
        proc_line(l->card, "hw_params", hw, sizeof hw);
        proc_line(l->card, "sw_params", sw, sizeof sw);
        say("sound %d on card %d (%s) starts; playback %s; %s", l->number, l->card, l->what, hw, sw);
    }
    if (loud) {
        l->frames += l->quiet + PERIOD;
        l->quiet = 0;
        if (peak > l->peak)
            l->peak = peak;
    } else if ((l->quiet += PERIOD) >= SOUND_GAP) {
        say("sound %d on card %d (%s): %llu frames, peak %d", l->number, l->card, l->what, l->frames, l->peak);
        l->in_sound = false;
    }
}

// ---- the routing controls ----

int control_fd = -1;

void add_routing_controls()
{
    control_fd = open("/dev/snd/controlC0", O_RDWR | O_CLOEXEC);
    if (control_fd < 0) {
        say("sound: no /dev/snd/controlC0: %s", strerror(errno));
        return;
    }
    for (const RoutingControl &c : routing_controls) {
        char names[256];
        size_t len = 0;
        unsigned items = 0;
        for (; items < 8 && c.items[items]; items++) {
            size_t n = strlen(c.items[items]) + 1;
            memcpy(names + len, c.items[items], n);
            len += n;
        }
        snd_ctl_elem_info info;
        memset(&info, 0, sizeof info);
        info.id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
        snprintf(reinterpret_cast<char *>(info.id.name), sizeof info.id.name, "%s", control_name(c));
        info.type = SNDRV_CTL_ELEM_TYPE_ENUMERATED;
        info.access = SNDRV_CTL_ELEM_ACCESS_READWRITE;
        info.count = 1;
        info.value.enumerated.items = items;
        info.value.enumerated.names_ptr = reinterpret_cast<uintptr_t>(names);
        info.value.enumerated.names_length = static_cast<unsigned>(len);
        if (ioctl(control_fd, SNDRV_CTL_IOCTL_ELEM_ADD, &info) < 0) {
            say("sound: cannot add the control \"%s\": %s", control_name(c), strerror(errno));
            continue;
        }
        // A control added here is locked to this file until unlocked: the
        // program must be able to write it.
        if (ioctl(control_fd, SNDRV_CTL_IOCTL_ELEM_UNLOCK, &info.id) < 0)
            say("sound: cannot unlock the control \"%s\": %s", control_name(c), strerror(errno));
        // Start at the sentinel.
        snd_ctl_elem_value v;
        memset(&v, 0, sizeof v);
        v.id = info.id;
        v.value.enumerated.item[0] = items - 1;
        ioctl(control_fd, SNDRV_CTL_IOCTL_ELEM_WRITE, &v);
    }
    int on = 1;
    if (ioctl(control_fd, SNDRV_CTL_IOCTL_SUBSCRIBE_EVENTS, &on) < 0)
        say("sound: cannot follow card 0's controls: %s", strerror(errno));
}

// Logs the value a routing control was set to, then puts it back to "-".
void routing_changed(const snd_ctl_elem_id &id)
{
    const RoutingControl *c = nullptr;
    for (const RoutingControl &r : routing_controls)
        if (strcmp(reinterpret_cast<const char *>(id.name), control_name(r)) == 0)
            c = &r;
    if (!c)
        return;
    snd_ctl_elem_value v;
    memset(&v, 0, sizeof v);
    v.id.numid = id.numid;
    if (ioctl(control_fd, SNDRV_CTL_IOCTL_ELEM_READ, &v) < 0)
        return;
    unsigned item = v.value.enumerated.item[0];
    unsigned items = 0;
    while (items < 8 && c->items[items])
        items++;
    if (item + 1 >= items)
        return;   // the sentinel: the board's own write
    say("card 0 mixer: %s = %s", control_name(*c), c->items[item]);
    // Item 0 switches the path off.
    if (c == &routing_controls[0])
        speaker_on = item != 0;
    else
        mic_on = item != 0;
    v.value.enumerated.item[0] = items - 1;
    ioctl(control_fd, SNDRV_CTL_IOCTL_ELEM_WRITE, &v);
}

void read_control_events()
{
    if (control_fd < 0)
        return;
    pollfd p = {control_fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        snd_ctl_event ev;
        if (read(control_fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            return;
        if (ev.type == SNDRV_CTL_EVENT_ELEM && (ev.data.elem.mask & SNDRV_CTL_EVENT_MASK_VALUE) &&
            ev.data.elem.mask != SNDRV_CTL_EVENT_MASK_REMOVE)
            routing_changed(ev.data.elem.id);
    }
}

// ---- the threads ----

int16_t saturate(int v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void *room(void *)
{
    int speaker = open_end("/dev/snd/pcmC0D1c", true);
    int mic = open_end("/dev/snd/pcmC0D1p", false);
    if (speaker < 0 || mic < 0)
        return nullptr;
    Listener l = {0, "speaker", false, 0, 0, 0, 0};
    static int16_t in[PERIOD * CHANNELS], out[PERIOD * CHANNELS];
    unsigned long long frame = 0;
    for (;;) {
        read_control_events();
        if (!transfer(speaker, in, true)) {
            say("sound: the speaker's loopback stopped: %s", strerror(errno));
            return nullptr;
        }
        hear(&l, in);
        // Through the air: the microphone hears the voice and a quarter of
        // the speaker, each only while its path is switched on.
        bool voice = now_ms() < voice_until_ms.load();
        int amplitude = voice_amplitude.load();
        for (unsigned f = 0; f < PERIOD; f++, frame++) {
            int v = voice ? ((frame / VOICE_HALF_PERIOD) % 2 ? -amplitude : amplitude) : 0;
            for (unsigned c = 0; c < CHANNELS; c++) {
                int heard = v + (speaker_on ? in[f * CHANNELS + c] / 4 : 0);
                out[f * CHANNELS + c] = mic_on ? saturate(heard) : 0;
            }
        }
        if (!transfer(mic, out, false)) {
            say("sound: the microphone's loopback stopped: %s", strerror(errno));
            return nullptr;
        }
    }
}

void *hdmi_sink(void *)
{
    int fd = open_end("/dev/snd/pcmC1D1c", true);
    if (fd < 0)
        return nullptr;
    Listener l = {1, "hdmi", false, 0, 0, 0, 0};
    static int16_t in[PERIOD * CHANNELS];
    while (transfer(fd, in, true))
        hear(&l, in);
    say("sound: the HDMI sink's loopback stopped: %s", strerror(errno));
    return nullptr;
}

void start_thread(void *(*fn)(void *))
{
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) == 0)
        pthread_detach(t);
    else
        say("sound: cannot start a thread");
}

}  // namespace

void sound_start()
{
    if (access("/dev/snd/controlC0", F_OK) != 0) {
        say("sound: no sound card");
        return;
    }
    controls_renamed = access(CODEC_RENAMED_FILE, F_OK) == 0;
    add_routing_controls();
    start_thread(room);
    if (access("/dev/snd/pcmC1D1c", F_OK) == 0)
        start_thread(hdmi_sink);
}

void sound_voice(double seconds, int amplitude)
{
    voice_amplitude = amplitude;
    voice_until_ms = now_ms() + static_cast<long long>(seconds * 1000);
}

// 1 kHz sine, both channels, 16-bit little-endian at 44100 Hz.
bool sound_tone(const char *path, double seconds)
{
    FILE *f = fopen(path, "wbe");
    if (!f) {
        perror(path);
        return false;
    }
    long frames = static_cast<long>(seconds * 44100);
    for (long i = 0; i < frames; i++) {
        int v = static_cast<int>(lround(12000 * sin(2 * M_PI * 1000.0 * i / 44100)));
        unsigned char s[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                              static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff)};
        fwrite(s, 1, 4, f);
    }
    return fclose(f) == 0;
}
