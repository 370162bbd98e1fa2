// Screen manager: the text table, rectangles, strokes, live lines, and the
// shell runner.
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "codec/alsa.h"
#include "items/rtc.h"
#include "tests/codec/fake_sound.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace {

constexpr uint16_t BLACK = 0x0000;
constexpr uint16_t BLUE = 0x001F;
constexpr uint16_t YELLOW = 0xFFE0;

std::vector<uint16_t> pixels_of(const Surface *s)
{
    std::vector<uint16_t> out;
    const uint16_t *p = static_cast<const uint16_t *>(s->pixels);
    for (int y = 0; y < s->height; y++)
        out.insert(out.end(), p + y * s->stride, p + y * s->stride + s->width);
    return out;
}

// What the display shows: the page the graphics layer last panned to.
std::vector<uint16_t> shown() { return pixels_of(graphics_page(graphics_active_page())); }
std::vector<uint16_t> drawn() { return pixels_of(graphics_memory_surface()); }

uint16_t shown_at(int x, int y)
{
    const Surface *s = graphics_page(graphics_active_page());
    return static_cast<const uint16_t *>(s->pixels)[y * s->stride + x];
}

uint16_t drawn_at(int x, int y)
{
    const Surface *s = graphics_memory_surface();
    return static_cast<const uint16_t *>(s->pixels)[y * s->stride + x];
}

// Clears the drawing surface to black without touching the screen's tables.
void clear_drawing()
{
    std::lock_guard<std::mutex> hold(screen_lock);
    graphics_set_color(0, 0, 0, 255);
    graphics_fill(0, 0, display_width(), display_height());
}

class Screen : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(graphics_init_memory(800, 480), 0);
        screen_reset();
        screen_init();
        touch_drawing = 0;
    }
    void TearDown() override { touch_drawing = 0; }
};

} // namespace

TEST(ScreenGeometry, RowsAndColumnsFollowDisplayUpToTheirLimits)
{
    struct Case {
        int width, height, rows, columns;
    };
    constexpr Case cases[] = {
        {800, 480, 15, 44},
        {1280, 2400, 66, 71},
        {1800, 100, 3, 95},
        {1024, 600, 18, 56},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(graphics_init_memory(c.width, c.height), 0);
        screen_reset();
        screen_init();
        EXPECT_EQ(screen_text_rows(), c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(screen_text_columns(), c.columns) << c.width << "x" << c.height;
    }
}

TEST(ScreenGeometry, DisplayBelowOneRowTakesNoText)
{
    ASSERT_EQ(graphics_init_memory(17, 31), 0);
    screen_reset();
    screen_init();
    screen_printf(0, 0, 255, 255, 255, 255, "%s\n", "x");
    EXPECT_EQ(row_text(0), "");
}

TEST_F(Screen, ResultLineOfRowThreeIsDrawnAt55x96)
{
    screen_printf(0, 3, 0, 255, 0, 255, "%s:[%s]\n", "电池", "通过");
    EXPECT_EQ(row_text(3), "电池:[通过]");
    std::vector<uint16_t> frame = shown();

    // The same text drawn by hand at (55, 96) on a black surface.
    {
        std::lock_guard<std::mutex> hold(screen_lock);
        graphics_set_color(0, 0, 0, 255);
        graphics_fill(0, 0, 800, 480);
        graphics_set_color(0, 255, 0, 255);
        graphics_text(55, 96, "电池:[通过]");
    }
    std::vector<uint16_t> expected = drawn();
    EXPECT_TRUE(frame == expected);

    // And it has ink, all of it inside row 3 from x = 55 on.
    int ink = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++)
            if (frame[y * 800 + x] != BLACK) {
                ink++;
                EXPECT_GE(x, 55);
                EXPECT_GE(y, 96);
                EXPECT_LT(y, 128);
            }
    EXPECT_GT(ink, 0);
}

