// Reading a scenario: one step a line, checked as it is read, so that a bad
// line is reported with its number before anything boots.
//
// Owns: the parsed steps (steps[], step_count).
#include "driver.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/input.h>

Step steps[MAX_STEPS];
int step_count;
int screen_w = 1024;
int screen_h = 600;

bool set_display(const char *size)
{
    int w, h;
    char end;
    if (sscanf(size, "%dx%d%c", &w, &h, &end) != 2 || w < DISPLAY_MIN_W || h < DISPLAY_MIN_H ||
        w > DISPLAY_MAX || h > DISPLAY_MAX)
        return false;
    screen_w = w;
    screen_h = h;
    return true;
}

namespace {

struct StepSyntax {
    const char *word;
    StepKind kind;
    const char *args;          // what follows the word, for messages
};

constexpr StepSyntax step_syntax[] = {
    {"wait", STEP_WAIT, "SECONDS"},
    {"wait-for", STEP_WAIT_FOR, "TEXT"},
    {"wait-seen", STEP_WAIT_SEEN, "TEXT"},
    {"timeout", STEP_TIMEOUT, "SECONDS"},
    {"exit-timeout", STEP_EXIT_TIMEOUT, "SECONDS"},
    {"tap", STEP_TAP, "X Y"},
    {"stroke", STEP_STROKE, "X Y X Y ..."},
    {"vkey", STEP_VKEY, "CODE"},
    {"key", STEP_KEY, "CODE"},
    {"press", STEP_PRESS, "CODE"},
    {"release", STEP_RELEASE, "CODE"},
    {"hold", STEP_HOLD, "CODE SECONDS"},
    {"snapshot", STEP_SNAPSHOT, "NAME"},
    {"set", STEP_SET, "PATH TEXT"},
    {"sysfs", STEP_SYSFS, "PATH TEXT"},
    {"shell", STEP_SHELL, "COMMAND"},
    {"down", STEP_DOWN, "X Y"},
    {"move", STEP_MOVE, "X Y"},
    {"up", STEP_UP, ""},
    {"end", STEP_END, "[CODE]"},
    {"gsensor", STEP_GSENSOR, "X Y Z"},
    {"check", STEP_CHECK, "RECORD TEXT"},
    {"absent", STEP_ABSENT, "PATH"},
    {"modem", STEP_MODEM, "ID"},
    {"boot-mode", STEP_BOOT_MODE, "NAME (NUMBER)"},
    {"modem-reply", STEP_MODEM_REPLY, "ready|error|silent|split|text TEXT"},
    {"kernel-log", STEP_KERNEL_LOG, "BYTES"},
    {"unplug-gsensor", STEP_UNPLUG_GSENSOR, ""},
    {"unplug-touch", STEP_UNPLUG_TOUCH, ""},
    {"watch", STEP_WATCH, "PATH FILE"},
    {"mic", STEP_MIC, "SECONDS AMPLITUDE"},
    {"panel", STEP_PANEL, "mt|slots|slots-pointer|single|combined"},
    {"fault", STEP_FAULT, "PATH CALL fail [ERRNO]|stall|short|gone"},
    {"boot-fault", STEP_BOOT_FAULT, "PATH CALL fail [ERRNO]|stall|short|gone"},
    {"boot-press", STEP_BOOT_PRESS, "CODE"},
    {"wait-row", STEP_WAIT_ROW, "ROW[-LAST] [not] R G B"},
    {"wait-pixel", STEP_WAIT_PIXEL, "X Y R G B"},
    {"wait-overlay", STEP_WAIT_OVERLAY, "CAMERA|off"},
    {"snapshot-settled", STEP_SNAPSHOT_SETTLED, "NAME"},
};


}  // namespace

const char *step_word(StepKind kind)
{
    for (const StepSyntax &s : step_syntax)
        if (s.kind == kind)
            return s.word;
    return "?";
}

