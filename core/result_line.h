// result_line: what every item's result line shares: the rows handed out from
// the bottom of the screen upwards and the status words with their colours.
// Each item's label is declared in its own header. An item writes its line
// at column 0 of its row with screen_printf, or screen_printf_live for values
// that keep changing.
#pragma once

#include "core/log.h"
#include "core/test_case.h"

// The row alloc_print_row returns when no free row is left. It lies outside
// the text table, so screen_printf ignores lines written to it.
constexpr int PRINT_ROW_NONE = -1;

// The launcher's first result row on a screen height pixels high: the last
// text row.
int result_row_bottom(int height);

// Sets cur_print_y, the next row to hand out, and lets rows down to 0 be used.
void set_cur_print_y(int row);
// Rows above top_row are never handed out: they hold the headings and the
// manual cases.
void set_print_row_limit(int top_row);

// Hands out the next result row: on screens taller than 600 pixels every
// other row, else every row, from cur_print_y upwards. Logs
// "cur_print_y:%d\n" with the row, or a warning and PRINT_ROW_NONE when the
// rows are used up.
int alloc_print_row();

// The case's row, taken from alloc_print_row and stored when it has none yet
// (row 0). A case whose row was refused keeps PRINT_ROW_NONE and is not given
// a row, nor warned about, again.
int take_result_row(TestCase *tc);

// An item's verdict line: its pass or its fail line, whatever its colour.
// Writing it marks the case's verdict as shown (TestCase::verdict), which the
// end of the run's summary reads; a line that cannot be shown (no row left)
// still marks it. tc may be null (an item started without a case).
void result_line_verdict(TestCase *tc);
// Writes the verdict line at column 0 of row with screen_printf, or with
// screen_printf_live when live (a value that keeps changing), after marking
// the verdict as shown.
void verdict_printf(TestCase *tc, bool live, int row, int red, int green, int blue, int alpha, const char *fmt, ...)
    PCBA_PRINTF(8, 9);

// An item's opening line at column 0 of row, in the testing colour: the
// label with the testing word ("LABEL:[WORD..] ") while the item measures,
// or the label alone ("LABEL ") for an item whose later lines fill the row.
// Neither is a verdict.
void result_line_testing(int row, const char *label);
void result_line_label(int row, const char *label);

// How an item's thread takes its result row, which decides the rows that
// the cases of a script get (the check of a configuration plans them).
enum RowUse : int {
    ROW_USE_NONE,        // writes no result line
    ROW_USE_UNLESS_SET,  // at its start, when the case has no row yet (a manual case has one)
    ROW_USE_ALWAYS,      // at its start a new row, whatever the case's row holds
    ROW_USE_AT_VERDICT,  // a new row once its verdict is known, seconds after its start,
                         // and none when it fails before that
};

struct StatusWord {
    const char *word;
    int red, green, blue, alpha;
};

enum ResultStatus : int {
    STATUS_TESTING,
    STATUS_PASS,
    STATUS_FAIL,
};

inline constexpr StatusWord status_words[] = {
    {"测试中", 255, 255, 0, 255},   // testing, yellow; also a line with the label alone
    {"通过", 0, 255, 0, 255},       // pass, green
    {"失败", 255, 0, 0, 255},       // fail, red
};