TEST_F(Screen, LongTextOverflowsIntoNextRowInSameColourAndColumn)
{
    std::string text(60, 'x');
    for (int i = 0; i < 60; i++)
        text[i] = static_cast<char>('A' + i % 26);
    screen_printf(2, 7, 10, 20, 30, 255, "%s\n", text.c_str());
    EXPECT_EQ(row_text(7), text.substr(0, 44));
    EXPECT_EQ(row_text(8), text.substr(44));
    for (int row : {7, 8}) {
        RowStyle s;
        ASSERT_EQ(screen_row_style(row, &s), 0);
        EXPECT_EQ(s.column, 2);
        EXPECT_EQ(s.row, row);
        EXPECT_EQ(s.red, 10);
        EXPECT_EQ(s.green, 20);
        EXPECT_EQ(s.blue, 30);
        EXPECT_EQ(s.alpha, 255);
    }
    EXPECT_EQ(screen_write_column(), 0);
}

TEST_F(Screen, OverflowFromLastRowWrapsToRowZero)
{
    std::string text(50, 'w');
    screen_printf(0, 14, 255, 255, 255, 255, "%s\n", text.c_str());
    EXPECT_EQ(row_text(14), std::string(44, 'w'));
    EXPECT_EQ(row_text(0), std::string(6, 'w'));
}

