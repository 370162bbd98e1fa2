// android_log: owns the descriptor of the logger device, looked for once on
// the first line. A record of Android's logger driver is written in one
// writev: the priority byte, the tag with its zero byte, the message with its
// zero byte; the driver adds the process, thread and time itself.
#include "codec/android_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>

#include "core/path.h"

static constexpr const char *log_device = "/dev/log/main";

static std::mutex log_mutex;
static int log_fd = -1;
static bool log_looked = false;

static char priority_letter(int priority)
{
    static constexpr char letters[] = {'V', 'D', 'I', 'W', 'E'};
    if (priority < ANDROID_LOG_VERBOSE || priority > ANDROID_LOG_ERROR)
        return 'I';
    return letters[priority - ANDROID_LOG_VERBOSE];
}

// Called with log_mutex held.
static void look_for_logger()
{
    if (!log_looked) {
        log_fd = path_open(log_device, O_WRONLY | O_CLOEXEC);
        log_looked = true;
    }
}

int android_log_has_logger()
{
    std::lock_guard<std::mutex> hold(log_mutex);
    look_for_logger();
    return log_fd >= 0;
}

void android_log(int priority, const char *tag, const char *fmt, ...)
{
    char text[ANDROID_LOG_MAX_TEXT];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    std::lock_guard<std::mutex> hold(log_mutex);
    look_for_logger();
    if (log_fd >= 0) {
        unsigned char prio = static_cast<unsigned char>(priority);
        iovec vec[3] = {
            {&prio, 1},
            {const_cast<char *>(tag), strlen(tag) + 1},
            {text, strlen(text) + 1},
        };
        if (writev(log_fd, vec, 3) >= 0)
            return;
        // A log device that stopped taking records: the console keeps the line.
    }
    flockfile(stdout);
    printf("%c/%s: %s\n", priority_letter(priority), tag, text);
    funlockfile(stdout);
}

void android_log_reset()
{
    std::lock_guard<std::mutex> hold(log_mutex);
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
    log_looked = false;
}
