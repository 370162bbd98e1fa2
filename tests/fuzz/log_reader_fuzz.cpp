// Fuzz target for the log reader: the input is a console log as a board's
// serial line may bring it (CRs anywhere, kernel lines, terminal stamps,
// bytes of any value, cut anywhere). Read whole and read in two chunks cut
// where the input's first byte says, it tells the same run; what it tells
// holds together.
#include "tests/fuzz/fuzz_util.h"
#include "tools/log_reader.h"

static LogRun read_in(const uint8_t *data, size_t size, size_t cut)
{
    LogReader r;
    const char *text = reinterpret_cast<const char *>(data);
    log_reader_feed(&r, text, cut);
    log_reader_feed(&r, text + cut, size - cut);
    log_reader_finish(&r);
    return r.run;
}

static bool same_cases(const std::vector<LogCase> &a, const std::vector<LogCase> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].name != b[i].name || a[i].thread != b[i].thread)
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    LogRun whole = read_in(data, size, size);
    LogRun split = read_in(data, size, cut);
    CHECK(whole.end == split.end && whole.runs == split.runs && whole.total == split.total);
    CHECK(same_cases(whole.manual, split.manual) && same_cases(whole.automatic, split.automatic));
    CHECK(whole.failed == split.failed && whole.not_finished == split.not_finished);
    CHECK(whole.start_stamp == split.start_stamp && whole.end_stamp == split.end_stamp);
    CHECK(whole.runs >= 1);
    // The summary of a run whose start was read names only automatic cases
    // of that run; a run read from its middle has no case list to check.
    if (whole.start_seen) {
        for (const std::vector<std::string> *names : {&whole.failed, &whole.not_finished}) {
            for (const std::string &f : *names) {
                bool known = false;
                for (const LogCase &c : whole.automatic)
                    known = known || c.name == f;
                CHECK(known);
            }
        }
    }
    CHECK((whole.end == LOG_END_STARTUP) == (whole.startup_reason != nullptr));
    CHECK(whole.duration < 0 || !whole.end_stamp.empty());
    int status = 7;
    // A run cut off, or an end whose start was never read, has no status.
    CHECK(log_run_exit_status(whole, &status) == (whole.end == LOG_END_SUMMARY || whole.end == LOG_END_STARTUP));
    CHECK(status == 7 || status == 0 || status == -1);
    // A stamp is never longer than the line it starts.
    LogStamp stamp;
    size_t n = log_stamp_prefix(reinterpret_cast<const char *>(data), size, &stamp);
    CHECK(n <= size && (n == 0 || stamp.form != LOG_STAMP_NONE));
    return 0;
}
