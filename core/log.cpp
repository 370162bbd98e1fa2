// log: prefixed console lines and the reopening of the console.
#include "core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// The console is opened as fopen's mode "a" opens a file, then put under
// descriptors 1 and 2. Unlike freopen, a console that cannot be opened leaves
// the old streams working instead of closing them.
int log_open_console()
{
    int fd = path_open(console_path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    int rc = 0;
    if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
        rc = -1;
    close(fd);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return rc;
}