TEST_F(Screen, WrapNeverWritesIntoARowAnotherLineHolds)
{
    // At 800 x 480: 44 columns, 15 rows. The rows written first are other
    // lines (a red verdict, a heading); the long line is green.
    struct Line {
        int row;
        const char *text;
    };
    struct Case {
        const char *what;
        std::vector<Line> lines;         // written first, in red
        std::vector<int> held;           // handed out, nothing written yet
        int row;
        std::string text;                // then written in green at row
        std::vector<std::pair<int, std::string>> shown;
    };
    const std::string a60 = std::string(44, 'a') + std::string(16, 'b');
    const std::string a100 = std::string(44, 'a') + std::string(44, 'b') + std::string(12, 'c');
    const Case cases[] = {
        {"an empty row below takes the rest", {}, {}, 7, a60, {{7, std::string(44, 'a')}, {8, std::string(16, 'b')}}},
        {"a verdict in the row below stays; the text is cut at the end of its row",
         {{8, "SD卡:[失败]"}}, {}, 7, a60, {{7, std::string(44, 'a')}, {8, "SD卡:[失败]"}}},
        {"a row handed out but not yet written stays empty",
         {}, {8}, 7, a60, {{7, std::string(44, 'a')}, {8, ""}}},
        {"an empty row, then a held one: the wrap stops before it",
         {{9, "heading"}}, {}, 7, a100,
         {{7, std::string(44, 'a')}, {8, std::string(44, 'b')}, {9, "heading"}, {10, ""}}},
        {"a line feed in the text before a held row drops the rest",
         {{6, "U盘:[失败]"}}, {}, 5, "ab\ncd", {{5, "ab"}, {6, "U盘:[失败]"}}},
        {"from the last row, the banner in row 0 stays",
         {{0, "QUIVEX PCBA TEST V2.3"}}, {}, 14, std::string(50, 'w'),
         {{14, std::string(44, 'w')}, {0, "QUIVEX PCBA TEST V2.3"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        screen_reset();
        screen_init();
        for (const Line &l : c.lines)
            screen_printf(0, l.row, 255, 0, 0, 255, "%s\n", l.text);
        for (int row : c.held)
            screen_hold_row(row);
        screen_printf(0, c.row, 0, 255, 0, 255, "%s\n", c.text.c_str());
        for (const auto &[row, text] : c.shown)
            EXPECT_EQ(row_text(row), text) << "row " << row;
        for (const Line &l : c.lines)
            EXPECT_EQ(row_colour(l.row), std::vector<int>({255, 0, 0, 255})) << "row " << l.row;
        EXPECT_EQ(screen_write_column(), 0);
    }
}

TEST_F(Screen, LineFeedInsideArgumentMovesRestToNextRow)
{
    screen_printf(0, 5, 255, 0, 0, 255, "%s:[%s]\n", "ab\ncd", "OK");
    EXPECT_EQ(row_text(5), "ab");
    EXPECT_EQ(row_text(6), "cd:[OK]");
    RowStyle s;
    ASSERT_EQ(screen_row_style(6, &s), 0);
    EXPECT_EQ(s.red, 255);
}

TEST_F(Screen, RewritingRowReplacesTextAndColour)
{
    screen_printf(0, 4, 0, 255, 0, 255, "%s:[%s] { %d MB }\n", "内存", "通过", 1024);
    screen_printf(0, 4, 255, 0, 0, 255, "%s:[%s]\n", "内存", "失败");
    EXPECT_EQ(row_text(4), "内存:[失败]");
    RowStyle s;
    ASSERT_EQ(screen_row_style(4, &s), 0);
    EXPECT_EQ(s.red, 255);
    EXPECT_EQ(s.green, 0);
}

TEST_F(Screen, TextWithoutLineFeedWaitsForTheNextWrite)
{
    screen_printf(1, 9, 1, 2, 3, 4, "abc");
    EXPECT_EQ(screen_write_column(), 3);
    RowStyle s;
    ASSERT_EQ(screen_row_style(9, &s), 0);
    EXPECT_EQ(s.red, 0);   // not ended yet: the row keeps its old style
    screen_printf(1, 9, 1, 2, 3, 4, "de\n");
    EXPECT_EQ(row_text(9), "abcde");
    ASSERT_EQ(screen_row_style(9, &s), 0);
    EXPECT_EQ(s.red, 1);
    EXPECT_EQ(s.column, 1);
    EXPECT_EQ(screen_write_column(), 0);
}

TEST_F(Screen, RowOutsideTableChangesNothing)
{
    screen_printf(0, 2, 0, 255, 0, 255, "%s\n", "keep");
    std::vector<uint16_t> before = shown();
    for (int row : {-1, -100, 15, 65, 66, 1000})
        screen_printf(0, row, 255, 0, 0, 255, "%s\n", "never");
    for (int row = 0; row < SCREEN_MAX_ROWS; row++)
        EXPECT_EQ(row_text(row), row == 2 ? "keep" : "") << row;
    EXPECT_EQ(screen_write_column(), 0);
    EXPECT_TRUE(shown() == before);
}

TEST_F(Screen, FiftyFirstRectangleReplacesFiftieth)
{
    for (int i = 0; i < 51; i++)
        screen_add_rect(i, 0, 0, 255, i, i, 1, 1);
    ASSERT_EQ(screen_rect_count(), 50);
    ScreenRect r;
    for (int i = 0; i < 49; i++) {
        ASSERT_EQ(screen_rect(i, &r), 0);
        EXPECT_EQ(r.x, i);
        EXPECT_EQ(r.red, i);
    }
    ASSERT_EQ(screen_rect(49, &r), 0);
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.red, 50);
    EXPECT_EQ(screen_rect(50, &r), -1);
}

TEST_F(Screen, FrameIsFourRectanglesDrawnOverText)
{
    screen_printf(0, 1, 0, 255, 0, 255, "%s\n", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    screen_add_frame(255, 255, 0, 255, 0, 24, 400, 32, 3);
    ASSERT_EQ(screen_rect_count(), 4);
    const int expected[4][4] = {{0, 24, 400, 3}, {0, 53, 400, 3}, {0, 24, 3, 32}, {397, 24, 3, 32}};
    for (int i = 0; i < 4; i++) {
        ScreenRect r;
        ASSERT_EQ(screen_rect(i, &r), 0);
        EXPECT_EQ(r.x, expected[i][0]);
        EXPECT_EQ(r.y, expected[i][1]);
        EXPECT_EQ(r.width, expected[i][2]);
        EXPECT_EQ(r.height, expected[i][3]);
        EXPECT_EQ(r.red, 255);
        EXPECT_EQ(r.green, 255);
        EXPECT_EQ(r.blue, 0);
    }
    // The outline covers the glyphs of row 1 where they cross it.
    for (int x = 0; x < 400; x++) {
        EXPECT_EQ(shown_at(x, 24), YELLOW);
        EXPECT_EQ(shown_at(x, 26), YELLOW);
        EXPECT_EQ(shown_at(x, 55), YELLOW);
    }
    for (int y = 24; y < 56; y++) {
        EXPECT_EQ(shown_at(0, y), YELLOW);
        EXPECT_EQ(shown_at(399, y), YELLOW);
    }
    EXPECT_EQ(shown_at(400, 24), BLACK);
    EXPECT_EQ(shown_at(1, 23), BLACK);
    EXPECT_EQ(shown_at(3, 40), BLACK);   // inside, left of the text
}

namespace {

// The points (0, 0) to (n - 1, n - 1).
std::vector<std::pair<int, int>> diagonal(int n)
{
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < n; i++)
        points.push_back({i, i});
    return points;
}

} // namespace

TEST_F(Screen, LinesPaintTheirPointsExactly)
{
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    };
    const Case cases[] = {
        {10, 10, 13, 11, {{10, 10}, {11, 10}, {12, 10}, {13, 11}}},
        {0, 0, 2, 6, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}}},
        {5, 9, 5, 6, {{5, 6}, {5, 7}, {5, 8}, {5, 9}}},
        {9, 3, 6, 3, {{6, 3}, {7, 3}, {8, 3}, {9, 3}}},
        {20, 0, 14, 3, {{14, 3}, {15, 2}, {16, 2}, {17, 1}, {18, 1}, {19, 0}, {20, 0}}},
        // Across the touch panel's whole range: the far end's offsets
        // multiply past what an int holds.
        {65535, 65535, 0, 0, diagonal(40)},
    };
    for (const Case &c : cases) {
        clear_drawing();
        screen_draw_line(c.x0, c.y0, c.x1, c.y1);
        std::set<std::pair<int, int>> ink;
        for (auto [px, py] : c.points)
            for (int dy = 0; dy < 2; dy++)
                for (int dx = 0; dx < 2; dx++)
                    ink.insert({px + dx, py + dy});
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 40; x++)
                EXPECT_EQ(drawn_at(x, y), ink.count({x, y}) ? BLUE : BLACK)
                    << "line (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ") at " << x << ","
                    << y;
    }
}

