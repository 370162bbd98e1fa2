// screen: the screen manager. Owns everything the display shows: a table of
// text rows with their colours and indents and a list of filled rectangles.
// Any change redraws the whole frame and presents it under screen_lock, so
// that test threads can write their result lines at the same time. Also paints
// the operator's touch strokes and offers run_shell to the items.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "core/log.h"

constexpr int SCREEN_MAX_ROWS = 66;
constexpr int SCREEN_MAX_COLUMNS = 95;
constexpr int SCREEN_ROW_BYTES = 96;
constexpr int SCREEN_MAX_RECTS = 50;
constexpr int SCREEN_ROW_HEIGHT = 32;
constexpr int SCREEN_COLUMN_WIDTH = 18;

struct RowStyle {
    int column;
    int row;
    int red, green, blue, alpha;
};

struct ScreenRect {
    int x, y, width, height;
    int red, green, blue, alpha;
};

// Set by the input thread while a stroke is being painted; screen_printf_live
// drops its lines while it is set.
extern std::atomic<int> touch_drawing;

// Serialises all drawing, presenting and changes to the text table and the
// rectangle list. Not recursive: nothing here takes it twice.
extern std::mutex screen_lock;

void screen_init();
void screen_update();   // caller holds screen_lock
// Lays the formatted text (at most 511 bytes) into the text table from row on,
// then redraws. A row outside the table is ignored: nothing changes. Text
// past the last column goes on in the next row only when no line holds that
// row (see screen_hold_row); otherwise it is cut at the end of its own row.
// The row a write starts in is held from then on.
void screen_printf(int column, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
    PCBA_PRINTF(7, 8);
void screen_printf_live(int column, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
    PCBA_PRINTF(7, 8);
// Marks row as a line's own (a result row handed out, a manual case's row,
// a heading's) before anything is written there: no other line's text runs
// into it.
void screen_hold_row(int row);
void screen_add_rect(int red, int green, int blue, int alpha, int x, int y, int width, int height);
void screen_add_frame(int red, int green, int blue, int alpha, int x, int y, int width, int height, int t);
int screen_draw_point(int x, int y);
void screen_draw_line(int x0, int y0, int x1, int y1);
int screen_touch_draw(int kind, int x, int y);

// Runs cmd through "/sbin/sh -c"; returns the raw wait status, 127 << 8 when
// the shell cannot start, -1 when fork or wait fails, 1 without a command.
int run_shell(const char *cmd);

// Read access for the tests and tools; each takes screen_lock.
int screen_text_rows();
int screen_text_columns();
int screen_write_column();
// Copies row's text (empty for a row outside the table) into out.
void screen_row_text(int row, char *out, size_t size);
// Returns 0 and the row's style, or -1 for a row outside the table.
int screen_row_style(int row, RowStyle *out);
int screen_rect_count();
// Returns 0 and the i-th rectangle, or -1 when there is none.
int screen_rect(int i, ScreenRect *out);

// Test code only: empties the text table and the rectangle list and marks the
// screen as not initialised, as at process start.
void screen_reset();
