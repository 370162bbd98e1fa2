// scenario_driver: the operator of the emulated board. Runs inside the guest
// as the parent of the program under test:
//   - makes the board's input devices through uinput (a multi-touch panel
//     with its virtual-key file, the key pad, a "gsensor"),
//   - stands in for the sysfs files this kernel lacks,
//   - gives the program its serial console /dev/ttyFIQ0 as a pseudo-terminal
//     whose output it copies to the host's capture port and watches,
//   - plays the scenario (taps, strokes, keys, snapshots of the screen),
//   - and reports the program's exit status.
// Static, built on the host with g++ -static; the host may run it too, to
// check a scenario ("check") or to make the test sound ("tone").
//
// Owns: the uinput descriptors, the console pseudo-terminal and its copy of
// the text, the parsed scenario. Everything is module state of this file.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// The board's devices.

constexpr int PANEL_MAX = 4095;            // both axes of the touch panel
constexpr int SCREEN_W = 1024;             // the display the panel lies on
constexpr int SCREEN_H = 600;
constexpr const char *TOUCH_NAME = "board_ts";
constexpr const char *KEYPAD_NAME = "board-keypad";
constexpr const char *GSENSOR_NAME = "gsensor";
constexpr int END_HOLD_MS = 6000;          // a hold that ends the program's run

struct VirtualKeyDef {
    int code;
    int x, y, width, height;               // display pixels, below the display
};

// Touch areas under the panel's visible part: the panel reports y beyond the
// display's height there.
constexpr VirtualKeyDef virtual_keys[] = {
    {158, 80, 640, 120, 60},   // back
    {102, 240, 640, 120, 60},  // home
    {139, 400, 640, 120, 60},  // menu
};

// The panel reaches below the display as far as the virtual keys do.
constexpr int PANEL_BOTTOM = 670;          // first pixel row below the panel

constexpr bool virtual_keys_on_panel()
{
    for (const VirtualKeyDef &k : virtual_keys)
        if (k.y + k.height / 2 > PANEL_BOTTOM || k.y - k.height / 2 < SCREEN_H)
            return false;
    return true;
}
static_assert(virtual_keys_on_panel(), "the virtual keys lie on the panel's strip below the display");

// The key pad: power, volume up and down, home, back, menu, wake-up.
constexpr int keypad_codes[] = {116, 115, 114, 102, 158, 139, 143};

// ---------------------------------------------------------------------------
// Scenario steps.

enum StepKind {
    STEP_WAIT, STEP_WAIT_FOR, STEP_TIMEOUT, STEP_EXIT_TIMEOUT, STEP_TAP, STEP_STROKE,
    STEP_VKEY, STEP_KEY, STEP_PRESS, STEP_RELEASE, STEP_HOLD, STEP_SNAPSHOT,
    STEP_SET, STEP_SYSFS, STEP_SHELL, STEP_DOWN, STEP_MOVE, STEP_UP, STEP_END,
};

constexpr int MAX_POINTS = 64;
constexpr int TEXT_MAX = 512;
constexpr int SNAPSHOT_NAME_MAX = 63;

struct Step {
    StepKind kind;
    int line;
    int count;                 // numbers used in value[]
    int value[MAX_POINTS * 2];
    double seconds;
    char path[256];
    char text[TEXT_MAX];
};

struct StepSyntax {
    const char *word;
    StepKind kind;
    const char *args;          // what follows the word, for messages
};

constexpr StepSyntax step_syntax[] = {
    {"wait", STEP_WAIT, "SECONDS"},
    {"wait-for", STEP_WAIT_FOR, "TEXT"},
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
};

constexpr int MAX_STEPS = 1024;
Step steps[MAX_STEPS];
int step_count;

// ---------------------------------------------------------------------------
// Run state.

int touch_fd = -1;
int keypad_fd = -1;
int gsensor_fd = -1;
int console_master = -1;
int console_slave = -1;
int capture_fd = -1;          // the host's capture port
const char *out_dir = "/out";
pid_t program_pid = -1;
int program_status = -1;       // wait status once it ended
bool program_ended = false;
// Set once "screen" has been taken at the end of the run.
bool screen_taken = false;
int last_raw_x = -1, last_raw_y = -1;

