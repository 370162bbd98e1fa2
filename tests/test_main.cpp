// The unit-test program's main: GoogleTest's, with the check that no test
// leaves a descriptor open, and a time-out of each test's own for runs of
// the program outside CTest (the sanitizers' and qemu-user's runs), where a
// test that hangs would otherwise hold up the whole run with no name.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tests/descriptor_check.h"

namespace {

// Far above any test's time under the slowest run (tsan, qemu-user): only a
// test that hangs reaches it. CTest ends a test sooner, by its own TIMEOUT
// (tests/CMakeLists.txt). PCBA_TEST_TIMEOUT (seconds, 0 for none) sets it.
constexpr unsigned default_timeout_seconds = 300;

unsigned timeout_seconds = default_timeout_seconds;
// What the alarm writes: made when the test starts, as a signal handler
// may only write.
char timed_out_line[512];
size_t timed_out_length;

void on_alarm(int)
{
    ssize_t n = write(STDERR_FILENO, timed_out_line, timed_out_length);
    (void)n;
    _exit(1);
}

class Timeout : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &test) override
    {
        int n = snprintf(timed_out_line, sizeof(timed_out_line), "\n%s.%s: timed out: still running after %u s\n",
                         test.test_suite_name(), test.name(), timeout_seconds);
        timed_out_length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(timed_out_line) - 1);
        alarm(timeout_seconds);
    }
    void OnTestEnd(const testing::TestInfo &) override { alarm(0); }
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char *limit = getenv("PCBA_TEST_TIMEOUT");
    if (limit && *limit)
        timeout_seconds = static_cast<unsigned>(strtoul(limit, nullptr, 10));
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(descriptor_check::make_listener());
    if (timeout_seconds > 0) {
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        listeners.Append(new Timeout);
    }
    return RUN_ALL_TESTS();
}
