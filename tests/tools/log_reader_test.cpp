// The log reader through its functions: the time stamp forms it knows and
// those it must not take for one, and a log fed in pieces as a serial line
// brings it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tool_run.h"
#include "tools/log_reader.h"

namespace {

const std::string logs_dir = PCBA_SOURCE_DIR "/tests/tools/logs/";

// The run's verdict and cases as one text, for comparing readings.
std::string told(const LogRun &run)
{
    std::string t = std::to_string(run.end) + "/" + std::to_string(run.runs) + "/" + std::to_string(run.total) + ":";
    for (const LogCase &c : run.manual)
        t += "m " + c.name + std::to_string(c.thread) + ",";
    for (const LogCase &c : run.automatic)
        t += "a " + c.name + std::to_string(c.thread) + ",";
    for (const std::string &f : run.failed)
        t += "f " + f + ",";
    return t + run.start_stamp + "|" + run.end_stamp + "|" + std::to_string(run.duration);
}

} // namespace

// Each form a terminal or capture tool writes, with the blank after it; and
// texts that start like a stamp but are none (the kernel's own stamp among
// them, which must stay for the kernel's lines to be known).
TEST(LogReader, StampPrefixesAndTextsThatAreNone)
{
    struct Case {
        const char *line;
        size_t length;
        LogStampForm form;
        double seconds;
        const char *text;
    } cases[] = {
        {"[2026-12-21 10:00:01.250] x", 26, LOG_STAMP_DATE_TIME, 1797847201.25, "2026-12-21 10:00:01.250"},
        {"[2026-12-21T10:00:01.250Z] x", 27, LOG_STAMP_DATE_TIME, 1797847201.25, "2026-12-21T10:00:01.250Z"},
        {"[2026-12-21 10:00:01,5+01:00]x", 29, LOG_STAMP_DATE_TIME, 1797847201.5, "2026-12-21 10:00:01,5+01:00"},
        {"2026/12/21 10:00:01 x", 20, LOG_STAMP_DATE_TIME, 1797847201, "2026/12/21 10:00:01"},
        {"[Mon Dec 21 10:00:01.250 2026] x", 31, LOG_STAMP_WEEKDAY_DATE, 1797847201.25, "Mon Dec 21 10:00:01.250 2026"},
        {"Dec 21 10:00:01 x", 16, LOG_STAMP_MONTH_DAY, 30621601, "Dec 21 10:00:01"},
        {"Dec  1 10:00:01.5 x", 18, LOG_STAMP_MONTH_DAY, 28893601.5, "Dec  1 10:00:01.5"},
        {"[10:00:01.250] x", 15, LOG_STAMP_TIME, 36001.25, "10:00:01.250"},
        {"4:20:00.00001 x", 14, LOG_STAMP_TIME, 15600.00001, "4:20:00.00001"},
        {"00:00:05 x", 9, LOG_STAMP_TIME, 5, "00:00:05"},
        {"05.000452 x", 10, LOG_STAMP_SECONDS, 5.000452, "05.000452"},
        {"1797847201.5 x", 13, LOG_STAMP_SECONDS, 1797847201.5, "1797847201.5"},
        {"[1797847201.123456] x", 20, LOG_STAMP_SECONDS, 1797847201.123456, "1797847201.123456"},
        {"[    5.000100 0.000100] x", 24, LOG_STAMP_SECONDS_DELTA, 5.0001, "5.000100 0.000100"},
        // None of these.
        {"[    5.000100] usb 1-1: new device", 0, LOG_STAMP_NONE, 0, ""},
        {"[12345.678901] x", 0, LOG_STAMP_NONE, 0, ""},
        {"12:00 x", 0, LOG_STAMP_NONE, 0, ""},
        {"25:00:00 x", 0, LOG_STAMP_NONE, 0, ""},
        {"10:00:00.5x", 0, LOG_STAMP_NONE, 0, ""},
        {"10:00:00", 0, LOG_STAMP_NONE, 0, ""},
        {"[10:00:00.5 x", 0, LOG_STAMP_NONE, 0, ""},
        {"5 test fail!", 0, LOG_STAMP_NONE, 0, ""},
        {"2026-13-01 10:00:00 x", 0, LOG_STAMP_NONE, 0, ""},
        {"Dez 21 10:00:00 x", 0, LOG_STAMP_NONE, 0, ""},
        {"pcba test over!", 0, LOG_STAMP_NONE, 0, ""},
        {"", 0, LOG_STAMP_NONE, 0, ""},
    };
    for (const Case &c : cases) {
        LogStamp stamp;
        std::string line = c.line;
        EXPECT_EQ(log_stamp_prefix(line.data(), line.size(), &stamp), c.length) << c.line;
        if (c.length == 0)
            continue;
        EXPECT_EQ(stamp.form, c.form) << c.line;
        EXPECT_NEAR(stamp.seconds, c.seconds, 1e-6) << c.line;
        EXPECT_EQ(stamp.text, c.text) << c.line;
        EXPECT_EQ(stamp.bracketed, c.line[0] == '[') << c.line;
    }
}

