// Key item: the key table built from capability bitmaps, the result line it
// shows on a memory display, and the scan of a fixture /dev/input.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/result_line.h"
#include "core/test_case.h"
#include "items/key.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "tests/wait.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

using Bitmap = std::vector<unsigned char>;
using Table = std::vector<std::pair<int, std::string>>;

Bitmap bitmap_of(const std::vector<int> &codes)
{
    Bitmap bits(KEY_BITMAP_BYTES, 0);
    for (int code : codes)
        bits[code / 8] |= static_cast<unsigned char>(1u << (code % 8));
    return bits;
}

Table table_now()
{
    Table t;
    for (int i = 0; i < key_table_count(); i++) {
        int code = 0;
        const char *name = nullptr;
        EXPECT_EQ(key_table_entry(i, &code, &name), 0);
        t.emplace_back(code, name);
    }
    return t;
}

struct Device {
    const char *name;
    std::vector<int> codes;
};

struct ScanCase {
    const char *what;
    std::vector<Device> devices;
    Table table;
    std::string console;
};

const ScanCase scan_cases[] = {
    {"gpio keys for power and both volume keys, in code order",
     {{"gpio-keys", {116, 115, 114}}},
     {{114, "vol-"}, {115, "vol+"}, {116, "power"}},
     ""},
    {"every named key; F1 shows as vol+",
     {{"keypad", {158, 116, 115, 114, 102, 59}}},
     {{59, "vol+"}, {102, "home"}, {114, "vol-"}, {115, "vol+"}, {116, "power"}, {158, "ESC"}},
     ""},
    {"two devices with the power key give two entries, in scan order",
     {{"pmic", {116}}, {"gpio-keys", {114, 116}}},
     {{116, "power"}, {114, "vol-"}, {116, "power"}},
     ""},
    {"unnamed codes are logged, the wake-up key passed over in silence",
     {{"board-keypad", {139, 143, 116, 0, 766}}, {"board_ts", {330}}},
     {{116, "power"}},
     "un supported key:0\nun supported key:139\nun supported key:766\nun supported key:330\n"},
    {"a device named gsensor is not examined",
     {{"gsensor", {116, 1}}, {"gsensorx", {114}}},
     {{114, "vol-"}},
     ""},
    {"code 767, past the last code looked at",
     {{"odd", {767, 115}}},
     {{115, "vol+"}},
     ""},
};

TEST(KeyItem, TableFromCapabilityBitmaps)
{
    for (const ScanCase &c : scan_cases) {
        SCOPED_TRACE(c.what);
        key_table_reset();
        testing::internal::CaptureStdout();
        for (const Device &d : c.devices)
            key_scan_device(d.name, bitmap_of(d.codes).data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        EXPECT_EQ(table_now(), c.table);
    }
    key_table_reset();
}

TEST(KeyItem, FullTableTakesNoMoreKeys)
{
    key_table_reset();
    Bitmap all = bitmap_of({59, 102, 114, 115, 116, 158});
    testing::internal::CaptureStdout();
    for (int i = 0; i < 43; i++)
        key_scan_device("keypad", all.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(key_table_count(), KEY_TABLE_MAX);
    EXPECT_EQ(out, "key table full, key:115 left out\nkey table full, key:116 left out\n"
                   "key table full, key:158 left out\n");
    int code = 0;
    const char *name = nullptr;
    ASSERT_EQ(key_table_entry(KEY_TABLE_MAX - 1, &code, &name), 0);
    EXPECT_EQ(code, 114);
    EXPECT_EQ(key_table_entry(KEY_TABLE_MAX, &code, &name), -1);
    key_table_reset();
}

RowStyle row_style(int row)
{
    RowStyle s{};
    EXPECT_EQ(screen_row_style(row, &s), 0);
    return s;
}

class KeyLine : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
        key_table_reset();
    }
    void TearDown() override
    {
        key_table_reset();
        test_root_remove(root);
    }
    TestRoot root;
    TestCaseConfig config{"Key", "key", 1, "", 0, 1, 0};
    TestCase tc{&config, {}, {}, nullptr, nullptr};
};

TEST_F(KeyLine, ReleasedKeysAreNamedInGreenOnTheCaseRow)
{
    tc.row = 3;
    // No /dev/input: the table stays empty and the item still arms.
    testing::internal::CaptureStdout();
    EXPECT_EQ(key_test(&tc), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_key_test.load(), 1);
    EXPECT_EQ(row_text(3), "按键 ");
    RowStyle yellow = row_style(3);
    EXPECT_EQ(std::vector<int>({yellow.red, yellow.green, yellow.blue, yellow.alpha}),
              std::vector<int>({255, 255, 0, 255}));

    key_scan_device("gpio-keys", bitmap_of({114, 115, 116}).data());
    const std::vector<std::pair<int, std::string>> presses = {
        {114, "按键:[vol-]"}, {116, "按键:[power]"}, {330, "按键:[power]"}, {115, "按键:[vol+]"}};
    for (const auto &[code, line] : presses) {
        EXPECT_EQ(key_test_on_release(code), 0);
        EXPECT_EQ(row_text(3), line) << "after code " << code;
        RowStyle green = row_style(3);
        EXPECT_EQ(std::vector<int>({green.red, green.green, green.blue, green.alpha}),
                  std::vector<int>({0, 255, 0, 255}));
    }
    EXPECT_EQ(tc.result.load(), 0);
}

