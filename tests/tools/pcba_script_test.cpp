// pcba-script check: the warnings of a configuration, each at its line, and
// the cases with their rows, which must be the rows the program itself gives
// when it starts with the same script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/result_line.h"
#include "core/script.h"
#include "core/test_case.h"
#include "tests/pcba_run.h"
#include "tests/screen_rows.h"
#include "tests/test_root.h"
#include "tests/tool_run.h"
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/screen.h"

namespace {

ToolRun run_check(const std::string &file, const std::string &options = "")
{
    char dir[] = "/tmp/pcba-check-XXXXXX";
    if (!mkdtemp(dir))
        return {-1, "", ""};
    ToolRun run = tool_run("'" + tool_path("pcba-script") + "' check '" + file + "' " + options, dir);
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << dir;
    return run;
}

// Writes config to a file of the test root and checks it.
ToolRun check_text(const TestRoot &root, const std::string &config, const std::string &options = "")
{
    EXPECT_EQ(test_root_write(root, "/t.cfg", config), 0);
    return run_check(test_root_path(root, "/t.cfg"), options);
}

std::vector<std::string> warning_lines(const std::string &out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(": warning: ") != std::string::npos)
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// One case line of the listing.
struct Listed {
    int start;
    std::string list;
    std::string row;       // the row column: a number or "-"
    int line;
    std::string section;
    std::string rest;      // display name and note
};

std::vector<Listed> listed_cases(const std::string &out)
{
    std::vector<Listed> cases;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        Listed c{};
        char list[32], row[16], section[64];
        int used = 0;
        if (sscanf(line.c_str(), " %d %31s %15s %d %63s %n", &c.start, list, row, &c.line, section, &used) == 5) {
            c.list = list;
            c.row = row;
            c.section = section;
            c.rest = line.substr(static_cast<size_t>(used));
            cases.push_back(c);
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return cases;
}

// The row a case's result line shows in, by the listing; -1 for none.
int line_row(const Listed &c)
{
    const std::string mark = "its line shows in row ";
    size_t at = c.rest.find(mark);
    if (at != std::string::npos)
        return atoi(c.rest.c_str() + at + mark.size());
    if (c.list == "automatic" && c.row != "-")
        return atoi(c.row.c_str());
    return -1;
}

// The automatic heading's row, from the listing's heading line.
int heading_row(const std::string &out)
{
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        int row;
        if (sscanf(out.c_str() + at, " heading %d", &row) == 1)
            return row;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return -1;
}

std::string section(const char *name, const char *body) { return std::string("[") + name + "]\n" + body; }

constexpr const char *manual_body = "display_name = \"case\"\nactivated = 1\ncategory = 1\n";
constexpr const char *auto_body = "display_name = \"case\"\nactivated = 1\n";

} // namespace

// Each fixture shows one warning: the script, the line it must name, a part
// of its text.
TEST(ScriptCheck, EachFaultIsWarnedAtItsLine)
{
    ASSERT_EQ(access(tool_path("pcba-script").c_str(), X_OK), 0) << tool_path("pcba-script");
    struct Case {
        const char *config;
        int line;
        const char *text;
    };
    const Case cases[] = {
        {"[rtc]\ndisplay_name = \"a\"\nactivated = 1\n[Rtc]\ndisplay_name = \"b\"\nactivated = 0\n", 4,
         "[Rtc] is no item the program knows: did you mean [rtc]?"},
        {"[any]\nactivated = 1\n", 1, "[any] has no \"display_name\": it is not a test case"},
        {"[any]\ndisplay_name =\nactivated = 1\n", 2, "\"display_name\" of [any] is empty"},
        {"[any]\ndisplay_name = \"a\"\n", 1, "[any] has no \"activated\""},
        {"[any]\ndisplay_name = \"a\"\nactivated = 2\n", 3, "\"activated\" of [any] is 2, neither 0 nor 1"},
        {"[any]\ndisplay_name = \"a\"\nactivated = -1\n", 3, "\"activated\" of [any] is -1, neither 0 nor 1"},
        {"[any]\ndisplay_name = \"a\"\nactivated = \"1\"\n", 3,
         "\"activated\" of [any] is read as a number, but this value is the text \"1\", which reads as 49"},
        {"[rtc]\ndisplay_name = \"a\"\nactivated = 1\nmodule_args = 20120926.132600\n", 4,
         "\"module_args\" of [rtc] is read as a text, but this value is the number 20120926"},
        {"[camera]\ndisplay_name = \"a\"\nactivated = 1\nnumber = \"2\"\n", 4,
         "\"number\" of [camera] is read as a number, but this value is the text \"2\", which reads as 50"},
        {"[camera]\ndisplay_name = \"a\"\nactivated = 1\nnumber = string:2\n", 4,
         "\"number\" of [camera] is read as a number"},
        {"[ddr]\ndisplay_name = \"a\"\nactivated = 1\nfreq_test = port:PA1<1>\n", 4,
         "\"freq_test\" of [ddr] is read as a number, but this value is a port value"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\npin = port:PB12\n", 4,
         "\"pin\" of [any]: the parser rejects this port value"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\n\n[any]\ndisplay_name = \"b\"\nactivated = 1\n", 5,
         "[any] again (first at line 1): the first [any] has display_name, activated, so these keys of this "
         "one are never read"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\ndisplay_name = \"b\"\n", 4,
         "\"display_name\" again in [any] (first at line 2): this one is never read"},
        {"[bluetooth]\ndisplay_name = \"a\"\nactivated = 1\nchip = \"qv903\"\n", 4,
         "\"chip\" of [bluetooth] is read by nothing"},
        {"[rtc]\ndisplay_name = \"a\"\nactivated = 1\nmodule_args = \"20120926.132600.0000000000000000\"\n", 4,
         "\"module_args\" of [rtc] is 32 bytes long, but its reader keeps at most 31"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 0\n", 0, "no section is a test case"},
        {"[a\x1b[2Jb]\ndisplay_name = \"a\"\nactivated = 0\n", 1, "[a\\x1b[2Jb] is no item the program knows"},
    };
    // A case that is fine follows each fixture, so that only the fixture's
    // own fault is warned.
    const std::string fine = "\n[cpu]\ndisplay_name = \"c\"\nactivated = 1\n";
    for (const Case &c : cases) {
        TestRoot root = test_root_make();
        ToolRun r = check_text(root, c.line > 0 ? c.config + fine : std::string(c.config));
        std::string file = test_root_path(root, "/t.cfg");
        test_root_remove(root);
        EXPECT_EQ(r.status, 1) << c.config << r.out << r.err;
        std::vector<std::string> warned = warning_lines(r.out);
        ASSERT_EQ(warned.size(), 1u) << c.config << r.out;
        std::string where = c.line > 0 ? file + ":" + std::to_string(c.line) + ": warning: " : file + ": warning: ";
        EXPECT_EQ(warned[0].rfind(where, 0), 0u) << warned[0];
        EXPECT_NE(warned[0].find(c.text), std::string::npos) << warned[0];
        EXPECT_NE(r.out.find("\n1 warning\n"), std::string::npos) << r.out;
    }
}

// Every line the parser drops, or reads other than it looks, is warned at
// its line with what the parser did with it.
TEST(ScriptCheck, DroppedAndMisreadLinesAreWarnedWithWhatTheParserDid)
{
    struct Case {
        std::string config;
        int line;
        const char *text;
    };
    const Case cases[] = {
        {"[camera]\ndisplay_name \"摄像头\"\ndisplay_name = \"c\"\nactivated = 1\n", 2,
         "\"display_name \"摄像头\"\" has no \"=\": the parser drops this line"},
        {"[camera]\ndisplay_name = \"摄像头\"\nactivated = 1\n [sim]\ndisplay_name = \"SIM卡\"\nactivated = 1\n", 4,
         "\" [sim]\" is no section header, as a blank comes before its \"[\": the parser drops this line, and the "
         "keys under it go to [camera]"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\n\t[sim] = 1\n", 4,
         "\"\\x09[sim] = 1\" is no section header, as a blank comes before its \"[\": the parser reads it as a key "
         "of [any], and the keys under it go there too"},
        {"[sim\ndisplay_name = \"SIM卡\"\nactivated = 1\n", 1,
         "\"[sim\" has no \"]\": the parser takes the section's name to the end of the line, [sim]"},
        {"display_name = \"a\"\n[any]\ndisplay_name = \"a\"\nactivated = 1\n", 1,
         "\"display_name = \"a\"\" comes before the first section header: the parser drops this line"},
        {"[any] ; the placeholder\ndisplay_name = \"a\"\nactivated = 1\n", 1,
         "\"[any] ; the placeholder\": the parser ignores the text after \"]\""},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\n  ; activated = 0\n", 4,
         "\"  ; activated = 0\" is no comment, as a blank comes before its \";\": the parser reads it as a key of "
         "[any]"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\nkey_name_of_thirty_two_characters = 1\n", 4,
         "\"key_name_of_thirty_two_characters = 1\": a name longer than 31 characters, which the parser cuts to "
         "its first 31"},
        {"[section_name_of_thirty_two_chars]\ndisplay_name = \"a\"\nactivated = 1\n", 1,
         "a name longer than 31 characters"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1\nnote = " + std::string(130, 'x') + "\n", 4,
         "a value longer than 127 characters, which the parser cuts to its first 127"},
        {"[any]\ndisplay_name = \"a\"\nactivated = 1 ; on\n", 3,
         "\"activated = 1 ; on\": the parser reads the number 1 and ignores what follows its digits"},
        {"[ddr]\ndisplay_name = \"a\"\nactivated = 1\nmax_freq = 0x1F0MHz\n", 4,
         "the parser reads the number 496 and ignores what follows its digits"},
        {"[any]\ndisplay_name = \"a\" ; the placeholder\nactivated = 1\n", 2,
         "\"display_name = \"a\" ; the placeholder\": the parser ignores the text after the closing quote"},
        {"[bluetooth]\ndisplay_name = \"a\"\nactivated = 1\nchip_type = qv903 ; the old chip\n", 4,
         "\"chip_type = qv903 ; the old chip\": the \";\" and what follows it are part of the value (a script has "
         "no comments at the end of a line)"},
    };
    for (const Case &c : cases) {
        TestRoot root = test_root_make();
        ToolRun r = check_text(root, c.config);
        std::string where = test_root_path(root, "/t.cfg") + ":" + std::to_string(c.line) + ": warning: ";
        test_root_remove(root);
        EXPECT_EQ(r.status, 1) << c.config << r.out << r.err;
        bool warned = false;
        for (const std::string &w : warning_lines(r.out))
            warned = warned || (w.rfind(where, 0) == 0 && w.find(c.text) != std::string::npos);
        EXPECT_TRUE(warned) << where << c.text << "\n" << r.out;
    }
    // A clean script has no such warning: blanks before keys, comments,
    // blank lines and headers with nothing after "]" are read as written.
    TestRoot root = test_root_make();
    ToolRun clean = check_text(root, "; cases\n[ddr]\n  display_name = \"a\"  \n\tactivated = 1\t\nmax_freq = 0x1f\n"
                                     "min_freq = -7\n\n   \n[rtc]\ndisplay_name = \"r\"\nactivated = 1\n"
                                     "module_args = string:2012 a\n; end\n");
    test_root_remove(root);
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("\n0 warnings\n"), std::string::npos) << clean.out;
}

