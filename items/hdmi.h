// hdmi.h: what items/hdmi.cpp offers: the HDMI item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include "core/script.h"

void *hdmi_test(void *arg);

constexpr int HDMI_SOUND_PATH_BYTES = 256;   // "sound_file": 64 words
// The keys of section "hdmi" the item reads.
inline constexpr ScriptKeyRead hdmi_keys_read[] = {
    {"sound_file", SCRIPT_KIND_STRING, HDMI_SOUND_PATH_BYTES / 4},
};

// The number on the first line of "/sys/class/switch/hdmi/state" (at most 4
// characters), low 8 bits; 1 means connected, -1 that the file cannot be opened.
int hdmi_read_state();
// The "sound_file" of section "hdmi"; empty when absent or when it does not
// end inside its 256 bytes.
void hdmi_sound_file(char path[HDMI_SOUND_PATH_BYTES]);
// Plays the raw file once on the card-1 playback stream (card 0 without a
// card 1). Returns 0, or -1 when nothing or not all of it could be played.
int hdmi_play_sound(const char *path);
// One poll: when state has just become 1, draws the colour bars and plays the
// sound file. Returns the state to remember as the last one.
int hdmi_poll(int state, int last, const char *sound_file);
