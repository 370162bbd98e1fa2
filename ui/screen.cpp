// screen: the screen manager. Owns the text table (one zero-terminated text
// per row with its colour and indent), the rectangle list, the write position
// and the stroke being painted; draws every frame from scratch into the
// graphics layer's surface and presents it, all under screen_lock. Also holds
// run_shell, the one way the items run ramdisk scripts and tools. Knows
// which rows belong to a line (a result row handed out, a manual case's row,
// a heading, any row a write started in): text that runs past its row goes
// on only into a row that belongs to no line.
#include "ui/screen.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/path.h"
#include "ui/graphics.h"

std::atomic<int> touch_drawing{0};
std::mutex screen_lock;

static char text_lines[SCREEN_MAX_ROWS][SCREEN_ROW_BYTES];
static RowStyle row_styles[SCREEN_MAX_ROWS];
static ScreenRect rects[SCREEN_MAX_RECTS];
static int rect_count;
// Rows that a line owns; a wrap never writes into one.
static bool row_held[SCREEN_MAX_ROWS];
static int write_column;
static int text_rows;
static int text_columns;
static int screen_ready;

// Only the input thread paints strokes, so these need no lock.
static int stroke_last_x;
static int stroke_last_y;

static constexpr int FORMAT_BYTES = 512;

static int text_x(int column) { return SCREEN_COLUMN_WIDTH * (column + 3) + 1; }

void screen_init()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    write_column = 0;
    text_rows = display_height() / SCREEN_ROW_HEIGHT;
    if (text_rows > SCREEN_MAX_ROWS)
        text_rows = SCREEN_MAX_ROWS;
    text_columns = display_width() / SCREEN_COLUMN_WIDTH;
    if (text_columns > SCREEN_MAX_COLUMNS)
        text_columns = SCREEN_MAX_COLUMNS;
    for (int i = 0; i < SCREEN_MAX_ROWS; i++)
        row_styles[i].row = i;
    screen_ready = 1;
}

void screen_update()
{
    if (!screen_ready) {
        printf("I:gui not initialized!\n");
        return;
    }
    graphics_set_color(0, 0, 0, 255);
    graphics_fill(0, 0, display_width(), display_height());
    for (int i = 0; i < text_rows; i++) {
        const RowStyle &s = row_styles[i];
        graphics_set_color(s.red, s.green, s.blue, s.alpha);
        if (text_lines[i][0] != '\0')
            graphics_text(text_x(s.column), SCREEN_ROW_HEIGHT * i, text_lines[i]);
    }
    for (int i = 0; i < rect_count; i++) {
        const ScreenRect &r = rects[i];
        graphics_set_color(r.red, r.green, r.blue, r.alpha);
        graphics_fill(r.x, r.y, r.width, r.height);
    }
    graphics_flip();
}

// Ends the row at pos and gives it the style of the write that ended it.
static void end_row(int row, int pos, int column, int red, int green, int blue, int alpha)
{
    text_lines[row][pos] = '\0';
    row_styles[row] = RowStyle{column, row, red, green, blue, alpha};
}

// Caller holds screen_lock; row lies inside the table. Positions never pass
// text_columns (at most 95), so every row keeps its terminating zero.
// Text past the end of a row goes on in the next row only while that row
// belongs to no line: on a tall screen that is the empty row below a result
// line, which keeps a long line whole; a row with another line's verdict is
// never written over, and the rest of the text is dropped.
static void lay_text(const char *text, int column, int row, int red, int green, int blue, int alpha)
{
    row_held[row] = true;
    int pos = write_column;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n' || pos >= text_columns) {
            end_row(row, pos, column, red, green, blue, alpha);
            int next = (row + 1) % text_rows;
            pos = 0;
            if (row_held[next])
                break;
            row = next;
            if (*p == '\n')
                continue;
        }
        text_lines[row][pos++] = *p;
    }
    write_column = pos;
}

void screen_hold_row(int row)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    if (row >= 0 && row < SCREEN_MAX_ROWS)
        row_held[row] = true;
}

static void screen_vprintf(int column, int row, int red, int green, int blue, int alpha, const char *fmt,
                           va_list ap)
{
    char text[FORMAT_BYTES];
    vsnprintf(text, sizeof(text), fmt, ap);

    std::lock_guard<std::mutex> hold(screen_lock);
    if (text_rows <= 0 || text_columns <= 0)
        return;
    // Rows come from the callers; one outside the table (for instance the
    // "no row" of a result line that found no room) is never written.
    if (row < 0 || row >= text_rows)
        return;
    lay_text(text, column, row, red, green, blue, alpha);
    screen_update();
}

void screen_printf(int column, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    screen_vprintf(column, row, red, green, blue, alpha, fmt, ap);
    va_end(ap);
}

