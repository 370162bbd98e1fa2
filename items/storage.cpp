// storage: the removable-storage items and the "any" placeholder item. The
// SD card and USB disk items run a probe script of the ramdisk that writes
// the capacity it found into a file, then read that file back and show the
// capacity in gigabytes; one table holds everything in which the two differ.
// The "any" item tests nothing and shows one fixed line in a row of its own.
#include "items/storage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/path.h"
#include "core/result_line.h"
#include "items/request_bounds.h"
#include "ui/screen.h"

enum StoragePass : int {
    PASS_NOT_ZERO,
    PASS_ABOVE_ZERO,
};

struct StorageItem {
    const char *label;
    const char *chmod_command;
    const char *chmod_failure;   // logged with the status
    const char *probe_command;
    const char *probe_failure;   // printed when the probe cannot be run
    const char *capacity_path;
    double scale;                // from the file's unit to gigabytes
    const char *pass_format;     // label, pass word, gigabytes
    StoragePass pass;
    bool log_capacity;           // logs "capacity : %s\n" with the text read
};

static constexpr StorageItem sdcard_item = {
    SDCARD_LABEL,
    "busybox chmod 777 /res/mmctester.sh",
    "chmod mmctester.sh failed :%d\n",
    "/res/mmctester.sh",
    "mmc test failed.",
    "/data/sd_capacity",
    1.0,
    "%s:[%s] { %2fG } \n",
    PASS_NOT_ZERO,
    false,
};

// The file holds kilobytes: divided by 1024 twice.
static constexpr StorageItem udisk_item = {
    UDISK_LABEL,
    "busybox chmod 777 /res/udisktester.sh",
    "chmod udisktester.sh failed :%d\n",
    "/res/udisktester.sh",
    "udisk test failed.",
    "/data/udisk_capacity.txt",
    0.0009765625 * 0.0009765625,
    "%s:[%s] { %2fG }\n",
    PASS_ABOVE_ZERO,
    true,
};

// Blue, not the red of the other failures: a capacity that fails the pass
// test (no medium, or a probe that measured nothing) looks different on the
// screen, but it is a failure all the same and counts in the summary.
static constexpr int capacity_fail_colour[4] = {0, 0, 255, 255};

// The decimal number at the start of text: blanks, an optional sign, digits
// and an optional fraction (or a fraction alone). Anything else converts to 0, also what strtod
// would take beyond that: "nan", "inf", an exponent ("1e400"), hexadecimal
// ("0x10"). A script whose arithmetic went wrong must not pass.
static double decimal_at_start(const char *text)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    const char *number = p;
    if (*p == '+' || *p == '-')
        p++;
    // bc writes a fraction below 1 without its 0: ".5".
    bool point_first = *p == '.' && isdigit(static_cast<unsigned char>(p[1]));
    if (!isdigit(static_cast<unsigned char>(*p)) && !point_first)
        return 0;
    while (isdigit(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '.')
        for (p++; isdigit(static_cast<unsigned char>(*p));)
            p++;
    if (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')
        return 0;
    // At most 49 digits: the value is finite.
    char digits[64];
    size_t n = std::min(static_cast<size_t>(p - number), sizeof(digits) - 1);
    memcpy(digits, number, n);
    digits[n] = '\0';
    return strtod(digits, nullptr);
}

int storage_read_capacity(const char *path, bool log_text, double *capacity)
{
    FILE *f = path_fopen(path, "r");
    if (!f) {
        printf("can not open %s.\n", path);
        return -1;
    }
    char text[128] = {};
    if (!fgets(text, 50, f))
        text[0] = '\0';
    fclose(f);
    if (log_text)
        printf("capacity : %s\n", text);
    *capacity = decimal_at_start(text);
    return 0;
}

static void *storage_test(const StorageItem &item, TestCase *tc)
{
    const char *label = item.label;
    int row = take_result_row(tc);
    result_line_label(row, label);

    int status = run_shell(item.chmod_command);
    if (status != 0)
        printf(item.chmod_failure, status);
    // Only what this probe writes counts: where /data outlives a run, a board
    // without the medium would pass on the last board's figures.
    path_unlink(item.capacity_path);
    // The probe's exit code does not count; only a probe that could not be
    // run at all fails.
    double capacity = 0;
    // A probe that never ends is one that could not be run.
    status = -1;
    int failed = run_shell_within_bound(BOUND_STORAGE_PROBE, item.probe_command, &status) < 0 || status < 0;
    if (failed)
        puts(item.probe_failure);
    else
        failed = storage_read_capacity(item.capacity_path, item.log_capacity, &capacity) < 0;
    if (failed) {
        tc->result.store(-1);
        const StatusWord &fail = status_words[STATUS_FAIL];
        verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s]\n", label, fail.word);
        return nullptr;
    }
    bool pass = item.pass == PASS_NOT_ZERO ? capacity != 0 : capacity > 0;
    if (pass) {
        const StatusWord &green = status_words[STATUS_PASS];
        verdict_printf(tc, false, row, green.red, green.green, green.blue, green.alpha, item.pass_format, label,
                       green.word, capacity * item.scale);
    } else {
        tc->result.store(-1);
        const int *c = capacity_fail_colour;
        verdict_printf(tc, false, row, c[0], c[1], c[2], c[3], "%s:[%s]\n", label, status_words[STATUS_FAIL].word);
    }
    return nullptr;
}

void *sdcard_test(void *arg) { return storage_test(sdcard_item, static_cast<TestCase *>(arg)); }

void *udisk_test(void *arg) { return storage_test(udisk_item, static_cast<TestCase *>(arg)); }

void *any_test(void *arg)
{
    // Every start shows a new line: the row is always a new one and is not
    // stored in the case.
    TestCase *tc = static_cast<TestCase *>(arg);
    char text[4];
    for (int i = 0; i < 3; i++)
        text[i] = 'a';
    text[3] = '\0';
    int row = alloc_print_row();
    verdict_printf(tc, false, row, 0, 255, 0, 255, "ANY %s : [OK]\n", text);
    return nullptr;
}