// A serial line brings the log in pieces of any size: fed a byte at a time,
// or in pieces cut at every CR, the reader tells what it tells of the file.
TEST(LogReader, LogFedInPiecesReadsLikeTheFile)
{
    for (const char *name : {"auto_keys", "startup_touch", "stopped", "parse_failure", "no_case", "rtc_fails",
                             "items_fail"}) {
        std::string path = logs_dir + name + ".log";
        LogRun file;
        ASSERT_EQ(log_read_file(path.c_str(), &file), 0) << name;
        std::string log = file_text(path);
        LogReader bytes;
        for (char c : log)
            log_reader_feed(&bytes, &c, 1);
        log_reader_finish(&bytes);
        EXPECT_EQ(told(bytes.run), told(file)) << name;
        LogReader pieces;
        size_t from = 0;
        for (size_t cr = log.find('\r'); cr != std::string::npos; cr = log.find('\r', cr + 1)) {
            log_reader_feed(&pieces, log.data() + from, cr - from);
            from = cr;
        }
        log_reader_feed(&pieces, log.data() + from, log.size() - from);
        log_reader_finish(&pieces);
        EXPECT_EQ(told(pieces.run), told(file)) << name;
    }
}

// A second run in one stream hands the first one, as it ended, to the
// reader's callback; the reader goes on with the second.
TEST(LogReader, EarlierRunIsHandedOnWhenTheNextBegins)
{
    std::string first = file_text(logs_dir + "rtc_fails.log"), second = file_text(logs_dir + "auto_keys.log");
    std::vector<LogRun> done;
    LogReader r;
    r.done = [](const LogRun &run, void *arg) { static_cast<std::vector<LogRun> *>(arg)->push_back(run); };
    r.done_arg = &done;
    log_reader_feed(&r, first.data(), first.size());
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(r.run.end, LOG_END_SUMMARY);
    log_reader_feed(&r, second.data(), second.size());
    log_reader_finish(&r);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].failed, std::vector<std::string>{"rtc"});
    EXPECT_EQ(done[0].runs, 1);
    EXPECT_EQ(r.run.runs, 2);
    EXPECT_TRUE(r.run.failed.empty());
    int status = 5;
    EXPECT_EQ(log_run_exit_status(r.run, &status), 1);
    EXPECT_EQ(status, 0);
}