TEST_F(KeyLine, ReleasesOnTheInputThreadWhileTheItemArms)
{
    // The input thread hands releases to the item at any time, also while
    // the item's own thread is still scanning and arming: the releases
    // before the flag do nothing, the ones after it see the whole table
    // (ThreadSanitizer checks the hand-over).
    test_root_mkdirs(root, "/dev/input");
    tc.row = 3;
    std::atomic<bool> armed_seen{false};
    std::thread input([&] {
        for (;;) {
            bool armed = g_key_test.load() != 0;
            EXPECT_EQ(key_test_on_release(116), 0);
            if (armed)
                break;
        }
        armed_seen = true;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(key_test(&tc), nullptr);
    input.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(armed_seen.load());
    // The fixture has no key devices: the table is empty, the row keeps the
    // label the item drew.
    EXPECT_EQ(row_text(3), "按键 ");
    key_scan_device("gpio-keys", bitmap_of({116}).data());
    std::thread later([] { key_test_on_release(116); });
    later.join();
    EXPECT_EQ(row_text(3), "按键:[power]");
}

// Standard output on a full pipe: the next console line of any thread
// blocks until release drains it. Holds a thread inside its log line for
// as long as a test needs.
class ConsoleStall {
public:
    ConsoleStall()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        fcntl(p[1], F_SETPIPE_SZ, 4096);
        fcntl(p[1], F_SETFL, O_NONBLOCK);
        char fill[4096] = {};
        for (;;) {
            ssize_t n = write(p[1], fill, sizeof(fill));
            if (n < 0 && errno != EINTR)
                break;
        }
        fcntl(p[1], F_SETFL, 0);
        setvbuf(stdout, nullptr, _IONBF, 0);
        dup2(p[1], STDOUT_FILENO);
        ready = true;
    }
    // Drains the pipe (the blocked line goes through) and gives standard
    // output back.
    void release()
    {
        if (!ready)
            return;
        dup2(saved, STDOUT_FILENO);
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        char buf[4096];
        while (read(p[0], buf, sizeof(buf)) > 0) {
        }
        ready = false;
    }
    ~ConsoleStall()
    {
        release();
        close(saved);
        close(p[0]);
        close(p[1]);
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    }
    bool ready = false;

private:
    int saved = -1;
    int p[2] = {-1, -1};
};

TEST_F(KeyLine, SecondCaseTakesReleasesOnlyOnceItHasItsRow)
{
    // The first case is armed on row 3 under a banner in row 0.
    screen_printf(0, 0, 0, 255, 0, 255, "%s\n", "BANNER");
    tc.row = 3;
    testing::internal::CaptureStdout();
    key_test(&tc);
    testing::internal::GetCapturedStdout();
    key_scan_device("gpio-keys", bitmap_of({116}).data());

    // A second, automatic case starts while the input thread is armed; it
    // is held in the log line of its row's hand-out, and a key is released
    // right then.
    TestCaseConfig second_config = config;
    TestCase second{&second_config, {}, {}, nullptr, nullptr};
    std::atomic<pid_t> tid{0};
    std::string row0, row3, row14;
    bool stalled = false;
    {
        ConsoleStall stall;
        ASSERT_TRUE(stall.ready);
        std::thread second_item([&] {
            tid = gettid();
            key_test(&second);
        });
        while (tid.load() == 0)
            usleep(100);
        stalled = thread_sleeps(tid.load());
        key_test_on_release(116);
        row0 = row_text(0);
        row3 = row_text(3);
        stall.release();
        second_item.join();
    }
    EXPECT_TRUE(stalled);
    EXPECT_EQ(row0, "BANNER");
    EXPECT_EQ(row3, "按键:[power]");
    EXPECT_EQ(second.row.load(), 14);
    EXPECT_EQ(row_text(14), "按键 ");
    // From now on the second case takes the releases on its own row.
    key_test_on_release(116);
    EXPECT_EQ(row_text(14), "按键:[power]");
    EXPECT_EQ(row_text(0), "BANNER");
}

TEST_F(KeyLine, AutomaticCaseTakesTheBottomRow)
{
    testing::internal::CaptureStdout();
    key_test(&tc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\n");
    EXPECT_EQ(tc.row.load(), 14);
    EXPECT_EQ(row_text(14), "按键 ");
}

TEST_F(KeyLine, ReleaseBeforeTheItemIsArmedChangesNothing)
{
    key_scan_device("gpio-keys", bitmap_of({116}).data());
    tc.row = 3;
    EXPECT_EQ(key_test_on_release(116), 0);
    EXPECT_EQ(row_text(3), "");
}

TEST_F(KeyLine, ScanOfFilesThatAreNoDevicesFindsNoKeys)
{
    // Entries that are not event devices, or that answer no evdev request,
    // add nothing.
    test_root_write(root, "/dev/input/event0", "");
    test_root_write(root, "/dev/input/mice", "");
    test_root_mkdirs(root, "/dev/input/by-path");
    testing::internal::CaptureStdout();
    EXPECT_EQ(key_scan(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(key_table_count(), 0);
}

}  // namespace
