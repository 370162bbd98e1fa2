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

namespace {

const std::string logs_dir = PCBA_SOURCE_DIR "/tests/tools/logs/";

std::string tool_path()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "";
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    return dir.substr(0, dir.rfind('/')) + "/pcba-report";
}

std::string slurp(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

void spill(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool with args (already quoted), its output in files of dir.
ToolRun run_report(const std::string &dir, const std::string &args)
{
    std::string out = dir + "/report.out", err = dir + "/report.err";
    std::string cmd = "'" + tool_path() + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int status = system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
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
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> objects = lines_of(r.out);
    EXPECT_EQ(objects.size(), 1u) << r.out;
    return objects.empty() ? "" : without_path(objects[0]);
}

// A serial line's copy: a CR before every LF.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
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
    ASSERT_EQ(access(tool_path().c_str(), X_OK), 0) << tool_path();
    const std::map<std::string, std::string> expected = {
        {"auto_keys",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":0,\"total_cases\":3,\"manual\":[],"
         "\"automatic\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"ghost\",\"thread\":\"unsupported\"},"
         "{\"name\":\"any\",\"thread\":\"started\"}],\"failed\":[],\"runs\":1}"},
        {"startup_touch",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":0,\"total_cases\":3,"
         "\"manual\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"probe\",\"thread\":\"unsupported\"}],"
         "\"automatic\":[{\"name\":\"ghost\",\"thread\":\"unsupported\"}],\"failed\":[],\"runs\":1}"},
        {"stopped",
         "{\"end\":\"cut_off\",\"startup_failure\":null,\"exit_status\":null,\"total_cases\":3,"
         "\"manual\":[{\"name\":\"any\",\"thread\":\"started\"},{\"name\":\"any\",\"thread\":\"started\"}],"
         "\"automatic\":[{\"name\":\"ghost\",\"thread\":\"unsupported\"}],\"failed\":[],\"runs\":1}"},
        {"parse_failure",
         "{\"end\":\"startup_failure\",\"startup_failure\":\"script\",\"exit_status\":-1,\"total_cases\":null,"
         "\"manual\":[],\"automatic\":[],\"failed\":[],\"runs\":1}"},
        {"no_case",
         "{\"end\":\"startup_failure\",\"startup_failure\":\"no case\",\"exit_status\":-1,\"total_cases\":0,"
         "\"manual\":[],\"automatic\":[],\"failed\":[],\"runs\":1}"},
        {"rtc_fails",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":5,"
         "\"manual\":[{\"name\":\"Key\",\"thread\":\"started\"}],\"automatic\":[{\"name\":\"rtc\",\"thread\":"
         "\"started\"},{\"name\":\"udisk\",\"thread\":\"started\"},{\"name\":\"sdcard\",\"thread\":\"started\"},"
         "{\"name\":\"any\",\"thread\":\"started\"}],\"failed\":[\"rtc\"],\"runs\":1}"},
        {"items_fail",
         "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":7,"
         "\"manual\":[{\"name\":\"Lcd\",\"thread\":\"started\"},{\"name\":\"Key\",\"thread\":\"started\"}],"
         "\"automatic\":[{\"name\":\"udisk\",\"thread\":\"started\"},{\"name\":\"sdcard\",\"thread\":"
         "\"started\"},{\"name\":\"gsensor\",\"thread\":\"started\"},{\"name\":\"battery\",\"thread\":"
         "\"started\"},{\"name\":\"rtc\",\"thread\":\"started\"}],\"failed\":[\"udisk\",\"gsensor\","
         "\"battery\",\"rtc\"],\"runs\":1}"},
    };
    TestRoot root = test_root_make();
    std::string args = "--json";
    for (const char *name : board_logs)
        args += " '" + logs_dir + name + ".log'";
    ToolRun r = run_report(root.dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> objects = lines_of(r.out);
    ASSERT_EQ(objects.size(), std::size(board_logs)) << r.out;
    for (size_t i = 0; i < objects.size(); i++) {
        EXPECT_EQ(objects[i].rfind("{\"log\":\"" + logs_dir + board_logs[i] + ".log\",", 0), 0u) << objects[i];
        EXPECT_EQ(without_path(objects[i]), expected.at(board_logs[i])) << board_logs[i];
    }

    // The text form and its table over the seven boards.
    ToolRun text = run_report(root.dir, args.substr(strlen("--json ")));
    EXPECT_EQ(text.status, 0);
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
        std::string log = slurp(logs_dir + name + ".log");
        ASSERT_FALSE(log.empty()) << name;
        EXPECT_EQ(json_of(root, crlf(log)), json_of(root, log)) << name;
    }
    test_root_remove(root);
}

// The log cut at every byte: never a summary before "pcba test over!" is
// whole, the cases and failures always the first ones of the whole log, and
// from the summary line on the whole log's reading.
TEST(Report, LogCutAnywhereIsCutOff)
{
    TestRoot root = test_root_make();
    std::string log = slurp(logs_dir + "rtc_fails.log");
    std::string whole = json_of(root, log);
    size_t over = log.find("pcba test over!");
    ASSERT_NE(over, std::string::npos);
    std::vector<std::string> cuts;
    for (size_t cut = 0; cut <= log.size(); cut++) {
        std::string path = test_root_path(root, "/cut" + std::to_string(cut) + ".log");
        spill(path, log.substr(0, cut));
        cuts.push_back("'" + path + "'");
    }
    std::string args = "--json";
    for (const std::string &c : cuts)
        args += " " + c;
    ToolRun r = run_report(root.dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> objects = lines_of(r.out);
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
        // The automatic cases read so far begin the whole list; a name cut in
        // its middle is not one of them.
        std::string autos = got.substr(got.find("\"automatic\":"));
        std::string listed = autos.substr(0, autos.find("],\"failed\":"));
        EXPECT_EQ(whole_auto.rfind(listed, 0), 0u) << cut << ": " << got;
        bool fail_line_whole = cut >= log.find("rtc test fail!") + strlen("rtc test fail!");
        EXPECT_EQ(got.find("\"failed\":[\"rtc\"]") != std::string::npos, fail_line_whole) << cut << ": " << got;
    }
    test_root_remove(root);
}

// The kernel's lines between the program's lines and in the middle of them
// (a program line goes on after the kernel's line end) change nothing.
TEST(Report, KernelLinesBetweenAndInsideProgramLines)
{
    TestRoot root = test_root_make();
    std::vector<std::string> kernel = lines_of(slurp(logs_dir + "kernel_lines.txt"));
    ASSERT_GT(kernel.size(), 10u);
    for (const char *name : board_logs) {
        std::string log = slurp(logs_dir + name + ".log");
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
              "\"unsupported\"}],\"failed\":[\"rtc\",\"my case\"],\"runs\":1}");
    // A name that is no case of the run, and a fail line before the
    // automatic cases, are not the summary's.
    std::string noise = "manual testcase:\nKey\nwifi test fail!\n\n\nauto testcase:\n"
                        "start_auto_test_item : 0, wifi \r\nwifi\nsim test fail!\nwifi test fail!\npcba test over!\n";
    EXPECT_EQ(json_of(root, noise),
              "{\"end\":\"summary\",\"startup_failure\":null,\"exit_status\":-1,\"total_cases\":null,"
              "\"manual\":[{\"name\":\"Key\",\"thread\":\"started\"}],\"automatic\":[{\"name\":\"wifi\",\"thread\":"
              "\"started\"}],\"failed\":[\"wifi\"],\"runs\":1}");
    test_root_remove(root);
}

// A capture that holds two runs of the program (the board was reset) tells
// the last one.
TEST(Report, SecondRunInOneLogIsTheOneTold)
{
    TestRoot root = test_root_make();
    std::string stopped = slurp(logs_dir + "stopped.log"), keys = slurp(logs_dir + "auto_keys.log"),
                fails = slurp(logs_dir + "rtc_fails.log"), parse = slurp(logs_dir + "parse_failure.log");
    std::string keys_alone = json_of(root, keys);
    ASSERT_NE(keys_alone.find(",\"runs\":1}"), std::string::npos);
    std::string two = json_of(root, stopped + keys);
    EXPECT_EQ(two, keys_alone.substr(0, keys_alone.size() - 2) + "2}");
    std::string after_summary = json_of(root, fails + parse);
    EXPECT_EQ(after_summary.rfind("{\"end\":\"startup_failure\",\"startup_failure\":\"script\",", 0), 0u)
        << after_summary;
    EXPECT_NE(after_summary.find("\"failed\":[],\"runs\":2}"), std::string::npos) << after_summary;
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

TEST(Report, UnreadableLogAndUsage)
{
    TestRoot root = test_root_make();
    ToolRun missing = run_report(root.dir, "'" + logs_dir + "auto_keys.log' /nonexistent/x.log");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("pcba-report: /nonexistent/x.log: No such file or directory"), std::string::npos);
    EXPECT_NE(missing.out.find("auto_keys.log\n  end:        summary reached"), std::string::npos) << missing.out;
    for (const char *args : {"", "--json", "--frobnicate x.log"}) {
        ToolRun r = run_report(root.dir, args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << args;
    }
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
    std::vector<std::string> lines = lines_of(slurp(logs_dir + base + ".log"));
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
    std::vector<std::string> kernel = lines_of(slurp(logs_dir + "kernel_lines.txt"));
    std::mt19937 rng(20261221);
    Counts counts;
    std::string args;
    for (int i = 0; i < 1000; i++) {
        std::string path = test_root_path(root, "/board" + std::to_string(i) + ".log");
        spill(path, make_log(rng, kernel, &counts));
        args += " '" + path + "'";
    }
    ToolRun r = run_report(root.dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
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
