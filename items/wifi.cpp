// wifi: the Wi-Fi item. The ramdisk's "/res/wifi.sh" scans for access points
// and leaves two result files, one with the names and one with the signal
// levels; the item pairs them up, picks the strongest access point and shows
// it with its signal as a level from 0 to 4. Owns the access-point table.
#include "items/wifi.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/path.h"
#include "core/result_line.h"
#include "items/request_bounds.h"
#include "ui/screen.h"

static constexpr const char *chmod_command = "busybox chmod 777 /res/wifi.sh";
static constexpr const char *scan_command = "/res/wifi.sh";
static constexpr const char *names_path = "/data/scan_result.txt";
static constexpr const char *levels_path = "/data/scan_result2.txt";
static constexpr const char *name_marker = "ESSID:";
static constexpr const char *level_marker = "Signal level";

// The level text starts one byte after "Signal level" (past its '='), and
// the next search starts 20 bytes after the marker's start.
static constexpr size_t level_offset = 13;
static constexpr size_t level_bytes = 7;
static constexpr size_t level_skip = 20;

// Levels are compared as magnitudes below this; 99 and above never win.
static constexpr int no_level = 99;

// The fail line's red is 225, not the 255 of the other items.
static constexpr int fail_red = 225;

// Slot i of both tables describes access point i.
static char ap_names[WIFI_MAX_APS][WIFI_SLOT_BYTES];
static char ap_levels[WIFI_MAX_APS][WIFI_SLOT_BYTES];

// The signal level text read as atoi reads it, from its second byte so that
// the sign is skipped: "-45 dBm" gives 45. Saturates instead of overflowing.
static int level_magnitude(const char *level)
{
    if (level[0] == '\0')
        return 0;
    long value = strtol(level + 1, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int wifi_signal_bars(int magnitude)
{
    struct Step {
        int up_to;
        int bars;
    };
    static constexpr Step steps[] = {{55, 4}, {66, 3}, {77, 2}, {88, 1}};
    for (const Step &s : steps)
        if (magnitude <= s.up_to)
            return s.bars;
    return 0;
}

// Copies the rest of the line at text (up to a newline or the end) into a
// slot, at most 127 bytes; returns where the line ends.
static const char *copy_name(char *slot, const char *text)
{
    const char *end = strchr(text, '\n');
    if (!end)
        end = text + strlen(text);
    size_t n = static_cast<size_t>(end - text);
    if (n > WIFI_SLOT_BYTES - 1)
        n = WIFI_SLOT_BYTES - 1;
    memcpy(slot, text, n);
    slot[n] = '\0';
    return end;
}

// Copies the level text of the "Signal level" at marker into a slot and
// returns where the next search starts. Both stop at the end of the data.
static const char *copy_level(char *slot, const char *marker)
{
    size_t rest = strlen(marker);
    size_t n = 0;
    if (rest > level_offset) {
        n = rest - level_offset;
        if (n > level_bytes)
            n = level_bytes;
        memcpy(slot, marker + level_offset, n);
    }
    slot[n] = '\0';
    return marker + (rest < level_skip ? rest : level_skip);
}

int wifi_select_ap(char *result, const char *names, const char *levels)
{
    const char *name_at = names;
    const char *level_at = levels;
    int count = 0;
    while (count < WIFI_MAX_APS) {
        const char *name = strstr(name_at, name_marker);
        if (!name)
            break;
        name_at = copy_name(ap_names[count], name + strlen(name_marker));
        const char *level = strstr(level_at, level_marker);
        if (!level)
            break;
        level_at = copy_level(ap_levels[count], level);
        printf("i = %d, %s, %s\n", count, ap_names[count], ap_levels[count]);
        count++;
    }
    printf("total = %d\n", count);
    if (count == 0)
        return 0;

    // The smallest magnitude is the strongest signal; ties keep the earlier
    // access point, and a level without a number is never chosen.
    int best = no_level;
    int index = 0;
    for (int i = 0; i < count; i++) {
        int m = level_magnitude(ap_levels[i]);
        if (m != 0 && m < best) {
            best = m;
            index = i;
        }
    }
    printf("index = %d, dbm = %d\n", index, best);
    printf("select ap: %s, %s\n", ap_names[index], ap_levels[index]);
    int bars = wifi_signal_bars(level_magnitude(ap_levels[index]));
    snprintf(result, WIFI_RESULT_BYTES, "{ %s \"%d\" }", ap_names[index], bars);
    return count;
}

// Reads one block of a scan file into buf (WIFI_SCAN_BYTES, terminated).
// Returns 0, or -1 when the file cannot be opened.
static int read_scan_file(const char *path, char *buf)
{
    FILE *f = path_fopen(path, "r");
    if (!f) {
        printf("can not open %s.\n", path);
        return -1;
    }
    memset(buf, 0, WIFI_SCAN_BYTES);
    size_t n = fread(buf, 1, WIFI_SCAN_BYTES, f);
    (void)n;
    buf[WIFI_SCAN_BYTES - 1] = '\0';
    fclose(f);
    return 0;
}

// Runs the scan and reads both result files into the buffers. Returns 0, or
// -1 after logging why the item fails.
static int scan(char **names, char **levels)
{
    int status = run_shell(chmod_command);
    if (status != 0)
        printf("chmod wifi.sh failed :%d\n", status);
    // Only what this scan writes counts: where /data outlives a run, a
    // script that fails at once would leave the last run's files behind.
    path_unlink(names_path);
    path_unlink(levels_path);
    // The script ends with a non-zero code after a scan; 0 means it failed.
    // A script that never ends is a scan that failed.
    if (run_shell_within_bound(BOUND_WIFI_SCAN, scan_command, &status) < 0 || status <= 0) {
        printf("wifi test failed.\n");
        return -1;
    }
    *names = static_cast<char *>(malloc(WIFI_SCAN_BYTES));
    if (!*names) {
        printf("can malloc results buffer.\n");
        return -1;
    }
    *levels = static_cast<char *>(malloc(WIFI_SCAN_BYTES));
    if (!*levels) {
        printf("can malloc results2 buffer.\n");
        return -1;
    }
    if (read_scan_file(names_path, *names) != 0 || read_scan_file(levels_path, *levels) != 0)
        return -1;
    return 0;
}

void *wlan_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    const char *label = WIFI_LABEL;
    int row = take_result_row(tc);
    result_line_testing(row, label);

    char *names = nullptr;
    char *levels = nullptr;
    char result[WIFI_RESULT_BYTES] = {};
    // A scan that heard no access point is a dead radio path, not a pass.
    if (scan(&names, &levels) == 0 && wifi_select_ap(result, names, levels) > 0) {
        free(names);
        free(levels);
        const StatusWord &pass = status_words[STATUS_PASS];
        verdict_printf(tc, false, row, pass.red, pass.green, pass.blue, pass.alpha, "%s:[%s] %s\n", label,
                       pass.word, result);
        printf("wlan_test success.\n");
        return nullptr;
    }

    printf("wlan_test failed.\n");
    free(names);
    free(levels);
    const StatusWord &fail = status_words[STATUS_FAIL];
    verdict_printf(tc, false, row, fail_red, fail.green, fail.blue, fail.alpha, "%s:[%s] %s\n", label, fail.word, "");
    tc->result.store(-1);
    return nullptr;
}
