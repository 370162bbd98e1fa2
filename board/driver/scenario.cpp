// Reading a scenario: one step a line, checked as it is read, so that a bad
// line is reported with its number before anything boots. The step's row
// names its reader; there is one reader for each shape of arguments.
//
// Owns: the steps read.
#include "driver.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>

namespace {

Step steps[MAX_STEPS];
int step_count;

}  // namespace

int step_total()
{
    return step_count;
}

const Step &step_at(int i)
{
    return steps[i];
}

void steps_clear()
{
    step_count = 0;
}

// Accepts 0 to 3600 with fractions, such as "1.5". The whole word must be a number, and *out is
// untouched on failure.
bool parse_seconds(const char *word, double *out)
{
    char *end;
    double v = strtod(word, &end);
    // Written as !(v >= 0) rather than v < 0 so that "nan", which strtod accepts, is refused too;
    // "inf" falls to the upper limit.
    if (end == word || *end || !(v >= 0) || v > 3600)
        return false;
    *out = v;
    return true;
}

// The result points into the virtual_keys table itself, so there is nothing to free; null means no
// such key.
const VirtualKeyDef *find_virtual_key(int code)
{
    for (const VirtualKeyDef &k : virtual_keys)
        if (k.code == code)
            return &k;
    return nullptr;
}

namespace {

// Copies one blank-separated word from *p into word, cut to what word holds;
// returns the word's length in the line (so a result of size or more means
// it was cut), 0 at the end of the line.
size_t next_word(const char **p, char *word, size_t size)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    // At the end of the line neither word nor *p is changed. Callers must test for 0 before
    // reading word, unless it was cleared beforehand.
    if (*s == 0)
        return 0;
    // n counts the characters stored, len those in the line. With size 4, "hello" is stored as
    // "hel" and 5 is returned.
    size_t n = 0, len = 0;
    while (*s && *s != ' ' && *s != '\t') {
        // Leaves room for the terminating zero; the rest of a long word is still consumed, so the
        // next call starts at the next word.
        if (n + 1 < size)
            word[n++] = *s;
        s++;
        len++;
    }
    word[n] = 0;
    *p = s;
    return len;
}

// The rest of the line without its leading and trailing blanks; false when
// it does not fit in out (it is then cut).
bool rest_of_line(const char *p, char *out, size_t size)
{
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        n--;
    // Equal to size is already too long, since the terminating zero needs a place.
    bool fits = n < size;
    if (!fits)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = 0;
    return fits;
}

