// The log reader: what one console log of the program tells about its run.
// Fed the log's bytes as they come (a whole file, or a serial line's
// chunks), it keeps the run being read: the cases the launcher started, the
// automatic cases its summary names as failed, and how the run ended (the
// summary, a start-up failure, or not yet: cut off). A board that ran the
// program again in one capture starts a new run; the last one is the one
// kept. pcba-report and the station tool read logs through this module.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum LogEnd { LOG_END_CUT_OFF, LOG_END_SUMMARY, LOG_END_STARTUP };
enum LogPhase { LOG_PHASE_STARTUP, LOG_PHASE_MANUAL, LOG_PHASE_AUTO, LOG_PHASE_OVER };
enum LogThread { LOG_THREAD_STARTED, LOG_THREAD_UNSUPPORTED, LOG_THREAD_NOT_CREATED };

struct LogCase {
    std::string name;
    LogThread thread;
    bool echoed;   // the launcher's line with the bare name was seen
};

struct LogRun {
    LogEnd end = LOG_END_CUT_OFF;
    const char *startup_reason = nullptr;   // "script", "no case", "memory"
    LogPhase phase = LOG_PHASE_STARTUP;
    long total = -1;                        // from "core: total test cases #%d"
    std::vector<LogCase> manual, automatic;
    std::vector<std::string> failed;        // the summary's failed automatic cases
    bool any_line = false;                  // a line of the program was seen
    int runs = 1;                           // runs of the program in the log so far
};

// Called with a run that is over because the next run of the program began
// in the same log; the reader's run is then the new one.
typedef void (*LogRunDone)(const LogRun &run, void *arg);

struct LogReader {
    LogRun run;              // the run being read: the last of the log so far
    LogRunDone done = nullptr;
    void *done_arg = nullptr;
    std::string line;        // the bytes of a line not yet ended
    std::string pending;     // a program line cut by a kernel message
};

// Reads n more bytes of the log.
void log_reader_feed(LogReader *r, const char *bytes, size_t n);

// The log ends here: its last line, if not ended, is read as it stands.
void log_reader_finish(LogReader *r);

// Reads a whole file into run. 0, or -1 with errno set (EIO for a read
// error after the open).
int log_read_file(const char *path, LogRun *run);

// The program's exit status the run shows: 1 and *status 0 (the summary
// with no failure) or -1 (failures, or a start-up failure); 0 when the log
// does not show it (cut off).
int log_run_exit_status(const LogRun &run, int *status);
