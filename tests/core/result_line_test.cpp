// Result lines: the rows handed out from the bottom of the screen upwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result_line.h"
#include "items/rtc.h"
#include "tests/screen_rows.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

// Sets up a display of the given height and the launcher's bottom row.
void screen_of_height(int height)
{
    ASSERT_EQ(graphics_init_memory(800, height), 0);
    set_cur_print_y(height / 32 - 1);
}

} // namespace

TEST(ResultLine, FirstRowsFollowScreenHeight)
{
    struct Case {
        int height, first, second;
    };
    constexpr Case cases[] = {
        {600, 17, 16},
        {480, 14, 13},
        {601, 16, 14},
        {800, 23, 21},
    };
    for (const Case &c : cases) {
        screen_of_height(c.height);
        testing::internal::CaptureStdout();
        int first = alloc_print_row();
        int second = alloc_print_row();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(first, c.first) << c.height;
        EXPECT_EQ(second, c.second) << c.height;
        EXPECT_EQ(log, "cur_print_y:" + std::to_string(c.first) + "\ncur_print_y:" + std::to_string(c.second) +
                           "\n");
    }
}

TEST(ResultLine, RowHandedOutTakesNoWrapOfTheLineAbove)
{
    // Two cases at 800 x 480 get rows 14 and 13; the one above writes a
    // line longer than its row before the one below has drawn anything:
    // its text stops at the end of row 13 and row 14 stays the other's.
    screen_reset();
    screen_of_height(480);
    screen_init();
    testing::internal::CaptureStdout();
    int below = alloc_print_row();
    int above = alloc_print_row();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(below, 14);
    ASSERT_EQ(above, 13);
    std::string line(60, 'n');
    screen_printf(0, above, 0, 255, 0, 255, "%s\n", line.c_str());
    EXPECT_EQ(row_text(above), line.substr(0, 44));
    EXPECT_EQ(row_text(below), "");
    screen_reset();
}

TEST(ResultLine, ConcurrentCallsHandOutDistinctRows)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    set_cur_print_y(999);
    constexpr int threads = 16, calls = 50;
    std::vector<int> rows;
    std::mutex rows_lock;
    std::vector<std::thread> pool;
    testing::internal::CaptureStdout();
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (int i = 0; i < calls; i++) {
                int row = alloc_print_row();
                std::lock_guard<std::mutex> hold(rows_lock);
                rows.push_back(row);
            }
        });
    for (std::thread &th : pool)
        th.join();
    testing::internal::GetCapturedStdout();
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), size_t(threads * calls));
    for (int i = 0; i < threads * calls; i++)
        EXPECT_EQ(rows[i], 999 - threads * calls + 1 + i);
}

TEST(ResultLine, RowsNeverGoBelowZero)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    set_cur_print_y(2);
    testing::internal::CaptureStdout();
    std::vector<int> rows;
    for (int i = 0; i < 5; i++)
        rows.push_back(alloc_print_row());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows, (std::vector<int>{2, 1, 0, PRINT_ROW_NONE, PRINT_ROW_NONE}));
    EXPECT_EQ(log, "cur_print_y:2\ncur_print_y:1\ncur_print_y:0\n"
                   "(warn): core: no free screen row left for a result line\n"
                   "(warn): core: no free screen row left for a result line\n");
}

TEST(ResultLine, RowsStopBelowTheHeadings)
{
    ASSERT_EQ(graphics_init_memory(800, 800), 0);
    set_cur_print_y(9);
    set_print_row_limit(6);
    testing::internal::CaptureStdout();
    std::vector<int> rows;
    for (int i = 0; i < 3; i++)
        rows.push_back(alloc_print_row());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows, (std::vector<int>{8, 6, PRINT_ROW_NONE}));
}

TEST(ResultLine, CaseKeepsRowItAlreadyHas)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    set_cur_print_y(14);
    TestCase manual{};
    manual.row = 3;
    TestCase automatic{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(take_result_row(&manual), 3);
    EXPECT_EQ(take_result_row(&automatic), 14);
    EXPECT_EQ(take_result_row(&automatic), 14);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\n");
    EXPECT_EQ(manual.row.load(), 3);
    EXPECT_EQ(automatic.row.load(), 14);
}

// A live item on a full screen rewrites its line once a second: the refused
// row is asked for and warned about once, and its later lines show nothing.
TEST(ResultLine, RefusedRowIsAskedForOnce)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    screen_reset();
    screen_init();
    set_cur_print_y(14);
    set_print_row_limit(14);
    testing::internal::CaptureStdout();
    TestCase first{};
    EXPECT_EQ(take_result_row(&first), 14);
    TestCase live{};
    for (int second = 0; second < 5; second++) {
        int row = take_result_row(&live);
        EXPECT_EQ(row, PRINT_ROW_NONE);
        screen_printf_live(0, row, 0, 255, 0, 255, "%s:[%s]\n", RTC_LABEL, "2026-12-21");
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "cur_print_y:14\n(warn): core: no free screen row left for a result line\n");
    EXPECT_EQ(live.row.load(), PRINT_ROW_NONE);
    for (int row = 0; row < screen_text_rows(); row++) {
        char text[SCREEN_ROW_BYTES];
        screen_row_text(row, text, sizeof text);
        EXPECT_STREQ(text, "") << row;
    }
    screen_reset();
}