// A file saved with a UTF-8 byte-order mark loses none of its sections;
// check says it had one, and it is no warning.
TEST(ScriptCheck, ByteOrderMarkIsNotedAndTheFirstSectionStays)
{
    const std::string config = "[Key]\ndisplay_name = \"按键\"\nactivated = 1\ncategory = 1\n\n"
                               "[cpu]\ndisplay_name = \"c\"\nactivated = 1\n";
    TestRoot root = test_root_make();
    ToolRun plain = check_text(root, config);
    ToolRun marked = check_text(root, "\xEF\xBB\xBF" + config);
    std::string file = test_root_path(root, "/t.cfg");
    test_root_remove(root);
    EXPECT_EQ(marked.status, 0) << marked.out;
    std::string note = file + ":1: note: the file starts with a UTF-8 byte-order mark (as Windows editors save "
                              "UTF-8), which the parser skips\n";
    ASSERT_EQ(marked.out.rfind(note, 0), 0u) << marked.out;
    EXPECT_EQ(marked.out.substr(note.size()), plain.out);
    EXPECT_NE(plain.out.find("2 cases (1 manual, 1 automatic)"), std::string::npos) << plain.out;
}

// "[]" fails the whole parse: check names its line.
TEST(ScriptCheck, EmptyHeaderIsNamedWithItsLine)
{
    TestRoot root = test_root_make();
    ToolRun r = check_text(root, "[any]\ndisplay_name = \"a\"\nactivated = 1\n[]\nx = 1\n");
    std::string file = test_root_path(root, "/t.cfg");
    test_root_remove(root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(file + ":4: error: \"[]\" is a section header without a name: the parser rejects the "
                                "whole script for it\n"),
              std::string::npos)
        << r.err;
}

