// Input thread: events fed through a FIFO device under a test root, with the
// clock and the camera hand-off replaced through the thread's hooks; strokes
// checked on the presented framebuffer page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/test_case.h"
#include "items/key.h"
#include "tests/pcba_run.h"
#include "tests/test_root.h"
#include "tests/wait.h"
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace {

constexpr uint16_t blue_565 = 0x001F;

// The clock the thread reads: scripted seconds, one per reading; past the
// script each reading is 1000 s later, so any further release ends the run.
std::vector<long> clock_script;
std::atomic<size_t> clock_reads;

int scripted_now(timeval *tv)
{
    size_t i = clock_reads++;
    long s = i < clock_script.size() ? clock_script[i] : (clock_script.empty() ? 0 : clock_script.back()) +
                                                               1000 * static_cast<long>(i - clock_script.size() + 1);
    tv->tv_sec = s;
    tv->tv_usec = 0;
    return 0;
}

std::mutex taps_lock;
std::vector<std::pair<int, int>> taps;

int record_tap(int x, int y)
{
    std::lock_guard<std::mutex> hold(taps_lock);
    taps.emplace_back(x, y);
    return 0;
}

size_t tap_count()
{
    std::lock_guard<std::mutex> hold(taps_lock);
    return taps.size();
}

// Read under the screen lock: the input thread flips while the test looks.
uint16_t shown_pixel(int x, int y)
{
    std::lock_guard<std::mutex> hold(screen_lock);
    const Surface *page = graphics_page(graphics_active_page());
    return static_cast<const uint16_t *>(page->pixels)[y * page->stride + x];
}

class InputThread : public testing::Test {
protected:
    TestRoot root;
    int fifo = -1;
    std::future<int> run;
    std::atomic<pid_t> thread_id{0};
    // The input thread's CPU clock, set before thread_id.
    clockid_t thread_clock = -1;

    void SetUp() override
    {
        root = test_root_make();
        ASSERT_EQ(test_root_mkdirs(root, "/dev/input"), 0);
        std::string path = test_root_path(root, "/dev/input/event0");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        fifo = open(path.c_str(), O_RDWR);
        ASSERT_GE(fifo, 0);
        graphics_init_memory(320, 240);
        screen_reset();
        screen_init();
        testing::internal::CaptureStdout();
        input_init();
        testing::internal::GetCapturedStdout();
        clock_script.clear();
        clock_reads = 0;
        taps.clear();
        touch_drawing = 0;
        touch_in_progress = 0;
        InputThreadHooks hooks = {scripted_now, record_tap};
        input_thread_set_hooks(&hooks);
        // The key item's hooks, as the launcher wires them.
        InputItemHooks items = {nullptr, key_test_armed, key_test_on_release};
        input_thread_set_item_hooks(&items);
    }

    void TearDown() override
    {
        if (run.valid()) {
            // A thread still running is ended by a release after a long hold.
            long_hold(KEY_POWER);
            finish();
        }
        input_thread_set_hooks(nullptr);
        input_thread_set_item_hooks(nullptr);
        input_exit();
        close(fifo);
        test_root_remove(root);
    }

    void start(std::vector<long> seconds = {})
    {
        clock_script = std::move(seconds);
        testing::internal::CaptureStdout();
        thread_id = 0;
        run = std::async(std::launch::async, [this] {
            if (pthread_getcpuclockid(pthread_self(), &thread_clock) != 0)
                thread_clock = -1;
            thread_id = gettid();
            return run_input_thread();
        });
    }

    // Waits until the input thread sleeps in the kernel: after what the
    // test sent, it has gone back to waiting for the next event.
    bool thread_waits() { return eventually([this] { return thread_id.load() != 0; }) && thread_sleeps(thread_id); }

    bool ended() { return run.wait_for(std::chrono::seconds(5)) == std::future_status::ready; }

    // Waits for the thread to end and returns what it printed.
    std::string finish()
    {
        EXPECT_TRUE(ended());
        if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return testing::internal::GetCapturedStdout();
        EXPECT_EQ(run.get(), 0);
        return testing::internal::GetCapturedStdout();
    }

    void send(const std::vector<std::vector<int>> &events)
    {
        for (const std::vector<int> &e : events) {
            input_event ev = {};
            ev.type = static_cast<__u16>(e[0]);
            ev.code = static_cast<__u16>(e[1]);
            ev.value = e[2];
            ASSERT_EQ(write(fifo, &ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
        }
    }

    void touch(int x, int y) { send({{EV_ABS, ABS_MT_POSITION_X, x}, {EV_ABS, ABS_MT_POSITION_Y, y}, {EV_SYN, SYN_REPORT, 0}}); }
    void lift() { send({{EV_ABS, ABS_MT_PRESSURE, 0}, {EV_SYN, SYN_REPORT, 0}}); }
    void long_hold(int code) { send({{EV_KEY, code, 1}, {EV_KEY, code, 0}}); }
};

}  // namespace

TEST_F(InputThread, TapPaintsDotShownAtLiftAndOffersIt)
{
    start({100, 110});
    touch(100, 200);
    ASSERT_TRUE(eventually([] { return touch_in_progress.load() == 1; }));
    // The dot is drawn but not presented before the lift.
    EXPECT_NE(shown_pixel(100, 200), blue_565);
    lift();
    ASSERT_TRUE(eventually([] { return tap_count() == 1; }));
    long_hold(KEY_VOLUMEDOWN);
    std::string out = finish();
    EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{100, 200}}));
    EXPECT_EQ(touch_in_progress.load(), 0);
    EXPECT_EQ(shown_pixel(100, 200), blue_565);
    EXPECT_EQ(shown_pixel(101, 201), blue_565);
    EXPECT_NE(shown_pixel(102, 200), blue_565);
    EXPECT_EQ(out, "E:start input thread!\n"
                   "E:TOUCH_KEY: 114\nkey down:100\n"
                   "E:TOUCH_KEY: 114\nkey hold time:10, g_key_test=0\n");
}

