// The log reader: the launcher's lines known by its own texts
// (core/test_case.h, core/item_table.h) and followed through one run. A
// serial line's CR before each LF, CRs inside the texts the items print,
// lines of the board's kernel between the program's (even in the middle of
// one), terminals' time stamps and a log that ends anywhere are all read.
// Owns nothing but the patterns made once from those tables.
#include "tools/log_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/item_table.h"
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
        automatic, auto_item, unsupported, case_failed, not_finished, over;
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
    p.not_finished = line_pattern("", LAUNCH_CASE_NOT_FINISHED);
    p.over = line_pattern("", LAUNCH_OVER);
    return p;
}

// The items' names and the texts printed around a thread's start.
struct Item {
    std::string name;
    std::string started;        // "" when none is printed
    std::string failure_start;  // the failure message up to its %s
};

static std::vector<Item> items()
{
    std::vector<Item> list;
    for (const ItemRecord &item : item_records()) {
        std::string failure = item.failure ? item.failure : "";
        size_t cut = failure.find("%s");
        list.push_back({item.name, item.started ? item.started : "", failure.substr(0, cut)});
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


// ---- time stamps ------------------------------------------------------------

// A cursor over the start of a line.
struct Cursor {
    const char *p;
    size_t n;
    size_t i;
};

static bool at_digit(const Cursor &c) { return c.i < c.n && c.p[c.i] >= '0' && c.p[c.i] <= '9'; }

static bool take(Cursor &c, char ch)
{
    if (c.i < c.n && c.p[c.i] == ch) {
        c.i++;
        return true;
    }
    return false;
}

// Between min and max decimal digits; their value in *v.
static bool take_digits(Cursor &c, size_t min, size_t max, double *v)
{
    size_t start = c.i;
    double value = 0;
    while (at_digit(c) && c.i - start < max)
        value = value * 10 + (c.p[c.i++] - '0');
    if (c.i - start < min || at_digit(c))
        return false;
    *v = value;
    return true;
}

// "." or "," and digits: the fraction of a second, added to *v. Optional.
static void take_fraction(Cursor &c, double *v, size_t *digits = nullptr)
{
    Cursor at = c;
    if (!take(at, '.') && !take(at, ','))
        return;
    double scale = 0.1, add = 0;
    size_t start = at.i;
    while (at_digit(at)) {
        add += (at.p[at.i++] - '0') * scale;
        scale /= 10;
    }
    if (at.i == start)
        return;
    if (digits)
        *digits = at.i - start;
    *v += add;
    c = at;
}

// H:MM:SS with an optional fraction: seconds since midnight.
static bool take_time(Cursor &c, double *seconds)
{
    double h, m, s;
    if (!take_digits(c, 1, 2, &h) || !take(c, ':') || !take_digits(c, 2, 2, &m) || !take(c, ':') ||
        !take_digits(c, 2, 2, &s))
        return false;
    if (h > 23 || m > 59 || s > 60)
        return false;
    *seconds = h * 3600 + m * 60 + s;
    take_fraction(c, seconds);
    return true;
}

// Days from 1970-01-01 to a civil date.
static double days_from_civil(double y, double m, double d)
{
    long year = static_cast<long>(y) - (m <= 2);
    long era = (year >= 0 ? year : year - 399) / 400;
    long yoe = year - era * 400;
    long mp = (static_cast<long>(m) + 9) % 12;
    long doy = (153 * mp + 2) / 5 + static_cast<long>(d) - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<double>(era * 146097 + doe - 719468);
}

static constexpr const char *month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static constexpr const char *weekday_names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

static int take_name(Cursor &c, const char *const *names, int count)
{
    for (int k = 0; k < count; k++) {
        if (c.n - c.i >= 3 && memcmp(c.p + c.i, names[k], 3) == 0) {
            c.i += 3;
            return k;
        }
    }
    return -1;
}

static bool take_blanks(Cursor &c)
{
    size_t start = c.i;
    while (c.i < c.n && c.p[c.i] == ' ')
        c.i++;
    return c.i > start;
}

// YYYY-MM-DD (or with "/") and "T" or a blank, the time, and an optional
// zone ("Z", +hh:mm): seconds since 1970 without the zone.
static bool take_date_time(Cursor &c, double *seconds)
{
    double y, mo, d, t;
    if (!take_digits(c, 4, 4, &y))
        return false;
    char sep = c.i < c.n ? c.p[c.i] : 0;
    if ((sep != '-' && sep != '/') || !take(c, sep) || !take_digits(c, 2, 2, &mo) || !take(c, sep) ||
        !take_digits(c, 2, 2, &d) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    if (!take(c, 'T') && !take(c, ' '))
        return false;
    if (!take_time(c, &t))
        return false;
    *seconds = days_from_civil(y, mo, d) * 86400 + t;
    if (take(c, 'Z'))
        return true;
    Cursor zone = c;
    double zh, zm;
    if ((take(zone, '+') || take(zone, '-')) && take_digits(zone, 2, 2, &zh) &&
        (take(zone, ':'), take_digits(zone, 2, 2, &zm)))
        c = zone;
    return true;
}

// "Mon Dec 21 10:00:00.123 2026" (a weekday first, the year last) or
// "Dec 21 10:00:00": the month's day and the time.
static bool take_month_day(Cursor &c, LogStampForm *form, double *seconds)
{
    Cursor at = c;
    bool weekday = take_name(at, weekday_names, 7) >= 0;
    if (weekday && !take_blanks(at))
        return false;
    int month = take_name(at, month_names, 12);
    double d, t, y = 0;
    if (month < 0 || !take_blanks(at) || !take_digits(at, 1, 2, &d) || d < 1 || d > 31 || !take_blanks(at) ||
        !take_time(at, &t))
        return false;
    if (weekday) {
        if (!take_blanks(at) || !take_digits(at, 4, 4, &y))
            return false;
        *seconds = days_from_civil(y, month + 1, d) * 86400 + t;
        *form = LOG_STAMP_WEEKDAY_DATE;
    } else {
        // No year: days since the start of a year without a leap day,
        // enough to tell a run's length.
        *seconds = days_from_civil(1970, month + 1, d) * 86400 + t;
        *form = LOG_STAMP_MONTH_DAY;
    }
    c = at;
    return true;
}

// Seconds with an optional fraction; bare seconds need their fraction, so
// that no number a program line starts with is taken for one.
static bool take_seconds(Cursor &c, bool need_fraction, double *seconds, size_t *int_digits, size_t *frac_digits)
{
    size_t start = c.i;
    double v = 0;
    while (at_digit(c) && c.i - start < 12)
        v = v * 10 + (c.p[c.i++] - '0');
    if (c.i == start || at_digit(c))
        return false;
    *int_digits = c.i - start;
    *frac_digits = 0;
    take_fraction(c, &v, frac_digits);
    if (need_fraction && *frac_digits == 0)
        return false;
    *seconds = v;
    return true;
}

// The body of a stamp, in brackets or bare.
static bool take_stamp_body(Cursor &c, bool bracketed, LogStampForm *form, double *seconds)
{
    Cursor at = c;
    if (take_date_time(at, seconds)) {
        *form = LOG_STAMP_DATE_TIME;
        c = at;
        return true;
    }
    at = c;
    if (take_month_day(at, form, seconds)) {
        c = at;
        return true;
    }
    at = c;
    if (take_time(at, seconds)) {
        *form = LOG_STAMP_TIME;
        c = at;
        return true;
    }
    at = c;
    size_t int_digits, frac_digits;
    if (bracketed)
        take_blanks(at);
    if (!take_seconds(at, !bracketed, seconds, &int_digits, &frac_digits))
        return false;
    // Since the start and since the line before, as two numbers.
    Cursor delta = at;
    double d;
    size_t di, df;
    if (take_blanks(delta) && take_seconds(delta, true, &d, &di, &df) && frac_digits > 0) {
        *form = LOG_STAMP_SECONDS_DELTA;
        c = delta;
        return true;
    }
    // One number in brackets is the kernel's own stamp, unless it counts
    // from 1970 (ten digits).
    if (bracketed && int_digits < 10)
        return false;
    *form = LOG_STAMP_SECONDS;
    c = at;
    return true;
}

size_t log_stamp_prefix(const char *line, size_t n, LogStamp *stamp)
{
    Cursor c{line, n, 0};
    bool bracketed = take(c, '[');
    size_t body = c.i;
    LogStampForm form;
    double seconds;
    if (!take_stamp_body(c, bracketed, &form, &seconds))
        return 0;
    size_t body_end = c.i;
    if (bracketed) {
        take_blanks(c);
        if (!take(c, ']'))
            return 0;
        if (c.i < n && (line[c.i] == ' ' || line[c.i] == '\t'))
            c.i++;
    } else {
        if (c.i >= n || (line[c.i] != ' ' && line[c.i] != '\t'))
            return 0;
        c.i++;
    }
    if (stamp) {
        stamp->form = form;
        stamp->bracketed = bracketed;
        stamp->seconds = seconds;
        size_t text_start = body;
        while (text_start < body_end && line[text_start] == ' ')
            text_start++;
        stamp->text.assign(line + text_start, body_end - text_start);
    }
    return c.i;
}

// The seconds from a run's start stamp to its end stamp, -1 when they say
// nothing: a time of day passes midnight once at most, a date without a
// year the end of a year.
static double stamp_span(LogStampForm form, double start, double end)
{
    double span = end - start;
    if (span < 0 && form == LOG_STAMP_TIME)
        span += 86400;
    if (span < 0 && form == LOG_STAMP_MONTH_DAY)
        span += 365 * 86400.0;
    return span >= 0 ? span : -1;
}

// The line's stamp marks the run: its start at its first line of the
// program, its end at every later line until the run has ended.
static void stamp_run(LogReader &r, LogRun &run, const LogStamp &stamp, bool at_end)
{
    if (stamp.form == LOG_STAMP_NONE || !run.any_line)
        return;
    if (run.start_stamp.empty()) {
        run.start_stamp = stamp.text;
        r.start_seconds = stamp.seconds;
    }
    if (run.end != LOG_END_CUT_OFF && !at_end)
        return;
    run.end_stamp = stamp.text;
    double span = stamp_span(stamp.form, r.start_seconds, stamp.seconds);
    // Seconds to the microsecond, as the stamps have them at most.
    run.duration = span < 0 ? -1 : std::round(span * 1e6) / 1e6;
}

// ---- one run ----------------------------------------------------------------

static void startup_failed(LogRun &run, const char *reason)
{
    if (run.end == LOG_END_CUT_OFF) {
        run.end = LOG_END_STARTUP;
        run.startup_reason = reason;
    }
    run.phase = LOG_PHASE_OVER;
}

static void program_line(LogReader &r, const std::string &line, const LogStamp &stamp);

// A thread's creation failure message ends in the two characters "/n" and no
// line end, so the launcher's next line follows on the same line.
static bool creation_failure(LogReader &r, const std::string &line, const LogStamp &stamp)
{
    LogRun &run = r.reading;
    for (const Item &item : known().items) {
        if (item.failure_start.empty() || line.compare(0, item.failure_start.size(), item.failure_start) != 0)
            continue;
        std::vector<LogCase> &list = run.phase == LOG_PHASE_MANUAL ? run.manual : run.automatic;
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].name == item.name && list[i].thread == LOG_THREAD_STARTED) {
                list[i].thread = LOG_THREAD_NOT_CREATED;
                break;
            }
        }
        size_t end = line.find("/n", item.failure_start.size());
        if (end != std::string::npos && end + 2 < line.size())
            program_line(r, line.substr(end + 2), stamp);
        return true;
    }
    return false;
}

