// result_line: owns cur_print_y, the next result row to hand out, with the
// mutex that guards it, and the limit above which no row is handed out.
#include "core/result_line.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/log.h"
#include "ui/graphics.h"
#include "ui/screen.h"

static std::mutex cur_print_y_lock;
static int cur_print_y;
static int print_row_limit;

int result_row_bottom(int height) { return height / 32 - 1; }

void set_cur_print_y(int row)
{
    std::lock_guard<std::mutex> hold(cur_print_y_lock);
    cur_print_y = row;
    print_row_limit = 0;
}

void set_print_row_limit(int top_row)
{
    std::lock_guard<std::mutex> hold(cur_print_y_lock);
    print_row_limit = top_row < 0 ? 0 : top_row;
}

int alloc_print_row()
{
    int row = PRINT_ROW_NONE;
    {
        std::lock_guard<std::mutex> hold(cur_print_y_lock);
        // Tall screens leave an empty row between two result lines.
        int next = display_height() > 600 ? cur_print_y - 1 : cur_print_y;
        // Rows are never given back, so once one is refused the counter
        // stays where it is and every later call is refused too.
        if (next >= print_row_limit) {
            row = next;
            cur_print_y = next - 1;
        }
    }
    if (row == PRINT_ROW_NONE) {
        log_warn("core: no free screen row left for a result line\n");
        return row;
    }
    // From now on the row is the case's, even before its first line.
    screen_hold_row(row);
    printf("cur_print_y:%d\n", row);
    return row;
}

int take_result_row(TestCase *tc)
{
    int row = tc->row.load();
    // Only a case without a row asks. A refused case keeps PRINT_ROW_NONE and
    // does not ask again: a live item rewrites its line once a second and
    // would log the warning every time. Its lines go to no row and show
    // nothing.
    if (row == 0) {
        row = alloc_print_row();
        tc->row.store(row);
    }
    return row;
}

void result_line_verdict(TestCase *tc)
{
    if (tc)
        tc->verdict.store(1);
}

void verdict_printf(TestCase *tc, bool live, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
{
    result_line_verdict(tc);
    // The screen takes at most 511 bytes of a formatted line.
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    if (live)
        screen_printf_live(0, row, red, green, blue, alpha, "%s", line);
    else
        screen_printf(0, row, red, green, blue, alpha, "%s", line);
}

void result_line_testing(int row, const char *label)
{
    const StatusWord &testing = status_words[STATUS_TESTING];
    screen_printf(0, row, testing.red, testing.green, testing.blue, testing.alpha, "%s:[%s..] \n", label,
                  testing.word);
}

void result_line_label(int row, const char *label)
{
    const StatusWord &testing = status_words[STATUS_TESTING];
    screen_printf(0, row, testing.red, testing.green, testing.blue, testing.alpha, "%s \n", label);
}
