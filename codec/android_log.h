// android_log: the Android system log, for the few diagnostic lines of the
// sound layer. On a board whose kernel has Android's logger driver a line is
// one record of "/dev/log/main"; where there is none (the device cannot be
// opened for writing) it goes to the console log on standard output instead,
// as "I/tag: text" with the priority's letter.
#pragma once

#include "core/log.h"

// The logger driver's priority byte.
enum : int {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
};

// A message longer than this is cut; the logger driver takes no more.
constexpr int ANDROID_LOG_MAX_TEXT = 1024;

// Writes one line with the priority and tag. Any thread may call it.
void android_log(int priority, const char *tag, const char *fmt, ...) PCBA_PRINTF(3, 4);

// 1 when the lines go to the logger device, 0 when they go to the console.
int android_log_has_logger();

// Test code only: closes the log device, so that the next line looks for it
// again (under the path helper's current root).
void android_log_reset();
