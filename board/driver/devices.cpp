// The driver's side of the vendor devices: reads and writes the stand-in
// module's records under /proc/board, feeds the "gsensor" input device
// once the program has started the sensor through /dev/mma8452_daemon, as
// the board's sensor daemon would, and is the modem on the AT port that the
// modem's ID names (a pseudo-terminal there), answering "AT+CPIN?" as the
// scenario says.
//
// Owns: the G-sensor's axes and whether the sensor was started; the
// modem's pseudo-terminal, its reply mode and the line it is reading.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *RECORD_DIR = "/proc/board";
constexpr int POLL_MS = 100;

// A board lying flat: one gravity on z (the module's /dev/accel starts so).
int gsensor_axes[3] = {0, 0, 1000000};
bool gsensor_started;
long long last_poll_ms;

// The modem's replies to "AT+CPIN?", by the scenario's word.
struct ModemReplyDef {
    const char *word;
    ModemReply reply;
};
constexpr ModemReplyDef modem_replies[] = {
    {"ready", MODEM_READY},
    {"error", MODEM_ERROR},
    {"silent", MODEM_SILENT},
    {"split", MODEM_SPLIT},
    {"text", MODEM_TEXT},
};
constexpr const char *CPIN_READY = "\r\n+CPIN: READY\r\n\r\nOK\r\n";
constexpr const char *CPIN_ERROR = "\r\n+CME ERROR: 10\r\n";
// The ready reply cut inside its first line, the rest a moment later.
constexpr const char *CPIN_SPLIT_FIRST = "\r\n+CPIN: RE";
constexpr const char *CPIN_SPLIT_REST = "ADY\r\n\r\nOK\r\n";
constexpr int SPLIT_GAP_MS = 300;
constexpr const char *AT_OK = "\r\nOK\r\n";

int modem_master = -1;
int modem_slave = -1;          // held open: the port keeps its settings
ModemReply modem_reply = MODEM_READY;
char modem_text[TEXT_MAX];     // the reply of MODEM_TEXT
char modem_line[256];
size_t modem_line_len;
bool modem_line_too_long;
const char *modem_pending;     // the rest of a split reply
long long modem_pending_at;
// Faults: the modem reads and answers nothing more; each answer cut to its
// first half.
bool modem_stalled;
bool modem_short;
char modem_port[16];           // the AT port's path, once made

void modem_send(const char *text)
{
    size_t n = strlen(text);
    if (write(modem_master, text, n) != static_cast<ssize_t>(n))
        say("modem: write failed: %s", strerror(errno));
}

// A line the program sent: echoed as a modem does, then answered, in one
// write (the split reply's second part comes later).
void modem_line_done(const char *line)
{
    const char *word = "?";
    for (const ModemReplyDef &r : modem_replies)
        if (r.reply == modem_reply)
            word = r.word;
    say("modem: got \"%s\" (replies %s)", line, word);
    if (modem_reply == MODEM_SILENT)
        return;
    const char *reply = "";
    if (strcasecmp(line, "AT+CPIN?") == 0) {
        reply = modem_reply == MODEM_READY   ? CPIN_READY
                : modem_reply == MODEM_ERROR ? CPIN_ERROR
                : modem_reply == MODEM_TEXT  ? modem_text
                                             : CPIN_SPLIT_FIRST;
        if (modem_reply == MODEM_SPLIT) {
            modem_pending = CPIN_SPLIT_REST;
            modem_pending_at = now_ms() + SPLIT_GAP_MS;
        }
    } else if (strncasecmp(line, "AT", 2) == 0) {
        reply = AT_OK;
    }
    char text[sizeof modem_line + sizeof modem_text];
    int n = snprintf(text, sizeof text, "%s\r\n%s", line, reply);
    if (modem_short && n > 1) {
        text[n / 2] = 0;
        modem_pending = nullptr;
    }
    modem_send(text);
}

// Reads what the program wrote to the AT port, line by line.
void modem_serve()
{
    if (modem_master < 0 || modem_stalled)
        return;
    if (modem_pending && now_ms() >= modem_pending_at) {
        modem_send(modem_pending);
        modem_pending = nullptr;
    }
    char buf[256];
    ssize_t n;
    while ((n = read(modem_master, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            char c = buf[i];
            if (c == '\r' || c == '\n') {
                modem_line[modem_line_len] = 0;
                if (modem_line_too_long)
                    say("modem: a line longer than %zu characters dropped", sizeof modem_line - 1);
                else if (modem_line_len)
                    modem_line_done(modem_line);
                modem_line_len = 0;
                modem_line_too_long = false;
            } else if (modem_line_len + 1 < sizeof modem_line) {
                modem_line[modem_line_len++] = c;
            } else {
                modem_line_too_long = true;
            }
        }
    }
}

}  // namespace

