// alsa: a small access layer over the kernel's ALSA interface, used through
// the device files and their ioctls, without any user-space ALSA library.
//
// A mixer on "/dev/snd/controlC0" switches the codec's enumerated routing
// controls by name. A PCM stream is opened from one flag word (direction,
// card, rate, channels, period size) and moves blocks with blocking reads and
// writes that recover from underruns and overruns by themselves. Captured
// stereo audio is checked once per run for a dead microphone channel, which is
// then fed from the live one.
//
// The records are the kernel's own (sound/asound.h of the build target), so a
// 32-bit build gets the 32-bit board's sizes and request numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/ioctl.h>
#include <sound/asound.h>

#include "core/log.h"

// The flag word of alsa_pcm_open.
constexpr uint32_t ALSA_PCM_CAPTURE = 0x10000000;   // capture on pcmC0D0c, else playback
constexpr uint32_t ALSA_PCM_MONO = 0x01000000;      // one channel, else two interleaved
constexpr uint32_t ALSA_PCM_RATE_8000 = 0x00200000; // 8000 Hz, else 44100 Hz
constexpr uint32_t ALSA_PCM_CARD1 = 0x00000001;     // playback on card 1, falling back to card 0
constexpr int ALSA_PCM_PERIOD_COUNT_SHIFT = 16;     // 4 bits, set by callers, not interpreted
constexpr int ALSA_PCM_PERIOD_SIZE_SHIFT = 12;      // 4 bits n: (n + 1) x 128 frames
constexpr unsigned ALSA_PCM_PERIODS = 4;

// The callers' flag words: all stereo with periods of 1024 frames.
constexpr uint32_t ALSA_FLAGS_PLAYBACK = 0x27000;
constexpr uint32_t ALSA_FLAGS_PLAYBACK_CARD1 = 0x27001;
constexpr uint32_t ALSA_FLAGS_CAPTURE = 0x10027000;
constexpr uint32_t ALSA_FLAGS_CAPTURE_8000 = 0x10227000;

constexpr int ALSA_PCM_ERROR_BYTES = 128;

struct AlsaMixer;

struct AlsaMixerControl {
    AlsaMixer *mixer;            // owner
    snd_ctl_elem_info *info;     // points into the mixer's infos
    char **item_names;           // enumerated controls: one name per item; else null
};

struct AlsaMixer {
    int fd;                      // "/dev/snd/controlC0"
    snd_ctl_elem_info *infos;    // one per control, in the kernel's order
    AlsaMixerControl *controls;  // same order
    unsigned int count;
};

struct AlsaPcm {
    int fd;                      // -1 when not open
    uint32_t flags;              // as opened; ALSA_PCM_CARD1 cleared after a fallback
    unsigned running : 1;        // prepared (and, for capture, started)
    int xruns;                   // underruns or overruns that were retried
    unsigned int size;           // transfer size in bytes: period frames x 4
    char error[ALSA_PCM_ERROR_BYTES];  // text of the last failure
};

// Handed out when no record can be allocated: fd -1, never modified.
extern const AlsaPcm alsa_pcm_bad;

// Opens "/dev/snd/controlC0" and reads every control's element info and, for
// enumerated controls, its item names. Null on any failure.
AlsaMixer *alsa_mix_open();
void alsa_mix_close(AlsaMixer *mixer);
// The first control with exactly this element name and index, or null.
AlsaMixerControl *alsa_mix_find(AlsaMixer *mixer, const char *name, unsigned int index);
// Sets an enumerated control to the item of that name. 0; -1 with errno
// EINVAL when the control is not enumerated or has no such item; -1 when the
// kernel refuses the write.
int alsa_mix_select(AlsaMixerControl *control, const char *item);

// Never null: a stream that could not be opened has fd -1 and its error text.
AlsaPcm *alsa_pcm_open(uint32_t flags);
int alsa_pcm_is_ready(const AlsaPcm *pcm);
unsigned int alsa_pcm_size(const AlsaPcm *pcm);
// Blocking; bytes should be the transfer size. 0, -22 for a stream of the
// other direction, -1 on failure (the text is in the record).
int alsa_pcm_write(AlsaPcm *pcm, const void *data, unsigned int bytes);
// no_pause 0 sleeps 100 ms after a good read.
int alsa_pcm_read(AlsaPcm *pcm, void *data, unsigned int bytes, int no_pause);
// Test code only: hook (null for none) is called with the length of each
// pause after a read, in microseconds, just before the pause is taken, so
// that a test counts the pauses instead of timing the reads.
void alsa_set_read_pause_hook_for_test(void (*hook)(unsigned int us));
// Closes the device and releases the record; the caller drops its pointer.
// alsa_pcm_bad is left alone.
void alsa_pcm_close(AlsaPcm *pcm);
// Records the formatted text, with ": " and the text of err when err is not 0,
// in the stream's error field (at most 127 bytes). Returns -1.
int alsa_pcm_fail(AlsaPcm *pcm, int err, const char *fmt, ...) PCBA_PRINTF(3, 4);

// The parameter records alsa_pcm_open hands the kernel for a flag word.
unsigned int alsa_pcm_period_frames(uint32_t flags);
void alsa_pcm_build_hw_params(uint32_t flags, snd_pcm_hw_params *params);
void alsa_pcm_build_sw_params(uint32_t flags, snd_pcm_sw_params *params);

// The capture channel check, process-wide and decided once per run:
// -1 undecided, else bit 0 left live, bit 1 right live.
int pcm_valid_channels();
int pcm_bytes_before_check();
// Runs on a good stereo capture block: counts the bytes until more than 8819
// have been captured, checks the channels on the next block, then copies the
// live channel over a dead one in this and every later block.
void pcm_capture_block(int16_t *samples, unsigned int bytes);
// Which channels of an interleaved stereo block deviate from their first
// sample by more than 49 in more than 20 samples: 0 none, 1 left, 2 right, 3.
int pcm_check_channels(const int16_t *samples, unsigned int count);
// State 1 copies left over right, 2 right over left; others change nothing.
void pcm_copy_live_channel(int16_t *samples, unsigned int count, int state);

// Test code only: forgets the channel decision, as at the start of a run.
void pcm_channels_reset();
// Test code only: every request of this layer goes through fn instead of the
// kernel's ioctl; null restores the real call.
using AlsaIoctl = int (*)(int fd, unsigned long request, void *arg);
void alsa_set_ioctl(AlsaIoctl fn);
