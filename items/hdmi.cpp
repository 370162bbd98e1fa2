// hdmi: the HDMI item. Watches the connection state that the kernel's switch
// class reports and, each time a display gets connected, paints the LCD
// item's colour bars again and plays the "sound_file" of section "hdmi" once
// on the HDMI sound card. The operator judges picture and sound; the item
// writes no result line and keeps no state beyond its own thread's.
#include "items/hdmi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "items/lcd.h"
#include "codec/alsa.h"
#include "core/path.h"
#include "core/script.h"

static constexpr const char *hdmi_state_file = "/sys/class/switch/hdmi/state";

int hdmi_read_state()
{
    FILE *f = path_fopen(hdmi_state_file, "r");
    if (!f)
        return -1;
    char text[5] = {};
    if (!fgets(text, sizeof(text), f))
        text[0] = '\0';
    fclose(f);
    return atoi(text) & 0xff;
}

void hdmi_sound_file(char path[HDMI_SOUND_PATH_BYTES])
{
    int32_t words[HDMI_SOUND_PATH_BYTES / 4] = {};
    memset(path, 0, HDMI_SOUND_PATH_BYTES);
    script_fetch("hdmi", "sound_file", words, HDMI_SOUND_PATH_BYTES / 4);
    // A path that does not end inside the value is not a path to open.
    if (memchr(words, '\0', sizeof(words)))
        memcpy(path, words, sizeof(words));
}

int hdmi_play_sound(const char *path)
{
    if (!path || !path[0])
        return -1;
    FILE *file = path_fopen(path, "rb");
    if (!file)
        return -1;
    fseek(file, 0, SEEK_SET);
    AlsaPcm *pcm = alsa_pcm_open(ALSA_FLAGS_PLAYBACK_CARD1);
    if (!alsa_pcm_is_ready(pcm)) {
        alsa_pcm_close(pcm);
        fclose(file);
        return -1;
    }
    unsigned int size = alsa_pcm_size(pcm);
    char *buffer = static_cast<char *>(malloc(size ? size : 1));
    if (!buffer) {
        alsa_pcm_close(pcm);
        fclose(file);
        return -1;
    }
    // Every chunk goes out with its own length, the short last one too.
    int rc = 0;
    size_t n;
    while (size > 0 && (n = fread(buffer, 1, size, file)) > 0) {
        if (alsa_pcm_write(pcm, buffer, static_cast<unsigned int>(n)) != 0) {
            rc = -1;
            break;
        }
    }
    alsa_pcm_close(pcm);
    free(buffer);
    fclose(file);
    return rc;
}

int hdmi_poll(int state, int last, const char *sound_file)
{
    if (state == last || state != 1)
        return state;
    lcd_test(nullptr);
    hdmi_play_sound(sound_file);
    return 1;
}

void *hdmi_test(void *arg)
{
    (void)arg;
    char sound_file[HDMI_SOUND_PATH_BYTES];
    hdmi_sound_file(sound_file);
    int last = 0;
    for (;;) {
        sleep(1);
        int state = hdmi_read_state();
        sleep(3);
        last = hdmi_poll(state, last, sound_file);
    }
    return nullptr;
}