bool modem_reply_from_word(const char *word, ModemReply *reply)
{
    for (const ModemReplyDef &r : modem_replies)
        if (strcmp(r.word, word) == 0) {
            *reply = r.reply;
            return true;
        }
    return false;
}

void modem_set_reply(ModemReply reply, const char *text)
{
    modem_reply = reply;
    snprintf(modem_text, sizeof modem_text, "%s", reply == MODEM_TEXT && text ? text : "");
}

const char *modem_port_for(const char *id)
{
    // The boards' table of AT ports by modem ID, 0 to 14.
    char *end;
    long v = strtol(id, &end, 10);
    if (end == id || *end || v < 0 || v > 14 || v == 0)
        return nullptr;          // 0: an empty path, which never opens
    if (v == 3)
        return "/dev/ttyUSB0";
    if (v == 5)
        return "/5";             // the text "5", from the program's working directory /
    return "/dev/ttyS1";
}

bool modem_start(const char *id)
{
    char path[128];
    snprintf(path, sizeof path, "%s/modem_id", RECORD_DIR);
    if (!write_file(path, id)) {
        say("cannot write %s: %s", path, strerror(errno));
        return false;
    }
    const char *port = modem_port_for(id);
    if (!port) {
        say("modem: ID %s, no AT port", id);
        return true;
    }
    modem_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (modem_master < 0 || grantpt(modem_master) != 0 || unlockpt(modem_master) != 0) {
        say("modem: cannot make a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    const char *slave = ptsname(modem_master);
    modem_slave = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (modem_slave < 0 || tcgetattr(modem_slave, &t) != 0) {
        say("modem: cannot open %s: %s", slave, strerror(errno));
        return false;
    }
    // Raw until the program sets the port up: no echo by the terminal.
    cfmakeraw(&t);
    tcsetattr(modem_slave, TCSANOW, &t);
    unlink(port);
    if (symlink(slave, port) != 0) {
        say("modem: cannot link %s to %s: %s", port, slave, strerror(errno));
        return false;
    }
    snprintf(modem_port, sizeof modem_port, "%s", port);
    say("modem: ID %s, AT port %s", id, port);
    return true;
}

void modem_fault(FaultMode mode)
{
    if (mode == FAULT_STALL) {
        modem_stalled = true;
        say("modem: reads and answers nothing from now on");
    } else if (mode == FAULT_SHORT) {
        modem_short = true;
        say("modem: answers cut short from now on");
    } else if (mode == FAULT_GONE && modem_master >= 0) {
        // A modem unplugged: the port hangs up and its node goes.
        close(modem_master);
        close(modem_slave);
        modem_master = modem_slave = -1;
        if (modem_port[0])
            unlink(modem_port);
        say("modem: gone (the AT port hung up)");
    }
}

bool rtc_standin_start()
{
    static bool started;
    if (started)
        return true;
    // The module's RTC reads and answers for rtc0; the program opens
    // /dev/rtc for each read, so the next read finds it.
    unlink("/dev/rtc");
    if (symlink("/dev/board_rtc", "/dev/rtc") != 0) {
        say("cannot put the stand-in RTC at /dev/rtc: %s", strerror(errno));
        return false;
    }
    started = true;
    say("/dev/rtc: the stand-in RTC over rtc0");
    return true;
}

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

// The "watch" step's file: read each time the console is served (every
// 20 ms or sooner), so that values that stay longer than that are all seen,
// however busy the guest's processor is with the program.
namespace {
char watch_path[256];
char watch_out[TEXT_MAX];
char watch_last[256];
bool watch_on;

void watch_poll()
{
    if (!watch_on)
        return;
    char text[sizeof watch_last];
    int fd = open(watch_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0)
        return;
    text[n] = 0;
    char *nl = strchr(text, '\n');
    if (nl)
        *nl = 0;
    // A read between a writer's truncation and its write finds nothing.
    if (!text[0] || strcmp(text, watch_last) == 0)
        return;
    snprintf(watch_last, sizeof watch_last, "%s", text);
    int out = open(watch_out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    char line[sizeof watch_last + 1];
    int len = snprintf(line, sizeof line, "%s\n", text);
    if (write(out, line, static_cast<size_t>(len)) != len)
        say("watch: cannot write %s: %s", watch_out, strerror(errno));
    close(out);
}
}  // namespace

bool watch_start(const char *path, const char *out)
{
    snprintf(watch_path, sizeof watch_path, "%s", path);
    snprintf(watch_out, sizeof watch_out, "%s", out);
    watch_last[0] = 0;
    watch_on = true;
    say("watching %s into %s", path, out);
    watch_poll();
    return true;
}

void devices_poll()
{
    modem_serve();
    watch_poll();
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
