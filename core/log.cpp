// log: prefixed console lines and the reopening of the console.
#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "core/path.h"

static constexpr const char *console_path = "/dev/ttyFIQ0";

// Prefix and text are written under the stream's lock so that lines from
// several threads do not interleave.
static void vlog(FILE *out, const char *prefix, const char *fmt, va_list ap)
{
    flockfile(out);
    fputs(prefix, out);
    vfprintf(out, fmt, ap);
    funlockfile(out);
}

#define DEFINE_LOG(name, stream, prefix)      \
    void name(const char *fmt, ...)           \
    {                                         \
        va_list ap;                           \
        va_start(ap, fmt);                    \
        vlog(stream, prefix, fmt, ap);        \
        va_end(ap);                           \
    }

DEFINE_LOG(log_msg, stdout, LOG_PREFIX_MSG)
DEFINE_LOG(log_debug, stdout, LOG_PREFIX_DEBUG)
DEFINE_LOG(log_warn, stdout, LOG_PREFIX_WARN)
DEFINE_LOG(log_error, stderr, LOG_PREFIX_ERROR)

void log_perror(const char *what)
{
    int err = errno;
    fprintf(stderr, "%s: %s\n", what, strerror(err));
    errno = err;
}

// A serial console keeps the kernel's default software flow control, under
// which one stray XOFF byte from the terminal on the other end stops every
// write until an XON comes: the program would freeze. It is turned off.
static void console_flow_control_off(int fd)
{
    termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0)
        return;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(fd, TCSANOW, &t);
}

// Each stream collects a line and writes it whole at its line feed: an
// unbuffered stream writes a text and its line feed apart (puts, and printf
// of a constant line, which the compiler makes a puts), so that another
// thread's line on the other stream could land between them. A text without
// a line feed waits for the next line of its stream.
static char stdout_line[4096];
static char stderr_line[4096];

// The console is opened as fopen's mode "a" opens a file, then put under
// descriptors 1 and 2. Unlike freopen, a console that cannot be opened leaves
// the old streams working instead of closing them. It never becomes the
// program's controlling terminal: where the program leads its session, a
// Ctrl-C typed on the line's terminal would otherwise end the run.
int log_open_console()
{
    int fd = path_open(console_path, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    console_flow_control_off(fd);
    fflush(stdout);
    fflush(stderr);
    int rc = 0;
    if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
        rc = -1;
    close(fd);
    setvbuf(stdout, stdout_line, _IOLBF, sizeof(stdout_line));
    setvbuf(stderr, stderr_line, _IOLBF, sizeof(stderr_line));
    return rc;
}