// The console text seen so far; wait-for searches it from the end of the
// previous match. When full, the older half is dropped.
constexpr size_t CONSOLE_KEEP = 1 << 20;
char console_text[CONSOLE_KEEP];
size_t console_len;
size_t console_mark;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void say(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "board: %s\n", line);
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// Scenario parsing.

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

bool parse_int(const char *word, int *out)
{
    char *end;
    errno = 0;
    long v = strtol(word, &end, 0);
    if (errno || end == word || *end || v < -1000000 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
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
    return x >= 0 && x < SCREEN_W && y >= 0 && y < PANEL_BOTTOM;
}

const VirtualKeyDef *find_virtual_key(int code)
{
    for (const VirtualKeyDef &k : virtual_keys)
        if (k.code == code)
            return &k;
    return nullptr;
}

// Turns "\n", "\t", "\s" (a blank, also at the end of a line) and "\\" in
// text into the characters they stand for.
void unescape(char *text)
{
    char *w = text;
    for (const char *r = text; *r; r++) {
        if (*r == '\\' && r[1]) {
            r++;
            *w++ = *r == 'n' ? '\n' : *r == 't' ? '\t' : *r == 's' ? ' ' : *r;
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
    case STEP_SHELL:
        if (!rest_of_line(p, st->text, sizeof st->text))
            return parse_error(file, line_no, "%s: the text is longer than %d characters", syn->word, TEXT_MAX - 1);
        if (syn->kind == STEP_WAIT_FOR)
            unescape(st->text);
        if (!st->text[0])
            return parse_error(file, line_no, "usage: %s %s", syn->word, syn->args);
        return true;
    case STEP_SET:
    case STEP_SYSFS: {
        size_t len = next_word(&p, st->path, sizeof st->path);
        if (!len || st->path[0] != '/')
            return parse_error(file, line_no, "usage: %s %s (an absolute path)", syn->word, syn->args);
        if (len >= sizeof st->path)
            return parse_error(file, line_no, "%s: the path is longer than %zu characters", syn->word,
                               sizeof st->path - 1);
        if (!rest_of_line(p, st->text, sizeof st->text))
            return parse_error(file, line_no, "%s: the text is longer than %d characters", syn->word, TEXT_MAX - 1);
        unescape(st->text);
        return true;
    }
    case STEP_SNAPSHOT: {
        size_t len = next_word(&p, st->text, SNAPSHOT_NAME_MAX + 1);
        if (!len || next_word(&p, word, sizeof word))
            return parse_error(file, line_no, "usage: snapshot %s", syn->args);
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
        ok = n == 1 && ints(0, 1);
        break;
    case STEP_HOLD:
        ok = n == 2 && ints(0, 1) && parse_seconds(words[1], &st->seconds);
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
                                   st->value[i], st->value[i + 1], SCREEN_W - 1, SCREEN_H - 1, SCREEN_H,
                                   PANEL_BOTTOM - 1);
    if ((syn->kind == STEP_KEY || syn->kind == STEP_PRESS || syn->kind == STEP_RELEASE ||
         syn->kind == STEP_HOLD || syn->kind == STEP_END) && !is_keypad_code(st->value[0]))
        return parse_error(file, line_no, "the key pad has no key %d (it has 116 115 114 102 158 139 143)",
                           st->value[0]);
    // The program never ends its run on the wake-up key, however long held.
    if (syn->kind == STEP_END && st->value[0] == KEY_WAKEUP)
        return parse_error(file, line_no, "end: the wake-up key (143) never ends the run; hold it with hold");
    return true;
}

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
        bool text_cmd = !strcmp(first, "wait-for") || !strcmp(first, "set") || !strcmp(first, "sysfs") ||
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
        step_count++;
    }
    fclose(f);
    return ok;
}

// ---------------------------------------------------------------------------
// Files and sysfs stand-ins.

bool write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    size_t len = strlen(text);
    bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    return close(fd) == 0 && ok;
}

