// Bluetooth item: the chip choice, the rfkill search and name, the power
// switches, the bdt path against stand-in bdt programs, and the USB probe
// and attach commands against stand-in tools, all under a test root. The
// board's shell is a stand-in that records every command run through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/path.h"
#include "core/result_line.h"
#include "core/script.h"
#include "core/test_case.h"
#include "items/bluetooth.h"
#include "tests/console_order.h"
#include "tests/items/board_fixture.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "ui/screen.h"

namespace {

// Runs the Bluetooth item's chip choice, power switching and chip tests without any Bluetooth
// hardware. A test writes script text, rfkill files and small shell programs under the root, calls
// the item or one of its steps, and then compares the console, the command log in /data/commands,
// the state files and the drawn row. The installed script, the chosen chip and the rfkill index
// outlast a call, so a case that changes the chip or the devices has to reset them first. Programs
// are found through PATH, which the fixture points at the root before anything runs.
constexpr int AF_BLUETOOTH_FAMILY = 31;

// Counts matches that do not overlap, as each search resumes behind the last match. The part must
// not be empty, or the search would never move on.
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}


// A bdt that reads its commands into /data/bdt_input, prints what the case
// asks for, and on its way out leaves /data/bdt_done behind.
std::string bdt_program(const std::string &root, const std::string &output)
{
    // The cat returns only at the end of its input, so the output starts after all commands have
    // arrived. The pause before the touch means bdt_done exists only if somebody waited for the
    // program to end.
    return "#!/bin/sh\n"
           "cat > " + root + "/data/bdt_input\n" +
           output +
           "sleep 0.3\n"
           "touch " + root + "/data/bdt_done\n";
}

class Bluetooth : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        ASSERT_EQ(test_root_mkdirs(root, "/data"), 0);
        ASSERT_EQ(test_root_mkdirs(root, "/dev"), 0);
        // The board's shell: records each command line with the rfkill
        // state at that moment, refuses to start an attach daemon (a real
        // one would need the chip) unless /data/attach_ok exists, and runs
        // everything else.
        write_program("/sbin/sh", "#!/bin/sh\n"
                                  "state=$(cat " + root.dir + "/sys/class/rfkill/rfkill0/state 2>/dev/null)\n"
                                  "printf '%s|%s\\n' \"$2\" \"$state\" >> " + root.dir + "/data/commands\n"
                                  "[ -e " + root.dir + "/data/attach_ok ] || "
                                  "case \"$2\" in *hciattach*) exit 1 ;; esac\n"
                                  "exec /bin/sh -c \"$2\"\n");
        // The USB probe's tools: the kernel log is /data/kmsg; the module
        // load adds the driver's line when /data/registers exists.
        write_program("/bin/busybox", "#!/bin/sh\n[ \"$1\" = dmesg ] && cat " + root.dir + "/data/kmsg\n");
        write_program("/bin/toolbox", "#!/bin/sh\nexec \"$@\"\n");
        write_program("/bin/insmod", "#!/bin/sh\n"
                                     "echo \"$@\" >> " + root.dir + "/data/insmod\n"
                                     "[ -e " + root.dir + "/data/registers ] && "
                                     "echo 'rtk_btusb: hci_register_dev success' >> " + root.dir + "/data/kmsg\n"
                                     "exit 0\n");
        ASSERT_EQ(test_root_write(root, "/data/kmsg", "Booting Linux\n"), 0);
        const char *path = getenv("PATH");
        saved_path = path ? path : "";
        setenv("PATH", (root.dir + "/bin:" + saved_path).c_str(), 1);
        script_reset();
        bt_state_reset();
        ASSERT_NO_FATAL_FAILURE(board_fixture::screen_ready());
    }

    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        // The script is reset before its blocks are freed, so that it is not left referring to
        // freed memory.
        script_reset();
        for (int32_t *b : blocks)
            free(b);
        test_root_remove(root);
    }

    // Writes a program and makes it executable, since the item starts these by running them and
    // not by reading them.
    void write_program(const std::string &board_path, const std::string &text)
    {
        ASSERT_EQ(test_root_write(root, board_path, text), 0);
        ASSERT_EQ(chmod(test_root_path(root, board_path).c_str(), 0755), 0);
    }

    // Parses and installs a script text, dropping what the parser prints. Call it before a test
    // starts its own capture, because gtest allows only one capture of stdout at a time.
    void install_script(const std::string &text)
    {
        testing::internal::CaptureStdout();
        int32_t *block = __parse_script(text.data(), text.size());
        if (block)
            script_init(block);
        testing::internal::GetCapturedStdout();
        // Checked after the capture has ended, so that the failure message is not swallowed with
        // the parser's output.
        ASSERT_NE(block, nullptr);
        // The fixture owns the blocks and keeps them until TearDown, as the installed script may
        // go on reading them during the test.
        blocks.push_back(block);
    }

    void chip_type(const std::string &text) { install_script("[bluetooth]\nchip_type = \"" + text + "\"\n"); }

    // rfkill devices rfkill0, rfkill1 ... with these types and names.
    void rfkill(int index, const std::string &type, const std::string &name = "")
    {
        std::string dir = "/sys/class/rfkill/rfkill" + std::to_string(index);
        ASSERT_EQ(test_root_write(root, dir + "/type", type), 0);
        ASSERT_EQ(test_root_write(root, dir + "/state", "0\n"), 0);
        // An empty name means that no name file is written at all, which is different from an
        // empty file; UnreadableNameFails depends on it.
        if (!name.empty()) {
            ASSERT_EQ(test_root_write(root, dir + "/name", name), 0);
        }
    }

    void bdt(const std::string &output) { write_program("/bin/bdt", bdt_program(root.dir, output)); }

    // Gives one entry per command, each followed by '|' and the rfkill0 state at its start. A log
    // that was never written reads as an empty string.
    std::string commands() { return test_root_read(root, "/data/commands"); }

    TestRoot root;
    std::string saved_path;
    std::vector<int32_t *> blocks;
};

