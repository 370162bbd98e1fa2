// Launcher: the program's start-up run in-process on a memory display, with
// the configuration and the console under a test root.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <linux/videodev2.h>
#include <thread>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "camera/camera.h"
#include "core/item_table.h"
#include "core/test_case.h"
#include "tests/console_order.h"
#include "tests/pcba_run.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "tests/wait.h"
#ifndef PCBA_NO_PNG
#include "tools/surface_png.h"
#endif
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace {

constexpr uint16_t BLACK = 0x0000;
constexpr uint16_t GREEN = 0x07E0;
constexpr uint16_t YELLOW = 0xFFE0;
constexpr const char *any_line = "ANY aaa : [OK]";

struct PcbaRun {
    int status;
    std::string console;   // what reached /dev/ttyFIQ0
};

int rows_showing(const char *text)
{
    int n = 0;
    for (int row = 0; row < SCREEN_MAX_ROWS; row++)
        n += row_text(row) == text;
    return n;
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

// Whether every "any" case of the run's lists has shown its line.
bool any_cases_shown()
{
    for (TestCase *head : {manual_test_cases(), auto_test_cases()})
        for (TestCase *tc = head->next; tc != head; tc = tc->next)
            if (strcmp(tc->config->name, "any") == 0 && tc->verdict.load() == 0)
                return false;
    return true;
}

// Runs pcba_main with config as /res/test_config.cfg (none when config is
// null) on a width x height memory display. Item threads are never joined,
// so once the input thread runs it waits until any_items "any" items have
// asked for their row, any_lines of them show their line and every "any"
// case has shown its verdict; then a key device (a FIFO) gives a long hold
// of the power key, which ends the input thread at once, so that the run
// goes on to its summary. The program's stdout and stderr go to the console
// file for the run.
PcbaRun run_pcba(const char *config, int any_items = 0, int any_lines = 0, int width = 800, int height = 480)
{
    PcbaRun run{};
    TestRoot root = test_root_make();
    if (config)
        test_root_write(root, "/res/test_config.cfg", config);
    int keys = test_root_key_device(root);
    EXPECT_GE(keys, 0);
    graphics_init_memory(width, height);
    screen_reset();
    touch_drawing = 0;

    PcbaMainRun main;
    pcba_main_start(&main);
    // The lists are complete once the input thread has started.
    bool input_started = pcba_main_input_started(root, &main);
    for (int i = 0; input_started && i < 5000; i++) {
        std::string console = test_root_read(root, "/dev/ttyFIQ0");
        int asked = count_of(console, "cur_print_y:") + count_of(console, "no free screen row");
        if (asked >= any_items && rows_showing(any_line) >= any_lines && any_cases_shown())
            break;
        usleep(1000);
    }
    EXPECT_EQ(test_root_send_long_hold(keys), 0);
    EXPECT_TRUE(pcba_main_end(&main, 20, &run.status)) << "the run did not end";
    input_exit();
    close(keys);
    input_thread_set_hooks(nullptr);

    run.console = test_root_read(root, "/dev/ttyFIQ0");
    test_root_remove(root);
    return run;
}


std::vector<std::string> names_of(TestCase *head)
{
    std::vector<std::string> names;
    for (TestCase *tc = head->next; tc != head; tc = tc->next)
        names.push_back(tc->config->name);
    return names;
}

std::string section(const char *name, const char *body)
{
    return std::string("[") + name + "]\n" + body;
}

constexpr const char *manual_body = "display_name = \"case\"\nactivated = 1\ncategory = 1\n";
constexpr const char *auto_body = "display_name = \"case\"\nactivated = 1\n";

} // namespace

TEST(Launcher, ManualCasesTakeRowsInReverseScriptOrder)
{
    std::string config = section("A", manual_body) + section("B", manual_body) + section("C", manual_body);
    PcbaRun run = run_pcba(config.c_str());
    EXPECT_EQ(run.status, 0);

    TestCase *manual = manual_test_cases();
    EXPECT_EQ(names_of(manual), (std::vector<std::string>{"C", "B", "A"}));
    std::vector<int> rows;
    for (TestCase *tc = manual->next; tc != manual; tc = tc->next)
        rows.push_back(tc->row.load());
    EXPECT_EQ(rows, (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(names_of(auto_test_cases()).empty());

    // The automatic heading right under the last manual row, at Q - 3 = 8.
    EXPECT_EQ(row_text(5), "自动测试");
    RowStyle style;
    ASSERT_EQ(screen_row_style(5, &style), 0);
    EXPECT_EQ(style.column, 8);
    ASSERT_EQ(screen_rect_count(), 8);
    ScreenRect top;
    ASSERT_EQ(screen_rect(4, &top), 0);
    EXPECT_EQ(top.y, 4 * 32 + 24);
    EXPECT_EQ(top.width, 400);

    // The manual rows and the heading's are taken before anything is drawn
    // there: a long line above them stops at the end of its own row.
    const std::string line(50, 'm');
    for (int row : {2, 3, 4}) {
        screen_printf(0, row, 0, 255, 0, 255, "%s\n", line.c_str());
        EXPECT_EQ(row_text(row), line.substr(0, 44)) << row;
    }
    EXPECT_EQ(row_text(5), "自动测试");

    // Unknown names start nothing but keep their rows.
    expect_in_order(run.console, {"(msg): core: total test cases #3\n", "manual testcase:\n", "C\n",
                                  "unsupport test item:C\n", "B\n", "unsupport test item:B\n", "A\n",
                                  "unsupport test item:A\n", "\n\nauto testcase:\n", "pcba test over!\n"});
}

TEST(Launcher, OnlyAutomaticCasesPutHeadingUnderManualHeading)
{
    std::string config = section("X", auto_body) + section("Y", "display_name=y\nactivated=1\ncategory=0\n");
    PcbaRun run = run_pcba(config.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(names_of(manual_test_cases()).empty());
    EXPECT_EQ(names_of(auto_test_cases()), (std::vector<std::string>{"Y", "X"}));

    EXPECT_EQ(row_text(1), "手动测试");
    EXPECT_EQ(row_text(2), "自动测试");
    ScreenRect top;
    ASSERT_EQ(screen_rect(4, &top), 0);
    EXPECT_EQ(top.x, 0);
    EXPECT_EQ(top.y, 56);
    EXPECT_EQ(top.height, 3);

    expect_in_order(run.console, {"manual testcase:\n", "\n\nauto testcase:\n", "start_auto_test_item : 0, Y \r\n",
                                  "Y\n", "unsupport test item:Y\n", "start_auto_test_item : 0, X \r\n", "X\n",
                                  "unsupport test item:X\n", "pcba test over!\n"});
}

TEST(Launcher, OnlyActivatedKeysWithDisplayNameAreCases)
{
    std::string config = section("off", "display_name=a\nactivated=0\n") + section("nameless", "activated=1\n") +
                         section("blank", "display_name=\nactivated=1\n") + section("unset", "display_name=b\n") +
                         section("two", "display_name=c\nactivated=2\n") +
                         section("pin", "activated=port:PA1<1>\n") + section("on", auto_body);
    PcbaRun run = run_pcba(config.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(names_of(auto_test_cases()), (std::vector<std::string>{"on"}));
    EXPECT_NE(run.console.find("(msg): core: total test cases #1\n"), std::string::npos) << run.console;
    // "activated" is looked up even without a display name; a port value
    // there is reported by the lookup.
    EXPECT_EQ(count_of(run.console, "(debug): script_fetch: L157 fix me\n"), 1) << run.console;
}

TEST(Launcher, ItemNamesMatchExactly)
{
    // Every item's name with its first letter's case swapped ("lcd" for
    // "Lcd", "Rtc" for "rtc") is no item: it is reported and nothing starts.
    std::vector<std::string> names;
    for (const ItemRecord &item : item_records())
        names.push_back(item.name);
    ASSERT_FALSE(names.empty());
    std::string config;
    std::vector<std::string> swapped;
    for (const std::string &name : names) {
        std::string other = name;
        unsigned char c = static_cast<unsigned char>(other[0]);
        other[0] = static_cast<char>(isupper(c) ? tolower(c) : toupper(c));
        if (std::find(names.begin(), names.end(), other) != names.end())
            continue;
        swapped.push_back(other);
        config += section(other.c_str(), auto_body);
    }
    ASSERT_FALSE(swapped.empty());
    PcbaRun run = run_pcba(config.c_str());
    EXPECT_EQ(run.status, 0);
    for (const std::string &other : swapped)
        EXPECT_EQ(count_of(run.console, "unsupport test item:" + other + "\n"), 1) << other << "\n" << run.console;
}

// The camera is stopped before the summary and released after it, whether
// or not a camera case ran; on a board without cameras the stop only says
// that it found none.
TEST(Launcher, CameraStopsBeforeTheSummaryAndIsReleasedAfterIt)
{
    camera_reset();
    PcbaRun run = run_pcba(section("any", auto_body).c_str(), 1, 1);
    EXPECT_EQ(run.status, 0);
    expect_in_order(run.console, {"E:start input thread!\n",
                                  "access /dev/video0 failed,so dont't switch to camera 0\n",
                                  "\nTaskStop: stop ok!\n", "finishCameraTest finishCameraTest out -----\n",
                                  "pcba test over!\n"});
}

std::atomic<bool> streamoff_hangs{false};
std::atomic<int> streamoffs_waiting{0};

// A camera driver whose STREAMOFF does not return while streamoff_hangs.
int hanging_streamoff(int fd, unsigned long request, void *arg)
{
    (void)fd;
    (void)arg;
    if (request != VIDIOC_STREAMOFF)
        return 0;
    streamoffs_waiting++;
    while (streamoff_hangs)
        usleep(1000);
    streamoffs_waiting--;
    return 0;
}

void short_sleep(unsigned us) { usleep(us / 100); }

// A preview loop that never ends and a driver whose STREAMOFF hangs: the end
// of the run gives each camera call its limit and goes on to "pcba test
// over!".
TEST(Launcher, EndOfRunGoesOnWhenTheCameraStopHangs)
{
    camera_reset();
    CameraState *s = camera_state();
    s->task_finished = 0;
    s->camera_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(s->camera_fd, 0);
    int camera = s->camera_fd;
    static const CameraDeviceOps ops = {hanging_streamoff, short_sleep, nullptr};
    camera_set_device_ops(&ops);
    streamoff_hangs = true;
    auto run = std::async(std::launch::async, [] { return run_pcba(section("any", auto_body).c_str(), 1, 1); });
    bool ended = run.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    streamoff_hangs = false;
    PcbaRun result = run.get();
    // The stop left behind returns once STREAMOFF does, and gives up on the
    // loop after its checks: the camera's state is reset below only once it
    // has said so, or the next test would find a loop left behind.
    EXPECT_TRUE(eventually([] { return streamoffs_waiting == 0 && camera_loop_left_behind() == 1; }))
        << "the stop left behind gave up on the loop";
    EXPECT_TRUE(ended) << "the end of the run waited for the camera";
    EXPECT_EQ(result.status, 0);
    expect_in_order(result.console, {"E:start input thread!\n",
                                     "finishCameraTest did not return within 3000 ms: the run goes on\n",
                                     "pcba test over!\n"});
    camera_set_device_ops(nullptr);
    close(camera);
    s->task_finished = 1;
    camera_reset();
}

// Main keys of the same name share their keys (a fetch finds the first), so
// the three cases all land in the manual list.
TEST(Launcher, SameItemThriceStartsThreeThreads)
{
    std::string config = section("any", manual_body) + section("any", auto_body) + section("any", auto_body);
    PcbaRun run = run_pcba(config.c_str(), 3, 3);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(names_of(manual_test_cases()), (std::vector<std::string>{"any", "any", "any"}));
    // The manual rows 2 to 4 are given out, but "any" shows its line in a
    // row of its own from the bottom.
    EXPECT_EQ(manual_test_cases()->next->row.load(), 2);
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(5), "自动测试");
    EXPECT_EQ(row_text(14), any_line);
    EXPECT_EQ(row_text(13), any_line);
    EXPECT_EQ(row_text(12), any_line);
    EXPECT_EQ(rows_showing(any_line), 3);
    // Each start prints the name and the created line; a running thread's
    // own lines may fall between them, so they are counted apart.
    EXPECT_EQ(count_of(run.console, "any\n"), 3);
    EXPECT_EQ(count_of(run.console, "any_test thread created\n"), 3);
    for (const char *row : {"cur_print_y:14\n", "cur_print_y:13\n", "cur_print_y:12\n"})
        EXPECT_NE(run.console.find(row), std::string::npos) << row;
}

TEST(Launcher, AutomaticItemIsLoggedThenStarted)
{
    std::string config = section("any", auto_body);
    PcbaRun run = run_pcba(config.c_str(), 1, 1);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(row_text(14), any_line);
    expect_in_order(run.console, {"manual testcase:\n", "\n\nauto testcase:\n", "start_auto_test_item : 0, any \r\n",
                                  "any\n", "any_test thread created\n", "pcba test over!\n"});
}

// More automatic cases than rows: the surplus shows nothing and the
// headings and manual rows stay as they are.
TEST(Launcher, SurplusAutomaticCasesLeaveHeadingsAlone)
{
    std::string config = section("M", manual_body);
    for (int i = 0; i < 20; i++)
        config += section("any", auto_body);
    // Rows 0 to 14: banner, manual heading, M, automatic heading, then 11
    // free rows. The manual "M" has no item and asks for no row.
    PcbaRun run = run_pcba(config.c_str(), 20, 11);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_of(run.console, "cur_print_y:"), 11);
    EXPECT_EQ(count_of(run.console, "(warn): core: no free screen row left for a result line\n"), 9);
    EXPECT_EQ(rows_showing(any_line), 11);
    EXPECT_EQ(row_text(0), "QUIVEX PCBA TEST V2.3");
    EXPECT_EQ(row_text(1), "手动测试");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "自动测试");
    for (int row = 4; row < 15; row++)
        EXPECT_EQ(row_text(row), any_line) << row;
}

TEST(Launcher, MissingScriptEndsStartup)
{
    PcbaRun run = run_pcba(nullptr);
    EXPECT_EQ(run.status, -1);
    EXPECT_NE(run.console.find("parse script failed\n"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("manual testcase:"), std::string::npos);
    // The screen was set up before the script was read.
    EXPECT_EQ(row_text(0), "QUIVEX PCBA TEST V2.3");
}

TEST(Launcher, ScriptWithoutCasesEndsStartup)
{
    std::string config = section("off", "display_name=a\nactivated=0\n");
    PcbaRun run = run_pcba(config.c_str());
    EXPECT_EQ(run.status, -1);
    expect_in_order(run.console,
                    {"(msg): core: total test cases #0\n", "(warn): core: NO TEST CASE to be run\n"});
    EXPECT_EQ(run.console.find("manual testcase:"), std::string::npos);
    EXPECT_EQ(run.console.find("pcba test over!"), std::string::npos);
}

// The start-up picture on the board's 1024 x 600 display, pixel by pixel:
// banner, both headings with their frames, and the "any" lines.
TEST(Launcher, StartupDrawsBannerHeadingsAndItemLines)
{
    std::string config = section("lamp", manual_body) + section("any", auto_body) + section("any", auto_body) +
                         section("any", auto_body);
    PcbaRun run = run_pcba(config.c_str(), 3, 3, 1024, 600);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(rows_showing(any_line), 3);

    const Surface *page = graphics_page(graphics_active_page());
    ASSERT_EQ(page->width, 1024);
    ASSERT_EQ(page->height, 600);
    std::vector<uint16_t> frame;
    const uint16_t *p = static_cast<const uint16_t *>(page->pixels);
    for (int y = 0; y < 600; y++)
        frame.insert(frame.end(), p + y * page->stride, p + y * page->stride + 1024);

    // The frame as a picture, in a directory of this run's own: kept for a
    // look when the pixels differ, removed otherwise.
    char png_dir[] = "/tmp/pcba-startup-XXXXXX";
    ASSERT_NE(mkdtemp(png_dir), nullptr);
    std::string png = std::string(png_dir) + "/startup-1024x600.png";
#ifndef PCBA_NO_PNG
    EXPECT_EQ(surface_png_write(png.c_str(), page), 0);
#endif

    // Q = (1024 / 4) / 18 = 14: banner at column 5 (x 145), headings at
    // column 11 (x 253). The manual "lamp" (no such item) holds row 2, so
    // the automatic heading is in row 3. Rows 17, 16 and 15 carry the three
    // "any" lines.
    struct Text {
        int x, y;
        int red;          // green is 255 and blue 0 for all of them
        uint16_t colour;  // the same colour in RGB 565
        const char *text;
    };
    const Text texts[] = {
        {145, 0, 0, GREEN, "QUIVEX PCBA TEST V2.3"},
        {253, 32, 255, YELLOW, "手动测试"},
        {253, 96, 255, YELLOW, "自动测试"},
        {55, 17 * 32, 0, GREEN, any_line},
        {55, 16 * 32, 0, GREEN, any_line},
        {55, 15 * 32, 0, GREEN, any_line},
    };
    const int frames[2][4] = {{0, 24, 512, 32}, {0, 2 * 32 + 24, 512, 32}};

    std::vector<uint16_t> expected;
    {
        std::lock_guard<std::mutex> hold(screen_lock);
        graphics_set_color(0, 0, 0, 255);
        graphics_fill(0, 0, 1024, 600);
        for (const Text &t : texts) {
            graphics_set_color(t.red, 255, 0, 255);
            graphics_text(t.x, t.y, t.text);
        }
        graphics_set_color(255, 255, 0, 255);
        for (const auto &f : frames) {
            graphics_fill(f[0], f[1], f[2], 3);
            graphics_fill(f[0], f[1] + f[3] - 3, f[2], 3);
            graphics_fill(f[0], f[1], 3, f[3]);
            graphics_fill(f[0] + f[2] - 3, f[1], 3, f[3]);
        }
        const Surface *s = graphics_memory_surface();
        const uint16_t *q = static_cast<const uint16_t *>(s->pixels);
        for (int y = 0; y < 600; y++)
            expected.insert(expected.end(), q + y * s->stride, q + y * s->stride + 1024);
    }
    int wrong = 0;
    for (size_t i = 0; i < frame.size(); i++)
        wrong += frame[i] != expected[i];
    EXPECT_EQ(wrong, 0) << "pixels differ from the expected start-up picture; see " << png;
    if (wrong == 0) {
        unlink(png.c_str());
        rmdir(png_dir);
    }

    // Every text has ink of its own colour in its own band, and nothing else
    // is lit there. The band lies between a frame's top and bottom lines;
    // the frame's right edge (x 509 to 511) is left out.
    for (const Text &t : texts) {
        int ink = 0, other = 0;
        for (int y = t.y + 3; y < t.y + 21; y++)
            for (int x = t.x; x < 1024; x++) {
                uint16_t c = frame[y * 1024 + x];
                if (c == t.colour)
                    ink++;
                else if (c != BLACK && !(x >= 509 && x < 512))
                    other++;
            }
        EXPECT_GT(ink, 20) << t.text;
        EXPECT_EQ(other, 0) << t.text;
    }
    // Rows without text stay black.
    for (int row : {4, 10, 14})
        for (int y = row * 32; y < row * 32 + 32; y++)
            for (int x = 0; x < 1024; x++)
                ASSERT_EQ(frame[y * 1024 + x], BLACK) << x << "," << y;
}

// Manual "any" items ask for their rows while the launcher is still starting
// the manual cases: the rows of the manual cases and of the automatic
// heading are already kept from them.
TEST(Launcher, ManualItemsTakingRowsLeaveManualRowsAlone)
{
    std::string config;
    for (int i = 0; i < 8; i++)
        config += section("any", manual_body);
    // Rows 2 to 9 are the manual cases', row 10 the automatic heading's;
    // rows 11 to 14 are free.
    PcbaRun run = run_pcba(config.c_str(), 8, 4);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_of(run.console, "cur_print_y:"), 4);
    EXPECT_EQ(count_of(run.console, "(warn): core: no free screen row left for a result line\n"), 4);
    for (int row = 2; row < 10; row++)
        EXPECT_EQ(row_text(row), "") << row;
    EXPECT_EQ(row_text(10), "自动测试");
    for (int row = 11; row < 15; row++)
        EXPECT_EQ(row_text(row), any_line) << row;
}

namespace {

// One automatic case for the summary: its item, what its line showed and
// what it recorded.
struct SummaryCase {
    const char *name;
    int verdict;   // 1: its line showed pass or fail
    int result;
};

} // namespace

// At the end of the run an automatic case of an item that judges itself and
// that has neither shown a verdict nor recorded -1 is named as not finished,
// after the failed ones, and the status is -1. The operator's items and
// names without an item never are.
TEST(Launcher, SummaryNamesFailedThenUnfinishedCases)
{
    const SummaryCase cases[] = {
        {"rtc", 0, 0},         // still testing: not finished
        {"sdcard", 1, -1},     // its red line
        {"Key", 0, 0},         // the operator's
        {"Lcd", 0, 0},
        {"hdmi", 0, 0},
        {"Codec", 0, 0},
        {"camera", 0, 0},
        {"bogus", 0, 0},       // no such item
        {"battery", 1, 0},     // green
        {"sim", 0, -1},        // failed without a line
        {"gsensor", 0, 0},     // still testing
        {"any", 1, 0},
    };
    std::vector<TestCaseConfig> configs(std::size(cases));
    std::vector<TestCase> records(std::size(cases));
    TestCase head{nullptr, {}, {}, &head, &head};
    // Inserted at the back: the list walks in the table's order.
    for (size_t i = 0; i < std::size(cases); i++) {
        snprintf(configs[i].name, sizeof(configs[i].name), "%s", cases[i].name);
        TestCase &tc = records[i];
        tc.config = &configs[i];
        tc.verdict = cases[i].verdict;
        tc.result = cases[i].result;
        tc.next = &head;
        tc.prev = head.prev;
        head.prev->next = &tc;
        head.prev = &tc;
    }
    testing::internal::CaptureStdout();
    int status = print_summary(&head);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "sdcard test fail!\nsim test fail!\nrtc test not finished!\ngsensor test not finished!\n");

    // Once every case has shown its verdict, nothing is named.
    for (TestCase &tc : records) {
        tc.verdict = 1;
        tc.result = 0;
    }
    testing::internal::CaptureStdout();
    status = print_summary(&head);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, 0);
}
