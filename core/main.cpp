// main: the program's entry point; the start-up itself lives in the launcher.
#include "core/test_case.h"

int main() { return pcba_main(); }
