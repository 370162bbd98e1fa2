// pcba-report: reads the console logs the program wrote, one per board, and
// tells for each the cases it started, the automatic cases its summary names
// as failed or the long hold names as not finished, how the run ended (the
// summary reached, "pcba test over!", a start-up failure, cut off before the
// summary, or an end line whose start the log does not hold) and, from the lines' time
// stamps, when it started and ended. With several logs it adds the failures
// per item and the boards per outcome.
//   pcba-report [--json] LOG...
// The logs are read by the log reader (tools/log_reader.h).
// Exit status: 0 every log shows a board that passed, 1 a board failed, its
// log is cut off or holds no start of the run, 2 a usage error or a log that could not be read.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/json_text.h"
#include "tools/log_reader.h"

static void usage(FILE *out)
{
    fprintf(out, "usage: pcba-report [--json] LOG...\n"
                 "       pcba-report --help\n"
                 "Tells for each console log of the program (one per board) the cases it started,\n"
                 "the automatic cases its summary names as failed, how the run ended and, when\n"
                 "the lines carry a terminal's time stamps, its start, end and duration; with\n"
                 "several logs, the failures per item and the boards per outcome. --json writes\n"
                 "one JSON object per log instead.\n"
                 "exit status: 0 every log shows a board that passed (the summary, no case failed,\n"
                 "               none not finished)\n"
                 "             1 a board failed (cases failed or not finished, or a start-up\n"
                 "               failure), or its log is cut off (no summary) or begins after\n"
                 "               the run's start (an end with no verdict)\n"
                 "             2 a usage error, or a log that could not be read\n");
}

// A log's run with the file it came from.
struct Run : LogRun {
    std::string path;
};

// ---- output -----------------------------------------------------------------

static const char *end_text(const Run &run)
{
    switch (run.end) {
    case LOG_END_SUMMARY:
        return "summary reached";
    case LOG_END_STARTUP:
        return "start-up failure";
    case LOG_END_NO_START:
        return "no verdict: the log begins after the run's start";
    default:
        return "cut off";
    }
}

// A name from the log as the terminal gets it: controls escaped.
static std::string shown(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out;
}

static std::string case_list(const std::vector<LogCase> &cases)
{
    if (cases.empty())
        return "-";
    std::string text;
    for (const LogCase &c : cases) {
        if (!text.empty())
            text += ", ";
        text += shown(c.name);
        if (c.thread == LOG_THREAD_UNSUPPORTED)
            text += " (starts nothing)";
        else if (c.thread == LOG_THREAD_NOT_CREATED)
            text += " (thread not created)";
    }
    return text;
}

static std::string name_list(const std::vector<std::string> &names)
{
    if (names.empty())
        return "-";
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : ", ") + shown(n);
    return text;
}

// Seconds as a short decimal: no trailing zeros.
static std::string seconds_text(double seconds)
{
    char text[32];
    snprintf(text, sizeof(text), "%.6f", seconds);
    std::string t = text;
    while (t.back() == '0')
        t.pop_back();
    if (t.back() == '.')
        t.pop_back();
    return t;
}