bool parse_seconds(const char *word, double *out)
{
    char *end;
    double v = strtod(word, &end);
    if (end == word || *end || !(v >= 0) || v > 3600)
        return false;
    *out = v;
    return true;
}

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
    if (*s == 0)
        return 0;
    size_t n = 0, len = 0;
    while (*s && *s != ' ' && *s != '\t') {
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
    bool fits = n < size;
    if (!fits)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = 0;
    return fits;
}

bool parse_int_range(const char *word, int *out, long lo, long hi)
{
    char *end;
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
    return x >= 0 && x < screen_w && y >= 0 && y < panel_bottom();
}

// Turns "\n", "\r", "\t", "\s" (a blank, also at the end of a line) and "\\"
// in text into the characters they stand for.
void unescape(char *text)
{
    char *w = text;
    for (const char *r = text; *r; r++) {
        if (*r == '\\' && r[1]) {
            r++;
            *w++ = *r == 'n' ? '\n' : *r == 'r' ? '\r' : *r == 't' ? '\t' : *r == 's' ? ' ' : *r;
        } else {
            *w++ = *r;
        }
    }
    *w = 0;
}

bool parse_error(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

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

// The rest of the line as the step's text, its escapes turned into the
// characters they stand for when escaped; a step that needs a text refuses
// an empty one.
bool step_text(const char *p, Step *st, const StepSyntax *syn, const char *file, int line_no, bool escaped,
               bool required)
{
    if (!rest_of_line(p, st->text, sizeof st->text))
        return parse_error(file, line_no, "%s: the text is longer than %d characters", syn->word, TEXT_MAX - 1);
    if (escaped)
        unescape(st->text);
    if (required && !st->text[0])
        return parse_error(file, line_no, "usage: %s %s", syn->word, syn->args);
    return true;
}

bool parse_line(const char *file, int line_no, const char *line, Step *st)
{
    const char *p = line;
    char word[256];
    if (!next_word(&p, word, sizeof word))
        return true;
    const StepSyntax *syn = nullptr;
    for (const StepSyntax &s : step_syntax)
        if (strcmp(s.word, word) == 0)
            syn = &s;
    if (!syn)
        return parse_error(file, line_no, "unknown command \"%s\"", word);
    memset(st, 0, sizeof *st);
    st->kind = syn->kind;
    st->line = line_no;

    switch (syn->kind) {
    case STEP_WAIT_FOR:
    case STEP_WAIT_SEEN:
    case STEP_SHELL:
        return step_text(p, st, syn, file, line_no, syn->kind != STEP_SHELL, true);
    case STEP_SET:
    case STEP_SYSFS: {
        size_t len = next_word(&p, st->path, sizeof st->path);
        if (!len || st->path[0] != '/')
            return parse_error(file, line_no, "usage: %s %s (an absolute path)", syn->word, syn->args);
        if (len >= sizeof st->path)
            return parse_error(file, line_no, "%s: the path is longer than %zu characters", syn->word,
                               sizeof st->path - 1);
        return step_text(p, st, syn, file, line_no, true, false);
    }
    case STEP_CHECK: {
        size_t len = next_word(&p, st->path, sizeof st->path);
        if (!len || len >= sizeof st->path)
            return parse_error(file, line_no, "usage: check %s", syn->args);
        for (const char *c = st->path; *c; c++)
            if (!(islower(static_cast<unsigned char>(*c)) || isdigit(static_cast<unsigned char>(*c)) || *c == '_'))
                return parse_error(file, line_no, "check: record names use a-z, 0-9 and '_'");
        return step_text(p, st, syn, file, line_no, true, true);
    }
    case STEP_WATCH: {
        // Both absolute; the file's path goes into the text.
        size_t len = next_word(&p, st->path, sizeof st->path);
        size_t out = next_word(&p, st->text, sizeof st->text);
        if (!len || len >= sizeof st->path || st->path[0] != '/' || !out || out >= sizeof st->text ||
            st->text[0] != '/' || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: watch %s (two absolute paths)", syn->args);
        return true;
    }
    case STEP_ABSENT: {
        size_t len = next_word(&p, st->path, sizeof st->path);
        bool dev = strncmp(st->path, "/dev/", 5) == 0 && st->path[5];
        bool proc = strncmp(st->path, "/proc/driver/", 13) == 0 && st->path[13] && !strchr(st->path + 13, '/');
        if (!len || len >= sizeof st->path || !(dev || proc) || strstr(st->path, "/..") ||
            next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: absent %s (a device under /dev, a driver's file under "
                                              "/proc/driver)", syn->args);
        return true;
    }
    case STEP_BOOT_MODE: {
        // What the kernel's boot mode line says after "Boot mode: ", as
        // "PANIC (7)": printable characters only, a line of its own.
        if (!rest_of_line(p, st->text, 64))
            return parse_error(file, line_no, "boot-mode: the text is longer than 63 characters");
        if (!st->text[0])
            return parse_error(file, line_no, "usage: boot-mode %s", syn->args);
        for (const char *c = st->text; *c; c++)
            if (!isprint(static_cast<unsigned char>(*c)))
                return parse_error(file, line_no, "boot-mode: printable characters only");
        return true;
    }
    case STEP_MODEM: {
        // A modem ID (0 to 2147483647) or "fail".
        size_t len = next_word(&p, st->text, 16);
        int id;
        if (!len || len >= 16 || next_word(&p, word, sizeof word) ||
            (strcmp(st->text, "fail") != 0 && !parse_int_range(st->text, &id, 0, 2147483647)))
            return parse_error(file, line_no, "usage: modem ID (a number, or fail)");
        return true;
    }
    case STEP_MODEM_REPLY: {
        ModemReply reply;
        size_t len = next_word(&p, st->text, 16);
        if (!len || len >= 16 || !modem_reply_from_word(st->text, &reply))
            return parse_error(file, line_no, "usage: modem-reply %s", syn->args);
        st->value[0] = reply;
        if (reply != MODEM_TEXT) {
            if (next_word(&p, word, sizeof word))
                return parse_error(file, line_no, "usage: modem-reply %s", syn->args);
            return true;
        }
        // The reply as written to the port, "\r" and "\n" its line ends.
        return step_text(p, st, syn, file, line_no, true, true);
    }
    case STEP_KERNEL_LOG: {
        // Up to a megabyte; the kernel keeps its own buffer's worth.
        if (!next_word(&p, word, sizeof word) || !parse_int_range(word, &st->value[0], 1, 1 << 20) ||
            next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: kernel-log %s (1 to 1048576)", syn->args);
        st->count = 1;
        return true;
    }
    case STEP_PANEL: {
        PanelProtocol protocol;
        size_t len = next_word(&p, st->text, 16);
        if (!len || len >= 16 || !panel_from_word(st->text, &protocol) || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: panel %s", syn->args);
        st->value[0] = protocol;
        return true;
    }
    case STEP_FAULT:
    case STEP_BOOT_FAULT: {
        // PATH CALL MODE, and after fail an optional error name.
        char mode[16];
        FaultMode fm;
        size_t len = next_word(&p, st->path, sizeof st->path);
        size_t call = next_word(&p, st->text, 48);
        size_t mlen = next_word(&p, mode, sizeof mode);
        size_t elen = next_word(&p, st->word, sizeof st->word);
        if (!len || len >= sizeof st->path || !call || !mlen || mlen >= sizeof mode ||
            !fault_mode_from_word(mode, &fm) || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: %s %s", syn->word, syn->args);
        if (call >= 48)
            return parse_error(file, line_no, "%s: the call's name is longer than 47 characters", syn->word);
        for (const char *c = st->text; *c; c++)
            if (!(isalnum(static_cast<unsigned char>(*c)) || *c == '_'))
                return parse_error(file, line_no, "%s: a call is open, read, write, poll, mmap, any, a request's "
                                                  "name or its number (0x...)", syn->word);
        if (elen && (fm != FAULT_FAIL || elen >= sizeof st->word || !fault_errno_known(st->word)))
            return parse_error(file, line_no, "%s: only fail takes an error (EIO, ENODEV, ... or a number)",
                               syn->word);
        if (const char *why = fault_refused(st->path, st->text, fm))
            return parse_error(file, line_no, "%s: %s %s: %s", syn->word, st->path, mode, why);
        st->value[0] = fm;
        return true;
    }
    case STEP_WAIT_ROW: {
        // A text row or a range of them, as the screen checks give rows, and
        // a colour.
        char rows[32];
        size_t len = next_word(&p, rows, sizeof rows);
        int rows_on_screen = screen_h / TEXT_ROW_H;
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
        if (!ok || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: wait-row %s (rows 0 to %d of the screen, colours 0 to 255)",
                               syn->args, rows_on_screen - 1);
        return true;
    }
    case STEP_WAIT_OVERLAY: {
        // A camera's number (value 0 or 1), or off (-1).
        size_t len = next_word(&p, word, sizeof word);
        if (len && strcmp(word, "off") == 0)
            st->value[0] = -1;
        else if (!len || !parse_int_range(word, &st->value[0], 0, 1))
            return parse_error(file, line_no, "usage: wait-overlay %s (camera 0 or 1)", syn->args);
        if (next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: wait-overlay %s (camera 0 or 1)", syn->args);
        return true;
    }
    case STEP_SNAPSHOT:
    case STEP_SNAPSHOT_SETTLED: {
        size_t len = next_word(&p, st->text, SNAPSHOT_NAME_MAX + 1);
        if (!len || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: %s %s", syn->word, syn->args);
        if (len > SNAPSHOT_NAME_MAX)
            return parse_error(file, line_no, "snapshot names have at most %d characters", SNAPSHOT_NAME_MAX);
        for (const char *c = st->text; *c; c++)
            if (!(isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_'))
                return parse_error(file, line_no, "snapshot names use letters, digits, '-' and '_'");
        if (strcmp(st->text, "screen") == 0)
            return parse_error(file, line_no, "\"screen\" is the name of the final snapshot");
        return true;
    }
    default:
        break;
    }

    // The rest take numbers.
    char words[MAX_POINTS * 2 + 2][32];
    int n = 0;
    size_t len;
    while (n < MAX_POINTS * 2 + 2 && (len = next_word(&p, words[n], sizeof words[0])) != 0) {
        if (len >= sizeof words[0])
            snprintf(words[n], sizeof words[0], "?");   // too long for any number taken here
        n++;
    }
    if (next_word(&p, word, sizeof word))
        return parse_error(file, line_no, "too many numbers");
    auto ints = [&](int from, int count) {
        for (int i = 0; i < count; i++)
            if (!parse_int(words[from + i], &st->value[i]))
                return false;
        st->count = count;
        return true;
    };
    bool ok = false;
    switch (syn->kind) {
    case STEP_WAIT:
    case STEP_TIMEOUT:
    case STEP_EXIT_TIMEOUT:
        ok = n == 1 && parse_seconds(words[0], &st->seconds);
        break;
    case STEP_TAP:
    case STEP_DOWN:
    case STEP_MOVE:
        ok = n == 2 && ints(0, 2);
        break;
    case STEP_UP:
    case STEP_UNPLUG_GSENSOR:
    case STEP_UNPLUG_TOUCH:
        ok = n == 0;
        break;
    case STEP_STROKE:
        if (n > MAX_POINTS * 2)
            return parse_error(file, line_no, "stroke: at most %d points", MAX_POINTS);
        ok = n >= 4 && n % 2 == 0 && ints(0, n);
        break;
    case STEP_VKEY:
        ok = n == 1 && ints(0, 1);
        if (ok && !find_virtual_key(st->value[0]))
            return parse_error(file, line_no, "no virtual key %d (the panel has 158, 102, 139)", st->value[0]);
        break;
    case STEP_KEY:
    case STEP_PRESS:
    case STEP_RELEASE:
    case STEP_BOOT_PRESS:
        ok = n == 1 && ints(0, 1);
        break;
    case STEP_HOLD:
        ok = n == 2 && ints(0, 1) && parse_seconds(words[1], &st->seconds);
        break;
    case STEP_GSENSOR:
        ok = n == 3;
        for (int i = 0; ok && i < 3; i++)
            ok = parse_int_range(words[i], &st->value[i], -GSENSOR_RAW_MAX, GSENSOR_RAW_MAX);
        if (!ok)
            return parse_error(file, line_no, "usage: gsensor X Y Z (raw values, %d to %d)", -GSENSOR_RAW_MAX,
                               GSENSOR_RAW_MAX);
        st->count = 3;
        break;
    case STEP_MIC:
        ok = n == 2 && parse_seconds(words[0], &st->seconds) &&
             parse_int_range(words[1], &st->value[0], 0, VOICE_MAX);
        if (!ok)
            return parse_error(file, line_no, "usage: mic SECONDS AMPLITUDE (0 to %d)", VOICE_MAX);
        st->count = 1;
        break;
    case STEP_WAIT_PIXEL:
        // A pixel of the display and a colour.
        ok = n == 5 && parse_int_range(words[0], &st->value[0], 0, screen_w - 1) &&
             parse_int_range(words[1], &st->value[1], 0, screen_h - 1);
        for (int i = 2; ok && i < 5; i++)
            ok = parse_int_range(words[i], &st->value[i], 0, 255);
        if (!ok)
            return parse_error(file, line_no, "usage: wait-pixel %s (x 0 to %d, y 0 to %d, colours 0 to 255)",
                               syn->args, screen_w - 1, screen_h - 1);
        st->count = 5;
        break;
    case STEP_END:
        ok = n == 0 || (n == 1 && ints(0, 1));
        if (ok && n == 0) {
            st->value[0] = KEY_POWER;
            st->count = 1;
        }
        break;
    default:
        break;
    }
    if (!ok)
        return parse_error(file, line_no, "usage: %s%s%s", syn->word, syn->args[0] ? " " : "", syn->args);
    if (syn->kind == STEP_TAP || syn->kind == STEP_DOWN || syn->kind == STEP_MOVE || syn->kind == STEP_STROKE)
        for (int i = 0; i < st->count; i += 2)
            if (!on_panel(st->value[i], st->value[i + 1]))
                return parse_error(file, line_no,
                                   "%d %d is off the panel: x 0..%d, y 0..%d (the display), %d..%d the "
                                   "virtual keys' strip below it",
                                   st->value[i], st->value[i + 1], screen_w - 1, screen_h - 1, screen_h,
                                   panel_bottom() - 1);
    if ((syn->kind == STEP_KEY || syn->kind == STEP_PRESS || syn->kind == STEP_RELEASE ||
         syn->kind == STEP_BOOT_PRESS || syn->kind == STEP_HOLD || syn->kind == STEP_END) &&
        !is_keypad_code(st->value[0]))
        return parse_error(file, line_no, "the key pad has no key %d (it has 116 115 114 102 158 139 143)",
                           st->value[0]);
    // The program never ends its run on the wake-up key, however long held.
    if (syn->kind == STEP_END && st->value[0] == KEY_WAKEUP)
        return parse_error(file, line_no, "end: the wake-up key (143) never ends the run; hold it with hold");
    return true;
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
        // '#' after a blank starts a comment, except in the text of wait-for,
        // set and sysfs, where only a line starting with '#' is one.
        const char *p = line;
        char first[32];
        if (!next_word(&p, first, sizeof first) || first[0] == '#')
            continue;
        bool text_cmd = !strcmp(first, "wait-for") || !strcmp(first, "wait-seen") || !strcmp(first, "set") ||
                        !strcmp(first, "sysfs") ||
                        !strcmp(first, "check") ||
                        !strcmp(first, "shell");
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
        bool touches = st->kind == STEP_TAP || st->kind == STEP_STROKE || st->kind == STEP_VKEY ||
                       st->kind == STEP_DOWN || st->kind == STEP_MOVE || st->kind == STEP_UP ||
                       st->kind == STEP_UNPLUG_TOUCH;
        if (touches && unplugged_at) {
            ok = parse_error(file, line_no, "%s: the touch panel was unplugged at line %d", step_word(st->kind),
                             unplugged_at);
            continue;
        }
        if (st->kind == STEP_UNPLUG_TOUCH)
            unplugged_at = line_no;
        step_count++;
    }
    fclose(f);
    return ok;
}
