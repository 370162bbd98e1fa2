// Battery item: scans of fixture power-supply trees under a test root, the
// attribute reader, the status letters, and the state line on a memory
// display.
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/result_line.h"
#include "core/test_case.h"
#include "items/battery.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

constexpr const char *supplies = "/sys/class/power_supply";

// Files of one supply directory: name to contents.
using Supply = std::map<std::string, std::string>;

struct ScanCase {
    const char *what;
    std::map<std::string, Supply> tree;
    int scan;               // battery_scan's result
    std::string console;    // of the whole item run
    std::string line;       // the item's row afterwards
    std::vector<int> colour;
    int result;
};

const std::vector<int> green = {0, 255, 0, 255};
const std::vector<int> red = {255, 0, 0, 255};

const Supply charger = {{"type", "Mains\n"}, {"online", "1\n"}};
const Supply usb = {{"type", "USB\n"}, {"online", "0\n"}};

Supply battery(const std::string &status, const std::string &voltage, const char *voltage_file = "voltage_now")
{
    return {{"type", "Battery\n"}, {"status", status}, {voltage_file, voltage}, {"present", "1\n"}};
}

const ScanCase scan_cases[] = {
    {"charging, microvolts cut to millivolts",
     {{"ac", charger}, {"battery", battery("Charging\n", "4012345\n")}},
     0, "", "电池:[充电] (电压:4012)", green, 0},
    {"full", {{"battery", battery("Full\n", "4200000\n")}}, 0, "", "电池:[满电] (电压:4200)", green, 0},
    {"discharging", {{"battery", battery("Discharging\n", "3999999\n")}}, 0, "", "电池:[放电] (电压:3999)", green, 0},
    {"not charging shows as discharging",
     {{"battery", battery("Not charging\n", "3700000\n")}}, 0, "", "电池:[放电] (电压:3700)", green, 0},
    {"unknown shows as discharging", {{"battery", battery("Unknown\n", "3700000\n")}}, 0, "",
     "电池:[放电] (电压:3700)", green, 0},
    {"lower-case status fails",
     {{"battery", battery("charging\n", "3700000\n")}}, 0, "Unknown battery status 'charging'\n", "电池:[失败]",
     red, -1},
    {"empty status fails", {{"battery", battery("", "3700000\n")}}, 0, "Unknown battery status ''\n", "电池:[失败]",
     red, -1},
    {"batt_vol when there is no voltage_now",
     {{"battery", battery("Charging\n", "3812999\n", "batt_vol")}}, 0, "", "电池:[充电] (电压:3812)", green, 0},
    {"an empty voltage file reads as 0", {{"battery", battery("Charging\n", "")}}, 0, "", "电池:[充电] (电压:0)",
     green, 0},
    {"only mains and USB",
     {{"ac", charger}, {"usb", usb}}, -1, "battery status is not Exist\nbattery voltage_now is not Exist\n",
     "电池:[失败]", red, -1},
    {"a battery without a voltage",
     {{"battery", {{"type", "Battery\n"}, {"status", "Full\n"}}}}, -1, "battery voltage_now is not Exist\n",
     "电池:[失败]", red, -1},
    {"the type is compared exactly",
     {{"battery", {{"type", "battery\n"}, {"status", "Full\n"}, {"voltage_now", "1\n"}}}}, -1,
     "battery status is not Exist\nbattery voltage_now is not Exist\n", "电池:[失败]", red, -1},
    {"fields of two batteries are taken field by field",
     {{"bat0", {{"type", "Battery\n"}, {"status", "Full\n"}}},
      {"bat1", {{"type", "Battery\n"}, {"voltage_now", "4100000\n"}}}},
     0, "", "电池:[满电] (电压:4100)", green, 0},
    {"a supply without a type is passed over",
     {{"odd", {{"status", "Charging\n"}}}, {"battery", battery("Full\n", "4000000\n")}}, 0,
     "Could not open '/sys/class/power_supply/odd/type'\n", "电池:[满电] (电压:4000)", green, 0},
};

