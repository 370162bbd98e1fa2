// pcba-report: reads the console logs the program wrote, one per board, and
// tells for each the cases it started, the automatic cases its summary names
// as failed, and how the run ended: the summary reached ("pcba test over!"),
// a start-up failure, or cut off before the summary. With several logs it
// adds the failures per item and the boards per outcome.
//   pcba-report [--json] LOG...
// The lines are known by the launcher's own texts (core/test_case.h, the
// dispatch table). A serial line's CR before each LF, lines of the board's
// kernel between the program's (even in the middle of one), and a log that
// ends anywhere are all read.
// Exit status: 0 every log read, 1 a log could not be read, 2 usage.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/test_case.h"

static void usage() { fprintf(stderr, "usage: pcba-report [--json] LOG...\n"); }

// ---- matching the program's formats -------------------------------------

// A printf format of the launcher as a pattern for one line: the line ends
// and leading blank lines of the format are dropped (the reader splits the
// log at every CR and LF and skips empty lines).
static std::string line_pattern(const char *prefix, const char *format)
{
    std::string p = format;
    while (!p.empty() && (p[0] == '\n' || p[0] == '\r'))
        p.erase(0, 1);
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r'))
        p.pop_back();
    return prefix + p;
}

// Matches text from t against pattern from p, where %d stands for a decimal
// number and %s for any text; what each stands for is appended to caps.
static bool match_at(const std::string &pat, size_t p, const std::string &text, size_t t,
                     std::vector<std::string> *caps)
{
    while (p < pat.size()) {
        if (pat[p] == '%' && p + 1 < pat.size() && pat[p + 1] == 'd') {
            size_t q = t;
            if (q < text.size() && text[q] == '-')
                q++;
            size_t digits = q;
            while (q < text.size() && text[q] >= '0' && text[q] <= '9')
                q++;
            if (q == digits)
                return false;
            if (caps)
                caps->push_back(text.substr(t, q - t));
            t = q;
            p += 2;
        } else if (pat[p] == '%' && p + 1 < pat.size() && pat[p + 1] == 's') {
            // The longest text that lets the rest match: names are what the
            // script gave, blanks included.
            for (size_t end = text.size() + 1; end-- > t;) {
                size_t mark = caps ? caps->size() : 0;
                if (match_at(pat, p + 2, text, end, caps)) {
                    if (caps)
                        caps->insert(caps->begin() + static_cast<long>(mark), text.substr(t, end - t));
                    return true;
                }
                if (caps)
                    caps->resize(mark);
            }
            return false;
        } else {
            if (t >= text.size() || text[t] != pat[p])
                return false;
            t++;
            p++;
        }
    }
    return t == text.size();
}

// Matches a whole line; cap gets what the last % stands for (the name or
// the number in every launcher line that has one).
static bool match(const std::string &pattern, const std::string &line, std::string *cap = nullptr)
{
    std::vector<std::string> caps;
    if (!match_at(pattern, 0, line, 0, &caps))
        return false;
    if (cap)
        *cap = caps.empty() ? "" : caps.back();
    return true;
}

struct Patterns {
    std::string parse_failed, init_failed, no_memory, cases_failed, case_no_memory, total, no_case, manual,
        automatic, auto_item, unsupported, case_failed, over;
};

static Patterns patterns()
{
    Patterns p;
    p.parse_failed = line_pattern("", LAUNCH_PARSE_FAILED);
    p.init_failed = line_pattern(LOG_PREFIX_ERROR, LAUNCH_INIT_FAILED);
    p.no_memory = line_pattern(LOG_PREFIX_ERROR, LAUNCH_NO_MEMORY);
    p.cases_failed = line_pattern(LOG_PREFIX_ERROR, LAUNCH_CASES_FAILED);
    p.case_no_memory = line_pattern("", LAUNCH_CASE_NO_MEMORY);
    p.total = line_pattern(LOG_PREFIX_MSG, LAUNCH_TOTAL);
    p.no_case = line_pattern(LOG_PREFIX_WARN, LAUNCH_NO_CASE);
    p.manual = line_pattern("", LAUNCH_MANUAL);
    p.automatic = line_pattern("", LAUNCH_AUTO);
    p.auto_item = line_pattern("", LAUNCH_AUTO_ITEM);
    p.unsupported = line_pattern("", LAUNCH_UNSUPPORTED);
    p.case_failed = line_pattern("", LAUNCH_CASE_FAILED);
    p.over = line_pattern("", LAUNCH_OVER);
    return p;
}

// The dispatch table's names and the texts printed around a thread's start.
struct Item {
    std::string name;
    std::string started;        // "" when none is printed
    std::string failure_start;  // the failure message up to its %s
};