// A log begun in the middle of a run (a capture or a station started late,
// or after a quiet spell): its end line is no verdict, whatever came before
// it. The fail lines it holds are kept; no exit status is known.
TEST(LogReader, EndWithoutItsStartIsNoVerdict)
{
    std::string items = file_text(logs_dir + "items_fail.log"), rtc = file_text(logs_dir + "rtc_fails.log"),
                keys = file_text(logs_dir + "auto_keys.log");
    auto from = [](const std::string &log, const char *text) { return log.substr(log.find(text)); };
    struct Case {
        std::string log;
        std::vector<std::string> failed;
    } cases[] = {
        {from(items, "auto testcase:"), {"udisk", "gsensor", "battery", "rtc"}},
        {from(items, "battery voltage_now"), {"udisk", "gsensor", "battery", "rtc"}},
        {from(rtc, "rtc test fail!"), {"rtc"}},
        {from(keys, "auto testcase:"), {}},
        {"pcba test over!\n", {}},
        {"\r\npcba test over!\r\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log.substr(0, 40));
        LogReader r;
        log_reader_feed(&r, c.log.data(), c.log.size());
        log_reader_finish(&r);
        EXPECT_EQ(r.run.end, LOG_END_NO_START);
        EXPECT_STREQ(log_end_word(r.run.end), "no_start");
        EXPECT_EQ(r.run.failed, c.failed);
        int status = 5;
        EXPECT_EQ(log_run_exit_status(r.run, &status), 0);
        EXPECT_EQ(status, 5);
    }
    // The next run read from its start is judged as ever.
    std::string both = from(items, "auto testcase:") + rtc;
    LogReader r;
    log_reader_feed(&r, both.data(), both.size());
    log_reader_finish(&r);
    EXPECT_EQ(r.run.end, LOG_END_SUMMARY);
    EXPECT_EQ(r.run.failed, std::vector<std::string>{"rtc"});
    EXPECT_EQ(r.run.runs, 2);
}

// The summary of a run read from its middle, cut before its end (the board
// reset while it printed), then a whole run: the fail lines read before the
// start are not the new run's; they are handed on as a run without its
// start.
TEST(LogReader, TailWithoutItsEndIsNotTheNextRunsFailure)
{
    std::string rtc = file_text(logs_dir + "rtc_fails.log"), keys = file_text(logs_dir + "auto_keys.log");
    std::string tail = rtc.substr(rtc.find("rtc test fail!"));
    tail = tail.substr(0, tail.find("pcba test over!"));
    for (const std::string &log : {tail + keys, "rtc test fail!\r\n" + keys}) {
        std::vector<LogRun> done;
        LogReader r;
        r.done = [](const LogRun &run, void *arg) { static_cast<std::vector<LogRun> *>(arg)->push_back(run); };
        r.done_arg = &done;
        log_reader_feed(&r, log.data(), log.size());
        log_reader_finish(&r);
        EXPECT_EQ(r.run.end, LOG_END_SUMMARY);
        EXPECT_TRUE(r.run.failed.empty());
        int status = 5;
        EXPECT_EQ(log_run_exit_status(r.run, &status), 1);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].end, LOG_END_NO_START);
        EXPECT_EQ(done[0].failed, std::vector<std::string>{"rtc"});
    }
}

// The long hold names each automatic case still testing after the fail
// lines: a failure, with or without fail lines beside it; a name that is
// no automatic case of the run, or the same words inside a longer line,
// is not one.
TEST(LogReader, CaseNotFinishedAtTheHoldIsAFailure)
{
    std::string keys = file_text(logs_dir + "auto_keys.log"), rtc = file_text(logs_dir + "rtc_fails.log");
    auto before_over = [](std::string log, const std::string &lines) {
        log.insert(log.rfind("pcba test over!"), lines);
        return log;
    };
    struct Case {
        std::string log;
        std::vector<std::string> failed, not_finished;
        int status;
    } cases[] = {
        {before_over(keys, "ghost test not finished!\n"), {}, {"ghost"}, -1},
        {before_over(keys, "ghost test not finished!\r\nany test not finished!\r\n"), {}, {"ghost", "any"}, -1},
        {before_over(rtc, "sdcard test not finished!\n"), {"rtc"}, {"sdcard"}, -1},
        {before_over(keys, "Lcd test not finished!\n"), {}, {}, 0},
        {before_over(keys, "E: ghost test not finished!\n"), {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log.substr(c.log.rfind("auto testcase:")));
        LogReader r;
        log_reader_feed(&r, c.log.data(), c.log.size());
        log_reader_finish(&r);
        EXPECT_EQ(r.run.end, LOG_END_SUMMARY);
        EXPECT_EQ(r.run.failed, c.failed);
        EXPECT_EQ(r.run.not_finished, c.not_finished);
        int status = 5;
        EXPECT_EQ(log_run_exit_status(r.run, &status), 1);
        EXPECT_EQ(status, c.status);
    }
}
