// Fuzz target for the Wi-Fi scan files: the input, cut at its first NUL
// byte, is the text of "/data/scan_result.txt" (names after "ESSID:") and
// of "/data/scan_result2.txt" (levels after "Signal level"); the access
// point chosen is written into a result of exactly its fixed size.
#include "items/wifi.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = fuzz_split(data, size, 2);
    char *names = fuzz_cstr(parts[0]);
    char *levels = fuzz_cstr(parts[1]);
    char *result = static_cast<char *>(malloc(WIFI_RESULT_BYTES));
    memset(result, 0x5A, WIFI_RESULT_BYTES);
    wifi_select_ap(result, names, levels);
    // Left alone, or a terminated text that starts as the line does.
    if (result[0] != 0x5A) {
        CHECK(memchr(result, '\0', WIFI_RESULT_BYTES) != nullptr);
        CHECK(strncmp(result, "{ ", 2) == 0);
    }
    for (int m = -2; m < 100; m += 7) {
        int bars = wifi_signal_bars(m);
        CHECK(bars >= 0 && bars <= 4);
    }
    free(result);
    free(levels);
    free(names);
    return 0;
}