class Battery : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
        battery_paths_reset();
    }
    void TearDown() override
    {
        battery_paths_reset();
        test_root_remove(root);
    }
    void make_tree(const std::map<std::string, Supply> &tree)
    {
        test_root_mkdirs(root, supplies);
        for (const auto &[dir, files] : tree)
            for (const auto &[name, data] : files)
                ASSERT_EQ(test_root_write(root, std::string(supplies) + "/" + dir + "/" + name, data), 0);
    }
    TestRoot root;
    TestCaseConfig config{"battery", "battery", 1, "", 0, 0, 0};
    TestCase tc{&config, {}, {}, nullptr, nullptr};
};

TEST_F(Battery, ScansOfSupplyTrees)
{
    for (const ScanCase &c : scan_cases) {
        SCOPED_TRACE(c.what);
        test_root_remove(root);
        root = test_root_make();
        battery_paths_reset();
        make_tree(c.tree);
        testing::internal::CaptureStdout();
        EXPECT_EQ(battery_scan(), c.scan);
        testing::internal::GetCapturedStdout();

        // The whole item on a fresh scan: a pass that reads well is shown
        // and then the test is ended by taking the status file away.
        battery_paths_reset();
        screen_reset();
        screen_init();
        testing::internal::CaptureStdout();
        std::string out;
        if (c.scan == 0 && c.result == 0) {
            ASSERT_EQ(battery_scan(), 0);
            EXPECT_EQ(battery_show_state(3), 0);
            out = testing::internal::GetCapturedStdout();
        } else {
            tc.row = 3;
            tc.result = 0;
            EXPECT_EQ(battery_test(&tc), &tc);
            out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(tc.result.load(), c.result);
        }
        EXPECT_EQ(out, c.console);
        EXPECT_EQ(row_text(3), c.line);
        EXPECT_EQ(row_colour(3), c.colour);
    }
}

