// test_case: the test-case registry and launcher. main runs the start-up:
// console, screen, script, one test case per activated main key of the script,
// one thread per case, the input thread, and the summary at the end.
#pragma once

// The whole run; returns the program's exit status (0, or -1).
int pcba_main();
