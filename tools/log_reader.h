// The log reader: what one console log of the program tells about its run.
// Fed the log's bytes as they come (a whole file, or a serial line's
// chunks), it keeps the run being read: the cases the launcher started, the
// automatic cases its summary names as failed, and how the run ended (the
// summary, a start-up failure, or not yet: cut off). A board that ran the
// program again in one capture starts a new run; the last one is the one
// kept. A run counts from the program's start-up lines: an end line read
// without them (a capture begun in the middle of a run) ends the run with
// no verdict (LOG_END_NO_START). A line ends at its LF (the CRs before it are part of the line end);
// a UTF-8 byte-order mark before the first line and the time stamps that
// serial terminals and capture tools put before each line are skipped, the
// stamps giving the run's start, end and duration. pcba-report and the
// station tool read logs through this module.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum LogEnd { LOG_END_CUT_OFF, LOG_END_SUMMARY, LOG_END_STARTUP, LOG_END_NO_START };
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
    // The summary's failed automatic cases; while the run is cut off, the
    // failure lines read so far (the failures are then not known).
    std::vector<std::string> failed;
    // The automatic cases the long hold named as still testing ("%s test
    // not finished!"): failures too.
    std::vector<std::string> not_finished;
    bool start_seen = false;                // a start-up line of the program was read
    bool any_line = false;                  // a line of the program was seen
    int runs = 1;                           // runs of the program in the log so far
    // From the lines' time stamps, when the log has them: the stamp of the
    // run's first line of the program and of its end (its last line read
    // while cut off), as written; the seconds between them, -1 when not
    // known.
    std::string start_stamp, end_stamp;
    double duration = -1;
};

// The time stamp forms before a line (see log_stamp_prefix).
enum LogStampForm {
    LOG_STAMP_NONE,
    LOG_STAMP_DATE_TIME,       // 2026-12-21 10:00:00.123, 2026-12-21T10:00:00.123Z
    LOG_STAMP_WEEKDAY_DATE,    // Mon Dec 21 10:00:00.123 2026
    LOG_STAMP_MONTH_DAY,       // Dec 21 10:00:00
    LOG_STAMP_TIME,            // 10:00:00.123
    LOG_STAMP_SECONDS,         // 12.345678 (since a start, or since 1970)
    LOG_STAMP_SECONDS_DELTA,   // 12.345678 0.001234 (since the start, since the line before)
};

struct LogStamp {
    LogStampForm form = LOG_STAMP_NONE;
    bool bracketed = false;
    double seconds = 0;   // on the form's own scale: comparable within one form
    std::string text;     // as written, without brackets
};

// Called with a run that is over because the next run of the program began
// in the same log; the reader's run is then the new one.
typedef void (*LogRunDone)(const LogRun &run, void *arg);

struct LogReader {
    LogRun run;              // the run as the log shows it so far
    LogRunDone done = nullptr;
    void *done_arg = nullptr;
    // The reader's own state.
    LogRun reading;          // every line of the run, also after its end
    std::string line;        // the bytes of a line not yet ended
    std::string pending;     // a program line cut by a kernel message
    LogStamp pending_stamp;
    LogStamp stamp;          // the current line's stamp
    LogStampForm form = LOG_STAMP_NONE;   // the log's stamp form, from its first line
    bool form_bracketed = false;
    bool first_line_read = false;
    bool bom_checked = false;
    double start_seconds = 0;
};

// Reads n more bytes of the log.
void log_reader_feed(LogReader *r, const char *bytes, size_t n);

// The log ends here: its last line, if not ended, is read as it stands.
void log_reader_finish(LogReader *r);

// Reads a whole file into run. 0, or -1 with errno set (EIO for a read
// error after the open).
int log_read_file(const char *path, LogRun *run);

// The program's exit status the run shows: 1 and *status 0 (the summary
// with no failure and no case not finished) or -1 (failures, cases not
// finished, or a start-up failure); 0 when the log does not show it (cut
// off, or an end whose start the log does not hold).
int log_run_exit_status(const LogRun &run, int *status);

// How the run ended, as the JSON outputs name it: "summary",
// "startup_failure", "cut_off" or "no_start".
const char *log_end_word(LogEnd end);

// The time stamp that line starts with, and the blank after it: its length
// (0 for none) and the stamp. The forms are those above, each either in
// square brackets or bare and followed by a blank; fractions of a second
// after "." or ",". The kernel's own stamp ("[" blanks, seconds, ".", six
// digits, "]") is none of them.
size_t log_stamp_prefix(const char *line, size_t n, LogStamp *stamp);