TEST_F(InputThread, DragPaintsLineAndHoldsBackLiveLines)
{
    start();
    touch(10, 10);
    touch(40, 10);
    touch(40, 30);
    // Each point after the first is presented as it comes.
    ASSERT_TRUE(eventually([] { return shown_pixel(40, 30) == blue_565; }));
    EXPECT_EQ(touch_drawing.load(), 1);
    // A live line would redraw the frame and wipe the stroke.
    screen_printf_live(0, 5, 0, 255, 0, 255, "%s\n", "13:26:01");
    EXPECT_EQ(shown_pixel(10, 10), blue_565);
    lift();
    // The lift's present is done once touch_in_progress is cleared.
    ASSERT_TRUE(eventually([] { return tap_count() == 1 && touch_in_progress.load() == 0; }));
    EXPECT_EQ(touch_drawing.load(), 0);
    EXPECT_EQ(taps[0], std::make_pair(40, 30));
    const int connected[][2] = {{10, 10}, {25, 10}, {39, 10}, {40, 11}, {40, 20}, {40, 30}};
    for (const auto &p : connected)
        EXPECT_EQ(shown_pixel(p[0], p[1]), blue_565) << p[0] << "," << p[1];
    // After the lift live lines come through again.
    screen_printf_live(0, 5, 0, 255, 0, 255, "%s\n", "13:26:02");
    EXPECT_NE(shown_pixel(10, 10), blue_565);
}

// The touch device goes away in the middle of a drag, so no lift will come.
// The touch ends as at a lift but without a tap (the finger never lifted);
// the thread waits in poll again, and live lines come through.
TEST_F(InputThread, TouchDeviceGoneMidStrokeEndsTheTouch)
{
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(input_add_device(gone[0], "event1", "touch"), 0);
    testing::internal::GetCapturedStdout();
    snprintf(input_device(1)->name, sizeof(input_device(1)->name), "touch");
    start();
    auto point = [&](int x, int y) {
        const input_event evs[] = {{{}, EV_ABS, ABS_MT_POSITION_X, x}, {{}, EV_ABS, ABS_MT_POSITION_Y, y},
                                   {{}, EV_SYN, SYN_REPORT, 0}};
        ASSERT_EQ(write(gone[1], evs, sizeof(evs)), static_cast<ssize_t>(sizeof(evs)));
    };
    point(10, 10);
    point(40, 10);
    ASSERT_TRUE(eventually([] { return touch_drawing.load() == 1 && shown_pixel(40, 10) == blue_565; }));
    close(gone[1]);
    ASSERT_TRUE(eventually([] { return touch_in_progress.load() == 0 && touch_drawing.load() == 0; }));
    // Waiting in poll: no further calls while nothing arrives.
    ASSERT_TRUE(thread_waits());
    unsigned long polls = input_poll_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(input_poll_count(), polls);
    screen_printf_live(0, 5, 0, 255, 0, 255, "%s\n", "13:26:01");
    char text[SCREEN_ROW_BYTES];
    screen_row_text(5, text, sizeof(text));
    EXPECT_STREQ(text, "13:26:01");
    EXPECT_NE(shown_pixel(10, 10), blue_565) << "the live line's redraw is shown";
    long_hold(KEY_POWER);
    std::string out = finish();
    EXPECT_EQ(tap_count(), 0u);
    EXPECT_NE(out.find("W:input device touch is gone\nW:touch ended without a lift\n"), std::string::npos) << out;
}