static void print_run(const Run &run)
{
    printf("%s\n", shown(run.path).c_str());
    std::string end = end_text(run);
    if (run.end == LOG_END_SUMMARY)
        end += run.failed.empty() && run.not_finished.empty() ? " (\"pcba test over!\"), exit status 0"
                                                              : " (\"pcba test over!\"), exit status -1";
    else if (run.end == LOG_END_NO_START)
        end += " (\"pcba test over!\" read without the start-up)";
    else if (run.end == LOG_END_STARTUP)
        end += std::string(" (") + run.startup_reason + "), exit status -1";
    else if (run.phase == LOG_PHASE_STARTUP)
        end += run.any_line ? " during the start-up" : ", no line of the program";
    else
        end += ", no summary";
    printf("  end:        %s\n", end.c_str());
    if (run.runs > 1)
        printf("  runs:       %d in this log, the last one told\n", run.runs);
    if (run.total >= 0) {
        size_t found = run.manual.size() + run.automatic.size();
        printf("  cases:      %ld", run.total);
        if (found != static_cast<size_t>(run.total))
            printf(" (%zu started before the log ends)", found);
        printf("\n");
    }
    if (!run.start_stamp.empty()) {
        printf("  time:       %s to %s", shown(run.start_stamp).c_str(), shown(run.end_stamp).c_str());
        if (run.duration >= 0)
            printf(", %s s", seconds_text(run.duration).c_str());
        printf("\n");
    }
    printf("  manual:     %s\n", case_list(run.manual).c_str());
    printf("  automatic:  %s\n", case_list(run.automatic).c_str());
    if (run.end == LOG_END_NO_START)
        printf("  failed:     unknown: the log begins after the run's start (fail lines read: %s)\n",
               name_list(run.failed).c_str());
    else if (run.end != LOG_END_CUT_OFF)
        printf("  failed:     %s\n", name_list(run.failed).c_str());
    else if (run.failed.empty())
        printf("  failed:     unknown: the log ends before the summary\n");
    else
        printf("  failed:     unknown: the log ends before the summary (fail lines so far: %s)\n",
               name_list(run.failed).c_str());
    if (!run.not_finished.empty())
        printf("  not finished: %s (still testing at the long hold: failed)\n", name_list(run.not_finished).c_str());
}

static std::string json_cases(const std::vector<LogCase> &cases)
{
    std::string out = "[";
    for (const LogCase &c : cases) {
        if (out.size() > 1)
            out += ",";
        const char *thread = c.thread == LOG_THREAD_UNSUPPORTED  ? "unsupported"
                             : c.thread == LOG_THREAD_NOT_CREATED ? "not_created"
                                                              : "started";
        out += "{\"name\":" + json_string(c.name) + ",\"thread\":\"" + thread + "\"}";
    }
    return out + "]";
}

static void print_json(const Run &run)
{
    const char *end = log_end_word(run.end);
    std::string reason = run.startup_reason ? json_string(run.startup_reason) : "null";
    int code = 0;
    std::string status = log_run_exit_status(run, &code) ? std::to_string(code) : "null";
    std::string failed = json_string_list(run.failed), not_finished = json_string_list(run.not_finished);
    std::string started = run.start_stamp.empty() ? "null" : json_string(run.start_stamp);
    std::string ended = run.end_stamp.empty() ? "null" : json_string(run.end_stamp);
    std::string duration = run.duration >= 0 ? seconds_text(run.duration) : "null";
    printf("{\"log\":%s,\"end\":\"%s\",\"startup_failure\":%s,\"exit_status\":%s,\"total_cases\":%s,"
           "\"manual\":%s,\"automatic\":%s,\"failed\":%s,\"failures_known\":%s,\"runs\":%d,\"started\":%s,"
           "\"ended\":%s,\"duration_s\":%s,\"not_finished\":%s}\n",
           json_string(run.path).c_str(), end, reason.c_str(), status.c_str(),
           run.total >= 0 ? std::to_string(run.total).c_str() : "null", json_cases(run.manual).c_str(),
           json_cases(run.automatic).c_str(), failed.c_str(),
           run.end == LOG_END_CUT_OFF || run.end == LOG_END_NO_START ? "false" : "true", run.runs, started.c_str(),
           ended.c_str(), duration.c_str(), not_finished.c_str());
}