TEST_F(Screen, NegativePointsAreNotPainted)
{
    clear_drawing();
    std::vector<uint16_t> before = drawn();
    EXPECT_EQ(screen_draw_point(-1, 5), -1);
    EXPECT_EQ(screen_draw_point(5, -1), -1);
    EXPECT_TRUE(drawn() == before);
    EXPECT_EQ(screen_draw_point(0, 0), 0);
    EXPECT_EQ(drawn_at(1, 1), BLUE);

    clear_drawing();
    screen_draw_line(-3, 4, 1, 4);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(drawn_at(x, 4), x <= 2 ? BLUE : BLACK) << x;
}

TEST_F(Screen, StrokeSurvivesLiveLinesButNotPlainOnes)
{
    screen_printf(0, 2, 0, 255, 0, 255, "%s\n", "start");
    screen_touch_draw(0, 300, 300);
    screen_touch_draw(1, 340, 300);
    EXPECT_EQ(shown_at(320, 300), BLUE);   // a stroke segment is presented at once

    touch_drawing = 1;
    std::vector<uint16_t> with_stroke = shown();
    screen_printf_live(0, 5, 0, 255, 0, 255, "%s:[%s]\n", "时钟", "12:00:00");
    EXPECT_EQ(row_text(5), "");
    EXPECT_TRUE(shown() == with_stroke);

    screen_printf(0, 6, 255, 0, 0, 255, "%s\n", "plain");
    EXPECT_EQ(shown_at(320, 300), BLACK);   // redrawn from the tables: the stroke is gone
    EXPECT_EQ(row_text(6), "plain");

    touch_drawing = 0;
    screen_printf_live(0, 5, 0, 255, 0, 255, "%s:[%s]\n", "时钟", "12:00:01");
    EXPECT_EQ(row_text(5), "时钟:[12:00:01]");
}

TEST_F(Screen, StartOfStrokeShowsOnlyWhenPresented)
{
    screen_printf(0, 2, 0, 255, 0, 255, "%s\n", "x");
    screen_touch_draw(0, 200, 200);
    EXPECT_EQ(shown_at(200, 200), BLACK);
    EXPECT_EQ(screen_touch_draw(7, 0, 0), 0);
    EXPECT_EQ(shown_at(200, 200), BLACK);
    screen_touch_draw(2, 0, 0);
    EXPECT_EQ(shown_at(200, 200), BLUE);
}