static void case_line(LogReader &r, const std::string &line, const LogStamp &stamp)
{
    LogRun &run = r.reading;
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
    if (creation_failure(r, line, stamp))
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

// One line of the program, whole. The reading takes in every line of the
// run; what the log shows (r.run) follows it until the run ends, and is set
// again at every later end: the run's last "pcba test over!" counts.
static void program_line(LogReader &r, const std::string &line, const LogStamp &stamp)
{
    const Patterns &p = known().pat;
    LogRun &run = r.reading;
    std::string name;
    // The start-up's first lines after the start-up was passed, or after
    // the run ended: the board ran the program again (a reset, a second
    // power-on in one capture). The last run is the one told.
    // So is a start-up after the summary lines of a run read from its
    // middle that never reached its end: those failures are not the new
    // run's, and what came before has no start.
    bool startup_line = match(p.parse_failed, line) || match(p.total, line) || match(p.manual, line);
    bool tail_before = !run.start_seen && (!run.failed.empty() || !run.not_finished.empty());
    if (startup_line && (run.phase != LOG_PHASE_STARTUP || run.end != LOG_END_CUT_OFF || tail_before)) {
        if (tail_before)
            r.run.end = LOG_END_NO_START;
        if (r.done)
            r.done(r.run, r.done_arg);
        LogRun next;
        next.runs = run.runs + 1;
        run = next;
        r.run = next;
    }
    if (run.phase == LOG_PHASE_OVER)
        return;
    if (startup_line || match(p.init_failed, line) || match(p.no_memory, line) || match(p.cases_failed, line) ||
        match(p.case_no_memory, line) || match(p.no_case, line))
        run.start_seen = true;
    bool at_end = false;
    if (match(p.parse_failed, line) || match(p.init_failed, line)) {
        run.any_line = true;
        startup_failed(run, "script");
        at_end = true;
    } else if (match(p.no_memory, line) || match(p.cases_failed, line) || match(p.case_no_memory, line)) {
        run.any_line = true;
        startup_failed(run, "memory");
        at_end = true;
    } else if (match(p.no_case, line)) {
        run.any_line = true;
        startup_failed(run, "no case");
        at_end = true;
    } else if (match(p.total, line, &name)) {
        run.any_line = true;
        run.total = strtol(name.c_str(), nullptr, 10);
    } else if (match(p.manual, line)) {
        run.any_line = true;
        run.phase = LOG_PHASE_MANUAL;
    } else if (match(p.automatic, line)) {
        run.any_line = true;
        run.phase = LOG_PHASE_AUTO;
    } else if (line == p.over) {
        // Only the whole line: the same words inside a line another
        // program printed are not the summary's end.
        // Without the start-up, what came before it is not known: no
        // verdict.
        run.any_line = true;
        run.end = run.start_seen ? LOG_END_SUMMARY : LOG_END_NO_START;
        at_end = true;
    } else if (!run.start_seen && (match(p.not_finished, line, &name) || match(p.case_failed, line, &name))) {
        // A run read from its middle: its summary's lines are all it tells.
        run.any_line = true;
        (match(p.not_finished, line) ? run.not_finished : run.failed).push_back(name);
    } else if (run.phase == LOG_PHASE_AUTO &&
               (match(p.not_finished, line, &name) || match(p.case_failed, line, &name))) {
        // Only the summary and the long hold name automatic cases in these
        // forms.
        std::vector<std::string> &list = match(p.not_finished, line) ? run.not_finished : run.failed;
        for (const LogCase &c : run.automatic) {
            if (c.name == name) {
                list.push_back(name);
                break;
            }
        }
    } else if (run.phase == LOG_PHASE_MANUAL || run.phase == LOG_PHASE_AUTO) {
        case_line(r, line, stamp);
    }
    stamp_run(r, run, stamp, at_end);
    if (at_end || r.run.end == LOG_END_CUT_OFF)
        r.run = run;
}

// ---- lines ------------------------------------------------------------------

// One line of the log as it came, without its line end and the terminal's
// stamp. An empty line ends a program line that a kernel message cut,
// right before its line end.
static void log_line(LogReader &r, std::string line, const LogStamp &stamp)
{
    if (line.empty()) {
        if (!r.pending.empty()) {
            program_line(r, r.pending, r.pending_stamp);
            r.pending.clear();
        }
        return;
    }
    size_t kernel = kernel_stamp(line);
    if (kernel == 0) {
        // The kernel's own line; a cut program line stays pending. Its
        // stamp still tells how long a cut-off run has gone on.
        stamp_run(r, r.reading, stamp, false);
        if (r.run.end == LOG_END_CUT_OFF) {
            r.run.end_stamp = r.reading.end_stamp;
            r.run.duration = r.reading.duration;
        }
        return;
    }
    if (kernel != std::string::npos) {
        // A kernel message in the middle of a program line: the program's
        // part goes on after the kernel's line end.
        if (r.pending.empty())
            r.pending_stamp = stamp;
        r.pending += line.substr(0, kernel);
        return;
    }
    if (!r.pending.empty()) {
        line = r.pending + line;
        r.pending.clear();
        program_line(r, line, r.pending_stamp);
        return;
    }
    program_line(r, line, stamp);
}

// A line up to its LF, without the CRs before the LF (the program writes one
// before some LFs, a serial line adds one before every LF). A CR inside the
// line is part of it: the items print texts of the board as they are.
static void physical_line(LogReader &r, const std::string &raw)
{
    size_t end = raw.size();
    while (end > 0 && raw[end - 1] == '\r')
        end--;
    size_t start = 0;
    // The first line of the log says whether its lines carry stamps, and
    // of which form; only that form is taken off the lines after it.
    LogStamp stamp;
    size_t prefix = log_stamp_prefix(raw.data(), end, &stamp);
    if (!r.first_line_read && end > 0) {
        r.first_line_read = true;
        r.form = prefix ? stamp.form : LOG_STAMP_NONE;
        r.form_bracketed = stamp.bracketed;
    }
    if (prefix && r.form != LOG_STAMP_NONE && stamp.form == r.form && stamp.bracketed == r.form_bracketed)
        start = prefix;
    else
        stamp = LogStamp();
    log_line(r, raw.substr(start, end - start), stamp);
}

// ---- the interface ----------------------------------------------------------

void log_reader_feed(LogReader *r, const char *bytes, size_t n)
{
    static constexpr char bom[] = "\xEF\xBB\xBF";
    for (size_t i = 0; i < n; i++) {
        r->line += bytes[i];
        // A byte-order mark before the first line (a Windows tool's UTF-8)
        // is no part of it.
        if (!r->bom_checked) {
            if (r->line.size() < 3 && r->line.compare(0, r->line.size(), bom, r->line.size()) == 0)
                continue;
            r->bom_checked = true;
            if (r->line == bom) {
                r->line.clear();
                continue;
            }
        }
        if (bytes[i] != '\n')
            continue;
        r->line.pop_back();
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
        program_line(*r, r->pending, r->pending_stamp);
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
        *status = run.failed.empty() && run.not_finished.empty() ? 0 : -1;
        return 1;
    }
    if (run.end == LOG_END_STARTUP) {
        *status = -1;
        return 1;
    }
    return 0;
}

const char *log_end_word(LogEnd end)
{
    return end == LOG_END_SUMMARY    ? "summary"
           : end == LOG_END_STARTUP  ? "startup_failure"
           : end == LOG_END_NO_START ? "no_start"
                                     : "cut_off";
}