static std::vector<Item> items()
{
    std::vector<Item> list;
    TestItemRow row;
    for (int i = 0; test_item_row(i, &row) == 0; i++) {
        std::string failure = row.failure ? row.failure : "";
        size_t cut = failure.find("%s");
        list.push_back({row.name, row.started ? row.started : "", failure.substr(0, cut)});
    }
    return list;
}

// ---- one log --------------------------------------------------------------

enum End { END_CUT_OFF, END_SUMMARY, END_STARTUP };
enum Phase { PHASE_STARTUP, PHASE_MANUAL, PHASE_AUTO, PHASE_OVER };
enum Thread { THREAD_STARTED, THREAD_UNSUPPORTED, THREAD_NOT_CREATED };

struct Case {
    std::string name;
    Thread thread;
    bool echoed;   // the launcher's line with the bare name was seen
};

struct Run {
    std::string path;
    End end = END_CUT_OFF;
    const char *startup_reason = nullptr;   // "script", "no case", "memory"
    Phase phase = PHASE_STARTUP;
    long total = -1;                        // from "core: total test cases #%d"
    std::vector<Case> manual, automatic;
    std::vector<std::string> failed;
    bool any_line = false;                  // a line of the program was seen
    int runs = 1;                           // runs of the program in the log
};

struct Reader {
    const Patterns &pat;
    const std::vector<Item> &items;
    Run &run;
    std::string pending;   // a program line cut by a kernel message
};

static const Item *item_named(const std::vector<Item> &items, const std::string &name)
{
    for (const Item &i : items)
        if (i.name == name)
            return &i;
    return nullptr;
}

// The kernel's console lines start with its time stamp, "[" blanks, seconds,
// ".", digits and "]". Returns where one starts in line, or npos.
static size_t kernel_stamp(const std::string &line)
{
    for (size_t at = line.find('['); at != std::string::npos; at = line.find('[', at + 1)) {
        size_t i = at + 1;
        while (i < line.size() && line[i] == ' ')
            i++;
        size_t digits = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            i++;
        if (i == digits || i >= line.size() || line[i] != '.')
            continue;
        size_t frac = ++i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            i++;
        if (i > frac && i < line.size() && line[i] == ']')
            return at;
    }
    return std::string::npos;
}

static void startup_failed(Run &run, const char *reason)
{
    if (run.end == END_CUT_OFF) {
        run.end = END_STARTUP;
        run.startup_reason = reason;
    }
    run.phase = PHASE_OVER;
}

static void program_line(Reader &r, const std::string &line);

// A thread's creation failure message ends in the two characters "/n" and no
// line end, so the launcher's next line follows on the same line.
static bool creation_failure(Reader &r, const std::string &line)
{
    for (const Item &item : r.items) {
        if (item.failure_start.empty() || line.compare(0, item.failure_start.size(), item.failure_start) != 0)
            continue;
        std::vector<Case> &list = r.run.phase == PHASE_MANUAL ? r.run.manual : r.run.automatic;
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].name == item.name && list[i].thread == THREAD_STARTED) {
                list[i].thread = THREAD_NOT_CREATED;
                break;
            }
        }
        size_t end = line.find("/n", item.failure_start.size());
        if (end != std::string::npos && end + 2 < line.size())
            program_line(r, line.substr(end + 2));
        return true;
    }
    return false;
}

static void case_line(Reader &r, const std::string &line)
{
    Run &run = r.run;
    std::vector<Case> &list = run.phase == PHASE_MANUAL ? run.manual : run.automatic;
    std::string name;
    if (run.phase == PHASE_AUTO && match(r.pat.auto_item, line, &name)) {
        list.push_back({name, THREAD_STARTED, false});
        return;
    }
    if (match(r.pat.unsupported, line, &name)) {
        // The bare name came just before, from the same thread; a manual
        // case whose name no item has is known by this line alone.
        if (!list.empty() && list.back().name == name && list.back().thread == THREAD_STARTED)
            list.back().thread = THREAD_UNSUPPORTED;
        else
            list.push_back({name, THREAD_UNSUPPORTED, true});
        return;
    }
    if (creation_failure(r, line))
        return;
    if (!item_named(r.items, line))
        return;
    if (run.phase == PHASE_AUTO) {
        if (!list.empty() && list.back().name == line && !list.back().echoed)
            list.back().echoed = true;
        return;
    }
    list.push_back({line, THREAD_STARTED, true});
}