// While a finger rests on the panel no events come: the thread waits for the
// next one instead of polling the devices over and over.
TEST_F(InputThread, HeldTouchWaitsForTheNextEvent)
{
    start();
    touch(10, 10);
    ASSERT_TRUE(eventually([] { return touch_in_progress.load() == 1; }));
    ASSERT_TRUE(thread_waits());
    unsigned long polls = input_poll_count();
    // The input thread's own CPU time: the other threads of the program
    // (and any an earlier test left running) are none of its doing.
    ASSERT_NE(thread_clock, -1);
    auto cpu_us = [this] {
        timespec ts = {};
        EXPECT_EQ(clock_gettime(thread_clock, &ts), 0);
        return ts.tv_sec * 1000000L + ts.tv_nsec / 1000;
    };
    long before = cpu_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = cpu_us();
    EXPECT_LE(input_poll_count() - polls, 1u);
    EXPECT_LT(after - before, 100000L) << "CPU the input thread took while the touch was held";
    EXPECT_TRUE(thread_sleeps(thread_id)) << "the input thread still waits for the next event";
    // The touch goes on as before: the next point draws on.
    touch(30, 10);
    ASSERT_TRUE(eventually([] { return shown_pixel(30, 10) == blue_565; }));
    lift();
    ASSERT_TRUE(eventually([] { return tap_count() == 1; }));
}