TEST_F(Battery, LastSupplyOfATypeWinsInDirectoryOrder)
{
    make_tree({{"bat_a", battery("Full\n", "4000000\n")}, {"bat_b", battery("Charging\n", "3000000\n")}});
    // Whichever the directory lists last is the one whose paths stay.
    std::string last;
    DIR *dir = opendir(test_root_path(root, supplies).c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            last = e->d_name;
    closedir(dir);
    ASSERT_EQ(battery_scan(), 0);
    const BatteryPaths *p = battery_scanned_paths();
    EXPECT_STREQ(p->status, (std::string(supplies) + "/" + last + "/status").c_str());
    EXPECT_STREQ(p->voltage, (std::string(supplies) + "/" + last + "/voltage_now").c_str());
    EXPECT_STREQ(p->present, (std::string(supplies) + "/" + last + "/present").c_str());
    EXPECT_EQ(p->capacity, nullptr);
}

TEST_F(Battery, EveryAttributeOfTheTableIsFound)
{
    make_tree({{"ac", charger},
               {"usb", usb},
               {"wl", {{"type", "Wireless\n"}, {"online", "0\n"}}},
               {"battery",
                {{"type", "Battery\n"}, {"status", "Full\n"}, {"health", "Good\n"}, {"present", "1\n"},
                 {"capacity", "100\n"}, {"batt_vol", "4000000\n"}, {"batt_temp", "250\n"},
                 {"technology", "Li-ion\n"}}}});
    ASSERT_EQ(battery_scan(), 0);
    const BatteryPaths *p = battery_scanned_paths();
    const std::string base = std::string(supplies) + "/";
    EXPECT_STREQ(p->mains_online, (base + "ac/online").c_str());
    EXPECT_STREQ(p->usb_online, (base + "usb/online").c_str());
    EXPECT_STREQ(p->wireless_online, (base + "wl/online").c_str());
    EXPECT_STREQ(p->health, (base + "battery/health").c_str());
    EXPECT_STREQ(p->capacity, (base + "battery/capacity").c_str());
    EXPECT_STREQ(p->voltage, (base + "battery/batt_vol").c_str());
    EXPECT_STREQ(p->temperature, (base + "battery/batt_temp").c_str());
    EXPECT_STREQ(p->technology, (base + "battery/technology").c_str());
}

TEST_F(Battery, NoPowerSupplyDirectoryFailsTheCase)
{
    testing::internal::CaptureStdout();
    battery_test(&tc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cur_print_y:14\nCould not open /sys/class/power_supply\n");
    EXPECT_EQ(tc.result.load(), -1);
    EXPECT_EQ(row_text(14), "电池:[失败]");
    EXPECT_EQ(row_colour(14), red);
}

TEST_F(Battery, AttributeThatStopsOpeningEndsTheLoop)
{
    make_tree({{"battery", battery("Discharging\n", "3900000\n")}});
    ASSERT_EQ(battery_scan(), 0);
    ASSERT_EQ(battery_show_state(5), 0);
    EXPECT_EQ(row_text(5), "电池:[放电] (电压:3900)");
    // The charger is plugged in: the next pass follows.
    test_root_write(root, std::string(supplies) + "/battery/status", "Charging\n");
    ASSERT_EQ(battery_show_state(5), 0);
    EXPECT_EQ(row_text(5), "电池:[充电] (电压:3900)");
    // A drawn stroke holds the refresh back.
    touch_drawing = 1;
    test_root_write(root, std::string(supplies) + "/battery/status", "Full\n");
    EXPECT_EQ(battery_show_state(5), 0);
    touch_drawing = 0;
    EXPECT_EQ(row_text(5), "电池:[充电] (电压:3900)");

    unlink(test_root_path(root, std::string(supplies) + "/battery/status").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(battery_show_state(5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not open '/sys/class/power_supply/battery/status'\n");
    EXPECT_EQ(row_text(5), "电池:[充电] (电压:3900)") << "the failed pass shows nothing";
}

TEST_F(Battery, TwoBatteryCasesShareOneScan)
{
    make_tree({{"ac", charger}});
    TestCase other{&config, {}, {}, nullptr, nullptr};
    tc.row = 2;
    other.row = 3;
    testing::internal::CaptureStdout();
    std::thread a(battery_test, &tc);
    std::thread b(battery_test, &other);
    a.join();
    b.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "battery status is not Exist\nbattery voltage_now is not Exist\n");
    EXPECT_EQ(tc.result.load(), -1);
    EXPECT_EQ(other.result.load(), -1);
    EXPECT_EQ(row_text(2), "电池:[失败]");
    EXPECT_EQ(row_text(3), "电池:[失败]");
}

TEST_F(Battery, SysfsTextReads)
{
    struct Case {
        const char *what;
        const char *data;   // null: no file
        int result;
        const char *text;
    };
    const Case cases[] = {
        {"newlines at the end dropped", "Charging\n\n", 8, "Charging"},
        {"inner newline kept", "a\nb\n", 3, "a\nb"},
        {"at most 20 bytes", "0123456789012345678901234", 20, "01234567890123456789"},
        {"empty file", "", 0, ""},
        {"only newlines", "\n\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_root_write(root, "/sys/x", c.data);
        char text[SYSFS_TEXT_BYTES + 1];
        memset(text, 'z', sizeof(text));
        EXPECT_EQ(read_sysfs_text("/sys/x", text), c.result);
        EXPECT_STREQ(text, c.text);
    }
    char text[SYSFS_TEXT_BYTES + 1];
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_sysfs_text(nullptr, text), -1);
    EXPECT_EQ(read_sysfs_text("", text), -1);
    EXPECT_EQ(read_sysfs_text("/sys/missing", text), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open '/sys/missing'\n");
}

TEST(BatteryStatus, FirstLetterChoosesTheCode)
{
    struct Case {
        const char *text;
        int code;
    };
    const Case cases[] = {
        {"Charging", 2}, {"Discharging", 3}, {"Full", 5}, {"Not charging", 4}, {"Unknown", 1},
        {"Cxyz", 2},     {"F", 5},           {"charging", -1}, {"", -1},          {"Good", -1},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(battery_status_code(c.text), c.code) << c.text;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.code < 0 ? "Unknown battery status '" + std::string(c.text) + "'\n" : "") << c.text;
    }
}

}  // namespace