// The table over all logs: for each item named in a summary, how many of its
// automatic cases failed and on how many boards it ran as an automatic case;
// then the boards per outcome.
static void print_table(const std::vector<Run> &runs)
{
    struct Row {
        std::string item;
        long failed = 0;
        long boards_failed = 0;
        long boards_run = 0;
        long not_finished = 0;   // of failed: named not finished at the long hold
    };
    std::vector<Row> rows;
    auto row_of = [&rows](const std::string &item) -> Row & {
        for (Row &r : rows)
            if (r.item == item)
                return r;
        rows.push_back(Row{item});
        return rows.back();
    };
    for (const Run &run : runs) {
        std::vector<std::string> seen;
        std::vector<std::string> names = run.failed;
        names.insert(names.end(), run.not_finished.begin(), run.not_finished.end());
        for (size_t k = 0; k < names.size(); k++) {
            const std::string &name = names[k];
            Row &r = row_of(name);
            r.failed++;
            r.not_finished += k >= run.failed.size();
            bool first = true;
            for (const std::string &s : seen)
                first = first && s != name;
            if (first) {
                r.boards_failed++;
                seen.push_back(name);
            }
        }
    }
    for (Row &r : rows)
        for (const Run &run : runs)
            for (const LogCase &c : run.automatic)
                if (c.name == r.item) {
                    r.boards_run++;
                    break;
                }
    for (size_t i = 1; i < rows.size(); i++)
        for (size_t j = i; j > 0 && (rows[j - 1].failed < rows[j].failed ||
                                     (rows[j - 1].failed == rows[j].failed && rows[j - 1].item > rows[j].item));
             j--)
            std::swap(rows[j - 1], rows[j]);

    printf("\nfailures per item (automatic cases the summaries name as failed or not finished):\n");
    if (rows.empty()) {
        printf("  none\n");
    } else {
        printf("  %-16s %8s %8s %8s\n", "item", "failed", "boards", "ran on");
        for (const Row &r : rows)
            printf("  %-16s %8ld %8ld %8ld\n", shown(r.item).c_str(), r.failed, r.boards_failed, r.boards_run);
        std::string unfinished;
        for (const Row &r : rows)
            if (r.not_finished > 0)
                unfinished += (unfinished.empty() ? "" : ", ") + shown(r.item) + " " + std::to_string(r.not_finished);
        if (!unfinished.empty())
            printf("  of these, not finished at the long hold: %s\n", unfinished.c_str());
    }

    long summary = 0, with_failed = 0, cut = 0, no_start = 0, script = 0, no_case = 0, memory = 0;
    for (const Run &run : runs) {
        if (run.end == LOG_END_SUMMARY) {
            summary++;
            with_failed += !run.failed.empty() || !run.not_finished.empty();
        } else if (run.end == LOG_END_CUT_OFF) {
            cut++;
        } else if (run.end == LOG_END_NO_START) {
            no_start++;
        } else if (strcmp(run.startup_reason, "script") == 0) {
            script++;
        } else if (strcmp(run.startup_reason, "no case") == 0) {
            no_case++;
        } else {
            memory++;
        }
    }
    printf("\nboards per outcome:\n");
    printf("  %-40s %6ld\n", "summary reached, no case failed", summary - with_failed);
    printf("  %-40s %6ld\n", "summary reached, automatic cases failed", with_failed);
    printf("  %-40s %6ld\n", "start-up failure: script", script);
    printf("  %-40s %6ld\n", "start-up failure: no case", no_case);
    if (memory > 0)
        printf("  %-40s %6ld\n", "start-up failure: memory", memory);
    printf("  %-40s %6ld\n", "cut off (no summary)", cut);
    if (no_start > 0)
        printf("  %-40s %6ld\n", "no verdict (log begins after the start)", no_start);
    printf("  %-40s %6zu\n", "boards", runs.size());
}

int main(int argc, char **argv)
{
    bool json = false;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
        } else if (strcmp(argv[i], "--") == 0) {
            for (i++; i < argc; i++)
                paths.push_back(argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage(stderr);
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        usage(stderr);
        return 2;
    }
    std::vector<Run> runs;
    bool unreadable = false, not_passed = false;
    for (const char *path : paths) {
        Run run;
        run.path = path;
        if (log_read_file(path, &run) != 0) {
            fprintf(stderr, "pcba-report: %s: %s\n", path, errno == EIO ? "read error" : strerror(errno));
            unreadable = true;
            continue;
        }
        int status;
        if (!log_run_exit_status(run, &status) || status != 0)
            not_passed = true;
        if (json) {
            print_json(run);
        } else {
            if (!runs.empty())
                printf("\n");
            print_run(run);
        }
        runs.push_back(run);
    }
    if (!json && runs.size() > 1)
        print_table(runs);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("pcba-report: writing stdout");
        return 2;
    }
    return unreadable ? 2 : not_passed ? 1 : 0;
}
