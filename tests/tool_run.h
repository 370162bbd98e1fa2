// tool_run: the build's own tools run from the tests and the benchmarks:
// where a tool of the build is, the clock their waits use, a file read
// whole, a run's status and output, and the line texts of the logs the tools
// read.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status;   // the exit status, -1 when the tool did not exit
    std::string out;
    std::string err;
};

// A tool at the top of the build tree (build/pcba-report), one level above
// the running program's own folder (build/tests, build/bench).
std::string tool_path(const char *name);

// The monotonic clock in seconds, for waits with a limit.
double now_seconds();

// The file's bytes whole ("" when it cannot be read).
std::string file_text(const std::string &path);

// Runs a shell command (its words already quoted) with its standard output
// and error in files of dir, which must exist.
ToolRun tool_run(const std::string &command, const std::string &dir);

// The text's lines without their LF; a last line without one counts.
std::vector<std::string> lines_of(const std::string &text);

// A serial line's copy: a CR before every LF.
std::string crlf(const std::string &text);