TEST_F(InputThread, LiftWithoutPointOffersAllOnes)
{
    start();
    send({{EV_SYN, SYN_REPORT, 0}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(eventually([] { return tap_count() == 1; }));
    EXPECT_EQ(taps[0], std::make_pair(-1, 65535));
}

// A key event during a touch only stops the non-waiting reads; the stroke
// goes on from its last point.
TEST_F(InputThread, KeyDuringTouchKeepsStroke)
{
    start({50});
    touch(10, 50);
    ASSERT_TRUE(eventually([] { return touch_in_progress.load() == 1; }));
    send({{EV_KEY, KEY_VOLUMEUP, 1}});
    ASSERT_TRUE(eventually([] { return touch_in_progress.load() == 0; }));
    touch(30, 50);
    ASSERT_TRUE(eventually([] { return shown_pixel(30, 50) == blue_565; }));
    EXPECT_EQ(shown_pixel(20, 50), blue_565);
}

TEST_F(InputThread, TouchButtonAndWakeUpNeverEndRun)
{
    // Were these keys timed, the first release would already be a hold of 10.
    start({1000, 1010});
    long_hold(BTN_TOUCH);
    long_hold(KEY_WAKEUP);
    send({{EV_KEY, KEY_WAKEUP, 0}});
    touch(5, 5);
    lift();
    ASSERT_TRUE(eventually([] { return tap_count() == 1; }));
    EXPECT_EQ(clock_reads.load(), 0u);
    long_hold(KEY_POWER);
    std::string out = finish();
    EXPECT_EQ(out, "E:start input thread!\n"
                   "E:TOUCH_KEY: 330\nE:TOUCH_KEY: 330\n"
                   "E:TOUCH_KEY: 143\nE:TOUCH_KEY: 143\nE:TOUCH_KEY: 143\n"
                   "E:TOUCH_KEY: 116\nkey down:1000\n"
                   "E:TOUCH_KEY: 116\nkey hold time:10, g_key_test=0\n");
}

// A key held when the program started sends only its release: the program
// never saw the hold begin, so the release times nothing and the run goes on,
// whatever key was pressed in between; the key test still gets it. Only a
// hold timed from its own press ends the run.
TEST_F(InputThread, ReleaseWithoutItsPressIsNoHold)
{
    g_key_test = 1;
    start({100, 102, 200, 206});
    send({{EV_KEY, KEY_HOME, 0}});
    send({{EV_KEY, KEY_VOLUMEUP, 1}, {EV_KEY, KEY_BACK, 0}, {EV_KEY, KEY_VOLUMEUP, 0}});
    touch(5, 5);
    lift();
    ASSERT_TRUE(eventually([] { return tap_count() == 1; })) << "the run ended at a release without its press";
    long_hold(KEY_POWER);
    std::string out = finish();
    g_key_test = 0;
    EXPECT_EQ(out, "E:start input thread!\n"
                   "E:TOUCH_KEY: 102\nkey 102 released without a press seen: no hold, g_key_test=1\n"
                   "E:TOUCH_KEY: 115\nkey down:100\n"
                   "E:TOUCH_KEY: 158\nkey 158 released without a press seen: no hold, g_key_test=1\n"
                   "E:TOUCH_KEY: 115\nkey hold time:2, g_key_test=1\n"
                   "E:TOUCH_KEY: 116\nkey down:200\nE:TOUCH_KEY: 116\nkey hold time:6, g_key_test=1\n");
}

// The thread's own clock is the monotonic one, not the wall clock that the
// RTC item sets during the run: a press is stamped with that clock's
// seconds, the machine's time since its boot, not since 1970.
TEST_F(InputThread, HoldsAreTimedOnTheMonotonicClock)
{
    InputThreadHooks own_clock = {nullptr, record_tap};
    input_thread_set_hooks(&own_clock);
    timespec before, after;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
    start();
    long_hold(KEY_VOLUMEDOWN);
    // The tap at the lift says the thread has read the key's events.
    touch(5, 5);
    lift();
    bool read = eventually([] { return tap_count() == 1; });
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
    // The scripted clock again, for a hold that ends the run (here or in
    // the tear-down).
    InputThreadHooks scripted = {scripted_now, record_tap};
    input_thread_set_hooks(&scripted);
    ASSERT_TRUE(read);
    long_hold(KEY_POWER);
    std::string out = finish();
    long down = -1;
    size_t at = out.find("key down:");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at, "key down:%ld", &down), 1) << out;
    EXPECT_GE(down, static_cast<long>(before.tv_sec)) << out;
    EXPECT_LE(down, static_cast<long>(after.tv_sec)) << out;
}

// Hold times in whole seconds of the clock: 4 goes on, 5 ends; a repeat
// restarts the hold like a press.
TEST_F(InputThread, OnlyHoldAboveFourSecondsEndsRun)
{
    start({100, 104, 200, 203, 207, 300, 305});
    long_hold(KEY_VOLUMEDOWN);
    send({{EV_KEY, KEY_VOLUMEUP, 1}, {EV_KEY, KEY_VOLUMEUP, 2}, {EV_KEY, KEY_VOLUMEUP, 0}});
    long_hold(KEY_POWER);
    long_hold(KEY_HOME);   // never read: the run is over
    std::string out = finish();
    EXPECT_EQ(out, "E:start input thread!\n"
                   "E:TOUCH_KEY: 114\nkey down:100\nE:TOUCH_KEY: 114\nkey hold time:4, g_key_test=0\n"
                   "E:TOUCH_KEY: 115\nkey down:200\nE:TOUCH_KEY: 115\nkey down:203\n"
                   "E:TOUCH_KEY: 115\nkey hold time:4, g_key_test=0\n"
                   "E:TOUCH_KEY: 116\nkey down:300\nE:TOUCH_KEY: 116\nkey hold time:5, g_key_test=0\n");
}

TEST_F(InputThread, ArmedKeyTestIsShownInHoldLine)
{
    g_key_test = 1;
    start({100, 100, 200, 206});
    long_hold(KEY_VOLUMEDOWN);
    long_hold(KEY_POWER);
    std::string out = finish();
    g_key_test = 0;
    EXPECT_NE(out.find("key hold time:0, g_key_test=1\n"), std::string::npos);
    EXPECT_NE(out.find("key hold time:6, g_key_test=1\n"), std::string::npos);
}