// Makes dir writable by laying an overlay (a tmpfs upper layer) over it: its
// real entries stay visible and live, new entries go to the tmpfs.
bool overlay_dir(const char *dir)
{
    static int overlays;
    char base[64], upper[96], work[96], opts[1024];
    snprintf(base, sizeof base, "/run/standin/%d", overlays++);
    mkdir("/run/standin", 0755);
    if (mkdir(base, 0755) != 0 || mount("standin", base, "tmpfs", 0, "mode=0755") != 0)
        return false;
    snprintf(upper, sizeof upper, "%s/upper", base);
    snprintf(work, sizeof work, "%s/work", base);
    mkdir(upper, 0755);
    mkdir(work, 0755);
    int n = snprintf(opts, sizeof opts, "lowerdir=%s,upperdir=%s,workdir=%s", dir, upper, work);
    if (n < 0 || static_cast<size_t>(n) >= sizeof opts)
        return false;
    if (mount("overlay", dir, "overlay", 0, opts) != 0) {
        say("cannot lay an overlay over %s: %s", dir, strerror(errno));
        return false;
    }
    return true;
}

// mkdir -p that lays an overlay over the deepest existing directory when the
// file system there refuses new entries (sysfs does).
bool make_dirs(const char *path)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%s", path);
    for (char *s = buf + 1; ; s++) {
        if (*s != '/' && *s != 0)
            continue;
        char c = *s;
        *s = 0;
        struct stat st;
        if (stat(buf, &st) != 0) {
            if (mkdir(buf, 0755) != 0) {
                // Resolve the parent (sysfs entries are often links) and
                // overlay it, then try again.
                char *slash = strrchr(buf, '/');
                *slash = 0;
                char real[PATH_MAX];
                const char *parent = buf[0] ? buf : "/";
                if (!realpath(parent, real) || !overlay_dir(real))
                    return false;
                *slash = '/';
                if (mkdir(buf, 0755) != 0)
                    return false;
            }
        }
        *s = c;
        if (c == 0)
            return true;
    }
}

// Writes a stand-in file: creates its directories, through an overlay where
// needed, and writes the text with a line feed after it.
bool standin_write(const char *path, const char *text)
{
    char dir[256];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash && slash != dir) {
        *slash = 0;
        if (!make_dirs(dir)) {
            say("cannot make the directory of %s: %s", path, strerror(errno));
            return false;
        }
    }
    char line[TEXT_MAX + 2];
    snprintf(line, sizeof line, "%s\n", text);
    bool ok = write_file(path, line);
    if (!ok && (errno == EACCES || errno == EPERM) && slash && slash != dir) {
        // A directory of the real sysfs: new files need an overlay there.
        char real[PATH_MAX];
        ok = realpath(dir, real) && overlay_dir(real) && write_file(path, line);
    }
    if (!ok) {
        say("cannot write %s: %s", path, strerror(errno));
        return false;
    }
    return true;
}

void write_out(const char *name, const char *text)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s", out_dir, name);
    if (!write_file(path, text))
        say("cannot write %s: %s", path, strerror(errno));
}

// ---------------------------------------------------------------------------
// uinput devices.

struct AxisDef {
    int code, min, max;
};