// Runs the item's thread body on row 3 and returns its console.
std::string run_item(TestCase *tc)
{
    // The item runs on the calling thread, so it has finished when the capture is read.
    testing::internal::CaptureStdout();
    bluetooth_test(tc);
    return testing::internal::GetCapturedStdout();
}

// The two sources of the chip choice, with the code that must come out. A code of -1 means that no
// supported chip was found.
struct ChoiceCase {
    const char *chip_type;    // null: no key
    const char *rfkill_name;  // null: no Bluetooth rfkill device
    int code;
    bool passes;
    std::vector<std::string> lines;
};

TEST_F(Bluetooth, ChipIsChosenByScriptTextElseByRfkillName)
{
    const ChoiceCase cases[] = {
        {"rtk8723bs", nullptr, 12, true,
         {"[BT_TEST] script_fetch chip_type = rtk8723bs.\n", "[BT_TEST] chip type is: 12\n",
          "[BT_TEST] running bdt for bluetooth test...\n", "[BT_TEST] bt test success!\n"}},
        {"bk3515", nullptr, 15, true, {"[BT_TEST] chip type is: 15\n", "[BT_TEST] bt test success!\n"}},
        {"qv903", nullptr, 5, true, {"[BT_TEST] chip type is: 5\n", "[BT_TEST] bt test success!\n"}},
        {nullptr, "ap6330\n", 5, true, {"[BT_TEST] chip type is: 5\n", "[BT_TEST] bt test success!\n"}},
        {"QV903", "qv903_26M", 5, true,
         {"[BT_TEST] script_fetch chip_type = QV903.\n", "[BT_TEST] chip type is: 5\n"}},
        {nullptr, "bcm4329\n", -1, false,
         {"[BT_TEST] Not support BT chip, skip bt test.\n", "[BT_TEST] chip type is: -1\n",
          "Not support BT chip, skip bt test.\n", "bluetooth_test main function end\n"}},
        {nullptr, nullptr, -1, false,
         {"W:open(/sys/class/rfkill/rfkill0/type) failed: No such file or directory (2)\n",
          "[BT_TEST] Can't read BT chip name\n", "[BT_TEST] Not support BT chip, skip bt test.\n",
          "[BT_TEST] chip type is: -1\n", "Can't read BT chip name\n", "bluetooth_test main function end\n"}},
    };
    bdt("echo 'ADAPTER STATE UPDATED : ON'\n");
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.chip_type ? c.chip_type : c.rfkill_name ? c.rfkill_name : "nothing");
        script_reset();
        bt_state_reset();
        unlink(test_root_path(root, "/data/commands").c_str());
        system(("rm -rf " + test_root_path(root, "/sys")).c_str());
        if (c.chip_type)
            chip_type(c.chip_type);
        if (c.rfkill_name)
            rfkill(0, "bluetooth\n", c.rfkill_name);

        TestCaseConfig config{};
        TestCase tc{&config, {3}, {0}, nullptr, nullptr};
        std::string console = run_item(&tc);

        EXPECT_EQ(bt_current_chip_code(), c.code);
        expect_in_order(console, c.lines);
        EXPECT_EQ(row_text(3), c.passes ? "蓝牙:[通过]" : "蓝牙:[失败]");
        RowStyle style{};
        ASSERT_EQ(screen_row_style(3, &style), 0);
        EXPECT_EQ(style.red, c.passes ? 0 : 255);
        EXPECT_EQ(style.green, c.passes ? 255 : 0);
        // A red line is a failed case: the summary names it.
        EXPECT_EQ(tc.result.load(), c.passes ? 0 : -1);
        if (c.code == -1) {
            // The enable path stops at a name it cannot read; a name in no
            // list is reported by both paths.
            EXPECT_EQ(count_of(console, "Not support BT chip, skip bt test.\n"), c.rfkill_name ? 2 : 1) << console;
            // An unsupported chip starts nothing.
            EXPECT_EQ(commands(), "");
            EXPECT_EQ(console.find("[BT_TEST] running bdt"), std::string::npos);
        } else {
            // Only the bdt pipe ran: no attach daemon.
            EXPECT_EQ(commands().rfind("echo \"enable\ndisable\nquit\" | bdt|", 0), 0u) << commands();
            EXPECT_EQ(count_of(commands(), "|"), 2) << commands();
            EXPECT_EQ(commands().find("hciattach"), std::string::npos);
        }
        // A script text in the table needs no rfkill name.
        if (c.chip_type && c.code != 5) {
            EXPECT_EQ(console.find("W:open("), std::string::npos);
        }
    }
}

