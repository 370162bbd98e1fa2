// pcba_run: the whole program in-process, as the tests that run pcba_main
// start it, wait for its input thread and see it end. The program sends its
// lines to the test root's console; the test's own stdout and stderr are
// saved at the start and put back at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <unistd.h>

#include "core/test_case.h"
#include "tests/test_root.h"
#include "tests/wait.h"

struct PcbaMainRun {
    std::future<int> status;
    int saved_out = -1;
    int saved_err = -1;
};

// Starts pcba_main in a thread of its own.
inline void pcba_main_start(PcbaMainRun *run)
{
    fflush(stdout);
    fflush(stderr);
    run->saved_out = dup(STDOUT_FILENO);
    run->saved_err = dup(STDERR_FILENO);
    run->status = std::async(std::launch::async, [] { return pcba_main(); });
}

// Whether the input thread has started, by its line on root's console,
// within seconds; false as soon as the run has ended without it (a run that
// ends at start-up never gets there).
inline bool pcba_main_input_started(const TestRoot &root, PcbaMainRun *run, double seconds = 5)
{
    auto started = [&] {
        return test_root_read(root, "/dev/ttyFIQ0").find("E:start input thread!\n") != std::string::npos;
    };
    eventually(
        [&] {
            return started() || run->status.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        seconds);
    return started();
}

// Waits up to seconds for pcba_main to return and puts the test's stdout and
// stderr back. Returns whether it returned, with its status in *status (99
// when it did not).
inline bool pcba_main_end(PcbaMainRun *run, double seconds, int *status)
{
    bool ended = run->status.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    *status = ended ? run->status.get() : 99;
    dup2(run->saved_out, STDOUT_FILENO);
    dup2(run->saved_err, STDERR_FILENO);
    close(run->saved_out);
    close(run->saved_err);
    run->saved_out = run->saved_err = -1;
    return ended;
}
