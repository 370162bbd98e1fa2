// The log reader: the launcher's lines known by its own texts
// (core/test_case.h, the dispatch table) and followed through one run. A
// serial line's CR before each LF, lines of the board's kernel between the
// program's (even in the middle of one), and a log that ends anywhere are
// all read. Owns nothing but the patterns made once from those tables.
#include "tools/log_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/test_case.h"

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

// What the reader needs besides the log: the patterns and item names, made
// once from the launcher's tables.
struct Known {
    Patterns pat;
    std::vector<Item> items;
};

static const Known &known()
{
    static const Known k{patterns(), items()};
    return k;
}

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

static void startup_failed(LogRun &run, const char *reason)
{
    if (run.end == LOG_END_CUT_OFF) {
        run.end = LOG_END_STARTUP;
        run.startup_reason = reason;
    }
    run.phase = LOG_PHASE_OVER;
}

static void program_line(LogReader &r, const std::string &line);

// A thread's creation failure message ends in the two characters "/n" and no
// line end, so the launcher's next line follows on the same line.
static bool creation_failure(LogReader &r, const std::string &line)
{
    for (const Item &item : known().items) {
        if (item.failure_start.empty() || line.compare(0, item.failure_start.size(), item.failure_start) != 0)
            continue;
        std::vector<LogCase> &list = r.run.phase == LOG_PHASE_MANUAL ? r.run.manual : r.run.automatic;
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].name == item.name && list[i].thread == LOG_THREAD_STARTED) {
                list[i].thread = LOG_THREAD_NOT_CREATED;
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

static void case_line(LogReader &r, const std::string &line)
{
    LogRun &run = r.run;
    std::vector<LogCase> &list = run.phase == LOG_PHASE_MANUAL ? run.manual : run.automatic;
    std::string name;
    if (run.phase == LOG_PHASE_AUTO && match(known().pat.auto_item, line, &name)) {
        list.push_back({name, LOG_THREAD_STARTED, false});
        return;
    }
    if (match(known().pat.unsupported, line, &name)) {
        // The bare name came just before, from the same thread; a manual
        // case whose name no item has is known by this line alone.
        if (!list.empty() && list.back().name == name && list.back().thread == LOG_THREAD_STARTED)
            list.back().thread = LOG_THREAD_UNSUPPORTED;
        else
            list.push_back({name, LOG_THREAD_UNSUPPORTED, true});
        return;
    }
    if (creation_failure(r, line))
        return;
    if (!item_named(known().items, line))
        return;
    if (run.phase == LOG_PHASE_AUTO) {
        if (!list.empty() && list.back().name == line && !list.back().echoed)
            list.back().echoed = true;
        return;
    }
    list.push_back({line, LOG_THREAD_STARTED, true});
}

static void program_line(LogReader &r, const std::string &line)
{
    const Patterns &p = known().pat;
    LogRun &run = r.run;
    std::string name;
    // The start-up's first lines after the start-up was passed, or after
    // the run ended: the board ran the program again (a reset, a second
    // power-on in one capture). The last run is the one told.
    bool startup_line = match(p.parse_failed, line) || match(p.total, line) || match(p.manual, line);
    if (startup_line && (run.phase != LOG_PHASE_STARTUP || run.end != LOG_END_CUT_OFF)) {
        if (r.done)
            r.done(run, r.done_arg);
        LogRun next;
        next.runs = run.runs + 1;
        run = next;
    }
    if (run.phase == LOG_PHASE_OVER)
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
        run.phase = LOG_PHASE_MANUAL;
    } else if (match(p.automatic, line)) {
        run.any_line = true;
        run.phase = LOG_PHASE_AUTO;
    } else if (match(p.over, line)) {
        run.any_line = true;
        run.end = LOG_END_SUMMARY;
        run.phase = LOG_PHASE_OVER;
    } else if (run.phase == LOG_PHASE_AUTO && match(p.case_failed, line, &name)) {
        // Only the summary names automatic cases in this form.
        for (const LogCase &c : run.automatic) {
            if (c.name == name) {
                run.failed.push_back(name);
                break;
            }
        }
    } else if (run.phase == LOG_PHASE_MANUAL || run.phase == LOG_PHASE_AUTO) {
        case_line(r, line);
    }
}

// One line of the log as it came, without its line end. An empty line ends
// a program line that a kernel message cut, right before its line end.
static void log_line(LogReader &r, std::string line)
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
static void physical_line(LogReader &r, const std::string &raw)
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

void log_reader_feed(LogReader *r, const char *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] != '\n') {
            r->line += bytes[i];
            continue;
        }
        physical_line(*r, r->line);
        r->line.clear();
    }
}

void log_reader_finish(LogReader *r)
{
    // The last line of a log that was cut in the middle of it.
    if (!r->line.empty())
        physical_line(*r, r->line);
    r->line.clear();
    if (!r->pending.empty())
        program_line(*r, r->pending);
    r->pending.clear();
}

int log_read_file(const char *path, LogRun *run)
{
    FILE *f = fopen(path, "rbe");
    if (!f)
        return -1;
    LogReader r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        log_reader_feed(&r, buf, n);
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        errno = EIO;
        return -1;
    }
    log_reader_finish(&r);
    *run = r.run;
    return 0;
}

int log_run_exit_status(const LogRun &run, int *status)
{
    if (run.end == LOG_END_SUMMARY) {
        *status = run.failed.empty() ? 0 : -1;
        return 1;
    }
    if (run.end == LOG_END_STARTUP) {
        *status = -1;
        return 1;
    }
    return 0;
}