TEST_F(Bluetooth, ItemTakesRowWhenItHasNone)
{
    chip_type("rtk8723bs");
    bdt("echo 'ADAPTER STATE UPDATED : ON'\n");
    // The fixture's display hands out row 14 first.
    TestCaseConfig config{};
    TestCase tc{&config, {0}, {0}, nullptr, nullptr};
    std::string console = run_item(&tc);
    EXPECT_EQ(tc.row.load(), 14);
    EXPECT_EQ(row_text(14), "蓝牙:[通过]");
    EXPECT_NE(console.find("cur_print_y:14\n"), std::string::npos) << console;
}

// The types of the numbered rfkill devices and the index that the search should settle on, or -1.
struct RfkillCase {
    const char *name;
    std::vector<const char *> types;   // rfkill0, rfkill1 ...; null: no such index
    int found;
    const char *missing;               // the type file named by the W: line
};

TEST_F(Bluetooth, RfkillSearchStopsAtFirstMissingIndex)
{
    // The nine letters of "bluetooth" are enough and a line feed after them does not matter. A
    // type with eight letters is passed over and the search goes on to index 1. A missing index
    // ends the search, so a Bluetooth device behind a gap is not found.
    const RfkillCase cases[] = {
        {"first", {"bluetooth\n"}, 0, nullptr},
        {"after wlan", {"wlan\n", "wwan\n", "bluetooth\n"}, 2, nullptr},
        {"exactly nine bytes", {"bluetooth"}, 0, nullptr},
        {"eight bytes are too few", {"bluetoot", "bluetooth\n"}, 1, nullptr},
        {"gap before bluetooth", {"wlan\n", nullptr, "bluetooth\n"}, -1, "rfkill1"},
        {"none at all", {}, -1, "rfkill0"},
        {"no bluetooth", {"wlan\n", "gps\n"}, -1, "rfkill2"},
    };
    for (const RfkillCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the index found for the previous case would be used again and no search
        // would take place.
        bt_state_reset();
        system(("rm -rf " + test_root_path(root, "/sys")).c_str());
        // A null type leaves that index without a directory, which makes the gap.
        for (size_t i = 0; i < c.types.size(); i++)
            if (c.types[i])
                rfkill(static_cast<int>(i), c.types[i]);
        testing::internal::CaptureStdout();
        int rc = bt_rfkill_find();
        std::string console = testing::internal::GetCapturedStdout();
        // The return value only tells success or failure; the index itself is asked for
        // separately.
        EXPECT_EQ(rc, c.found < 0 ? -1 : 0);
        EXPECT_EQ(bt_current_rfkill_index(), c.found);
        if (c.missing)
            EXPECT_EQ(console, std::string("W:open(/sys/class/rfkill/") + c.missing +
                                   "/type) failed: No such file or directory (2)\n");
        else
            EXPECT_EQ(console, "");
    }
}

