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
    // 1 once the case's line has shown its verdict, pass or fail (set by
    // the result-line layer as the item writes that line). An automatic case
    // that has neither shown one nor recorded -1 when the run ends was never
    // verified: the summary names it as not finished.
    std::atomic<int32_t> verdict{0};
};

// The launcher's console lines as printf formats, exactly as printed; the
// log helpers put their prefix before the core_* ones ("(msg): " and so on,
// see core/log.h). The log reader pcba-report knows a run by them.
inline constexpr const char *LAUNCH_PARSE_FAILED = "parse script failed\n";
inline constexpr const char *LAUNCH_INIT_FAILED = "core: init script failed(%d)\n";             // error
inline constexpr const char *LAUNCH_NO_MEMORY =
    "core: allocate memory for temporary test case basic information failed(%s)\n";            // error
inline constexpr const char *LAUNCH_CASES_FAILED = "core: parse all test case from script failed(%d)\n"; // error
inline constexpr const char *LAUNCH_CASE_NO_MEMORY = "malloc for tc_info[%d] fail\n";
inline constexpr const char *LAUNCH_TOTAL = "core: total test cases #%d\n";                     // msg
inline constexpr const char *LAUNCH_NO_CASE = "core: NO TEST CASE to be run\n";                 // warn
inline constexpr const char *LAUNCH_MANUAL = "manual testcase:\n";
inline constexpr const char *LAUNCH_AUTO = "\n\nauto testcase:\n";
inline constexpr const char *LAUNCH_AUTO_ITEM = "start_auto_test_item : %d, %s \r\n";
inline constexpr const char *LAUNCH_UNSUPPORTED = "unsupport test item:%s\n";
inline constexpr const char *LAUNCH_CASE_FAILED = "%s test fail!\n";
inline constexpr const char *LAUNCH_CASE_NOT_FINISHED = "%s test not finished!\n";
inline constexpr const char *LAUNCH_OVER = "pcba test over!\n";

// The whole run; returns the program's exit status (0, or -1).
int pcba_main();

// Starts the thread of the item named by the case's main key name, detached,
// with the case as its argument. Returns 0, or -1 when no thread was started.
int start_test_case(TestCase *tc);
// Gives the case the next manual row, then starts it.
int start_manual_test_item(TestCase *tc);
// Gives the case the next manual row (2, 3, ... in start order) and returns it.
int assign_manual_row(TestCase *tc);
// Starts an automatic case; its item takes a row when it first prints.
int start_auto_test_item(TestCase *tc);

// Whether main key index of the installed script makes a test case: it has
// a "display_name" that is not empty and "activated" 1. Fills name (the main
// key name, terminated) and the display name's 16 words.
bool main_key_makes_case(int index, char name[TEST_CASE_NAME_BYTES], int32_t display_name[16]);

// Turns every activated main key of the installed script that has a display
// name into a case, in script order, at the front of its list. Returns the
// number of cases, or -1 when memory ran out. Starts nothing.
int create_test_cases();

// The row of the automatic heading: right under the last of manual_count
// manual rows.
int auto_heading_row(int manual_count);

// The end of the run's summary over a list of automatic cases, walked from
// head: "%s test fail!\n" for every case whose result is -1, then
// "%s test not finished!\n" for every other case of an item that judges
// itself (its record's verdict, core/item_table.h) whose line has shown no
// verdict yet. Names without an item are never "not finished". Returns -1
// when it named a case, else 0.
int print_summary(TestCase *head);

// The heads of the two lists of the last run; walk from head->next until the
// head comes round again. Cases stand in the reverse of their script order.
TestCase *manual_test_cases();
TestCase *auto_test_cases();