TEST_F(Screen, LiveLineShowsFormattedTextLiterally)
{
    screen_printf_live(0, 3, 0, 255, 0, 255, "%s %d%%\n", "50%d%s", 7);
    EXPECT_EQ(row_text(3), "50%d%s 7%");
}

TEST_F(Screen, ConcurrentWritersEachLeaveWholeLines)
{
    constexpr int threads = 8;
    std::vector<std::string> lines;
    for (int t = 0; t < threads; t++)
        lines.push_back(std::string(5 + 4 * t, static_cast<char>('a' + t)));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &lines] {
            for (int i = 0; i < 40; i++) {
                // Row 1 is shared by all, row 3 + t is this thread's own.
                screen_printf(0, 1, t, 0, 0, 255, "%s\n", lines[t].c_str());
                screen_printf(0, 3 + t, t, 0, 0, 255, "%s:%d\n", lines[t].c_str(), i);
            }
        });
    for (std::thread &th : pool)
        th.join();

    std::string shared = row_text(1);
    RowStyle s;
    ASSERT_EQ(screen_row_style(1, &s), 0);
    ASSERT_GE(s.red, 0);
    ASSERT_LT(s.red, threads);
    EXPECT_EQ(shared, lines[s.red]);   // one writer's whole line, in its colour
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(row_text(3 + t), lines[t] + ":39");
        ASSERT_EQ(screen_row_style(3 + t, &s), 0);
        EXPECT_EQ(s.red, t);
    }
    EXPECT_EQ(screen_write_column(), 0);
}

TEST(ScreenStartup, ChangesBeforeInitAreKeptButNotDrawn)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    screen_reset();
    testing::internal::CaptureStdout();
    screen_add_rect(255, 255, 0, 255, 10, 10, 20, 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I:gui not initialized!\n");
    EXPECT_EQ(screen_rect_count(), 1);

    screen_init();
    screen_printf(0, 0, 0, 255, 0, 255, "%s\n", "x");
    EXPECT_EQ(shown_at(15, 15), YELLOW);
}

namespace {

// The shells' signals start at their default actions with every signal
// unblocked, as on the board, whatever the test program was started with
// (nohup, a background job of a non-interactive shell and env
// --ignore-signal leave SIGINT or others ignored, env --block-signal leaves
// them blocked); the fixture puts back what it found.
class RunShell : public testing::Test {
protected:
    static constexpr int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    void SetUp() override
    {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (size_t i = 0; i < std::size(signals); i++)
            sigaction(signals[i], &dfl, &saved[i]);
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, &saved_mask);
        root = test_root_make();
        ASSERT_EQ(test_root_mkdirs(root, "/sbin"), 0);
        ASSERT_EQ(symlink("/bin/sh", test_root_path(root, "/sbin/sh").c_str()), 0);
    }
    void TearDown() override
    {
        test_root_remove(root);
        for (size_t i = 0; i < std::size(signals); i++)
            sigaction(signals[i], &saved[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    }
    TestRoot root;
    struct sigaction saved[std::size(signals)];
    sigset_t saved_mask;
};

bool sigint_ignored()
{
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

void on_signal(int) {}

} // namespace

TEST_F(RunShell, ReturnsRawWaitStatusOfTheShell)
{
    EXPECT_EQ(run_shell("exit 3"), 768);
    EXPECT_EQ(run_shell("true"), 0);
    EXPECT_EQ(run_shell("exit 255"), 255 << 8);
    EXPECT_EQ(run_shell("kill -TERM $$"), SIGTERM);
    EXPECT_EQ(run_shell(nullptr), 1);
}

TEST_F(RunShell, RunsTheBoardShellWithDashC)
{
    std::string out = test_root_path(root, "/data/out");
    ASSERT_EQ(test_root_mkdirs(root, "/data"), 0);
    EXPECT_EQ(run_shell(("echo \"$0\" \"$#\" > " + out).c_str()), 0);
    EXPECT_EQ(test_root_read(root, "/data/out"), "sh 0\n");
}

TEST_F(RunShell, MissingShellGives127InWaitStatus)
{
    ASSERT_EQ(unlink(test_root_path(root, "/sbin/sh").c_str()), 0);
    int status = run_shell("exit 0");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST_F(RunShell, SignalMaskAndHandlersAreRestored)
{
    sigset_t usr1, before, after;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    struct sigaction handler = {}, old_int, old_quit, now;
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, &old_int);
    sigaction(SIGQUIT, &handler, &old_quit);

    EXPECT_EQ(run_shell("exit 0"), 0);

    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig = 1; sig < NSIG; sig++)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    EXPECT_FALSE(sigismember(&after, SIGCHLD));
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, on_signal);
    sigaction(SIGQUIT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, on_signal);

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
}