// Base 0 lets strtol take hexadecimal and octal as well: "0x74" is 116 and "010" is 8. The limits
// must lie within int, because the result is narrowed after the check.
bool parse_int_range(const char *word, int *out, long lo, long hi)
{
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    long v = strtol(word, &end, 0);
    if (errno || end == word || *end || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_int(const char *word, int *out)
{
    return parse_int_range(word, out, -1000000, 1000000);
}

bool is_keypad_code(int code)
{
    for (int c : keypad_codes)
        if (c == code)
            return true;
    return false;
}

// Whether a touch at display pixel (x, y) lands on the panel: over the
// display or on the strip of virtual keys below it.
bool on_panel(int x, int y)
{
    return x >= 0 && x < screen_width() && y >= 0 && y < panel_bottom();
}

// Turns "\n", "\r", "\t", "\s" (a blank, also at the end of a line) and "\\"
// in text into the characters they stand for.
void unescape(char *text)
{
    // Works in place: an escape shrinks two characters to one, so w cannot overtake r.
    char *w = text;
    for (const char *r = text; *r; r++) {
        // A lone backslash at the end has nothing to escape and is kept. An unlisted escape loses
        // its backslash: "\q" becomes "q", just as "\\" becomes one backslash.
        if (*r == '\\' && r[1]) {
            r++;
            *w++ = *r == 'n' ? '\n' : *r == 'r' ? '\r' : *r == 't' ? '\t' : *r == 's' ? ' ' : *r;
        } else {
            *w++ = *r;
        }
    }
    *w = 0;
}

// Declared apart from the definition because GCC does not take the attribute after the parameters
// of a definition. It makes the compiler check the arguments against fmt, which is parameter 3.
bool parse_error(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Returns false in every case, so a caller can report and fail in one return statement.
bool parse_error(const char *file, int line, const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fprintf(stderr, "%s:%d: %s\n", file, line, msg);
    return false;
}

// "usage: WORD ARGS", the step's syntax as its row gives it.
bool usage(const StepLine &l)
{
    return parse_error(l.file, l.line, "usage: %s%s%s", l.def->word, l.def->args[0] ? " " : "", l.def->args);
}

// Whether another word follows in the line.
bool more(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return *p != 0;
}

// The rest of the line as the step's text, its escapes turned into the
// characters they stand for when escaped; a step that needs a text refuses
// an empty one.
bool step_text(const StepLine &l, const char *p, Step *st, bool escaped, bool required)
{
    if (!rest_of_line(p, st->text, sizeof st->text))
        return parse_error(l.file, l.line, "%s: the text is longer than %d characters", l.def->word, TEXT_MAX - 1);
    if (escaped)
        unescape(st->text);
    if (required && !st->text[0])
        return usage(l);
    return true;
}

// The words after a step that takes numbers, each cut to what a number
// taken here can be ("?" when longer); false, with the line reported, when
// there are more than any step takes.
struct Numbers {
    char words[MAX_POINTS * 2 + 2][32];
    int n;
};

bool numbers(const StepLine &l, Numbers *nums)
{
    const char *p = l.rest;
    size_t len;
    nums->n = 0;
    while (nums->n < MAX_POINTS * 2 + 2 && (len = next_word(&p, nums->words[nums->n], sizeof nums->words[0])) != 0) {
        if (len >= sizeof nums->words[0])
            snprintf(nums->words[nums->n], sizeof nums->words[0], "?");
        nums->n++;
    }
    if (more(p))
        return parse_error(l.file, l.line, "too many numbers");
    return true;
}

// The first count words as the step's numbers.
bool ints(const Numbers &nums, int count, Step *st)
{
    for (int i = 0; i < count; i++)
        if (!parse_int(nums.words[i], &st->value[i]))
            return false;
    st->count = count;
    return true;
}

bool step_seconds(const char *word, Step *st)
{
    st->timed = true;
    return parse_seconds(word, &st->seconds);
}

// Every point of the step's numbers lies on the panel.
bool points_on_panel(const StepLine &l, const Step *st)
{
    for (int i = 0; i < st->count; i += 2)
        if (!on_panel(st->value[i], st->value[i + 1]))
            return parse_error(l.file, l.line,
                               "%d %d is off the panel: x 0..%d, y 0..%d (the display), %d..%d the "
                               "virtual keys' strip below it",
                               st->value[i], st->value[i + 1], screen_width() - 1, screen_height() - 1, screen_height(),
                               panel_bottom() - 1);
    return true;
}

bool keypad_key(const StepLine &l, const Step *st)
{
    if (!is_keypad_code(st->value[0]))
        return parse_error(l.file, l.line, "the key pad has no key %d (it has 116 115 114 102 158 139 143)",
                           st->value[0]);
    return true;
}

}  // namespace

bool read_none(const StepLine &l, Step *)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    return nums.n == 0 || usage(l);
}

bool read_seconds(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    return (nums.n == 1 && step_seconds(nums.words[0], st)) || usage(l);
}

bool read_point(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (!(nums.n == 2 && ints(nums, 2, st)))
        return usage(l);
    return points_on_panel(l, st);
}

bool read_points(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (nums.n > MAX_POINTS * 2)
        return parse_error(l.file, l.line, "%s: at most %d points", l.def->word, MAX_POINTS);
    if (!(nums.n >= 4 && nums.n % 2 == 0 && ints(nums, nums.n, st)))
        return usage(l);
    return points_on_panel(l, st);
}

bool read_virtual_key(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (!(nums.n == 1 && ints(nums, 1, st)))
        return usage(l);
    if (!find_virtual_key(st->value[0]))
        return parse_error(l.file, l.line, "no virtual key %d (the panel has 158, 102, 139)", st->value[0]);
    return true;
}

bool read_key(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (!(nums.n == 1 && ints(nums, 1, st)))
        return usage(l);
    return keypad_key(l, st);
}

bool read_key_seconds(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (!(nums.n == 2 && ints(nums, 1, st) && step_seconds(nums.words[1], st)))
        return usage(l);
    return keypad_key(l, st);
}

bool read_end_key(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (nums.n == 0) {
        st->value[0] = KEY_POWER;
        st->count = 1;
    } else if (!(nums.n == 1 && ints(nums, 1, st))) {
        return usage(l);
    }
    if (!keypad_key(l, st))
        return false;
    // The program never ends its run on the wake-up key, however long held.
    if (st->value[0] == KEY_WAKEUP)
        return parse_error(l.file, l.line, "%s: the wake-up key (143) never ends the run; hold it with hold",
                           l.def->word);
    return true;
}

bool read_axes(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    bool ok = nums.n == 3;
    for (int i = 0; ok && i < 3; i++)
        ok = parse_int_range(nums.words[i], &st->value[i], -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX);
    if (!ok)
        return parse_error(l.file, l.line, "usage: %s %s (raw values, %d to %d)", l.def->word, l.def->args,
                           -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX);
    st->count = 3;
    return true;
}

bool read_voice(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    if (!(nums.n == 2 && step_seconds(nums.words[0], st) &&
          parse_int_range(nums.words[1], &st->value[0], 0, VOICE_MAX)))
        return parse_error(l.file, l.line, "usage: %s %s (0 to %d)", l.def->word, l.def->args, VOICE_MAX);
    st->count = 1;
    return true;
}

bool read_pixel(const StepLine &l, Step *st)
{
    Numbers nums;
    if (!numbers(l, &nums))
        return false;
    // A pixel of the display and a colour.
    bool ok = nums.n == 5 && parse_int_range(nums.words[0], &st->value[0], 0, screen_width() - 1) &&
              parse_int_range(nums.words[1], &st->value[1], 0, screen_height() - 1);
    for (int i = 2; ok && i < 5; i++)
        ok = parse_int_range(nums.words[i], &st->value[i], 0, 255);
    if (!ok)
        return parse_error(l.file, l.line, "usage: %s %s (x 0 to %d, y 0 to %d, colours 0 to 255)", l.def->word,
                           l.def->args, screen_width() - 1, screen_height() - 1);
    st->count = 5;
    return true;
}

bool read_rows(const StepLine &l, Step *st)
{
    // A text row or a range of them, as the screen checks give rows, and a
    // colour.
    const char *p = l.rest;
    char word[256];
    char rows[32];
    size_t len = next_word(&p, rows, sizeof rows);
    int rows_on_screen = screen_height() / TEXT_ROW_H;
    char *dash = len && len < sizeof rows ? strchr(rows + 1, '-') : nullptr;
    if (dash)
        *dash = 0;
    bool ok = len && len < sizeof rows && parse_int_range(rows, &st->value[0], 0, rows_on_screen - 1) &&
              parse_int_range(dash ? dash + 1 : rows, &st->value[1], st->value[0], rows_on_screen - 1);
    // "not": until no pixel there has the colour.
    bool have = ok && next_word(&p, word, sizeof word);
    if (have && strcmp(word, "not") == 0) {
        st->value[5] = 1;
        have = next_word(&p, word, sizeof word);
    }
    ok = have;
    for (int i = 2; ok && i < 5; i++)
        ok = (i == 2 || next_word(&p, word, sizeof word)) && parse_int_range(word, &st->value[i], 0, 255);
    if (!ok || more(p))
        return parse_error(l.file, l.line, "usage: %s %s (rows 0 to %d of the screen, colours 0 to 255)",
                           l.def->word, l.def->args, rows_on_screen - 1);
    return true;
}

bool read_camera(const StepLine &l, Step *st)
{
    // A camera's number (value 0 or 1), or off (-1).
    const char *p = l.rest;
    char word[256];
    size_t len = next_word(&p, word, sizeof word);
    if (len && strcmp(word, "off") == 0)
        st->value[0] = -1;
    else if (!len || !parse_int_range(word, &st->value[0], 0, 1))
        return parse_error(l.file, l.line, "usage: %s %s (camera 0 or 1)", l.def->word, l.def->args);
    if (more(p))
        return parse_error(l.file, l.line, "usage: %s %s (camera 0 or 1)", l.def->word, l.def->args);
    return true;
}

bool read_text(const StepLine &l, Step *st)
{
    return step_text(l, l.rest, st, true, true);
}

bool read_command(const StepLine &l, Step *st)
{
    return step_text(l, l.rest, st, false, true);
}

bool read_path_text(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    size_t len = next_word(&p, st->path, sizeof st->path);
    if (!len || st->path[0] != '/')
        return parse_error(l.file, l.line, "usage: %s %s (an absolute path)", l.def->word, l.def->args);
    if (len >= sizeof st->path)
        return parse_error(l.file, l.line, "%s: the path is longer than %zu characters", l.def->word,
                           sizeof st->path - 1);
    return step_text(l, p, st, true, false);
}

bool read_record_text(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    size_t len = next_word(&p, st->path, sizeof st->path);
    if (!len || len >= sizeof st->path)
        return usage(l);
    for (const char *c = st->path; *c; c++)
        if (!(islower(static_cast<unsigned char>(*c)) || isdigit(static_cast<unsigned char>(*c)) || *c == '_'))
            return parse_error(l.file, l.line, "%s: record names use a-z, 0-9 and '_'", l.def->word);
    return step_text(l, p, st, true, true);
}

bool read_two_paths(const StepLine &l, Step *st)
{
    // Both absolute; the file's path goes into the text.
    const char *p = l.rest;
    size_t len = next_word(&p, st->path, sizeof st->path);
    size_t out = next_word(&p, st->text, sizeof st->text);
    if (!len || len >= sizeof st->path || st->path[0] != '/' || !out || out >= sizeof st->text ||
        st->text[0] != '/' || more(p))
        return parse_error(l.file, l.line, "usage: %s %s (two absolute paths)", l.def->word, l.def->args);
    return true;
}

bool read_device(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    size_t len = next_word(&p, st->path, sizeof st->path);
    bool dev = strncmp(st->path, "/dev/", 5) == 0 && st->path[5];
    bool proc = strncmp(st->path, "/proc/driver/", 13) == 0 && st->path[13] && !strchr(st->path + 13, '/');
    if (!len || len >= sizeof st->path || !(dev || proc) || strstr(st->path, "/..") || more(p))
        return parse_error(l.file, l.line, "usage: %s %s (a device under /dev, a driver's file under /proc/driver)",
                           l.def->word, l.def->args);
    return true;
}

bool read_boot_mode(const StepLine &l, Step *st)
{
    // What the kernel's boot mode line says after "Boot mode: ", as
    // "PANIC (7)": printable characters only, a line of its own.
    if (!rest_of_line(l.rest, st->text, 64))
        return parse_error(l.file, l.line, "%s: the text is longer than 63 characters", l.def->word);
    if (!st->text[0])
        return usage(l);
    for (const char *c = st->text; *c; c++)
        if (!isprint(static_cast<unsigned char>(*c)))
            return parse_error(l.file, l.line, "%s: printable characters only", l.def->word);
    return true;
}

bool read_modem_id(const StepLine &l, Step *st)
{
    // A modem ID (0 to 2147483647) or "fail".
    const char *p = l.rest;
    size_t len = next_word(&p, st->text, 16);
    int id;
    if (!len || len >= 16 || more(p) ||
        (strcmp(st->text, "fail") != 0 && !parse_int_range(st->text, &id, 0, 2147483647)))
        return parse_error(l.file, l.line, "usage: %s %s (a number, or fail)", l.def->word, l.def->args);
    return true;
}

bool read_modem_reply(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    ModemReply reply;
    size_t len = next_word(&p, st->text, 16);
    if (!len || len >= 16 || !modem_reply_from_word(st->text, &reply))
        return usage(l);
    st->value[0] = reply;
    if (reply != MODEM_TEXT)
        return !more(p) || usage(l);
    // The reply as written to the port, "\r" and "\n" its line ends.
    return step_text(l, p, st, true, true);
}

bool read_bytes(const StepLine &l, Step *st)
{
    // Up to a megabyte; the kernel keeps its own buffer's worth.
    const char *p = l.rest;
    char word[256];
    if (!next_word(&p, word, sizeof word) || !parse_int_range(word, &st->value[0], 1, 1 << 20) || more(p))
        return parse_error(l.file, l.line, "usage: %s %s (1 to 1048576)", l.def->word, l.def->args);
    st->count = 1;
    return true;
}

bool read_panel(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    PanelProtocol protocol;
    size_t len = next_word(&p, st->text, 16);
    if (!len || len >= 16 || !panel_from_word(st->text, &protocol) || more(p))
        return usage(l);
    st->value[0] = protocol;
    return true;
}

bool read_fault(const StepLine &l, Step *st)
{
    // PATH CALL MODE, and after fail an optional error name.
    const char *p = l.rest;
    const char *word = l.def->word;
    char mode[16];
    FaultMode fm;
    size_t len = next_word(&p, st->path, sizeof st->path);
    size_t call = next_word(&p, st->text, 48);
    size_t mlen = next_word(&p, mode, sizeof mode);
    size_t elen = next_word(&p, st->word, sizeof st->word);
    if (!len || len >= sizeof st->path || !call || !mlen || mlen >= sizeof mode || !fault_mode_from_word(mode, &fm) ||
        more(p))
        return usage(l);
    if (call >= 48)
        return parse_error(l.file, l.line, "%s: the call's name is longer than 47 characters", word);
    for (const char *c = st->text; *c; c++)
        if (!(isalnum(static_cast<unsigned char>(*c)) || *c == '_'))
            return parse_error(l.file, l.line, "%s: a call is open, read, write, poll, mmap, any, a request's "
                                               "name or its number (0x...)", word);
    if (elen && (fm != FAULT_FAIL || elen >= sizeof st->word || !fault_errno_known(st->word)))
        return parse_error(l.file, l.line, "%s: only fail takes an error (EIO, ENODEV, ... or a number)", word);
    if (const char *why = fault_refused(st->path, st->text, fm))
        return parse_error(l.file, l.line, "%s: %s %s: %s", word, st->path, mode, why);
    st->value[0] = fm;
    return true;
}

bool read_name(const StepLine &l, Step *st)
{
    const char *p = l.rest;
    size_t len = next_word(&p, st->text, SNAPSHOT_NAME_MAX + 1);
    if (!len || more(p))
        return usage(l);
    if (len > SNAPSHOT_NAME_MAX)
        return parse_error(l.file, l.line, "snapshot names have at most %d characters", SNAPSHOT_NAME_MAX);
    for (const char *c = st->text; *c; c++)
        if (!(isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_'))
            return parse_error(l.file, l.line, "snapshot names use letters, digits, '-' and '_'");
    if (strcmp(st->text, "screen") == 0)
        return parse_error(l.file, l.line, "\"screen\" is the name of the final snapshot");
    return true;
}

namespace {

// Reads one line into st; true for a good step (or a blank line), false
// with the line reported.
bool parse_line(const char *file, int line_no, const char *line, Step *st)
{
    const char *p = line;
    char word[256];
    if (!next_word(&p, word, sizeof word))
        return true;
    const StepDef *def = step_find(word);
    if (!def)
        return parse_error(file, line_no, "unknown command \"%s\"", word);
    memset(st, 0, sizeof *st);
    st->def = def;
    st->line = line_no;
    return def->read(StepLine{file, line_no, p, def}, st);
}

}  // namespace

// Reads a scenario file (or a file of "sysfs" lines) and appends its steps.
bool load_steps(const char *file)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        fprintf(stderr, "%s: %s\n", file, strerror(errno));
        return false;
    }
    char line[2048];
    int line_no = 0;
    bool ok = true;
    int unplugged_at = 0;   // the line of an unplug-touch step, 0 before one
    while (fgets(line, sizeof line, f)) {
        line_no++;
        size_t n = strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            ok = parse_error(file, line_no, "line longer than %zu characters", sizeof line - 2);
            break;
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        // '#' after a blank starts a comment, except in a step whose text
        // runs to the end of the line, where only a line starting with '#'
        // is one.
        const char *p = line;
        char first[32];
        if (!next_word(&p, first, sizeof first) || first[0] == '#')
            continue;
        const StepDef *first_def = step_find(first);
        bool text_cmd = first_def && (first_def->flags & TEXT_TO_END);
        for (size_t i = 1; !text_cmd && i < n; i++)
            if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line[i] = 0;
                break;
            }
        if (step_count >= MAX_STEPS) {
            ok = parse_error(file, line_no, "more than %d steps", MAX_STEPS);
            break;
        }
        Step *st = &steps[step_count];
        if (!parse_line(file, line_no, line, st)) {
            ok = false;
            continue;
        }
        if ((st->def->flags & TOUCHES) && unplugged_at) {
            ok = parse_error(file, line_no, "%s: the touch panel was unplugged at line %d", st->def->word,
                             unplugged_at);
            continue;
        }
        if (st->def->flags & UNPLUGS_TOUCH)
            unplugged_at = line_no;
        step_count++;
    }
    fclose(f);
    return ok;
}