// --help prints the usage with every exit status on standard output.
TEST(ScriptCheck, HelpNamesTheExitStatuses)
{
    std::string out = "/tmp/pcba-script-help-" + std::to_string(getpid());
    std::string cmd = "'" + tool_path("pcba-script") + "' --help >'" + out + "' 2>&1";
    int status = system(cmd.c_str());
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text(8192, '\0');
    text.resize(fread(&text[0], 1, text.size(), f));
    fclose(f);
    unlink(out.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char *want : {"usage: pcba-script block FILE", "exit status of block and dump: 0 done, 1 the script",
                             "exit status of check: 0 no warning, 1 warnings, 2 the script does not load"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// Twenty automatic "any" cases on a 1024 x 600 screen: rows 17 down to 3
// are free under the heading in row 2, so the last five started get none,
// and each of them is named with its line.
TEST(ScriptCheck, CasesBeyondTheRowsAreNamed)
{
    std::string config;
    for (int i = 0; i < 20; i++)
        config += section("any", auto_body);
    TestRoot root = test_root_make();
    ToolRun r = check_text(root, config);
    std::string file = test_root_path(root, "/t.cfg");
    test_root_remove(root);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> warned = warning_lines(r.out);
    // The duplicate sections are warned too; the row warnings name the five
    // cases that start last, the first five of the script.
    std::vector<std::string> no_row;
    for (const std::string &w : warned)
        if (w.find("gets no result row") != std::string::npos)
            no_row.push_back(w);
    ASSERT_EQ(no_row.size(), 5u) << r.out;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(no_row[i].rfind(file + ":" + std::to_string(1 + 3 * i) + ": warning: [any] gets no result row", 0),
                  0u)
            << no_row[i];
    EXPECT_NE(no_row[0].find("rows 3 to 17"), std::string::npos) << no_row[0];
    std::vector<Listed> cases = listed_cases(r.out);
    ASSERT_EQ(cases.size(), 20u);
    EXPECT_EQ(cases[0].row, "17");
    EXPECT_EQ(cases[14].row, "3");
    EXPECT_EQ(cases[15].row, "-");
    EXPECT_NE(cases[15].rest.find("no row left"), std::string::npos);
}

TEST(ScriptCheck, ExampleConfigurationIsClean)
{
    ToolRun r = run_check(PCBA_SOURCE_DIR "/examples/test_config.cfg");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(warning_lines(r.out).empty()) << r.out;
    EXPECT_NE(r.out.find("\n0 warnings\n"), std::string::npos) << r.out;
    // The manual cases in the reverse of their script order from row 2, the
    // heading under them, then the automatic cases, also in reverse.
    std::vector<Listed> cases = listed_cases(r.out);
    std::vector<std::string> order;
    for (const Listed &c : cases)
        order.push_back(c.list + " " + c.section);
    ASSERT_EQ(order, (std::vector<std::string>{"manual any", "manual camera", "manual Codec", "manual Key",
                                               "automatic cpu", "automatic ddr", "automatic sdcard",
                                               "automatic gsensor", "automatic bluetooth", "automatic wifi",
                                               "automatic battery", "automatic rtc"}));
    EXPECT_EQ(cases[0].row, "2");
    EXPECT_EQ(cases[3].row, "5");
    EXPECT_EQ(heading_row(r.out), 6);
    EXPECT_EQ(line_row(cases[0]), 17) << cases[0].rest;   // "any" shows its line in a row of its own
    EXPECT_EQ(r.err, "");
}

TEST(ScriptCheck, ScriptThatDoesNotLoadIsStatusTwo)
{
    TestRoot root = test_root_make();
    ToolRun r = check_text(root, "[a]\n" + std::string(600, 'x') + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("(debug): script format error at line 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not parse"), std::string::npos) << r.err;

    ToolRun empty_name = check_text(root, "[]\nx = 1\n");
    EXPECT_EQ(empty_name.status, 2);
    EXPECT_NE(empty_name.err.find("does not parse"), std::string::npos) << empty_name.err;
    test_root_remove(root);

    ToolRun missing = run_check("/nonexistent/x.cfg");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("(error): script: can't open /nonexistent/x.cfg(No such file or directory)\n"),
              std::string::npos)
        << missing.err;

    for (const char *bad : {"--screen 1024", "--screen 0x600", "--screen 1024x600x", "--frobnicate"}) {
        ToolRun u = run_check(PCBA_SOURCE_DIR "/examples/test_config.cfg", bad);
        EXPECT_EQ(u.status, 2) << bad;
        EXPECT_EQ(u.out, "") << bad;
    }
}

// ---- the rows against the program's own start-up -------------------------

namespace {

constexpr const char *any_line = "ANY aaa : [OK]";

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

struct Startup {
    int status;
    std::vector<int> manual_rows;   // in the manual list's order
    std::vector<int> any_rows;      // rows showing the "any" line, sorted
    int heading;
    int refused;                    // rows asked for when none was left
};

// Whether every "any" case of the run's lists has shown its line.
bool any_cases_shown()
{
    for (TestCase *head : {manual_test_cases(), auto_test_cases()})
        for (TestCase *tc = head->next; tc != head; tc = tc->next)
            if (strcmp(tc->config->name, "any") == 0 && tc->verdict.load() == 0)
                return false;
    return true;
}

// The program's start-up in this process on a width x height memory
// display, with config as its script. Once the input thread runs, the item
// threads are waited for until any_items of them have asked for their row,
// those with a row show their line and every "any" case has shown its
// verdict; then a long hold of the power key on the key device ends the
// input thread at once.
Startup start_program(const std::string &config, int any_items, int width, int height)
{
    Startup s{};
    TestRoot root = test_root_make();
    test_root_write(root, "/res/test_config.cfg", config);
    int keys = test_root_key_device(root);
    EXPECT_GE(keys, 0);
    graphics_init_memory(width, height);
    screen_reset();
    touch_drawing = 0;

    PcbaMainRun run;
    pcba_main_start(&run);
    std::string console;
    // Every "any" case has asked for its row and shows its line, and every
    // row handed out is drawn.
    if (pcba_main_input_started(root, &run, 20))
        eventually(
            [&] {
                console = test_root_read(root, "/dev/ttyFIQ0");
                int asked = count_of(console, "cur_print_y:") + count_of(console, "no free screen row");
                int shown = 0;
                for (int row = 0; row < SCREEN_MAX_ROWS; row++)
                    shown += row_text(row) == any_line;
                return asked >= any_items && shown >= count_of(console, "cur_print_y:") && any_cases_shown();
            },
            20);
    EXPECT_EQ(test_root_send_long_hold(keys), 0);
    EXPECT_TRUE(pcba_main_end(&run, 20, &s.status)) << "the run did not end";
    input_exit();
    close(keys);
    input_thread_set_hooks(nullptr);
    console = test_root_read(root, "/dev/ttyFIQ0");

    TestCase *manual = manual_test_cases();
    for (TestCase *tc = manual->next; tc != manual; tc = tc->next)
        s.manual_rows.push_back(tc->row.load());
    s.heading = -1;
    for (int row = 0; row < SCREEN_MAX_ROWS; row++) {
        std::string text = row_text(row);
        if (text == any_line)
            s.any_rows.push_back(row);
        if (text == "自动测试")
            s.heading = row;
    }
    s.refused = count_of(console, "no free screen row");
    test_root_remove(root);
    return s;
}

} // namespace

// The same scripts through the check and through the start-up: the manual
// rows, the automatic heading, the rows the "any" lines show in and the
// number of lines that find no row are the same, on a screen of 600 pixels
// and on taller and smaller ones.
TEST(ScriptCheck, PlannedRowsAreTheRowsTheProgramGives)
{
    // Only the placeholder item and names without an item: the other items'
    // threads would go on running in this process and reach for devices.
    std::string mixed = section("lamp", manual_body) + section("any", manual_body) + section("ghost", auto_body) +
                        section("any", auto_body) + section("off", "display_name=x\nactivated=0\n") +
                        section("horn", manual_body) + section("any", auto_body);
    std::string automatic = section("ghost", auto_body);
    for (int i = 0; i < 4; i++)
        automatic += section("any", auto_body);
    std::string crowded = section("M", manual_body);
    for (int i = 0; i < 16; i++)
        crowded += section("any", i % 4 == 0 ? manual_body : auto_body);
    struct Case {
        const char *what;
        std::string config;
        int width, height;
    };
    const Case cases[] = {
        {"mixed 1024x600", mixed, 1024, 600},
        {"mixed 1024x768", mixed, 1024, 768},
        {"mixed 800x480", mixed, 800, 480},
        {"automatic 1024x600", automatic, 1024, 600},
        {"automatic 1024x768", automatic, 1024, 768},
        {"crowded 800x480", crowded, 800, 480},
        {"crowded 1280x800", crowded, 1280, 800},
    };
    for (const Case &c : cases) {
        TestRoot root = test_root_make();
        std::string options = "--screen " + std::to_string(c.width) + "x" + std::to_string(c.height);
        ToolRun r = check_text(root, c.config, options);
        test_root_remove(root);
        ASSERT_NE(r.status, 2) << r.err;
        std::vector<Listed> listed = listed_cases(r.out);

        std::vector<int> manual_rows, any_rows;
        int any_items = 0, no_row = 0;
        for (const Listed &l : listed) {
            if (l.list == "manual")
                manual_rows.push_back(atoi(l.row.c_str()));
            if (l.section == "any") {
                any_items++;
                if (line_row(l) >= 0)
                    any_rows.push_back(line_row(l));
            }
            no_row += l.rest.find("no row left") != std::string::npos;
        }
        std::sort(any_rows.begin(), any_rows.end());

        Startup s = start_program(c.config, any_items, c.width, c.height);
        EXPECT_EQ(s.status, 0) << c.what;
        EXPECT_EQ(s.manual_rows, manual_rows) << c.what << "\n" << r.out;
        // A heading below the last row is not on the screen.
        int heading = heading_row(r.out);
        EXPECT_EQ(s.heading, heading < c.height / 32 ? heading : -1) << c.what << "\n" << r.out;
        EXPECT_EQ(s.any_rows, any_rows) << c.what << "\n" << r.out;
        EXPECT_EQ(s.refused, no_row) << c.what << "\n" << r.out;
    }
}

// The board cases' screen checks say where the program put the automatic
// heading, the "any" lines, the automatic result lines (a range of rows, as
// the threads print in any order) and the SIM line on the board; the check
// plans the same rows for the same script and display.
TEST(ScriptCheck, PlannedRowsAreTheBoardCasesRows)
{
    const std::string board = PCBA_SOURCE_DIR "/tests/board/";
    std::vector<std::string> cases;
    if (DIR *dir = opendir(board.c_str())) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.' && access((board + e->d_name + "/config.cfg").c_str(), R_OK) == 0)
                cases.push_back(e->d_name);
        closedir(dir);
    }
    ASSERT_FALSE(cases.empty());
    int compared = 0;
    for (const std::string &c : cases) {
        std::string dir = board + c + "/";
        int width = 1024, height = 600;
        FILE *options = fopen((dir + "options").c_str(), "r");
        if (options) {
            char line[256];
            while (fgets(line, sizeof(line), options))
                sscanf(line, "--display %dx%d", &width, &height);
            fclose(options);
        }
        ToolRun r = run_check(dir + "config.cfg", "--screen " + std::to_string(width) + "x" + std::to_string(height));
        if (r.status == 2)
            continue;   // a script that does not parse, on purpose
        std::vector<Listed> listed = listed_cases(r.out);
        // The rows taken at the items' start form the range; the SIM item's,
        // taken at its verdict seconds later, is the next one up.
        std::vector<int> any_rows, auto_rows, late_rows;
        for (const Listed &l : listed) {
            bool late = l.rest.find("row taken when its verdict is known") != std::string::npos;
            if (l.section == "any" && line_row(l) >= 0)
                any_rows.push_back(line_row(l));
            else if (l.list == "automatic" && line_row(l) >= 0)
                (late ? late_rows : auto_rows).push_back(line_row(l));
        }
        std::sort(auto_rows.begin(), auto_rows.end());

        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".chk") != 0)
                continue;
            FILE *chk = fopen((dir + name).c_str(), "r");
            char line[512];
            while (chk && fgets(line, sizeof(line), chk)) {
                std::string text = line;
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                    text.pop_back();
                int col, row, first, last, red, green, blue, used = 0;
                std::string where = c + "/" + name + ": " + text;
                if (sscanf(text.c_str(), "text %d %d-%d %d %d %d %n", &col, &first, &last, &red, &green, &blue,
                           &used) == 6 &&
                    used > 0) {
                    // A range: the automatic result lines other than "any",
                    // on screens taller than 600 pixels every other row.
                    std::vector<int> range;
                    for (int i = last; i >= first; i -= height > 600 ? 2 : 1)
                        range.push_back(i);
                    std::sort(range.begin(), range.end());
                    EXPECT_EQ(auto_rows, range) << where << "\n" << r.out;
                    compared++;
                } else if (sscanf(text.c_str(), "text %d %d %d %d %d %n", &col, &row, &red, &green, &blue,
                                  &used) == 5 &&
                           used > 0) {
                    std::string shown = text.substr(static_cast<size_t>(used));
                    if (shown == "自动测试") {
                        EXPECT_EQ(row, heading_row(r.out)) << where << "\n" << r.out;
                        compared++;
                    } else if (shown.rfind("SIM卡:", 0) == 0) {
                        EXPECT_EQ(late_rows, std::vector<int>{row}) << where << "\n" << r.out;
                        compared++;
                    } else if (shown == any_line) {
                        EXPECT_NE(std::find(any_rows.begin(), any_rows.end(), row), any_rows.end())
                            << where << "\n" << r.out;
                        compared++;
                    }
                }
            }
            if (chk)
                fclose(chk);
        }
        closedir(d);
    }
    EXPECT_GT(compared, 20);
}