void screen_printf_live(int column, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
{
    // A redraw now would wipe the stroke the operator is painting.
    if (touch_drawing.load(std::memory_order_relaxed))
        return;
    char text[FORMAT_BYTES];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    screen_printf(column, row, red, green, blue, alpha, "%s", text);
}

void screen_add_rect(int red, int green, int blue, int alpha, int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    // A full list keeps its first 49 entries; the newest takes the last slot.
    int slot = rect_count < SCREEN_MAX_RECTS ? rect_count++ : SCREEN_MAX_RECTS - 1;
    rects[slot] = ScreenRect{x, y, width, height, red, green, blue, alpha};
    screen_update();
}

void screen_add_frame(int red, int green, int blue, int alpha, int x, int y, int width, int height, int t)
{
    screen_add_rect(red, green, blue, alpha, x, y, width, t);
    screen_add_rect(red, green, blue, alpha, x, y + height - t, width, t);
    screen_add_rect(red, green, blue, alpha, x, y, t, height);
    screen_add_rect(red, green, blue, alpha, x + width - t, y, t, height);
}

int screen_draw_point(int x, int y)
{
    if (x < 0 || y < 0)
        return -1;
    std::lock_guard<std::mutex> hold(screen_lock);
    graphics_set_color(0, 0, 255, 255);
    graphics_fill(x, y, 2, 2);
    return 0;
}

// Steps along the longer axis; the other coordinate is interpolated with
// division truncating toward zero. The product is taken in 64 bits: touch
// coordinates reach 65535, whose square does not fit an int.
static int interpolate(int a0, int b0, int a1, int b1, int a)
{
    int64_t num = static_cast<int64_t>(b1 - b0) * (a - a0);
    return b0 + static_cast<int>(num / (a1 - a0));
}

void screen_draw_line(int x0, int y0, int x1, int y1)
{
    int dx = x1 - x0, dy = y1 - y0;
    if (dx == 0) {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
            screen_draw_point(x0, y);
    } else if (dy == 0) {
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
            screen_draw_point(x, y0);
    } else if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy)) {
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); x++)
            screen_draw_point(x, interpolate(x0, y0, x1, y1, x));
    } else {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++)
            screen_draw_point(interpolate(y0, x0, y1, x1, y), y);
    }
}

int screen_touch_draw(int kind, int x, int y)
{
    switch (kind) {
    case 0:
        screen_draw_point(x, y);
        stroke_last_x = x;
        stroke_last_y = y;
        break;
    case 1: {
        screen_draw_line(stroke_last_x, stroke_last_y, x, y);
        stroke_last_x = x;
        stroke_last_y = y;
        std::lock_guard<std::mutex> hold(screen_lock);
        graphics_flip();
        break;
    }
    case 2: {
        std::lock_guard<std::mutex> hold(screen_lock);
        graphics_flip();
        break;
    }
    default:
        break;
    }
    return 0;
}

// run_shell is called by many item threads at once. Ignoring SIGINT and
// SIGQUIT while a shell runs is process-wide, so the ignore is counted: the
// first caller saves the dispositions and the last one restores them.
static constexpr const char *shell_path = "/sbin/sh";
static std::mutex shell_signal_lock;
static int shell_users;
static struct sigaction saved_int;
static struct sigaction saved_quit;

static void shell_signals_ignore()
{
    std::lock_guard<std::mutex> hold(shell_signal_lock);
    if (shell_users++ == 0) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int);
        sigaction(SIGQUIT, &ignore, &saved_quit);
    }
}

static void shell_signals_restore()
{
    std::lock_guard<std::mutex> hold(shell_signal_lock);
    if (--shell_users == 0) {
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
    }
}

#ifndef SYS_close_range
#define SYS_close_range 436   // the same number on every architecture
#endif

// One more than the highest descriptor the process may hold, read before a
// fork: the child may only make async-signal-safe calls.
static int descriptor_limit()
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return static_cast<int>(sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024);
    return static_cast<int>(limit.rlim_cur);
}

// In the child before execve: a script or daemon the shell starts keeps
// nothing of the program but the standard streams. A device the program
// holds open for a moment (the RTC, which opens only once at a time) would
// otherwise stay open in a daemon that lives for the whole run. Kernels
// without close_range get every descriptor up to the limit closed one by one.
static void close_inherited(int open_limit)
{
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    for (int fd = 3; fd < open_limit; fd++)
        close(fd);
}

int run_shell(const char *cmd)
{
    if (!cmd)
        return 1;
    char sh[PATH_MAX];
    if (!path_resolve(shell_path, sh, sizeof(sh)))
        return 127 << 8;
    // Everything the child needs is prepared here: after fork it only resets
    // signals, execs and exits, all async-signal-safe.
    char arg0[] = "sh", arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(cmd), nullptr};

    shell_signals_ignore();
    sigset_t chld, old_mask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old_mask);

    int open_limit = descriptor_limit();
    pid_t pid = fork();
    if (pid == 0) {
        // The saved dispositions are stable while this call counts as a user.
        sigaction(SIGINT, &saved_int, nullptr);
        sigaction(SIGQUIT, &saved_quit, nullptr);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        close_inherited(open_limit);
        execve(sh, argv, environ);
        _exit(127);
    }

    int status = -1;
    if (pid > 0) {
        pid_t got;
        do
            got = waitpid(pid, &status, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            status = -1;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    shell_signals_restore();
    return status;
}

int screen_text_rows()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    return text_rows;
}

int screen_text_columns()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    return text_columns;
}

int screen_write_column()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    return write_column;
}

void screen_row_text(int row, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    std::lock_guard<std::mutex> hold(screen_lock);
    if (row < 0 || row >= SCREEN_MAX_ROWS)
        out[0] = '\0';
    else
        snprintf(out, size, "%s", text_lines[row]);
}

int screen_row_style(int row, RowStyle *out)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    if (!out || row < 0 || row >= SCREEN_MAX_ROWS)
        return -1;
    *out = row_styles[row];
    return 0;
}

int screen_rect_count()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    return rect_count;
}

int screen_rect(int i, ScreenRect *out)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    if (!out || i < 0 || i >= rect_count)
        return -1;
    *out = rects[i];
    return 0;
}

void screen_reset()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    memset(text_lines, 0, sizeof(text_lines));
    memset(row_styles, 0, sizeof(row_styles));
    memset(rects, 0, sizeof(rects));
    memset(row_held, 0, sizeof(row_held));
    rect_count = 0;
    write_column = 0;
    text_rows = 0;
    text_columns = 0;
    screen_ready = 0;
}
