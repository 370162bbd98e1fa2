// log: the console log. Every line of the program reaches the serial console,
// because standard output and standard error are reopened onto it at start.
// The core's helpers write their prefix first and the message after it.
#pragma once

#define PCBA_PRINTF(f, a) __attribute__((format(printf, f, a)))

inline constexpr const char *LOG_PREFIX_MSG = "(msg): ";
inline constexpr const char *LOG_PREFIX_DEBUG = "(debug): ";
inline constexpr const char *LOG_PREFIX_WARN = "(warn): ";
inline constexpr const char *LOG_PREFIX_ERROR = "(error): ";

void log_msg(const char *fmt, ...) PCBA_PRINTF(1, 2);    // "(msg): " on stdout
void log_debug(const char *fmt, ...) PCBA_PRINTF(1, 2);  // "(debug): " on stdout
void log_warn(const char *fmt, ...) PCBA_PRINTF(1, 2);   // "(warn): " on stdout
void log_error(const char *fmt, ...) PCBA_PRINTF(1, 2);  // "(error): " on stderr

// perror form on stderr: the message, ": " and the text of errno.
void log_perror(const char *what);

// Reopens stdout and stderr on "/dev/ttyFIQ0" (as mode "a"), with software
// flow control off when it is a terminal, and makes both streams write each
// line whole in one write. Returns 0, or -1 when a stream could not be
// reopened.
int log_open_console();