static void program_line(Reader &r, const std::string &line)
{
    const Patterns &p = r.pat;
    Run &run = r.run;
    std::string name;
    // The start-up's first lines after the start-up was passed, or after
    // the run ended: the board ran the program again (a reset, a second
    // power-on in one capture). The last run is the one told.
    bool startup_line = match(p.parse_failed, line) || match(p.total, line) || match(p.manual, line);
    if (startup_line && (run.phase != PHASE_STARTUP || run.end != END_CUT_OFF)) {
        Run next;
        next.path = run.path;
        next.runs = run.runs + 1;
        run = next;
    }
    if (run.phase == PHASE_OVER)
        return;
    if (match(p.parse_failed, line) || match(p.init_failed, line)) {
        run.any_line = true;
        startup_failed(run, "script");
    } else if (match(p.no_memory, line) || match(p.cases_failed, line) || match(p.case_no_memory, line)) {
        run.any_line = true;
        startup_failed(run, "memory");
    } else if (match(p.no_case, line)) {
        run.any_line = true;
        startup_failed(run, "no case");
    } else if (match(p.total, line, &name)) {
        run.any_line = true;
        run.total = strtol(name.c_str(), nullptr, 10);
    } else if (match(p.manual, line)) {
        run.any_line = true;
        run.phase = PHASE_MANUAL;
    } else if (match(p.automatic, line)) {
        run.any_line = true;
        run.phase = PHASE_AUTO;
    } else if (match(p.over, line)) {
        run.any_line = true;
        run.end = END_SUMMARY;
        run.phase = PHASE_OVER;
    } else if (run.phase == PHASE_AUTO && match(p.case_failed, line, &name)) {
        // Only the summary names automatic cases in this form.
        for (const Case &c : run.automatic) {
            if (c.name == name) {
                run.failed.push_back(name);
                break;
            }
        }
    } else if (run.phase == PHASE_MANUAL || run.phase == PHASE_AUTO) {
        case_line(r, line);
    }
}

// One line of the log as it came, without its line end. An empty line ends
// a program line that a kernel message cut, right before its line end.
static void log_line(Reader &r, std::string line)
{
    if (line.empty()) {
        if (!r.pending.empty()) {
            program_line(r, r.pending);
            r.pending.clear();
        }
        return;
    }
    size_t stamp = kernel_stamp(line);
    if (stamp == 0) {
        return;   // the kernel's own line; a cut program line stays pending
    }
    if (stamp != std::string::npos) {
        // A kernel message in the middle of a program line: the program's
        // part goes on after the kernel's line end.
        r.pending += line.substr(0, stamp);
        return;
    }
    if (!r.pending.empty()) {
        line = r.pending + line;
        r.pending.clear();
    }
    program_line(r, line);
}

// A line up to an LF. The CRs before it are the line end too (the program
// writes one before some LFs, a serial line adds one before every LF); a CR
// inside it ends a line of its own.
static void physical_line(Reader &r, const std::string &raw)
{
    size_t end = raw.size();
    while (end > 0 && raw[end - 1] == '\r')
        end--;
    size_t start = 0;
    for (size_t cr = raw.find('\r'); cr != std::string::npos && cr < end; cr = raw.find('\r', start)) {
        log_line(r, raw.substr(start, cr - start));
        start = cr + 1;
    }
    log_line(r, raw.substr(start, end - start));
}

static int read_log(const char *path, const Patterns &pat, const std::vector<Item> &items, Run *run)
{
    run->path = path;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "pcba-report: %s: %s\n", path, strerror(errno));
        return -1;
    }
    Reader r{pat, items, *run, ""};
    std::string line;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        for (size_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                line += buf[i];
                continue;
            }
            physical_line(r, line);
            line.clear();
        }
    }
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        fprintf(stderr, "pcba-report: %s: read error\n", path);
        return -1;
    }
    // The last line of a log that was cut in the middle of it.
    if (!line.empty())
        physical_line(r, line);
    if (!r.pending.empty())
        program_line(r, r.pending);
    return 0;
}

// ---- output -----------------------------------------------------------------

