// pcba-report: the board suite's console logs as they came, with a serial
// line's CRs, cut off anywhere, with the kernel's lines between and inside
// the program's, and a thousand logs made from them with known counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/test_root.h"
#include "tests/tool_run.h"

namespace {

const std::string logs_dir = PCBA_SOURCE_DIR "/tests/tools/logs/";

void spill(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

// Runs the tool with args (already quoted), its output in files of dir.
ToolRun run_report(const std::string &dir, const std::string &args)
{
    return tool_run("'" + tool_path("pcba-report") + "' " + args, dir);
}

// The JSON object of one log without its "log" member, which names the file.
std::string without_path(const std::string &json)
{
    size_t start = json.find("\"log\":");
    size_t end = json.find(",\"end\":");
    if (start == std::string::npos || end == std::string::npos)
        return json;
    return json.substr(0, start) + json.substr(end + 1);
}

// The JSON of one log given as text.
std::string json_of(const TestRoot &root, const std::string &log)
{
    std::string path = test_root_path(root, "/one.log");
    spill(path, log);
    ToolRun r = run_report(root.dir, "--json '" + path + "'");
    // 0 only for a board that passed: the summary, no case failed and
    // none not finished.
    bool passed = r.out.find("\"end\":\"summary\"") != std::string::npos &&
                  r.out.find("\"failed\":[],") != std::string::npos &&
                  r.out.find("\"not_finished\":[]}") != std::string::npos;
    EXPECT_EQ(r.status, passed ? 0 : 1) << r.err << r.out;
    std::vector<std::string> objects = lines_of(r.out);
    EXPECT_EQ(objects.size(), 1u) << r.out;
    return objects.empty() ? "" : without_path(objects[0]);
}

const char *board_logs[] = {"auto_keys", "startup_touch", "stopped",   "parse_failure",
                            "no_case",   "rtc_fails",     "items_fail"};

// The table's lines as the tool prints them.
std::string item_row(const std::string &item, int failed, int boards)
{
    char row[128];
    snprintf(row, sizeof(row), "\n  %-16s %8d %8d ", item.c_str(), failed, boards);
    return row;
}

std::string outcome_rows(int passed, int with_failed, int script, int no_case, int cut, int boards)
{
    char rows[512];
    snprintf(rows, sizeof(rows),
             "\n  %-40s %6d\n  %-40s %6d\n  %-40s %6d\n  %-40s %6d\n  %-40s %6d\n  %-40s %6d\n",
             "summary reached, no case failed", passed, "summary reached, automatic cases failed", with_failed,
             "start-up failure: script", script, "start-up failure: no case", no_case, "cut off (no summary)", cut,
             "boards", boards);
    return rows;
}

} // namespace

// What each of the board suite's logs says, as one JSON object per log.
TEST(Report, BoardLogsTellCasesFailuresAndEnd)
{
    ASSERT_EQ(access(tool_path("pcba-report").c_str(), X_OK), 0) << tool_path("pcba-report");
    const std::map<std::string, std::string> expected = {
        {"auto_keys",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":0,\"total_cases\":3,\"manual\":[],"
         "\"automatic\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"ghost\",\"thread\":\"unsupported\"},"
         "{\"name\":\"any\",\"thread\":\"started\"}],\"failed\":[],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"startup_touch",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":0,\"total_cases\":3,"
         "\"manual\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"probe\",\"thread\":\"unsupported\"}],"
         "\"automatic\":[{\"name\":\"ghost\",\"thread\":\"unsupported\"}],\"failed\":[],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"stopped",
         "{\"end\":\"cut_off\",\"startup_failure\":null,\"exit_status\":null,\"total_cases\":3,"
         "\"manual\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"any\",\"thread\":\"started\"}],"
         "\"automatic\":[{\"name\":\"ghost\",\"thread\":\"unsupported\"}],\"failed\":[],\"failures_known\":false"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"parse_failure",
         "{\"end\":\"startup_failure\",\"startup_failure\":\"script\",\"exit_status\":-1,\"total_cases\":null,"
         "\"manual\":[],\"automatic\":[],\"failed\":[],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"no_case",
         "{\"end\":\"startup_failure\",\"startup_failure\":\"no case\",\"exit_status\":-1,\"total_cases\":0,"
         "\"manual\":[],\"automatic\":[],\"failed\":[],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"rtc_fails",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":5,"
         "\"manual\":[{\"name\":\"Key\",\"thread\":\"started\"}],\"automatic\":[{\"name\":\"rtc\",\"thread\":"
         "\"started\"},{\"name\":\"udisk\",\"thread\":\"started\"},{\"name\":\"sdcard\",\"thread\":\"started\"},"
         "{\"name\":\"any\",\"thread\":\"started\"}],\"failed\":[\"rtc\"],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
        {"items_fail",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":7,"
         "\"manual\":[{\"name\":\"Lcd\",\"thread\":\"started\"},{\"name\":\"Key\",\"thread\":\"started\"}],"
         "\"automatic\":[{\"name\":\"udisk\",\"thread\":\"started\"},{\"name\":\"sdcard\",\"thread\":"
         "\"started\"},{\"name\":\"gsensor\",\"thread\":\"started\"},{\"name\":\"battery\",\"thread\":"
         "\"started\"},{\"name\":\"rtc\",\"thread\":\"started\"}],\"failed\":[\"udisk\",\"gsensor\","
         "\"battery\",\"rtc\"],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}"},
    };
    TestRoot root = test_root_make();
    std::string args = "--json";
    for (const char *name : board_logs)
        args += " '" + logs_dir + name + ".log'";
    ToolRun r = run_report(root.dir, args);
    EXPECT_EQ(r.status, 1) << r.err;   // boards failed, one log is cut off
    std::vector<std::string> objects = lines_of(r.out);
    ASSERT_EQ(objects.size(), std::size(board_logs)) << r.out;
    for (size_t i = 0; i < objects.size(); i++) {
        EXPECT_EQ(objects[i].rfind("{\"log\":\"" + logs_dir + board_logs[i] + ".log\",", 0), 0u) << objects[i];
        EXPECT_EQ(without_path(objects[i]), expected.at(board_logs[i])) << board_logs[i];
    }

    // The text form and its table over the seven boards.
    ToolRun text = run_report(root.dir, args.substr(strlen("--json ")));
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("rtc_fails.log\n  end:        summary reached (\"pcba test over!\"), exit status -1\n"
                            "  cases:      5\n  manual:     Key\n  automatic:  rtc, udisk, sdcard, any\n"
                            "  failed:     rtc\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  automatic:  any, ghost (starts nothing), any\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(item_row("rtc", 2, 2) + "       2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(item_row("gsensor", 1, 1) + "       1\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\n  sdcard "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(outcome_rows(2, 2, 1, 1, 1, 7)), std::string::npos) << text.out;
    test_root_remove(root);
}

// A serial line puts a CR before every LF, also before the launcher's own
// " \r\n": the copy reads exactly as the log.
TEST(Report, CrLfCopyReadsLikeTheLog)
{
    TestRoot root = test_root_make();
    for (const char *name : board_logs) {
        std::string log = file_text(logs_dir + name + ".log");
        ASSERT_FALSE(log.empty()) << name;
        EXPECT_EQ(json_of(root, crlf(log)), json_of(root, log)) << name;
    }
    test_root_remove(root);
}

// ---- time stamps ----------------------------------------------------------------

namespace {

// The stamp a terminal or capture tool writes before a line at t seconds.
typedef std::string (*StampAt)(double t);

std::string clock_text(double t, int digits)
{
    long whole = static_cast<long>(t);
    char text[64];
    int ms = static_cast<int>((t - static_cast<double>(whole)) * 1000 + 0.5);
    if (digits == 3)
        snprintf(text, sizeof(text), "%02ld:%02ld:%02ld.%03d", whole / 3600 % 24, whole / 60 % 60, whole % 60, ms);
    else
        snprintf(text, sizeof(text), "%02ld:%02ld:%02ld", whole / 3600 % 24, whole / 60 % 60, whole % 60);
    return text;
}

std::string seconds_text(double t, const char *format)
{
    char text[64];
    snprintf(text, sizeof(text), format, t);
    return text;
}

struct StampForm {
    const char *name;
    StampAt stamp;
    double base;       // the first line's t
    const char *text;  // what the reader shows of one: the stamp without brackets
};

const StampForm stamp_forms[] = {
    // minicom, tio's ISO 8601 and Tera Term's local time: date and time.
    {"date and time, ms", [](double t) { return "[2026-12-21 " + clock_text(t, 3) + "] "; }, 36000, "2026-12-21 "},
    {"ISO 8601", [](double t) { return "[2026-12-21T" + clock_text(t, 3) + "] "; }, 36000, "2026-12-21T"},
    // tio's default, and its 24hour-start: the time alone.
    {"time, ms", [](double t) { return "[" + clock_text(t, 3) + "] "; }, 36000, ""},
    {"time past midnight", [](double t) { return "[" + clock_text(t, 3) + "] "; }, 86390, ""},
    // Tera Term's older form: weekday, month, day, time, year.
    {"weekday date", [](double t) { return "[Mon Dec 21 " + clock_text(t, 3) + " 2026] "; }, 36000, "Mon Dec 21 "},
    // moreutils ts: "%b %d %H:%M:%S" bare; with -s "%H:%M:%S"; "%.S", "%.s".
    {"ts", [](double t) { return "Dec 21 " + clock_text(t, 0) + " "; }, 36000, "Dec 21 "},
    {"ts -s", [](double t) { return clock_text(t, 0) + " "; }, 0, ""},
    {"ts -s %.S", [](double t) { return seconds_text(t, "%09.6f "); }, 1, ""},
    {"ts %.s", [](double t) { return seconds_text(1797840000 + t, "%.6f "); }, 0, ""},
    // grabserial -t: seconds since the start and since the line before.
    {"grabserial", [](double t) { return seconds_text(t, "[%11.6f") + " 0.250000] "; }, 0, ""},
    // tio's epoch-usec, in brackets.
    {"epoch in brackets", [](double t) { return seconds_text(1797840000 + t, "[%.6f] "); }, 0, ""},
};

// The log with every line stamped, a quarter second apart (whole seconds
// for the forms without a fraction); kernel lines between, stamped too.
std::string stamped(const StampForm &form, const std::string &log, const std::vector<std::string> &kernel,
                    std::vector<std::string> *stamps)
{
    std::vector<std::string> lines = lines_of(log);
    bool whole_seconds = form.stamp(0.5) == form.stamp(0);
    double step = whole_seconds ? 1 : 0.25;
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) {
        double t = form.base + step * static_cast<double>(2 * i);
        out += form.stamp(t + step) + kernel[i % kernel.size()] + "\n";
        out += form.stamp(t) + lines[i] + "\n";
        stamps->push_back(form.stamp(t));
    }
    return out;
}

std::string stamp_text(std::string stamp)
{
    while (!stamp.empty() && stamp.back() == ' ')
        stamp.pop_back();
    if (!stamp.empty() && stamp[0] == '[') {
        stamp = stamp.substr(1, stamp.size() - 2);
        while (!stamp.empty() && stamp[0] == ' ')
            stamp.erase(0, 1);
    }
    return stamp;
}

} // namespace

// The log cut at every byte: never a summary before "pcba test over!" is
// whole, the cases and failures always the first ones of the whole log, and
// from the summary line on the whole log's reading. The same for the log
// with a terminal's stamps, kernel lines and a CR inside a network name.
TEST(Report, LogCutAnywhereIsCutOff)
{
    TestRoot root = test_root_make();
    std::string plain = file_text(logs_dir + "rtc_fails.log");
    size_t fail = plain.find("rtc test fail!\n");
    ASSERT_NE(fail, std::string::npos);
    std::vector<std::string> kernel = lines_of(file_text(logs_dir + "kernel_lines.txt")), stamps;
    std::string timed = stamped(stamp_forms[0], plain.substr(0, fail) + "select ap: lab\rpcba test over!\r, -40\n" +
                                                    plain.substr(fail),
                                kernel, &stamps);
    for (const std::string &log : {plain, timed}) {
        std::string whole = json_of(root, log);
        size_t over = log.rfind("pcba test over!");
        ASSERT_NE(over, std::string::npos);
        std::vector<std::string> cuts;
        for (size_t cut = 0; cut <= log.size(); cut++) {
            std::string path = test_root_path(root, "/cut" + std::to_string(cut) + ".log");
            spill(path, log.substr(0, cut));
            cuts.push_back("'" + path + "'");
        }
        // A thousand logs a run, to keep within the command line's length.
        std::vector<std::string> objects;
        for (size_t from = 0; from < cuts.size(); from += 1000) {
            std::string args = "--json";
            for (size_t i = from; i < cuts.size() && i < from + 1000; i++)
                args += " " + cuts[i];
            ToolRun r = run_report(root.dir, args);
            ASSERT_EQ(r.status, 1) << r.err;
            for (const std::string &o : lines_of(r.out))
                objects.push_back(o);
        }
        ASSERT_EQ(objects.size(), log.size() + 1);
        const std::string whole_auto = whole.substr(whole.find("\"automatic\":"));
        for (size_t cut = 0; cut <= log.size(); cut++) {
            std::string got = without_path(objects[cut]);
            if (cut >= over + strlen("pcba test over!")) {
                EXPECT_EQ(got, whole) << cut;
                continue;
            }
            ASSERT_EQ(got.rfind("{\"end\":\"cut_off\",\"startup_failure\":null,\"exit_status\":null,", 0), 0u)
                << cut << ": " << got;
            // The automatic cases read so far begin the whole list; a name cut
            // in its middle is not one of them.
            std::string autos = got.substr(got.find("\"automatic\":"));
            std::string listed = autos.substr(0, autos.find("],\"failed\":"));
            EXPECT_EQ(whole_auto.rfind(listed, 0), 0u) << cut << ": " << got;
            bool fail_line_whole = cut >= log.find("rtc test fail!") + strlen("rtc test fail!");
            EXPECT_EQ(got.find("\"failed\":[\"rtc\"]") != std::string::npos, fail_line_whole)
                << cut << ": " << got;
            EXPECT_NE(got.find(",\"failures_known\":false,"), std::string::npos) << cut << ": " << got;
        }
        for (const std::string &c : cuts)
            unlink(c.substr(1, c.size() - 2).c_str());
    }
    test_root_remove(root);
}

// The kernel's lines between the program's lines and in the middle of them
// (a program line goes on after the kernel's line end) change nothing.
TEST(Report, KernelLinesBetweenAndInsideProgramLines)
{
    TestRoot root = test_root_make();
    std::vector<std::string> kernel = lines_of(file_text(logs_dir + "kernel_lines.txt"));
    ASSERT_GT(kernel.size(), 10u);
    for (const char *name : board_logs) {
        std::string log = file_text(logs_dir + name + ".log");
        std::vector<std::string> lines = lines_of(log);
        for (int inside = 0; inside < 2; inside++) {
            std::string mixed;
            size_t k = 0;
            for (const std::string &line : lines) {
                const std::string &msg = kernel[k++ % kernel.size()];
                if (!inside) {
                    mixed += msg + "\n" + line + "\n";
                    continue;
                }
                // Inside: after the line's middle, and for every third line
                // right before its line end.
                std::string content = line;
                std::string end = "\n";
                while (!content.empty() && content.back() == '\r') {
                    content.pop_back();
                    end = "\r" + end;
                }
                size_t at = k % 3 == 0 ? content.size() : content.size() / 2;
                mixed += content.substr(0, at) + msg + "\n" + content.substr(at) + end;
            }
            EXPECT_EQ(json_of(root, mixed), json_of(root, log)) << name << (inside ? " inside" : " between");
            EXPECT_EQ(json_of(root, crlf(mixed)), json_of(root, log)) << name << (inside ? " inside" : " between");
        }
    }
    test_root_remove(root);
}

// A kernel message can cut the log's last line of the program right before
// its line end, and the capture ends there: the program's part of that line
// is still its last line.
TEST(Report, LastLineCutByKernelMessageAtTheEndOfTheLog)
{
    TestRoot root = test_root_make();
    std::string msg = lines_of(file_text(logs_dir + "kernel_lines.txt")).at(0);
    for (const char *name : board_logs) {
        std::string log = file_text(logs_dir + name + ".log");
        for (const std::string &form : {log, crlf(log)}) {
            std::string cut = form;
            while (!cut.empty() && (cut.back() == '\n' || cut.back() == '\r'))
                cut.pop_back();
            EXPECT_EQ(json_of(root, cut + msg + "\n"), json_of(root, form)) << name;
            EXPECT_EQ(json_of(root, cut + msg + "\r\n"), json_of(root, form)) << name;
        }
    }
    test_root_remove(root);
}

// A thread that cannot be created leaves its failure message without a line
// end: the next case's name follows on the same line and is still read.
TEST(Report, CreationFailureGluedToNextName)
{
    TestRoot root = test_root_make();
    std::string log = "(msg): core: total test cases #2\nmanual testcase:\n\n\nauto testcase:\n"
                      "start_auto_test_item : 0, rtc \r\nrtc\n"
                      "create rtc test thread error: Resource temporarily unavailable/n"
                      "start_auto_test_item : 0, my case \r\nmy case\nunsupport test item:my case\n"
                      "rtc test fail!\nmy case test fail!\npcba test over!\n";
    EXPECT_EQ(json_of(root, log),
              "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":2,\"manual\":[],"
              "\"automatic\":[{\"name\":\"rtc\",\"thread\":\"not_created\"},{\"name\":\"my case\",\"thread\":"
              "\"unsupported\"}],\"failed\":[\"rtc\",\"my case\"],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}");
    // A name that is no case of the run, and a fail line before the
    // automatic cases, are not the summary's.
    std::string noise = "manual testcase:\nKey\nwifi test fail!\n\n\nauto testcase:\n"
                        "start_auto_test_item : 0, wifi \r\nwifi\nsim test fail!\nwifi test fail!\npcba test over!\n";
    EXPECT_EQ(json_of(root, noise),
              "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":null,"
              "\"manual\":[{\"name\":\"Key\",\"thread\":\"started\"}],\"automatic\":[{\"name\":\"wifi\",\"thread\":"
              "\"started\"}],\"failed\":[\"wifi\"],\"failures_known\":true"
         ",\"runs\":1,\"started\":null,\"ended\":null,\"duration_s\":null,\"not_finished\":[]}");
    test_root_remove(root);
}

// A capture that holds two runs of the program (the board was reset) tells
// the last one.
TEST(Report, SecondRunInOneLogIsTheOneTold)
{
    TestRoot root = test_root_make();
    std::string stopped = file_text(logs_dir + "stopped.log"), keys = file_text(logs_dir + "auto_keys.log"),
                fails = file_text(logs_dir + "rtc_fails.log"), parse = file_text(logs_dir + "parse_failure.log");
    std::string keys_alone = json_of(root, keys);
    size_t runs = keys_alone.find(",\"runs\":1,");
    ASSERT_NE(runs, std::string::npos);
    std::string two = json_of(root, stopped + keys);
    EXPECT_EQ(two, keys_alone.substr(0, runs) + ",\"runs\":2," + keys_alone.substr(runs + strlen(",\"runs\":1,")));
    std::string after_summary = json_of(root, fails + parse);
    EXPECT_EQ(after_summary.rfind("{\"end\":\"startup_failure\",\"startup_failure\":\"script\",", 0), 0u)
        << after_summary;
    EXPECT_NE(after_summary.find("\"failed\":[],\"failures_known\":true,\"runs\":2,"), std::string::npos)
        << after_summary;
    test_root_remove(root);
}

// A name from the log reaches the terminal with its controls escaped, and
// the JSON with them as \u escapes.
TEST(Report, ControlsInNamesAreEscaped)
{
    TestRoot root = test_root_make();
    std::string path = test_root_path(root, "/esc.log");
    spill(path, "manual testcase:\n\n\nauto testcase:\nstart_auto_test_item : 0, a\x1b[2Jb \r\n"
                "a\x1b[2Jb test fail!\npcba test over!\n");
    ToolRun text = run_report(root.dir, "'" + path + "'");
    EXPECT_NE(text.out.find("  automatic:  a\\x1b[2Jb\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    ToolRun json = run_report(root.dir, "--json '" + path + "'");
    EXPECT_NE(json.out.find("\"failed\":[\"a\\u001b[2Jb\"]"), std::string::npos) << json.out;
    test_root_remove(root);
}

// Quotes and backslashes in a name are escaped in the JSON, so that the
// line still parses; the text form shows them as they are.
TEST(Report, QuotesAndBackslashesInNamesAreEscaped)
{
    TestRoot root = test_root_make();
    std::string name = "a \"b\" \\c\\";
    std::string log = "manual testcase:\n\n\nauto testcase:\nstart_auto_test_item : 0, " + name + " \r\n" + name +
                      " test fail!\npcba test over!\n";
    std::string json = json_of(root, log);
    EXPECT_NE(json.find(",\"failed\":[\"a \\\"b\\\" \\\\c\\\\\"],"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"name\":\"a \\\"b\\\" \\\\c\\\\\",\"thread\":\"started\"}"), std::string::npos)
        << json;
    std::string path = test_root_path(root, "/quotes.log");
    spill(path, log);
    ToolRun text = run_report(root.dir, "'" + path + "'");
    EXPECT_NE(text.out.find("  automatic:  " + name + "\n"), std::string::npos) << text.out;
    test_root_remove(root);
}

// The exit status gates a line script: 0 only when every log shows a board
// that passed, 1 when one failed or is cut off, 2 when a log could not be
// read (whatever the others show) or the command is wrong.
TEST(Report, ExitStatusTellsWhetherEveryBoardPassed)
{
    TestRoot root = test_root_make();
    struct Case {
        std::vector<std::string> logs;
        int status;
    } cases[] = {
        {{"auto_keys"}, 0},
        {{"auto_keys", "startup_touch"}, 0},
        {{"rtc_fails"}, 1},
        {{"stopped"}, 1},
        {{"parse_failure"}, 1},
        {{"no_case"}, 1},
        {{"auto_keys", "items_fail"}, 1},
        {{"auto_keys", "/nonexistent/x"}, 2},
        {{"rtc_fails", "/nonexistent/x"}, 2},
    };
    for (const Case &c : cases) {
        std::string args;
        for (const std::string &l : c.logs)
            args += " '" + (l[0] == '/' ? l : logs_dir + l) + ".log'";
        for (const char *form : {"", "--json"}) {
            ToolRun r = run_report(root.dir, form + args);
            EXPECT_EQ(r.status, c.status) << form << args << "\n" << r.out << r.err;
            EXPECT_EQ(r.err.find("usage"), std::string::npos) << args;
        }
    }
    ToolRun missing = run_report(root.dir, "'" + logs_dir + "auto_keys.log' /nonexistent/x.log");
    EXPECT_NE(missing.err.find("pcba-report: /nonexistent/x.log: No such file or directory"), std::string::npos);
    EXPECT_NE(missing.out.find("auto_keys.log\n  end:        summary reached"), std::string::npos) << missing.out;
    test_root_remove(root);
}

// A log that begins after the run's start ends with no verdict, never a
// pass; a case the long hold names as not finished fails the board and is
// named, in the text, the JSON and the table over the logs.
TEST(Report, EndWithoutStartAndCasesNotFinished)
{
    TestRoot root = test_root_make();
    std::string keys = file_text(logs_dir + "auto_keys.log"), items = file_text(logs_dir + "items_fail.log");
    std::string tail = items.substr(items.find("battery voltage_now")), keys_tail = keys.substr(keys.find("auto testcase:"));
    std::string unfinished = keys;
    unfinished.insert(unfinished.rfind("pcba test over!"), "ghost test not finished!\r\n");
    std::string tail_path = test_root_path(root, "/tail.log"), keys_tail_path = test_root_path(root, "/keys_tail.log"),
                unfinished_path = test_root_path(root, "/unfinished.log");
    spill(tail_path, tail);
    spill(keys_tail_path, keys_tail);
    spill(unfinished_path, unfinished);

    ToolRun json = run_report(root.dir, "--json '" + tail_path + "' '" + keys_tail_path + "' '" + unfinished_path + "'");
    EXPECT_EQ(json.status, 1) << json.err;
    std::vector<std::string> objects = lines_of(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    EXPECT_NE(objects[0].find("\"end\":\"no_start\",\"startup_failure\":null,\"exit_status\":null"), std::string::npos)
        << objects[0];
    EXPECT_NE(objects[0].find("\"failed\":[\"udisk\",\"gsensor\",\"battery\",\"rtc\"],\"failures_known\":false"),
              std::string::npos)
        << objects[0];
    EXPECT_NE(objects[0].find("\"not_finished\":[]}"), std::string::npos) << objects[0];
    EXPECT_NE(objects[1].find("\"end\":\"no_start\",\"startup_failure\":null,\"exit_status\":null"), std::string::npos)
        << objects[1];
    EXPECT_NE(objects[2].find("\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1"), std::string::npos)
        << objects[2];
    EXPECT_NE(objects[2].find("\"failed\":[],\"failures_known\":true"), std::string::npos) << objects[2];
    EXPECT_NE(objects[2].find("\"not_finished\":[\"ghost\"]}"), std::string::npos) << objects[2];
    for (const std::string &path : {keys_tail_path, unfinished_path}) {
        ToolRun one = run_report(root.dir, "'" + path + "'");
        EXPECT_EQ(one.status, 1) << path << one.out;
    }

    ToolRun text = run_report(root.dir, "'" + keys_tail_path + "' '" + unfinished_path + "'");
    EXPECT_NE(text.out.find("keys_tail.log\n  end:        no verdict: the log begins after the run's start"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("unfinished.log\n  end:        summary reached (\"pcba test over!\"), exit status -1"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  not finished: ghost (still testing at the long hold: failed)\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(item_row("ghost", 1, 1)), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  of these, not finished at the long hold: ghost 1\n"), std::string::npos) << text.out;
    char rows[256];
    snprintf(rows, sizeof(rows), "  %-40s %6d\n  %-40s %6d\n", "summary reached, no case failed", 0,
             "summary reached, automatic cases failed", 1);
    EXPECT_NE(text.out.find(rows), std::string::npos) << text.out;
    snprintf(rows, sizeof(rows), "  %-40s %6d\n", "no verdict (log begins after the start)", 1);
    EXPECT_NE(text.out.find(rows), std::string::npos) << text.out;
    test_root_remove(root);
}

// --help prints the usage, with the exit statuses, on standard output; a
// wrong command prints it on standard error.
TEST(Report, HelpAndUsageNameTheExitStatuses)
{
    TestRoot root = test_root_make();
    ToolRun help = run_report(root.dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *want : {"usage: pcba-report [--json] LOG...", "exit status: 0 every log shows a board that passed",
                             "             1 a board failed", "             2 a usage error"})
        EXPECT_NE(help.out.find(want), std::string::npos) << want << "\n" << help.out;
    for (const char *args : {"", "--json", "--frobnicate x.log"}) {
        ToolRun r = run_report(root.dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, help.out) << args;
    }
    test_root_remove(root);
}

// A cut-off log does not know its failures: the text says so instead of
// "-", with the fail lines read so far, and the JSON marks them unknown.
TEST(Report, CutOffLogSaysItsFailuresAreUnknown)
{
    TestRoot root = test_root_make();
    std::string log = file_text(logs_dir + "rtc_fails.log");
    size_t fail = log.find("rtc test fail!\n");
    ASSERT_NE(fail, std::string::npos);
    struct Case {
        size_t cut;
        const char *failed;
    } cases[] = {
        {fail, "  failed:     unknown: the log ends before the summary\n"},
        {fail + strlen("rtc test fail!\n"),
         "  failed:     unknown: the log ends before the summary (fail lines so far: rtc)\n"},
    };
    for (const Case &c : cases) {
        std::string path = test_root_path(root, "/cut.log");
        spill(path, log.substr(0, c.cut));
        ToolRun text = run_report(root.dir, "'" + path + "'");
        EXPECT_EQ(text.status, 1);
        EXPECT_NE(text.out.find("  end:        cut off, no summary\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.failed), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("  failed:     -"), std::string::npos) << text.out;
        EXPECT_NE(json_of(root, log.substr(0, c.cut)).find(",\"failures_known\":false,"), std::string::npos);
    }
    // A start-up failure ran no case: its failures are known, none.
    ToolRun startup = run_report(root.dir, "'" + logs_dir + "parse_failure.log'");
    EXPECT_NE(startup.out.find("  failed:     -\n"), std::string::npos) << startup.out;
    test_root_remove(root);
}

// Texts of the board reach the console as they are: a CR inside a network
// name, a capacity text or bdt's output ends no line, so the words of the
// summary inside them are not the program's. A whole line of the end text
// inside such a text (a name with line feeds) is followed by the run's own
// end, and the last end counts.
TEST(Report, CarriageReturnsInsideBoardTextsEndNoLine)
{
    TestRoot root = test_root_make();
    std::string log = file_text(logs_dir + "rtc_fails.log");
    std::string whole = json_of(root, log);
    ASSERT_NE(whole.find("\"exit_status\":-1,"), std::string::npos);
    size_t fail = log.find("rtc test fail!\n");
    ASSERT_NE(fail, std::string::npos);
    const char *texts[] = {
        "i = 0, lab\rpcba test over!\r, -40\nselect ap: lab\rpcba test over!\r, -40\n",
        "capacity : 7.4G\rudisk test fail!\r\n",
        "[BT_TEST] read: hci0 up\rpcba test over!\r\rKey\r\n",
        "select ap: lab\npcba test over!\n, -40\n",
    };
    for (const char *text : texts) {
        std::string mixed = log.substr(0, fail) + text + log.substr(fail);
        EXPECT_EQ(json_of(root, mixed), whole) << text;
        EXPECT_EQ(json_of(root, crlf(mixed)), whole) << text;
    }
    // The end text with more on its line is no end either.
    std::string more = log.substr(0, fail) + "pcba test over! (not yet)\n" + log.substr(fail);
    EXPECT_EQ(json_of(root, more), whole);
    test_root_remove(root);
}

// Every line stamped by a terminal or capture tool reads as the log without
// stamps; the run's start (its first line of the program), end ("pcba test
// over!") and the seconds between come from the stamps.
TEST(Report, TerminalTimeStampsAreReadAndTimeTheRun)
{
    TestRoot root = test_root_make();
    std::vector<std::string> kernel = lines_of(file_text(logs_dir + "kernel_lines.txt"));
    for (const char *name : {"rtc_fails", "stopped"}) {
        std::string log = file_text(logs_dir + name + ".log");
        std::string plain = json_of(root, log);
        std::vector<std::string> lines = lines_of(log);
        size_t first = 0, last = lines.size() - 1;
        while (first < lines.size() && lines[first].rfind("(msg): core: total test cases", 0) != 0)
            first++;
        ASSERT_LT(first, lines.size());
        for (const StampForm &form : stamp_forms) {
            std::vector<std::string> stamps;
            std::string timed = stamped(form, log, kernel, &stamps);
            bool whole_seconds = form.stamp(0.5) == form.stamp(0);
            double step = whole_seconds ? 2 : 0.5;
            char tail[256];
            snprintf(tail, sizeof(tail), "\"started\":\"%s\",\"ended\":\"%s\",\"duration_s\":%g,\"not_finished\":[]}",
                     stamp_text(stamps[first]).c_str(), stamp_text(stamps[last]).c_str(),
                     step * static_cast<double>(last - first));
            std::string want = plain.substr(0, plain.find("\"started\":")) + tail;
            EXPECT_EQ(json_of(root, timed), want) << name << ", " << form.name;
            EXPECT_EQ(json_of(root, crlf(timed)), want) << name << ", " << form.name;
            EXPECT_EQ(stamp_text(stamps[first]).rfind(form.text, 0), 0u) << form.name;
        }
    }
    // The text form: a line of its own.
    std::vector<std::string> stamps;
    std::string timed = stamped(stamp_forms[0], file_text(logs_dir + "rtc_fails.log"), kernel, &stamps);
    std::string path = test_root_path(root, "/timed.log");
    spill(path, timed);
    ToolRun text = run_report(root.dir, "'" + path + "'");
    EXPECT_NE(text.out.find("  cases:      5\n  time:       2026-12-21 10:00:06.000 to 2026-12-21 10:00:23.500, 17.5 s\n"
                            "  manual:     Key\n"),
              std::string::npos)
        << text.out;
    test_root_remove(root);
}

// A log whose first line has no stamp has none: a later line that starts
// like one is read as it stands. A UTF-8 byte-order mark before the first
// line (a Windows tool's log) is skipped.
TEST(Report, StampsAreTheFirstLinesFormOnly)
{
    TestRoot root = test_root_make();
    std::string log = file_text(logs_dir + "rtc_fails.log");
    std::string plain = json_of(root, log);
    size_t over = log.rfind("pcba test over!");
    ASSERT_NE(over, std::string::npos);
    // Without stamps the end line must be the end text exactly.
    std::string like = log.substr(0, over) + "10:00:00 pcba test over!\n";
    EXPECT_EQ(json_of(root, like).rfind("{\"end\":\"cut_off\",", 0), 0u);
    std::vector<std::string> kernel = {"[    1.000000] usb 1-1: new device"};
    std::vector<std::string> stamps;
    std::string timed = stamped(stamp_forms[2], log, kernel, &stamps);
    std::string with_mark = "\xEF\xBB\xBF" + timed;
    EXPECT_EQ(json_of(root, with_mark), json_of(root, timed));
    EXPECT_NE(json_of(root, with_mark).find("\"started\":\"10:00:"), std::string::npos);
    EXPECT_EQ(json_of(root, "\xEF\xBB\xBF" + log), plain);
    test_root_remove(root);
}

// ---- a thousand boards --------------------------------------------------------

namespace {

struct Counts {
    std::map<std::string, int> failed;         // failure lines per item
    std::map<std::string, int> boards_failed;  // boards with at least one
    int passed = 0, with_failed = 0, script = 0, no_case = 0, cut = 0;
};

// The automatic cases of a summary log, by its "start_auto_test_item" lines.
std::vector<std::string> automatic_cases(const std::vector<std::string> &lines)
{
    std::vector<std::string> names;
    const std::string mark = "start_auto_test_item : 0, ";
    for (const std::string &l : lines)
        if (l.rfind(mark, 0) == 0)
            names.push_back(l.substr(mark.size(), l.find(" \r", mark.size()) - mark.size()));
    return names;
}

// One board's log made from a board log: its failures chosen anew, cut off
// at a line or not, kernel lines put in or not, CRs added or not. Counts
// what the report must find in it.
std::string make_log(std::mt19937 &rng, const std::vector<std::string> &kernel, Counts *counts)
{
    const char *base = board_logs[rng() % std::size(board_logs)];
    std::vector<std::string> lines = lines_of(file_text(logs_dir + base + ".log"));
    std::vector<std::string> autos = automatic_cases(lines);

    // The summary: its failure lines right before "pcba test over!".
    std::vector<std::string> out;
    std::vector<std::string> failed;
    size_t over = lines.size();
    for (const std::string &l : lines) {
        if (l.size() > 11 && l.compare(l.size() - 11, 11, " test fail!") == 0)
            continue;
        if (l == "pcba test over!") {
            for (const std::string &a : autos) {
                if (rng() % 3 == 0) {
                    out.push_back(a + " test fail!");
                    failed.push_back(a);
                }
            }
            over = out.size();
        }
        out.push_back(l);
    }
    bool summary = over < out.size();
    bool startup = std::string(base) == "parse_failure" || std::string(base) == "no_case";
    size_t keep = out.size();
    if (summary && rng() % 5 == 0) {
        keep = rng() % (over + 1);   // cut before the summary's last line
        summary = false;
    }
    std::vector<std::string> kept_failed;
    for (size_t i = 0; i < keep; i++)
        for (const std::string &f : failed)
            if (out[i] == f + " test fail!") {
                kept_failed.push_back(f);
                break;
            }

    std::string text;
    bool with_kernel = rng() % 3 == 0;
    for (size_t i = 0; i < keep; i++) {
        if (with_kernel && rng() % 4 == 0)
            text += kernel[rng() % kernel.size()] + "\n";
        if (with_kernel && rng() % 8 == 0 && !out[i].empty()) {
            std::string content = out[i];
            std::string end = "\n";
            while (!content.empty() && content.back() == '\r') {
                content.pop_back();
                end = "\r" + end;
            }
            size_t at = rng() % (content.size() + 1);
            text += content.substr(0, at) + kernel[rng() % kernel.size()] + "\n" + content.substr(at) + end;
        } else {
            text += out[i] + "\n";
        }
    }
    if (rng() % 2 == 0)
        text = crlf(text);
    // A terminal's stamps before every line, kernel lines and cut lines
    // included, in one of the forms.
    if (rng() % 3 == 0) {
        const StampForm &form = stamp_forms[rng() % std::size(stamp_forms)];
        std::string timed;
        double t = form.base;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            timed += form.stamp(t) + text.substr(at, end - at);
            t += 1;
            at = end;
        }
        text = timed;
    }

    if (startup)
        (std::string(base) == "parse_failure" ? counts->script : counts->no_case)++;
    else if (!summary)
        counts->cut++;
    else if (failed.empty())
        counts->passed++;
    else
        counts->with_failed++;
    std::map<std::string, int> on_board;
    for (const std::string &f : kept_failed) {
        counts->failed[f]++;
        on_board[f] = 1;
    }
    for (const auto &[item, one] : on_board)
        counts->boards_failed[item] += one;
    return text;
}

} // namespace

TEST(Report, ThousandBoardsAreCounted)
{
    TestRoot root = test_root_make();
    std::vector<std::string> kernel = lines_of(file_text(logs_dir + "kernel_lines.txt"));
    std::mt19937 rng(20261221);
    Counts counts;
    std::string args;
    for (int i = 0; i < 1000; i++) {
        std::string path = test_root_path(root, "/board" + std::to_string(i) + ".log");
        spill(path, make_log(rng, kernel, &counts));
        args += " '" + path + "'";
    }
    ToolRun r = run_report(root.dir, args);
    ASSERT_EQ(r.status, 1) << r.err;   // boards failed
    size_t table = r.out.find("\nfailures per item");
    ASSERT_NE(table, std::string::npos);
    std::string tail = r.out.substr(table);
    ASSERT_FALSE(counts.failed.empty());
    for (const auto &[item, n] : counts.failed)
        EXPECT_NE(tail.find(item_row(item, n, counts.boards_failed[item])), std::string::npos) << item << tail;
    std::string outcome =
        outcome_rows(counts.passed, counts.with_failed, counts.script, counts.no_case, counts.cut, 1000);
    EXPECT_NE(tail.find(outcome), std::string::npos) << outcome << tail;
    EXPECT_GT(counts.cut, 50);
    EXPECT_GT(counts.with_failed, 50);
    test_root_remove(root);
}