// One shell still running keeps the program's SIGINT ignored when another
// one ends, and a shell started meanwhile still gets SIGINT's default action.
TEST_F(RunShell, ConcurrentShellsShareTheIgnoreOfSigint)
{
    ASSERT_FALSE(sigint_ignored());
    std::string fifo = test_root_path(root, "/go");
    std::string started = test_root_path(root, "/started");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    int long_status = -2;
    std::thread long_shell([&] {
        long_status = run_shell(("echo > " + started + "; read x < " + fifo + "; exit 5").c_str());
    });
    for (int i = 0; i < 10000 && access(started.c_str(), F_OK) != 0; i++)
        usleep(1000);
    if (access(started.c_str(), F_OK) != 0) {
        long_shell.join();
        FAIL() << "the long shell did not start";
    }

    EXPECT_TRUE(sigint_ignored());
    int status = run_shell("kill -INT $$; exit 0");
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(sigint_ignored());   // the long shell still runs

    FILE *go = fopen(fifo.c_str(), "w");
    ASSERT_NE(go, nullptr);
    fputs("go\n", go);
    fclose(go);
    long_shell.join();
    EXPECT_EQ(long_status, 5 << 8);
    EXPECT_FALSE(sigint_ignored());
}

// A script or daemon the shell starts holds nothing of the program's: a
// device the program has open (the RTC, which opens only once at a time)
// stays free for the program, whether the descriptor was opened with or
// without close-on-exec.
TEST(RunShellDescriptors, ShellInheritsOnlyTheStandardStreams)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0) {
            ASSERT_EQ(open("/dev/null", O_RDWR), fd);
        }
    }
    fake_sound::Scope sound;
    const TestRoot &root = sound.root;
    ASSERT_EQ(test_root_mkdirs(root, "/sbin"), 0);
    ASSERT_EQ(symlink("/bin/sh", test_root_path(root, "/sbin/sh").c_str()), 0);
    ASSERT_EQ(test_root_write(root, "/dev/rtc", ""), 0);
    ASSERT_EQ(test_root_mkdirs(root, "/dev/input"), 0);
    std::string event0 = test_root_path(root, "/dev/input/event0");
    ASSERT_EQ(mkfifo(event0.c_str(), 0600), 0);
    // Opened without close-on-exec, as a library might open a descriptor.
    int plain = open(event0.c_str(), O_RDWR);
    ASSERT_GE(plain, 0);

    testing::internal::CaptureStdout();
    int rtc = rtc_open(O_RDONLY);
    input_init();
    AlsaPcm *pcm = alsa_pcm_open(ALSA_FLAGS_PLAYBACK);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(rtc, 0);
    ASSERT_EQ(input_device_count(), 1);
    ASSERT_TRUE(pcm && alsa_pcm_is_ready(pcm));

    // The shell's own descriptors; the one its listing of the directory used
    // is closed again by the time each entry is looked at.
    std::string out = test_root_path(root, "/fds");
    std::string list = "for f in /proc/$$/fd/*; do if [ -e \"$f\" ]; then echo \"${f##*/}\" >> " + out + "; fi; done";
    EXPECT_EQ(run_shell(list.c_str()), 0);
    EXPECT_EQ(test_root_read(root, "/fds"), "0\n1\n2\n");

    alsa_pcm_close(pcm);
    input_exit();
    close(rtc);
    close(plain);
}