TEST_F(Bluetooth, NameLosesOneLineFeedAndStaysTerminated)
{
    // Only one line feed is taken off, so "ap6330\n\n" keeps one. A name of 100 characters is cut
    // to 63, which leaves room for the terminator.
    const struct {
        std::string file;
        std::string name;
    } cases[] = {
        {"ap6330\n", "ap6330"},
        {"ap6330", "ap6330"},
        {"ap6330\n\n", "ap6330\n"},
        {"", ""},
        {std::string(100, 'x'), std::string(63, 'x')},
    };
    // The first device has a name of its own, so reading from the wrong device would show up as
    // wifi0.
    rfkill(0, "wlan\n", "wifi0\n");
    rfkill(1, "bluetooth\n");
    for (const auto &c : cases) {
        ASSERT_EQ(test_root_write(root, "/sys/class/rfkill/rfkill1/name", c.file), 0);
        // Eight bytes more than the size passed in. The first of them must still be 'z'
        // afterwards, which proves that neither the text nor its terminator ran past the limit.
        char buf[BT_CHIP_NAME_BYTES + 8];
        memset(buf, 'z', sizeof(buf));
        EXPECT_EQ(bt_rfkill_read_name(buf, BT_CHIP_NAME_BYTES), 0);
        EXPECT_EQ(std::string(buf), c.name);
        EXPECT_EQ(buf[BT_CHIP_NAME_BYTES], 'z');
    }
    EXPECT_EQ(bt_current_rfkill_index(), 1);
}