int uinput_make(const char *name, const int *keys, int key_count, const AxisDef *axes, int axis_count,
                bool direct)
{
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say("cannot open /dev/uinput: %s", strerror(errno));
        return -1;
    }
    if (key_count)
        ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int i = 0; i < key_count; i++)
        ioctl(fd, UI_SET_KEYBIT, keys[i]);
    if (axis_count)
        ioctl(fd, UI_SET_EVBIT, EV_ABS);
    for (int i = 0; i < axis_count; i++) {
        ioctl(fd, UI_SET_ABSBIT, axes[i].code);
        uinput_abs_setup abs{};
        abs.code = static_cast<__u16>(axes[i].code);
        abs.absinfo.minimum = axes[i].min;
        abs.absinfo.maximum = axes[i].max;
        if (ioctl(fd, UI_ABS_SETUP, &abs) != 0)
            say("%s: axis %#x: %s", name, axes[i].code, strerror(errno));
    }
    if (direct)
        ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT);
    uinput_setup setup{};
    setup.id.bustype = BUS_I2C;
    setup.id.vendor = 0x1d6b;
    setup.id.product = 0x0100;
    setup.id.version = 1;
    snprintf(setup.name, sizeof setup.name, "%s", name);
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        say("cannot create input device %s: %s", name, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool make_devices()
{
    // The panel reports the old multi-touch protocol without slots, as the
    // boards' touch drivers do: contact size, position, contact end, frame.
    static constexpr int touch_keys[] = {BTN_TOUCH};
    static constexpr AxisDef touch_axes[] = {
        {ABS_MT_TOUCH_MAJOR, 0, 255},
        {ABS_MT_WIDTH_MAJOR, 0, 255},
        {ABS_MT_POSITION_X, 0, PANEL_MAX},
        {ABS_MT_POSITION_Y, 0, PANEL_MAX},
    };
    touch_fd = uinput_make(TOUCH_NAME, touch_keys, 1, touch_axes, 4, true);
    // No EV_REP: the boards' keys send no repeats, so a long hold is one
    // press and one release.
    keypad_fd = uinput_make(KEYPAD_NAME, keypad_codes, static_cast<int>(std::size(keypad_codes)), nullptr, 0,
                            false);
    static constexpr AxisDef gsensor_axes[] = {
        {ABS_X, -512, 512}, {ABS_Y, -512, 512}, {ABS_Z, -512, 512},
    };
    gsensor_fd = uinput_make(GSENSOR_NAME, nullptr, 0, gsensor_axes, 3, false);
    return touch_fd >= 0 && keypad_fd >= 0 && gsensor_fd >= 0;
}

void emit(int fd, int type, int code, int value)
{
    input_event ev{};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    if (write(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
        say("input write failed: %s", strerror(errno));
}

// The smallest panel value that the program's scaling, value * (pixels - 1)
// / PANEL_MAX truncated, brings to the pixel p.
int panel_value(int p, int pixels)
{
    long long v = (static_cast<long long>(p) * PANEL_MAX + (pixels - 2)) / (pixels - 1);
    return static_cast<int>(v);
}

void touch_frame(int x, int y, bool first)
{
    int rx = panel_value(x, SCREEN_W);
    int ry = panel_value(y, SCREEN_H);
    emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 40);
    emit(touch_fd, EV_ABS, ABS_MT_WIDTH_MAJOR, 10);
    emit(touch_fd, EV_ABS, ABS_MT_POSITION_X, rx);
    emit(touch_fd, EV_ABS, ABS_MT_POSITION_Y, ry);
    emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
    if (first)
        emit(touch_fd, EV_KEY, BTN_TOUCH, 1);
    emit(touch_fd, EV_SYN, SYN_REPORT, 0);
    last_raw_x = rx;
    last_raw_y = ry;
}

void touch_lift()
{
    emit(touch_fd, EV_ABS, ABS_MT_TOUCH_MAJOR, 0);
    emit(touch_fd, EV_SYN, SYN_MT_REPORT, 0);
    emit(touch_fd, EV_KEY, BTN_TOUCH, 0);
    emit(touch_fd, EV_SYN, SYN_REPORT, 0);
}

void key_event(int code, int value)
{
    emit(keypad_fd, EV_KEY, code, value);
    emit(keypad_fd, EV_SYN, SYN_REPORT, 0);
}

// ---------------------------------------------------------------------------
// The console.

void console_keep(const char *data, size_t n)
{
    if (n > CONSOLE_KEEP / 2) {
        data += n - CONSOLE_KEEP / 2;
        n = CONSOLE_KEEP / 2;
    }
    if (console_len + n > CONSOLE_KEEP) {
        size_t drop = CONSOLE_KEEP / 2;
        memmove(console_text, console_text + drop, console_len - drop);
        console_len -= drop;
        console_mark = console_mark > drop ? console_mark - drop : 0;
    }
    memcpy(console_text + console_len, data, n);
    console_len += n;
}

void write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

// Copies what the program wrote to its console, waiting up to ms for it.
// Returns true when something was read.
bool console_pump(int ms)
{
    pollfd pfd{console_master, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(console_master, buf, sizeof buf);
    if (n <= 0)
        return false;
    write_all(capture_fd, buf, static_cast<size_t>(n));
    console_keep(buf, static_cast<size_t>(n));
    return true;
}

void check_program()
{
    if (program_ended || program_pid < 0)
        return;
    int status;
    if (waitpid(program_pid, &status, WNOHANG) == program_pid) {
        program_status = status;
        program_ended = true;
    }
}

// Keeps the console flowing for ms milliseconds; returns early (false) when
// the program has ended.
bool pass_time(long long ms)
{
    long long until = now_ms() + ms;
    for (;;) {
        check_program();
        if (program_ended)
            return false;
        long long left = until - now_ms();
        if (left <= 0)
            return true;
        console_pump(static_cast<int>(left < 20 ? left : 20));
    }
}

bool wait_for_text(const char *text, double seconds)
{
    long long until = now_ms() + static_cast<long long>(seconds * 1000);
    size_t tlen = strlen(text);
    for (;;) {
        void *hit = memmem(console_text + console_mark, console_len - console_mark, text, tlen);
        if (hit) {
            console_mark = static_cast<size_t>(static_cast<char *>(hit) - console_text) + tlen;
            return true;
        }
        check_program();
        if (program_ended || now_ms() >= until)
            return false;
        console_pump(20);
    }
}

bool open_console(const char *link, const char *capture)
{
    capture_fd = open(capture, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (capture_fd < 0) {
        say("cannot open %s: %s", capture, strerror(errno));
        return false;
    }
    termios t;
    if (tcgetattr(capture_fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(capture_fd, TCSANOW, &t);
    }
    console_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_master < 0 || grantpt(console_master) != 0 || unlockpt(console_master) != 0) {
        say("cannot make a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    const char *slave = ptsname(console_master);
    // Held open so that the terminal keeps its settings between the
    // program's opens and the master never sees a hang-up.
    console_slave = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_slave < 0 || tcgetattr(console_slave, &t) != 0) {
        say("cannot open %s: %s", slave, strerror(errno));
        return false;
    }
    // Raw: the host gets the bytes the program wrote, line feeds untouched.
    cfmakeraw(&t);
    tcsetattr(console_slave, TCSANOW, &t);
    unlink(link);
    if (symlink(slave, link) != 0) {
        say("cannot link %s to %s: %s", link, slave, strerror(errno));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Screen snapshots: the page on show, as "PCBAFB" header and rows of pixels.

bool snapshot(const char *name)
{
    int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say("snapshot %s: cannot open /dev/fb0: %s", name, strerror(errno));
        return false;
    }
    // The program may flip while the page is copied; a copy during which
    // the page on show changed is taken again.
    static char page[8 << 20];
    fb_var_screeninfo var{}, after{};
    fb_fix_screeninfo fix{};
    size_t row_bytes = 0;
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
            say("snapshot %s: cannot read the screen information: %s", name, strerror(errno));
            break;
        }
        int bytes_pp = static_cast<int>((var.bits_per_pixel + 7) / 8);
        row_bytes = static_cast<size_t>(var.xres) * bytes_pp;
        if (row_bytes * var.yres > sizeof page) {
            say("snapshot %s: a page of %ux%u does not fit", name, var.xres, var.yres);
            break;
        }
        ok = true;
        for (unsigned y = 0; ok && y < var.yres; y++) {
            off_t at = static_cast<off_t>(var.yoffset + y) * fix.line_length +
                       static_cast<off_t>(var.xoffset) * bytes_pp;
            ok = pread(fd, page + y * row_bytes, row_bytes, at) == static_cast<ssize_t>(row_bytes);
        }
        ok = ok && ioctl(fd, FBIOGET_VSCREENINFO, &after) == 0 && after.yoffset == var.yoffset &&
             after.xoffset == var.xoffset;
    }
    close(fd);
    char path[256];
    snprintf(path, sizeof path, "%s/%s.fb", out_dir, name);
    FILE *out = ok ? fopen(path, "wb") : nullptr;
    if (out) {
        fprintf(out, "PCBAFB %u %u %u\n", var.xres, var.yres, var.bits_per_pixel);
        ok = fwrite(page, 1, row_bytes * var.yres, out) == row_bytes * var.yres;
        ok = fclose(out) == 0 && ok;
    } else {
        ok = false;
    }
    say("snapshot %s: %ux%u, %u bits, page at line %u%s", name, var.xres, var.yres, var.bits_per_pixel,
        var.yoffset, ok ? "" : ": FAILED");
    return ok;
}

// ---------------------------------------------------------------------------
// Playing the scenario.

void describe(const Step &st, char *out, size_t size)
{
    const char *word = "?";
    for (const StepSyntax &s : step_syntax)
        if (s.kind == st.kind)
            word = s.word;
    int n = snprintf(out, size, "%s", word);
    for (int i = 0; i < st.count && n > 0 && static_cast<size_t>(n) < size; i++)
        n += snprintf(out + n, size - n, " %d", st.value[i]);
    if (st.kind == STEP_WAIT || st.kind == STEP_HOLD || st.kind == STEP_TIMEOUT || st.kind == STEP_EXIT_TIMEOUT)
        n += snprintf(out + n, size - n, " %g", st.seconds);
    if (st.path[0] && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %s", st.path);
    if (st.text[0] && n > 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - n, " %s", st.text);
}

double wait_for_seconds = 60;

// Runs a command through the ramdisk's shell, its output on the kernel's
// console, while the program's console keeps flowing. Waits at most 60 s.
bool run_command(const char *cmd)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return !program_ended;
    long long until = now_ms() + 60000;
    int status = 0;
    bool killed = false;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (now_ms() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            say("shell command still running after 60 s; stopped");
            killed = true;
            break;
        }
        console_pump(20);
    }
    if (!killed && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        say("shell command ended with status %d", WEXITSTATUS(status));
    else if (!killed && WIFSIGNALED(status))
        say("shell command killed by signal %d", WTERMSIG(status));
    check_program();
    return !program_ended;
}
double exit_timeout_seconds = 20;

// Plays one step; false when the run cannot go on (the program ended, or
// the console did not show what was waited for).
bool play(const Step &st)
{
    switch (st.kind) {
    case STEP_WAIT:
        return pass_time(static_cast<long long>(st.seconds * 1000));
    case STEP_WAIT_FOR:
        if (!wait_for_text(st.text, wait_for_seconds)) {
            say("line %d: the console did not show \"%s\"%s", st.line, st.text,
                program_ended ? " before the program ended" : " in time");
            return false;
        }
        return true;
    case STEP_TIMEOUT:
        wait_for_seconds = st.seconds;
        return true;
    case STEP_EXIT_TIMEOUT:
        exit_timeout_seconds = st.seconds;
        return true;
    case STEP_TAP:
        touch_frame(st.value[0], st.value[1], true);
        if (!pass_time(60))
            return false;
        touch_lift();
        return pass_time(100);
    case STEP_VKEY: {
        const VirtualKeyDef *k = find_virtual_key(st.value[0]);
        touch_frame(k->x, k->y, true);
        if (!pass_time(60))
            return false;
        touch_lift();
        return pass_time(100);
    }
    case STEP_STROKE:
        for (int i = 0; i < st.count; i += 2) {
            touch_frame(st.value[i], st.value[i + 1], i == 0);
            if (!pass_time(40))
                return false;
        }
        touch_lift();
        return pass_time(100);
    case STEP_KEY:
        key_event(st.value[0], 1);
        if (!pass_time(100))
            return false;
        key_event(st.value[0], 0);
        return pass_time(100);
    case STEP_PRESS:
        key_event(st.value[0], 1);
        return pass_time(20);
    case STEP_RELEASE:
        key_event(st.value[0], 0);
        return pass_time(20);
    case STEP_HOLD:
    case STEP_END: {
        long long ms = st.kind == STEP_END ? END_HOLD_MS : static_cast<long long>(st.seconds * 1000);
        key_event(st.value[0], 1);
        if (!pass_time(ms))
            return false;
        // The screen as the operator sees it when the run ends: once the
        // program has exited, the kernel may show another page.
        if (st.kind == STEP_END)
            screen_taken = snapshot("screen");
        key_event(st.value[0], 0);
        return pass_time(20);
    }
    case STEP_SNAPSHOT:
        // Let the program's last redraw reach the screen first.
        pass_time(50);
        snapshot(st.text);
        return !program_ended;
    case STEP_SET:
        standin_write(st.path, st.text);
        return pass_time(20);
    case STEP_SYSFS:
        return true;   // done before the program started
    case STEP_SHELL:
        return run_command(st.text);
    case STEP_DOWN:
    case STEP_MOVE:
        touch_frame(st.value[0], st.value[1], st.kind == STEP_DOWN);
        return pass_time(40);
    case STEP_UP:
        touch_lift();
        return pass_time(100);
    }
    return true;
}

// Writes exit_status: the program's status, or why it was stopped (note)
// when it did not end by itself.
void report_status(const char *note)
{
    char text[256];
    if (!program_ended)
        snprintf(text, sizeof text, "none: %s; stopped\n", note);
    else if (WIFEXITED(program_status))
        // The status byte as the program's int: main's -1 arrives as 255.
        snprintf(text, sizeof text, "%d\n", static_cast<signed char>(WEXITSTATUS(program_status)));
    else if (WIFSIGNALED(program_status))
        snprintf(text, sizeof text, "signal %d (%s)\n", WTERMSIG(program_status), strsignal(WTERMSIG(program_status)));
    else
        snprintf(text, sizeof text, "unknown wait status %#x\n", program_status);
    write_out("exit_status", text);
    size_t n = strlen(text);
    if (n)
        text[n - 1] = 0;
    say("program exit status: %s", text);
}

int run(const char *scenario, const char *defaults, char **program)
{
    if (defaults && access(defaults, R_OK) == 0 && !load_steps(defaults))
        return 2;
    int first_scenario_step = step_count;
    if (!load_steps(scenario))
        return 2;
    mkdir(out_dir, 0755);

    // The virtual-key file of the panel, then every stand-in file.
    char keys[512];
    int n = 0;
    for (const VirtualKeyDef &k : virtual_keys)
        n += snprintf(keys + n, sizeof keys - n, "%s0x01:%d:%d:%d:%d:%d", n ? ":" : "", k.code, k.x, k.y,
                      k.width, k.height);
    char keyfile[128];
    snprintf(keyfile, sizeof keyfile, "/sys/board_properties/virtualkeys.%s", TOUCH_NAME);
    standin_write(keyfile, keys);
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_SYSFS)
            standin_write(steps[i].path, steps[i].text);

    if (!make_devices())
        say("some input devices are missing; going on");
    if (!open_console("/dev/ttyFIQ0", "/dev/ttyS1"))
        return 2;

    say("starting %s", program[0]);
    program_pid = fork();
    if (program_pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        if (chdir("/") != 0)
            _exit(127);
        execv(program[0], program);
        fprintf(stderr, "board: cannot run %s: %s\n", program[0], strerror(errno));
        _exit(127);
    }
    if (program_pid < 0) {
        say("cannot start %s: %s", program[0], strerror(errno));
        return 2;
    }

    // The steps played, numbered without the "sysfs" lines (done already).
    int total = 0;
    for (int i = first_scenario_step; i < step_count; i++)
        total += steps[i].kind != STEP_SYSFS;

    // Why the program is stopped if it does not end by itself.
    char note[160];
    snprintf(note, sizeof note, "still running");

    // The operator starts once the program reads its input devices.
    // That wait leaves the scenario's own wait-for searching from the start.
    constexpr int START_SECONDS = 120;
    bool go = wait_for_text("E:start input thread!", START_SECONDS);
    bool started = go;
    console_mark = 0;
    if (go) {
        say("the program reads its input; playing the scenario");
    } else if (program_ended) {
        say("the program ended without starting its input thread; the scenario is not played");
    } else {
        say("the program did not start its input thread within %d s; stopping it", START_SECONDS);
        snprintf(note, sizeof note, "did not start its input thread within %d s", START_SECONDS);
    }
    int played = 0;
    int stop_line = 0;        // the line of the step that could not be played to its end
    for (int i = first_scenario_step; go && i < step_count; i++) {
        if (steps[i].kind == STEP_SYSFS)
            continue;
        char what[256];
        describe(steps[i], what, sizeof what);
        say("step %d/%d (line %d): %s", ++played, total, steps[i].line, what);
        go = play(steps[i]);
        if (!go)
            stop_line = steps[i].line;
    }
    if (program_ended) {
        // (Without its input thread, that was said above.)
        if (started && stop_line && played < total)
            say("the program ended at line %d; the %d later step%s not played", stop_line, total - played,
                total - played == 1 ? " was" : "s were");
        else if (started)
            say("the program ended");
    } else if (stop_line) {
        // A wait-for that did not come: nothing more will be played.
        say("the scenario stopped at line %d; stopping the program", stop_line);
        snprintf(note, sizeof note, "still running when the scenario stopped at line %d", stop_line);
    } else if (started) {
        say("scenario done; waiting up to %g s for the program to end", exit_timeout_seconds);
        long long until = now_ms() + static_cast<long long>(exit_timeout_seconds * 1000);
        while (!program_ended && now_ms() < until) {
            console_pump(20);
            check_program();
        }
        if (program_ended)
            say("the program ended");
        else
            snprintf(note, sizeof note, "still running %g s after the scenario's last step", exit_timeout_seconds);
    }
    // Without an end step: what the program left on the screen, before it
    // is stopped.
    if (!screen_taken)
        snapshot("screen");
    bool stopped = false;
    if (!program_ended) {
        kill(program_pid, SIGKILL);
        waitpid(program_pid, &program_status, 0);
        stopped = true;
    }
    // The console's last words, then make sure they left the port.
    while (console_pump(100)) {
    }
    tcdrain(capture_fd);
    if (stopped)
        program_ended = false;
    report_status(note);
    return 0;
}

// 1 kHz sine, both channels, 16-bit little-endian at 44100 Hz.
int tone(const char *path, double seconds)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return 1;
    }
    long frames = static_cast<long>(seconds * 44100);
    for (long i = 0; i < frames; i++) {
        int v = static_cast<int>(lround(12000 * sin(2 * M_PI * 1000.0 * i / 44100)));
        unsigned char s[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                              static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff)};
        fwrite(s, 1, 4, f);
    }
    return fclose(f) == 0 ? 0 : 1;
}

