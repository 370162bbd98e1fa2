// ddr: the DDR memory item. Fills pairs of equal blocks with the cycle
// number and compares them until 85 % of the memory is in use, as busybox
// top reports it, then optionally hands a frequency range to the kernel's
// DDR test driver. Owns the total measured at the start and the block size.
#include "items/ddr.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "core/script.h"
#include "ui/screen.h"

static constexpr const char *probe_path = "/data/get_ddr_msg.txt";
static constexpr const char *probe_format = "busybox top -n1 | toolbox grep Mem: > %s";
static constexpr const char *driver_path = "/proc/driver/ddr_ts";
static constexpr const char *freq_format = "echo 'a:%dM-%dM-1000T' > %s &";
static constexpr const char *section = "ddr";

static constexpr const char *check_error = "检测错误";
static constexpr const char *freq_error = "变频错误";

// A check stops once this fraction of the memory is in use.
static constexpr double full_fraction = 0.85;

// The total memory in KB measured when the item starts; -1 when unknown.
static float ddr_total_kb = -1.0f;
// The size of every block of the current check.
static size_t mem_block_size;

// The decimal number at p: an optional sign and the digits that follow,
// saturated at the int range.
static int leading_int(const char *p)
{
    int sign = 1;
    if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1 : 1;
        p++;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value <= INT_MAX)
            value = value * 10 + (*p - '0');
    }
    value *= sign;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int get_data(const char *text, const char *key)
{
    const char *at = strstr(text, key);
    if (!at) {
        printf("%s no find  %s --- %s\r\n", "get_data", text, key);
        return 0;
    }
    at += strlen(key);
    while (*at == ' ')
        at++;
    return leading_int(at);
}

float get_ddr_msg(int mode)
{
    char cmd[1024];
    snprintf(cmd, sizeof(cmd), probe_format, probe_path);
    run_shell(cmd);

    FILE *f = path_fopen(probe_path, "r");
    if (!f) {
        printf("%s open err\r\n", "get_ddr_msg");
        return -1.0f;
    }
    char text[1024] = {};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    if (n == 0) {
        printf("%s read err\r\n", "get_ddr_msg");
        return -1.0f;
    }
    return ddr_msg_from_text(text, mode);
}

float ddr_msg_from_text(const char *text, int mode)
{
    // Busybox prints "Mem: 32636K used, 435772K free, ...": the figure after
    // "Mem:" is the memory in use, the one after "used," the free memory.
    int used = get_data(text, "Mem:");
    int free_kb = get_data(text, "used,");
    if (used == 0 || free_kb == 0)
        return -1.0f;
    float total = static_cast<float>(used) + static_cast<float>(free_kb);
    if (mode == 1)
        return total;
    if (mode == 2)
        return static_cast<float>(used) / total;
    return -1.0f;
}

int64_t ddr_block_size(int total_kb)
{
    if (total_kb < DDR_MIN_TOTAL_KB)
        return -1;
    // About 1.95 % of the memory per block.
    return ((static_cast<int64_t>(total_kb) >> 8) * 5) * 1024;
}

int ddr_fill_check(size_t block_size, double total_kb, double used_kb)
{
    // Local to this run: two cases of the item may run at once.
    unsigned char *first[DDR_MAX_CYCLES];
    unsigned char *second[DDR_MAX_CYCLES];
    int allocated = 0;
    int result = 0;
    // What the check may hold: the blocks that take the board's use to
    // 85 %, as a working probe would stop them. The use besides the blocks
    // is known from the last reading (before the first, from used_kb); a
    // failed reading counts as below 85 %, and without this bound every
    // failed cycle would add two blocks until the kernel kills the program.
    const double total = total_kb * 1024.0;
    double others = used_kb * 1024.0;
    double held = 0.0;
    for (int i = 0; i < DDR_MAX_CYCLES; i++) {
        float used = get_ddr_msg(2);
        if (static_cast<double>(used) >= full_fraction) {
            printf("%s : test ok :%f\r\n", "ddr_check_test", static_cast<double>(used));
            break;
        }
        if (used >= 0.0f) {
            others = static_cast<double>(used) * total - held;
            // A reading below what the blocks alone take is no licence to
            // hold more than 85 % of the total.
            if (others < 0.0)
                others = 0.0;
        } else if (held >= full_fraction * total - others) {
            printf("%s : no reading, stop with %.0f KB held\r\n", "ddr_check_test", held / 1024.0);
            break;
        }
        // Running out of memory before 85 % counts as a pass.
        first[i] = static_cast<unsigned char *>(calloc(1, block_size));
        second[i] = nullptr;
        allocated = i + 1;
        if (!first[i])
            break;
        second[i] = static_cast<unsigned char *>(calloc(1, block_size));
        if (!second[i])
            break;
        held += 2.0 * static_cast<double>(block_size);
        memset(first[i], i, block_size);
        memset(second[i], i, block_size);
        if (memcmp(first[i], second[i], block_size) != 0) {
            result = -1;
            break;
        }
    }
    for (int i = 0; i < allocated; i++) {
        free(first[i]);
        free(second[i]);
    }
    return result;
}

