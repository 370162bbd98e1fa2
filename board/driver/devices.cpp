// The driver's side of the vendor devices: reads and writes the stand-in
// module's records under /proc/board, and feeds the "gsensor" input device
// once the program has started the sensor through /dev/mma8452_daemon, as
// the board's sensor daemon would.
//
// Owns: the G-sensor's axes and whether the sensor was started.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *RECORD_DIR = "/proc/board";
constexpr int POLL_MS = 100;

// A board lying flat: one gravity on z (the module's /dev/accel starts so).
int gsensor_axes[3] = {0, 0, 1000000};
bool gsensor_started;
long long last_poll_ms;

}  // namespace

bool record_read(const char *name, char *text, size_t size)
{
    char path[128];
    snprintf(path, sizeof path, "%s/%s", RECORD_DIR, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n < 0)
        return false;
    text[n] = 0;
    char *nl = strchr(text, '\n');
    if (nl)
        *nl = 0;
    return true;
}

void gsensor_set(int x, int y, int z)
{
    gsensor_axes[0] = x;
    gsensor_axes[1] = y;
    gsensor_axes[2] = z;
    char values[64];
    snprintf(values, sizeof values, "%d %d %d", x, y, z);
    char path[128];
    snprintf(path, sizeof path, "%s/accel", RECORD_DIR);
    if (!write_file(path, values))
        say("cannot write %s: %s", path, strerror(errno));
    if (gsensor_started)
        gsensor_frame(gsensor_axes);
}

void devices_poll()
{
    long long now = now_ms();
    if (now - last_poll_ms < POLL_MS)
        return;
    last_poll_ms = now;
    if (!gsensor_started) {
        char text[64];
        if (record_read("mma8452_daemon", text, sizeof text) && strcmp(text, "none") != 0) {
            gsensor_started = true;
            say("the sensor daemon was started: the gsensor delivers %d %d %d", gsensor_axes[0],
                gsensor_axes[1], gsensor_axes[2]);
            gsensor_frame(gsensor_axes);
        }
    }
}