int usage()
{
    fprintf(stderr,
            "usage: scenario_driver run [--out DIR] [--defaults FILE] SCENARIO -- PROGRAM [ARG...]\n"
            "       scenario_driver check SCENARIO...\n"
            "       scenario_driver tone FILE SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (strcmp(argv[1], "check") == 0) {
        bool ok = argc > 2;
        for (int i = 2; i < argc; i++)
            ok = load_steps(argv[i]) && ok;
        return ok ? 0 : 1;
    }
    if (strcmp(argv[1], "tone") == 0) {
        double s;
        if (argc != 4 || !parse_seconds(argv[3], &s))
            return usage();
        return tone(argv[2], s);
    }
    if (strcmp(argv[1], "run") != 0)
        return usage();
    const char *defaults = nullptr;
    const char *scenario = nullptr;
    int i = 2;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out_dir = argv[++i];
        else if (strcmp(argv[i], "--defaults") == 0 && i + 1 < argc)
            defaults = argv[++i];
        else if (strcmp(argv[i], "--") == 0)
            break;
        else if (!scenario)
            scenario = argv[i];
        else
            return usage();
    }
    if (!scenario || i + 1 >= argc)
        return usage();
    signal(SIGPIPE, SIG_IGN);
    return run(scenario, defaults, argv + i + 1);
}