// The total in whole KB, truncated; a total beyond the int range (two
// figures near INT_MAX) is taken as INT_MAX.
static int total_kb_int()
{
    if (ddr_total_kb >= static_cast<float>(INT_MAX))
        return INT_MAX;
    if (ddr_total_kb <= static_cast<float>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(ddr_total_kb);
}

int ddr_check_test()
{
    int64_t size = ddr_block_size(total_kb_int());
    if (size < 0)
        return -1;
    // A block larger than the address space cannot be had: the check then
    // ends at its first allocation.
    mem_block_size = static_cast<uint64_t>(size) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size);
    // The fill aims at 85 % of the total the probe gave, or of the kernel's
    // own total when that is smaller; until the probe reads the use, the
    // kernel's figure of it stands in (total less free, as top counts it).
    double total_kb = ddr_total_kb;
    double used_kb = 0.0;
    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        double unit_kb = static_cast<double>(si.mem_unit ? si.mem_unit : 1) / 1024.0;
        double kernel_total_kb = static_cast<double>(si.totalram) * unit_kb;
        if (kernel_total_kb > 0.0 && kernel_total_kb < total_kb)
            total_kb = kernel_total_kb;
        used_kb = static_cast<double>(si.totalram - si.freeram) * unit_kb;
    }
    return ddr_fill_check(mem_block_size, total_kb, used_kb);
}

int ddr_freq_test()
{
    int32_t freq_test[1], max_freq[1], min_freq[1];
    if (script_fetch(section, "freq_test", freq_test, 1) != 0) {
        printf("%s: freq test err : %d !!!\r\n", "ddr_freq_test", freq_test[0]);
        return -1;
    }
    if (freq_test[0] <= 0)
        return 0;
    if (path_access(driver_path, F_OK) != 0) {
        printf("%s:note err !!!\r\n", "ddr_freq_test");
        return -1;
    }
    if (script_fetch(section, "max_freq", max_freq, 1) != 0) {
        printf("%s: max freq err : %d !!!\r\n", "ddr_freq_test", max_freq[0]);
        return -1;
    }
    if (script_fetch(section, "min_freq", min_freq, 1) != 0) {
        printf("%s: min freq err : %d !!!\r\n", "ddr_freq_test", min_freq[0]);
        return -1;
    }
    if (min_freq[0] <= 0 || max_freq[0] <= 0) {
        printf("%s: freq param err : min %d max %d !!!\r\n", "ddr_freq_test", min_freq[0], max_freq[0]);
        return -1;
    }
    char cmd[512];
    snprintf(cmd, sizeof(cmd), freq_format, min_freq[0], max_freq[0], driver_path);
    printf("%s: set ddr freq cmd: %s \r\n", "ddr_freq_test", cmd);
    run_shell(cmd);
    return 0;
}

void *ddr_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    const char *label = DDR_LABEL;
    int row = take_result_row(tc);
    const StatusWord &pass = status_words[STATUS_PASS];
    const StatusWord &fail = status_words[STATUS_FAIL];
    result_line_testing(row, label);

    ddr_total_kb = get_ddr_msg(1);
    if (ddr_check_test() < 0) {
        verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s] {%s}\n", label,
                       fail.word, check_error);
        tc->result.store(-1);
    } else if (ddr_freq_test() >= 0) {
        tc->result.store(1);
        verdict_printf(tc, false, row, pass.red, pass.green, pass.blue, pass.alpha, "%s:[%s] { %d MB }\n", label,
                       pass.word, total_kb_int() / 1024);
    } else {
        verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s] {%s}\n", label,
                       fail.word, freq_error);
        tc->result.store(-1);
    }
    return tc;
}
