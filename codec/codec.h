// codec: the audio codec test. The operator hears "/res/codectest.pcm", then
// hears three seconds of what the microphone recorded, over and over, while
// the case's row shows a live recording level; or, with "program" "case2" in
// the "Codec" section, every captured block is played back at once. The
// codec's routing follows the headset jack, playback goes to the HDMI card
// while an HDMI sink is plugged in, and a QV616 codec records at 8000 Hz then.
// The verdict is the operator's: the item sets no result.
#pragma once

#include <cstdint>

#include "core/script.h"

struct TestCase;

// What codec_probe found on the board: the QV616 flag, the headset state, and
// the flag words for the playback and capture streams.
struct CodecProbe {
    int qv616;
    int headset;
    uint32_t playback_flags;
    uint32_t capture_flags;
};

// The start of a mode: no QV616, headset 0, card-0 playback, 44100 Hz capture.
void codec_probe_init(CodecProbe *probe);
// Reads the headset and HDMI switch states into probe, and with card set the
// sound card's id first. A file that cannot be read keeps what probe held.
void codec_probe(CodecProbe *probe, int card);

// The mixer items for a headset state.
const char *codec_playback_path(int headset);
const char *codec_capture_path(int headset);
// Bytes recorded per cycle for a capture flag word: 3 s of stereo audio.
unsigned int codec_record_limit(uint32_t capture_flags);

// The first field of the item's result line.
inline constexpr const char *CODEC_LABEL = "录音";
// "program" of section "Codec" chooses the mode ("case2" the live loopback):
// read in 8 words, longer than the launcher's copy of every case's.
constexpr int CODEC_PROGRAM_WORDS = 8;
// The keys of section "Codec" the item reads.
inline constexpr ScriptKeyRead codec_keys_read[] = {
    {"program", SCRIPT_KIND_STRING, CODEC_PROGRAM_WORDS},
};

void *codec_test(void *arg);          // the thread of the "Codec" case
void *rec_volum_display(void *arg);   // the level display; never returns
// The play-record-play cycle and the live loopback; each returns when an
// open, read or write fails.
void codec_play_record_test();
void codec_live_loopback();

// Feeds one captured block of signed 16-bit samples to the level meter.
void volume_meter_update(const void *samples, unsigned int bytes);
// The peak last published by the meter (over 11 blocks).
int volume_peak();
// The level shown for a peak: its percentage of 32768 plus 20, at most 100.
int volume_shown_percent(int peak);
// Test code only: the meter as at the start of a run.
void volume_meter_reset();