TEST_F(Bluetooth, UnreadableNameFails)
{
    // Made without a name file, so the first read fails when the file is opened.
    rfkill(0, "bluetooth\n");
    char buf[BT_CHIP_NAME_BYTES];
    testing::internal::CaptureStdout();
    EXPECT_EQ(bt_rfkill_read_name(buf, sizeof(buf)), -1);
    // Unlike the type search, this message has no line feed at its end, and the comparison is
    // exact.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "open(/sys/class/rfkill/rfkill0/name) failed: No such file or directory (2)");

    // A name that cannot be read: a directory opens but does not read.
    ASSERT_EQ(test_root_mkdirs(root, "/sys/class/rfkill/rfkill0/name"), 0);
    testing::internal::CaptureStdout();
    // The directory opens without an error and the read then fails, which reaches the second
    // message.
    EXPECT_EQ(bt_rfkill_read_name(buf, sizeof(buf)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read(/sys/class/rfkill/rfkill0/name) failed: Is a directory (21)");
}

TEST_F(Bluetooth, StateFileTakesOneCharacterPerSwitch)
{
    rfkill(0, "wlan\n");
    rfkill(1, "bluetooth\n");
    // Emptied first, because one character written over "0\n" without truncation would leave the
    // old line feed behind and spoil the exact comparison.
    ASSERT_EQ(test_root_write(root, "/sys/class/rfkill/rfkill1/state", ""), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_bluetooth_power(1), 0);
    EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill1/state"), "1");
    EXPECT_EQ(set_bluetooth_power(0), 0);
    // The new character replaces the old one; had it been appended, the file would hold "10".
    EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill1/state"), "0");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The index is found once and kept: a later rfkill0 of type bluetooth
    // does not move it.
    rfkill(0, "bluetooth\n");
    EXPECT_EQ(set_bluetooth_power(1), 0);
    EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill1/state"), "1");
    // The newcomer's state is still the text the helper wrote, so the switch did not touch it.
    EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill0/state"), "0\n");
}

TEST_F(Bluetooth, StateFileFailuresAreReported)
{
    testing::internal::CaptureStdout();
    // There is no rfkill device yet, so the search fails before any state file is opened. The
    // failed search is not remembered: the next call finds the device made below.
    EXPECT_EQ(set_bluetooth_power(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "W:open(/sys/class/rfkill/rfkill0/type) failed: No such file or directory (2)\n");

    rfkill(0, "bluetooth\n");
    std::string state = test_root_path(root, "/sys/class/rfkill/rfkill0/state");
    ASSERT_EQ(unlink(state.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_bluetooth_power(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "open(/sys/class/rfkill/rfkill0/state) for write failed: No such file or directory (2)\n");

    // /dev/full opens for writing and then refuses every write with "No space left on device",
    // which reaches the write error without filling a disk.
    ASSERT_EQ(symlink("/dev/full", state.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_bluetooth_power(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "write(/sys/class/rfkill/rfkill0/state) failed: No space left on device (28)\n");
}

// bdt's output arrives in chunks one poll apart; the marker must come whole
// within one chunk.
TEST_F(Bluetooth, BdtMarkerInThirdChunkPassesAfterTwoWaits)
{
    // Printed at once, after 0.5 s and after 1.5 s: the polls at 0, 1 and
    // 2 s read the marker in the third.
    bdt("echo 'bdt: enable'\nsleep 0.5\necho 'ADAPTER STATE UPDATED : OFF'\nsleep 1\n"
        "echo 'ADAPTER STATE UPDATED : ON'\n");
    ASSERT_EQ(test_root_write(root, "/dev/bthwctl", ""), 0);
    // Starts with a mode other than the expected 0660, so the change made by the item can be seen.
    ASSERT_EQ(chmod(test_root_path(root, "/dev/bthwctl").c_str(), 0600), 0);
    rfkill(0, "bluetooth\n");
    ASSERT_EQ(chmod(test_root_path(root, "/sys/class/rfkill/rfkill0/state").c_str(), 0600), 0);

    testing::internal::CaptureStdout();
    int rc = bt_bdt_test();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    // No /dev/ttyS0 exists under the root. The failed permission change is reported, and the test
    // goes on to run bdt all the same.
    expect_in_order(console, {"[BT_TEST] Error changing permissions of /dev/ttyS0 to 0775 No such file or directory\n",
                              "[BT_TEST] Change mode finish\n", "[BT_TEST] running bdt for bluetooth test...\n",
                              "[BT_TEST] wait 9\n", "[BT_TEST] wait 8\n", "[BT_TEST] read: ADAPTER STATE UPDATED : ON\n",
                              "[BT_TEST] bt test success!\n"});
    // The third read succeeds after the waits numbered 9 and 8, so a third wait must not be
    // printed.
    EXPECT_EQ(console.find("[BT_TEST] wait 7\n"), std::string::npos) << console;
    // The change of bthwctl to 0660 works here, so no error message may mention that mode.
    EXPECT_EQ(console.find("0660"), std::string::npos) << console;
    struct stat st;
    ASSERT_EQ(stat(test_root_path(root, "/dev/bthwctl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(stat(test_root_path(root, "/sys/class/rfkill/rfkill0/state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(stat(test_root_path(root, "/sys/class/rfkill/rfkill0/type").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    // bdt got its three commands, and the pipe's close waited for it.
    EXPECT_EQ(test_root_read(root, "/data/bdt_input"), "enable\ndisable\nquit\n");
    // The program leaves this file 0.3 s after printing the marker, so it is there only if the
    // item waited for the program to end instead of returning at the marker.
    EXPECT_EQ(access(test_root_path(root, "/data/bdt_done").c_str(), F_OK), 0);
}

struct BdtTimeoutCase {
    const char *name;
    const char *output;
    std::vector<std::string> chunks;
    bool whole_item;   // run as the item's thread (a chip taking the bdt path), else bt_bdt_test alone
};

TEST_F(Bluetooth, BdtWithoutWholeMarkerTimesOutAfterTenPolls)
{
    const BdtTimeoutCase cases[] = {
        {"split across two chunks",
         "sleep 0.5\nprintf 'ADAPTER STATE UPD'\nsleep 1.5\necho 'ATED : ON'\n",
         {"[BT_TEST] read: ADAPTER STATE UPD\n", "[BT_TEST] read: ATED : ON\n"}, false},
        {"never", "echo 'ADAPTER STATE UPDATED : OFF'\n", {}, true},
    };
    for (const BdtTimeoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        bdt(c.output);
        std::string console;
        if (c.whole_item) {
            // The time-out is the item's failure: the red line and -1.
            script_reset();
            chip_type("rtk8723bs");
            TestCaseConfig config{};
            TestCase tc{&config, {3}, {0}, nullptr, nullptr};
            console = run_item(&tc);
            EXPECT_EQ(row_text(3), "蓝牙:[失败]");
            RowStyle style{};
            ASSERT_EQ(screen_row_style(3, &style), 0);
            EXPECT_EQ(style.red, 255);
            EXPECT_EQ(style.green, 0);
            EXPECT_EQ(tc.result.load(), -1);
        } else {
            testing::internal::CaptureStdout();
            int rc = bt_bdt_test();
            console = testing::internal::GetCapturedStdout();
            EXPECT_EQ(rc, -1);
        }
        expect_in_order(console, c.chunks);
        std::vector<std::string> waits;
        for (int left = 9; left >= 0; left--)
            waits.push_back("[BT_TEST] wait " + std::to_string(left) + "\n");
        waits.push_back("[BT_TEST] bt test timeout!\n");
        expect_in_order(console, waits);
        EXPECT_EQ(count_of(console, "[BT_TEST] wait "), 10) << console;
        EXPECT_EQ(console.find("success"), std::string::npos) << console;
    }
}

TEST_F(Bluetooth, BdtThatCannotStartFails)
{
    // The shell's path does not fit: the pipe is not opened.
    std::string long_root(PATH_MAX, 'r');
    // A root of PATH_MAX characters leaves no room for the shell's own path, so the start fails
    // before any program runs.
    path_set_root(long_root.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(bt_bdt_test(), -1);
    std::string console = testing::internal::GetCapturedStdout();
    // Put back before the checks, so that TearDown and later tests work with the real root again
    // whatever the result.
    path_set_root(root.dir.c_str());
    EXPECT_NE(console.find("[BT_TEST] run bdt fail!\n"), std::string::npos) << console;
}

// One state of the kernel log, before and after the module load, with the verdict it must lead to.
struct UsbCase {
    const char *name;
    const char *chip;
    bool registered;     // the driver's line is in the kernel log at once
    bool registers;      // loading the module adds it
    bool passes;
    std::vector<std::string> lines;
};

TEST_F(Bluetooth, UsbProbeLooksForDriverLineBeforeAndAfterModuleLoad)
{
    // The numbers after "ret" are wait statuses, not exit codes: grep exits with 1 when it finds
    // nothing, which reads as 1 * 256 = 256. The a line is the look before the module load and the
    // b line the final one.
    const UsbCase cases[] = {
        {"registered at once", "rtk8723au", true, false, true,
         {"script_fetch chip_type = rtk8723au.\n", "bluetooth_test main function started: chip_type = 13\n",
          "a:ret = 0.\n", "b:ret = 0.\n", "bluetooth_test success.\n", "bluetooth_test main function end\n"}},
        {"after the module load", "rtk8723bu", false, true, true,
         {"bluetooth_test main function started: chip_type = 14\n", "a:ret = 256.\n", "b:ret = 0.\n",
          "bluetooth_test success.\n", "bluetooth_test main function end\n"}},
        {"never", "rtk8723au", false, false, false,
         {"a:ret = 256.\n", "b:ret = 256.\n", "bluetooth_test fail.\n", "bluetooth_test main function end\n"}},
    };
    for (const UsbCase &c : cases) {
        SCOPED_TRACE(c.name);
        script_reset();
        bt_state_reset();
        unlink(test_root_path(root, "/data/commands").c_str());
        unlink(test_root_path(root, "/data/insmod").c_str());
        unlink(test_root_path(root, "/data/registers").c_str());
        // An ordinary USB line that does not contain the text searched for, so the log is not
        // empty when the probe must fail.
        std::string kmsg = "usb 1-1: new full-speed USB device\n";
        if (c.registered)
            kmsg += "rtk_btusb: hci_register_dev success\n";
        ASSERT_EQ(test_root_write(root, "/data/kmsg", kmsg), 0);
        if (c.registers) {
            ASSERT_EQ(test_root_write(root, "/data/registers", ""), 0);
        }
        chip_type(c.chip);

        testing::internal::CaptureStdout();
        int rc = bt_test_enable();
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.passes ? 0 : -1);
        expect_in_order(console, c.lines);
        // The '|' at the end is the log's separator; nothing follows it because these cases have
        // no rfkill0 state to record.
        std::string grep = "busybox dmesg | toolbox grep 'hci_register_dev success'|\n";
        if (c.registered) {
            // A driver that is already registered needs just one look at the log and no module
            // load.
            EXPECT_EQ(commands(), grep);
            EXPECT_EQ(test_root_read(root, "/data/insmod"), "");
        } else {
            // The order matters: the log is searched, the module is loaded, and the log is
            // searched again, also when the second look finds nothing.
            EXPECT_EQ(commands(), grep + "insmod /res/rtk_btusb.ko|\n" + grep);
            EXPECT_EQ(test_root_read(root, "/data/insmod"), "/res/rtk_btusb.ko\n");
        }
    }
}

// A chip that needs an attach daemon, with its power device and the commands it may run. An empty
// command list means that the item gave up before starting the daemon.
struct AttachCase {
    const char *chip;
    int code;
    const char *power_device;   // a plain file there, or null
    std::string commands;       // each with the rfkill0 state at its start
    std::vector<std::string> lines;
};

// The attach daemons themselves need the chip: the stand-in shell refuses
// them, so these runs end at the daemon's start, with the power switched
// off again.
TEST_F(Bluetooth, AttachPathPowersChipAndStartsItsDaemon)
{
    // The state after the '|' is 1 for rtk8723as alone, because its rfkill switch is turned on
    // before the daemon starts. For the others the emptied state file stays empty. Where the power
    // device is missing, no daemon command is logged.
    const AttachCase cases[] = {
        {"mt6622", 8, "/dev/bthwctl", "",
         {"bluetooth_test main function started: chip_type = 8\n",
          // The request's error is ENOTTY on a plain file, ENOSYS under
          // qemu-user.
          "E:Set BT power 1 fails: ",
          "bluetooth_test main function fail to enable \n", "bluetooth_test main function end\n"}},
        {"mt6622", 8, nullptr, "",
         {"E:Open /dev/bthwctl to set BT power fails: No such file or directory(2)"
          "bluetooth_test main function fail to enable \n",
          "bluetooth_test main function end\n"}},
        {"rda587x", 9, "/dev/tcc_bt_dev",
         "/system/bin/hciattach_5876 -n -s 115200 /dev/ttyS0 rda 1500000 noflow &|\n",
         {"[##### TCC BT #####] set_bluetooth_power [0]\n", "[##### TCC BT #####] set_bluetooth_power [1]\n",
          "Starting hciattach daemon\n", "Failed to start hciattach\n",
          "[##### TCC BT #####] set_bluetooth_power [0]\n", "[##### TCC BT #####] set_bluetooth_power [1]\n",
          "bluetooth_test main function fail to enable \n", "bluetooth_test main function end\n"}},
        {"rda587x", 9, nullptr, "",
         {"[###### TCC BT #######] [/dev/tcc_bt_dev] open error[-1]\n",
          "bluetooth_test main function fail to enable \n"}},
        {"rda5990", 10, nullptr,
         "/system/bin/hciattach_5990 -n -s 115200 /dev/ttyS0 rda 921600 noflow &|\n",
         {"Starting hciattach daemon\n", "Failed to start hciattach\n",
          "bluetooth_test main function fail to enable \n"}},
        {"rtk8723as", 11, nullptr, "/system/bin/hciattach_8723 -n -s 115200  /dev/ttyS0 rtk_h5 &|1\n",
         {"bluetooth_test main function started: chip_type = 11\n", "Starting hciattach daemon\n",
          "Failed to start hciattach\n", "bluetooth_test main function fail to enable \n",
          "bluetooth_test main function end\n"}},
    };
    for (const AttachCase &c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.power_device ? " with " : " without ") + "its power device");
        script_reset();
        bt_state_reset();
        unlink(test_root_path(root, "/data/commands").c_str());
        // Both device files are removed so that a case without its power device does not find the
        // one made for the case before.
        unlink(test_root_path(root, "/dev/bthwctl").c_str());
        unlink(test_root_path(root, "/dev/tcc_bt_dev").c_str());
        rfkill(0, "bluetooth\n");
        // The helper writes "0\n"; emptying the file lets the checks tell a state that was never
        // switched from one that was switched off again.
        ASSERT_EQ(test_root_write(root, "/sys/class/rfkill/rfkill0/state", ""), 0);
        if (c.power_device) {
            ASSERT_EQ(test_root_write(root, c.power_device, ""), 0);
        }
        chip_type(c.chip);

        testing::internal::CaptureStdout();
        int rc = bt_test_enable();
        std::string console = testing::internal::GetCapturedStdout();
        // Every case fails, since the shell refuses the daemon even where the power could be
        // switched.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(bt_current_chip_code(), c.code);
        expect_in_order(console, c.lines);
        EXPECT_EQ(commands(), c.commands);
        // Only the rfkill chip's state file is switched: on for the daemon,
        // off again after it failed.
        EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill0/state"), c.code == 11 ? "0" : "");
        // Waiting for the device makes sense only after the daemon has started, so that message
        // must not appear in these runs.
        EXPECT_EQ(console.find("Waiting for HCI device present"), std::string::npos) << console;
    }
}

// Without the kernel's Bluetooth sockets (most build machines) the first
// try cannot make its HCI socket: the item gives up at once, and the chip's
// power stays as it was switched for the daemon.
TEST_F(Bluetooth, NoHciSocketEndsTheWaitAtOnce)
{
    // Asks the kernel for the same kind of socket the item needs: family 31 is AF_BLUETOOTH on
    // Linux and protocol 1 is HCI.
    int sk = socket(AF_BLUETOOTH_FAMILY, SOCK_RAW, 1);
    if (sk >= 0) {
        close(sk);
        GTEST_SKIP() << "this machine has Bluetooth sockets: the tries would wait for a device 0";
    }
    // Saved straight after the failed call, because the file writes below may change errno. The
    // item's message is expected to show the same error.
    int err = errno;
    rfkill(0, "bluetooth\n");
    // Emptied so that the final state is exactly the one character written by the power switch.
    ASSERT_EQ(test_root_write(root, "/sys/class/rfkill/rfkill0/state", ""), 0);
    ASSERT_EQ(test_root_write(root, "/data/attach_ok", ""), 0);
    chip_type("rtk8723as");

    testing::internal::CaptureStdout();
    int rc = bt_test_enable();
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    expect_in_order(console, {"Starting hciattach daemon\n", "Waiting for HCI device present...\n", "..50..\n",
                              "bluetooth_test Failed to create bluetooth hci socket: " + std::string(strerror(err)) +
                                  " (" + std::to_string(err) + ")\n",
                              "bluetooth_test main function fail to enable \n", "bluetooth_test main function end\n"});
    // The count starts at 50, so a 49 would mean that the item had tried again after the socket
    // failed.
    EXPECT_EQ(console.find("..49.."), std::string::npos) << console;
    EXPECT_EQ(console.find("Timeout waiting"), std::string::npos) << console;
    // Unlike the refused daemon in the test above, which ends with the state at 0, this way out
    // leaves the chip switched on.
    EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill0/state"), "1");
}

// HCIDEVUP's answers, one a try; past the list, the last again. 0 is up.
std::vector<int> hci_up_errors;
size_t hci_up_tries_made;

int fake_hci_socket() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

int fake_hci_dev_up(int)
{
    size_t i = std::min(hci_up_tries_made++, hci_up_errors.size() - 1);
    errno = hci_up_errors[i];
    return errno == 0 ? 0 : -1;
}

// The kernel's HCI calls again however the test ends.
struct FakeHci {
    explicit FakeHci(std::vector<int> errors)
    {
        hci_up_errors = std::move(errors);
        hci_up_tries_made = 0;
        BtHciCalls calls = {fake_hci_socket, fake_hci_dev_up};
        bt_set_hci_calls(&calls);
    }
    ~FakeHci() { bt_set_hci_calls(nullptr); }
};

// The attach daemon started, the item waits for HCI device 0: a device
// that is up already (EALREADY, the daemon was quicker) counts as up, like
// one the request brings up; the tries go on only while it is not there.
// Up, the chip keeps its power.
TEST_F(Bluetooth, HciDeviceAlreadyUpCountsAsUp)
{
    struct Case {
        const char *what;
        std::vector<int> errors;
        int tries;
    };
    const Case cases[] = {
        {"up at the first try", {0}, 1},
        {"already up", {EALREADY}, 1},
        {"not there yet, then already up", {ENODEV, ENODEV, EALREADY}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHci hci(c.errors);
        bt_state_reset();
        rfkill(0, "bluetooth\n");
        ASSERT_EQ(test_root_write(root, "/sys/class/rfkill/rfkill0/state", ""), 0);
        ASSERT_EQ(test_root_write(root, "/data/attach_ok", ""), 0);
        chip_type("rtk8723as");

        testing::internal::CaptureStdout();
        bt_test_enable();
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(hci_up_tries_made, static_cast<size_t>(c.tries));
        std::vector<std::string> lines = {"Starting hciattach daemon\n", "Waiting for HCI device present...\n"};
        for (int n = 50; n > 50 - c.tries; n--)
            lines.push_back(".." + std::to_string(n) + "..\n");
        if (c.errors.back() == EALREADY)
            lines.push_back("Bluetoothd already started, unexpectedly!\n");
        lines.push_back("bt_enable success.\n");
        expect_in_order(console, lines);
        EXPECT_EQ(console.find(".." + std::to_string(50 - c.tries) + ".."), std::string::npos) << console;
        EXPECT_EQ(console.find("Timeout waiting"), std::string::npos) << console;
        EXPECT_EQ(test_root_read(root, "/sys/class/rfkill/rfkill0/state"), "1");
    }
}

} // namespace
