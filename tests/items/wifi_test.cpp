// Wi-Fi item: the choice of the access point from the two scan files, the
// signal bars, and the item's lines for the script's outcomes.
#include <gtest/gtest.h>

#include <string>

#include "items/wifi.h"
#include "tests/items/board_fixture.h"

using namespace board_fixture;

namespace {

std::string names_of(int n, int from = 0)
{
    std::string text = "wlan0     Scan completed :\n";
    for (int i = from; i < from + n; i++)
        text += "          Cell " + std::to_string(i) + "\n                    ESSID:\"ap" + std::to_string(i) + "\"\n";
    return text;
}

std::string level_line(int dbm)
{
    return "                    Quality=40/70  Signal level=" + std::to_string(dbm) + " dBm\n";
}

struct Selection {
    std::string result;
    std::string log;
    int count;
};

Selection select(const std::string &names, const std::string &levels)
{
    char result[WIFI_RESULT_BYTES];
    snprintf(result, sizeof(result), "untouched");
    testing::internal::CaptureStdout();
    int count = wifi_select_ap(result, names.c_str(), levels.c_str());
    return Selection{result, testing::internal::GetCapturedStdout(), count};
}

} // namespace

TEST(WifiSelect, StrongestAccessPointIsChosen)
{
    struct Case {
        const char *what;
        std::string names, levels, result;
        const char *log_part;
    };
    const Case cases[] = {
        {"more names than levels", names_of(3), level_line(-70) + level_line(-60), "{ \"ap1\" \"3\" }",
         "total = 2\n"},
        {"ties keep the earlier", names_of(3), level_line(-70) + level_line(-45) + level_line(-45),
         "{ \"ap1\" \"4\" }", "index = 1, dbm = 45\nselect ap: \"ap1\", -45 dBm\n"},
        {"levels without a number", names_of(2), "Signal level=xx dBm\nSignal level=0 dBm\n", "{ \"ap0\" \"4\" }",
         "index = 0, dbm = 99\n"},
        {"a magnitude of 99 never wins", names_of(2), level_line(-99) + level_line(-120), "{ \"ap0\" \"0\" }",
         "index = 0, dbm = 99\n"},
        {"more levels than names", names_of(1), level_line(-80) + level_line(-30), "{ \"ap0\" \"1\" }",
         "total = 1\n"},
        {"pairs log in order", names_of(2), level_line(-88) + level_line(-89), "{ \"ap0\" \"1\" }",
         "i = 0, \"ap0\", -88 dBm\ni = 1, \"ap1\", -89 dBm\ntotal = 2\n"},
        {"a level cut by the end of the data", names_of(1), "Signal level=-6", "{ \"ap0\" \"4\" }",
         "i = 0, \"ap0\", -6\n"},
        {"a name at the end of the data", "ESSID:last", level_line(-70), "{ last \"2\" }", "i = 0, last, -70 dBm\n"},
    };
    for (const Case &c : cases) {
        Selection s = select(c.names, c.levels);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_NE(s.log.find(c.log_part), std::string::npos) << c.what << "\n" << s.log;
    }
}

TEST(WifiSelect, NoAccessPointLeavesResultUntouched)
{
    const std::string inputs[][2] = {
        {"", ""},
        {names_of(2), ""},
        {"", level_line(-40)},
    };
    for (const auto &in : inputs) {
        Selection s = select(in[0], in[1]);
        EXPECT_EQ(s.result, "untouched");
        EXPECT_EQ(s.log, "total = 0\n");
        EXPECT_EQ(s.count, 0);
    }
}

TEST(WifiSelect, OnlyTheFirst64AccessPointsCount)
{
    // Access point 66 is the strongest of all but lies beyond the table.
    std::string levels;
    for (int i = 0; i < 70; i++)
        levels += level_line(i == 66 ? -20 : i == 40 ? -50 : -80);
    Selection s = select(names_of(70), levels);
    EXPECT_EQ(s.result, "{ \"ap40\" \"4\" }");
    EXPECT_NE(s.log.find("i = 63, \"ap63\""), std::string::npos);
    EXPECT_EQ(s.log.find("i = 64,"), std::string::npos);
    EXPECT_NE(s.log.find("total = 64\n"), std::string::npos);
    EXPECT_EQ(s.count, 64);
}

TEST(WifiSelect, LongNamesAreCutToTheirSlotAndTheResult)
{
    std::string name(200, 'n');
    Selection s = select("ESSID:" + name + "\n", level_line(-50));
    EXPECT_NE(s.log.find("i = 0, " + std::string(127, 'n') + ", -50 dBm\n"), std::string::npos);
    // "{ " and 97 bytes of the name fill the 99 bytes of the result.
    EXPECT_EQ(s.result, "{ " + std::string(97, 'n'));
}