// The whole program in-process: start-up with an "any" case, the input
// thread on a FIFO key device, and the run ended by a long hold, with the
// summary and the exit status after it. In the second run the automatic case
// has failed while the thread ran.
TEST(InputThreadRun, LongHoldEndsRunWithSummary)
{
    for (bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "automatic case failed" : "all passed");
        TestRoot root = test_root_make();
        ASSERT_EQ(test_root_write(root, "/res/test_config.cfg", "[any]\ndisplay_name = \"any\"\nactivated = 1\n"), 0);
        ASSERT_EQ(test_root_mkdirs(root, "/dev/input"), 0);
        std::string path = test_root_path(root, "/dev/input/event0");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        int fifo = open(path.c_str(), O_RDWR);
        ASSERT_GE(fifo, 0);
        graphics_init_memory(800, 480);
        screen_reset();
        clock_script = {100, 106};
        clock_reads = 0;
        taps.clear();
        InputThreadHooks hooks = {scripted_now, record_tap};
        input_thread_set_hooks(&hooks);

        PcbaMainRun run;
        pcba_main_start(&run);
        bool started = pcba_main_input_started(root, &run);
        auto send = [&](int type, int code, int value) {
            input_event ev = {};
            ev.type = static_cast<__u16>(type);
            ev.code = static_cast<__u16>(code);
            ev.value = value;
            EXPECT_EQ(write(fifo, &ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
        };
        send(EV_ABS, ABS_MT_POSITION_X, 300);
        send(EV_ABS, ABS_MT_POSITION_Y, 200);
        send(EV_SYN, SYN_REPORT, 0);
        send(EV_SYN, SYN_REPORT, 0);
        // The cases are read once the input thread has taken the tap: the
        // thread was started after they were made, and the tap is handed over
        // under a lock. The console line alone orders nothing between the
        // threads.
        bool tapped = eventually([] { return tap_count() == 1; });
        // The long hold ends the run with a summary of the verdicts shown by
        // then: the item's thread shows its own in a moment of its own.
        bool shown = tapped && eventually([] { return auto_test_cases()->next->verdict.load() == 1; });
        if (started && tapped && failed)
            auto_test_cases()->next->result = -1;
        send(EV_KEY, KEY_POWER, 1);
        send(EV_KEY, KEY_POWER, 0);
        int status = 99;
        bool ended = pcba_main_end(&run, 5, &status);
        ASSERT_TRUE(started);
        ASSERT_TRUE(shown) << "the automatic case showed its verdict";
        ASSERT_TRUE(ended);

        std::string console = test_root_read(root, "/dev/ttyFIQ0");
        EXPECT_EQ(status, failed ? -1 : 0);
        std::vector<std::string> lines = {"I:open event0\n", "auto testcase:\n", "E:start input thread!\n",
                                          "E:TOUCH_KEY: 116\n", "key down:100\n", "E:TOUCH_KEY: 116\n",
                                          "key hold time:6, g_key_test=0\n"};
        if (failed)
            lines.push_back("any test fail!\n");
        lines.push_back("pcba test over!\n");
        size_t at = 0;
        for (const std::string &line : lines) {
            size_t found = console.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "console:\n" << console;
            at = found + line.size();
        }
        EXPECT_EQ(console.find("test fail!") != std::string::npos, failed);
        EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{300, 200}}));

        input_thread_set_hooks(nullptr);
        input_exit();
        close(fifo);
        test_root_remove(root);
    }
}

// With no memory left for a thread's stack the thread cannot be made: the
// failure is logged and run_input_thread returns at once.
TEST(InputThreadRun, ThreadNotCreatedReturnsAtOnce)
{
    // A fresh process: one that has joined a thread before may reuse its
    // cached stack and need no new memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            long pages = 0;
            FILE *statm = fopen("/proc/self/statm", "r");
            if (!statm || fscanf(statm, "%ld", &pages) != 1)
                _exit(2);
            fclose(statm);
            rlimit limit = {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
            setrlimit(RLIMIT_AS, &limit);
            int rc = run_input_thread();
            fflush(stdout);
            _exit(rc == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "E:Unable to start input thread: Resource temporarily unavailable\n");
}
