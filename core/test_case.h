// test_case: the test-case registry and launcher. main runs the start-up:
// console, screen, script, one test case per activated main key of the script,
// one thread per case, the input thread, and the summary at the end.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int TEST_CASE_NAME_BYTES = 32;
constexpr int TEST_CASE_DISPLAY_NAME_BYTES = 64;
constexpr int TEST_CASE_PROGRAM_BYTES = 16;

// A case's settings as the script gives them. The texts are always
// zero-terminated.
struct TestCaseConfig {
    char name[TEST_CASE_NAME_BYTES];              // main key name; selects the item
    char display_name[TEST_CASE_DISPLAY_NAME_BYTES];
    int32_t activated;                            // always 1 in a stored record
    char program[TEST_CASE_PROGRAM_BYTES];        // empty when absent
    int32_t index;                                // among the created cases, in script order
    int32_t category;                             // 0 automatic, other values manual
    int32_t run_type;
};

// The runtime record of one case (a tc_info record) and the only argument of
// its thread. Row and result are written by the case's thread (the launcher
// sets a manual row before the thread starts) and read by the summary.
struct TestCase {
    const TestCaseConfig *config;
    std::atomic<int32_t> row;     // screen row of the result line; 0 = none yet
    std::atomic<int32_t> result;  // -1 = failed
    TestCase *next;               // circular list link; the list's head is a
    TestCase *prev;               // TestCase without a config
};

// The whole run; returns the program's exit status (0, or -1).
int pcba_main();

// Starts the thread of the item named by the case's main key name, detached,
// with the case as its argument. Returns 0, or -1 when no thread was started.
int start_test_case(TestCase *tc);
// Gives the case the next manual row, then starts it.
int start_manual_test_item(TestCase *tc);
// Starts an automatic case; its item takes a row when it first prints.
int start_auto_test_item(TestCase *tc);

// The heads of the two lists of the last run; walk from head->next until the
// head comes round again. Cases stand in the reverse of their script order.
TestCase *manual_test_cases();
TestCase *auto_test_cases();
