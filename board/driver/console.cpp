// The program's serial console: /dev/ttyFIQ0 is a pseudo-terminal whose
// output the driver copies to the host's capture port and keeps, so that the
// scenario can wait for what the program logs.
//
// Owns: the pseudo-terminal, the capture port and the console text.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Where wait_for_text searches from: the end of its previous match.
size_t console_mark;

int console_master = -1;
int console_slave = -1;
int capture_fd = -1;          // the host's capture port

// The console text seen so far; wait-for searches it from the end of the
// previous match. When full, the older half is dropped.
constexpr size_t CONSOLE_KEEP = 1 << 20;
char console_text[CONSOLE_KEEP];
size_t console_len;

void console_keep(const char *data, size_t n)
{
    if (n > CONSOLE_KEEP / 2) {
        data += n - CONSOLE_KEEP / 2;
        n = CONSOLE_KEEP / 2;
    }
    if (console_len + n > CONSOLE_KEEP) {
        size_t drop = CONSOLE_KEEP / 2;
        memmove(console_text, console_text + drop, console_len - drop);
        console_len -= drop;
        console_mark = console_mark > drop ? console_mark - drop : 0;
    }
    memcpy(console_text + console_len, data, n);
    console_len += n;
}

void write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// Copies what the program wrote to its console, waiting up to ms for it.
// Returns true when something was read.
}  // namespace

bool console_pump(int ms)
{
    devices_poll();
    pollfd pfd{console_master, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(console_master, buf, sizeof buf);
    if (n <= 0)
        return false;
    write_all(capture_fd, buf, static_cast<size_t>(n));
    console_keep(buf, static_cast<size_t>(n));
    return true;
}

// Keeps the console flowing for ms milliseconds; returns early (false) when
// the program has ended.
bool pass_time(long long ms)
{
    long long until = now_ms() + ms;
    for (;;) {
        check_program();
        if (program_ended())
            return false;
        long long left = until - now_ms();
        if (left <= 0)
            return true;
        console_pump(static_cast<int>(left < 20 ? left : 20));
    }
}

// Waits until the console shows text, at most seconds: after the mark,
// which then moves past it, or anywhere since the start, leaving the mark
// where it is.
static bool wait_text(const char *text, double seconds, bool from_start)
{
    long long until = now_ms() + static_cast<long long>(seconds * 1000);
    size_t tlen = strlen(text);
    for (;;) {
        size_t from = from_start ? 0 : console_mark;
        void *hit = memmem(console_text + from, console_len - from, text, tlen);
        if (hit) {
            if (!from_start)
                console_mark = static_cast<size_t>(static_cast<char *>(hit) - console_text) + tlen;
            return true;
        }
        check_program();
        if (program_ended() || now_ms() >= until)
            return false;
        console_pump(20);
    }
}

bool wait_for_text(const char *text, double seconds)
{
    return wait_text(text, seconds, false);
}

bool wait_seen_text(const char *text, double seconds)
{
    return wait_text(text, seconds, true);
}

bool open_console(const char *link, const char *capture)
{
    capture_fd = open(capture, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (capture_fd < 0) {
        say("cannot open %s: %s", capture, strerror(errno));
        return false;
    }
    termios t;
    if (tcgetattr(capture_fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(capture_fd, TCSANOW, &t);
    }
    console_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_master < 0 || grantpt(console_master) != 0 || unlockpt(console_master) != 0) {
        say("cannot make a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    const char *slave = ptsname(console_master);
    // Held open so that the terminal keeps its settings between the
    // program's opens and the master never sees a hang-up.
    console_slave = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_slave < 0 || tcgetattr(console_slave, &t) != 0) {
        say("cannot open %s: %s", slave, strerror(errno));
        return false;
    }
    // Raw: the host gets the bytes the program wrote, line feeds untouched;
    // with the kernel's default software flow control of a serial port, as
    // the boards' console has it until the program changes it.
    cfmakeraw(&t);
    t.c_iflag |= IXON;
    tcsetattr(console_slave, TCSANOW, &t);
    unlink(link);
    if (symlink(slave, link) != 0) {
        say("cannot link %s to %s: %s", link, slave, strerror(errno));
        return false;
    }
    return true;
}

void console_xoff()
{
    // Ctrl-S from the PC's terminal, never followed by Ctrl-Q.
    static const char xoff = 0x13;
    if (write(console_master, &xoff, 1) != 1)
        say("console: cannot send XOFF: %s", strerror(errno));
    else
        say("console: the terminal sent XOFF");
}

void console_drain()
{
    tcdrain(capture_fd);
}

void console_search_from_start()
{
    console_mark = 0;
}