static const char *end_text(const Run &run)
{
    switch (run.end) {
    case END_SUMMARY:
        return "summary reached";
    case END_STARTUP:
        return "start-up failure";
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

static std::string case_list(const std::vector<Case> &cases)
{
    if (cases.empty())
        return "-";
    std::string text;
    for (const Case &c : cases) {
        if (!text.empty())
            text += ", ";
        text += shown(c.name);
        if (c.thread == THREAD_UNSUPPORTED)
            text += " (starts nothing)";
        else if (c.thread == THREAD_NOT_CREATED)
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

static void print_run(const Run &run)
{
    printf("%s\n", shown(run.path).c_str());
    std::string end = end_text(run);
    if (run.end == END_SUMMARY)
        end += run.failed.empty() ? " (\"pcba test over!\"), exit status 0"
                                  : " (\"pcba test over!\"), exit status -1";
    else if (run.end == END_STARTUP)
        end += std::string(" (") + run.startup_reason + "), exit status -1";
    else if (run.phase == PHASE_STARTUP)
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
    printf("  manual:     %s\n", case_list(run.manual).c_str());
    printf("  automatic:  %s\n", case_list(run.automatic).c_str());
    printf("  failed:     %s\n", name_list(run.failed).c_str());
}

// A JSON string: the bytes of valid UTF-8 as they are, everything else
// escaped (controls as \u00XX, bytes that are no UTF-8 as U+FFFD).
static std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
            i++;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
        } else {
            size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = len > 0 && i + len <= s.size();
            for (size_t k = 1; ok && k < len; k++)
                ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (ok && len == 3) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            }
            if (ok && len == 4) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(s, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                i++;
            }
        }
    }
    return out + "\"";
}

static std::string json_cases(const std::vector<Case> &cases)
{
    std::string out = "[";
    for (const Case &c : cases) {
        if (out.size() > 1)
            out += ",";
        const char *thread = c.thread == THREAD_UNSUPPORTED  ? "unsupported"
                             : c.thread == THREAD_NOT_CREATED ? "not_created"
                                                              : "started";
        out += "{\"name\":" + json_string(c.name) + ",\"thread\":\"" + thread + "\"}";
    }
    return out + "]";
}

static void print_json(const Run &run)
{
    const char *end = run.end == END_SUMMARY ? "summary" : run.end == END_STARTUP ? "startup_failure" : "cut_off";
    std::string reason = run.startup_reason ? json_string(run.startup_reason) : "null";
    std::string status = run.end == END_SUMMARY ? (run.failed.empty() ? "0" : "-1")
                         : run.end == END_STARTUP ? "-1"
                                                  : "null";
    std::string failed = "[";
    for (const std::string &n : run.failed)
        failed += (failed.size() > 1 ? "," : "") + json_string(n);
    failed += "]";
    printf("{\"log\":%s,\"end\":\"%s\",\"startup_failure\":%s,\"exit_status\":%s,\"total_cases\":%s,"
           "\"manual\":%s,\"automatic\":%s,\"failed\":%s,\"runs\":%d}\n",
           json_string(run.path).c_str(), end, reason.c_str(), status.c_str(),
           run.total >= 0 ? std::to_string(run.total).c_str() : "null", json_cases(run.manual).c_str(),
           json_cases(run.automatic).c_str(), failed.c_str(), run.runs);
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
        for (const std::string &name : run.failed) {
            Row &r = row_of(name);
            r.failed++;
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
            for (const Case &c : run.automatic)
                if (c.name == r.item) {
                    r.boards_run++;
                    break;
                }
    for (size_t i = 1; i < rows.size(); i++)
        for (size_t j = i; j > 0 && (rows[j - 1].failed < rows[j].failed ||
                                     (rows[j - 1].failed == rows[j].failed && rows[j - 1].item > rows[j].item));
             j--)
            std::swap(rows[j - 1], rows[j]);

    printf("\nfailures per item (automatic cases the summaries name as failed):\n");
    if (rows.empty()) {
        printf("  none\n");
    } else {
        printf("  %-16s %8s %8s %8s\n", "item", "failed", "boards", "ran on");
        for (const Row &r : rows)
            printf("  %-16s %8ld %8ld %8ld\n", shown(r.item).c_str(), r.failed, r.boards_failed, r.boards_run);
    }

    long summary = 0, with_failed = 0, cut = 0, script = 0, no_case = 0, memory = 0;
    for (const Run &run : runs) {
        if (run.end == END_SUMMARY) {
            summary++;
            with_failed += !run.failed.empty();
        } else if (run.end == END_CUT_OFF) {
            cut++;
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
    printf("  %-40s %6zu\n", "boards", runs.size());
}

int main(int argc, char **argv)
{
    bool json = false;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (strcmp(argv[i], "--") == 0) {
            for (i++; i < argc; i++)
                paths.push_back(argv[i]);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage();
            return 2;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty()) {
        usage();
        return 2;
    }
    Patterns pat = patterns();
    std::vector<Item> known = items();
    std::vector<Run> runs;
    int status = 0;
    for (const char *path : paths) {
        Run run;
        if (read_log(path, pat, known, &run) != 0) {
            status = 1;
            continue;
        }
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
        return 1;
    }
    return status;
}