TEST(WifiSelect, SignalBarsFollowTheTable)
{
    const int cases[][2] = {{-5, 4}, {0, 4}, {55, 4}, {56, 3}, {66, 3}, {67, 2},
                            {77, 2}, {78, 1}, {88, 1}, {89, 0}, {1000, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(wifi_signal_bars(c[0]), c[1]) << c[0];
}

namespace {

class WifiItem : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        install_shell(root);
        screen_ready();
    }
    void TearDown() override { test_root_remove(root); }

    // A "/res/wifi.sh" that copies the fixtures that exist and exits with
    // the given code.
    void script(int code, bool names = true, bool levels = true)
    {
        std::string body = "#!/bin/sh\n";
        if (names)
            body += "cp " + root.dir + "/fixture/names " + root.dir + "/data/scan_result.txt\n";
        if (levels)
            body += "cp " + root.dir + "/fixture/levels " + root.dir + "/data/scan_result2.txt\n";
        body += "exit " + std::to_string(code) + "\n";
        ASSERT_EQ(test_root_write(root, "/res/wifi.sh", body), 0);
        ASSERT_EQ(test_root_write(root, "/fixture/names", names_of(2)), 0);
        ASSERT_EQ(test_root_write(root, "/fixture/levels", level_line(-70) + level_line(-48)), 0);
    }

    std::string run(ItemCase &c)
    {
        testing::internal::CaptureStdout();
        wlan_test(&c.tc);
        return testing::internal::GetCapturedStdout();
    }

    TestRoot root;
};

} // namespace

TEST_F(WifiItem, ScriptWithNonZeroCodePassesWithStrongestAccessPoint)
{
    script(1);
    ItemCase c("wifi");
    std::string log = run(c);
    EXPECT_EQ(c.tc.row.load(), 14);
    EXPECT_EQ(row(14), (Row{"网络:[通过] { \"ap1\" \"4\" }", 0, 255, 0, 255}));
    EXPECT_EQ(c.tc.result.load(), 0);
    EXPECT_NE(log.find("select ap: \"ap1\", -48 dBm\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wlan_test success.\n"), std::string::npos) << log;
    EXPECT_EQ(commands(root), (std::vector<std::string>{"busybox chmod 777 /res/wifi.sh", "/res/wifi.sh"}));
    // The chmod really made the script executable.
    struct stat st;
    ASSERT_EQ(stat(test_root_path(root, "/res/wifi.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST_F(WifiItem, ScanThatHearsNoAccessPointFails)
{
    // Both files there but without a pair: empty, names without levels,
    // levels without names. A dead radio path hears nothing.
    const std::string files[][2] = {
        {"", ""},
        {names_of(2), ""},
        {"", level_line(-40)},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f[0] + "|" + f[1]);
        script(3);
        ASSERT_EQ(test_root_write(root, "/fixture/names", f[0]), 0);
        ASSERT_EQ(test_root_write(root, "/fixture/levels", f[1]), 0);
        ItemCase c("wifi");
        c.tc.row = 3;   // a manual case keeps its row
        std::string log = run(c);
        EXPECT_EQ(c.tc.row.load(), 3);
        EXPECT_EQ(row(3), (Row{"网络:[失败] ", 225, 0, 0, 255}));
        EXPECT_EQ(c.tc.result.load(), -1);
        EXPECT_NE(log.find("total = 0\nwlan_test failed.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("wlan_test success."), std::string::npos) << log;
    }
}

TEST_F(WifiItem, FailuresShowTheFailLineAndRecordMinusOne)
{
    struct Failure {
        const char *what;
        int code;
        bool names, levels;
        const char *log;
        bool last_runs_files;   // both scan files of an earlier run in /data
    };
    const Failure cases[] = {
        {"script exits 0", 0, true, true, "wifi test failed.\nwlan_test failed.\n", false},
        {"no scan files", 1, false, false, "can not open /data/scan_result.txt.\nwlan_test failed.\n", false},
        {"no level file", 1, true, false, "can not open /data/scan_result2.txt.\nwlan_test failed.\n", false},
        {"no scan files, the last run's left", 1, false, false,
         "can not open /data/scan_result.txt.\nwlan_test failed.\n", true},
        {"no level file, the last run's left", 1, true, false,
         "can not open /data/scan_result2.txt.\nwlan_test failed.\n", true},
    };
    for (const Failure &f : cases) {
        test_root_remove(root);
        root = test_root_make();
        install_shell(root);
        screen_ready();
        script(f.code, f.names, f.levels);
        if (f.last_runs_files) {
            ASSERT_EQ(test_root_write(root, "/data/scan_result.txt", names_of(3)), 0);
            ASSERT_EQ(test_root_write(root, "/data/scan_result2.txt", level_line(-40)), 0);
        }
        ItemCase c("wifi");
        std::string log = run(c);
        EXPECT_EQ(row(14), (Row{"网络:[失败] ", 225, 0, 0, 255})) << f.what;
        EXPECT_EQ(c.tc.result.load(), -1) << f.what;
        EXPECT_NE(log.find(f.log), std::string::npos) << f.what << "\n" << log;
        EXPECT_EQ(log.find("wlan_test success."), std::string::npos) << f.what;
    }
}

TEST_F(WifiItem, FailedChmodIsOnlyLogged)
{
    script(1);
    // A busybox whose chmod fails with code 2.
    ASSERT_EQ(test_root_write(root, "/bin/busybox", "#!/bin/sh\nexit 2\n"), 0);
    ASSERT_EQ(chmod(test_root_path(root, "/bin/busybox").c_str(), 0755), 0);
    ASSERT_EQ(chmod(test_root_path(root, "/res/wifi.sh").c_str(), 0755), 0);
    ItemCase c("wifi");
    std::string log = run(c);
    EXPECT_NE(log.find("chmod wifi.sh failed :512\n"), std::string::npos) << log;
    EXPECT_EQ(row(14), (Row{"网络:[通过] { \"ap1\" \"4\" }", 0, 255, 0, 255}));
}
