// cpu: the CPU item. Judges the boot by the boot mode the kernel logged,
// then loads the processor for the rest of the run: a frequency thread steps
// every core through its clock frequencies, and load workers are added while
// the processor still reports idle time. Owns the cores' frequency lists and
// the worker table.
#include "items/cpu.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <time.h>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "ui/screen.h"

// With the size of the kernel's log buffer: the boot mode line is logged
// early, and drivers may log a lot after it.
static constexpr const char *boot_mode_format =
    "busybox dmesg -s %d | toolbox grep \"Boot mode:\" > data/boot_mode.txt";
// syslog(2)'s request for the size of the kernel's log buffer.
static constexpr int SYSLOG_ACTION_SIZE_BUFFER = 10;
// The read when the kernel does not tell its buffer's size.
static constexpr int BOOT_LOG_BYTES_DEFAULT = 50000;
static constexpr const char *boot_mode_path = "data/boot_mode.txt";
static constexpr const char *idle_command = "busybox top -n1  | toolbox grep idle > data/cpu_idle.txt";
static constexpr const char *idle_path = "data/cpu_idle.txt";
static constexpr const char *freq_path = "/data/cpu_freq.txt";
static constexpr const char *accel_path = "/dev/accel";

// Boot modes by the number the kernel logs.
static constexpr const char *boot_mode_names[] = {
    "NORMAL", "FACTORY2", "RECOVERY", "CHARGE", "POWER_TEST", "OFFMODE_CHARGING", "REBOOT", "PANIC", "WATCHDOG",
};
static constexpr int BOOT_MODE_PANIC = 7;
static constexpr int BOOT_MODE_WATCHDOG = 8;

struct CpuFreqFiles {
    const char *available;
    const char *governor;
    const char *speed;
};

static constexpr CpuFreqFiles cpu_freq_files[CPU_CORES] = {
    {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_available_frequencies",
     "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "/sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed"},
    {"/sys/devices/system/cpu/cpu1/cpufreq/scaling_available_frequencies",
     "/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", "/sys/devices/system/cpu/cpu1/cpufreq/scaling_setspeed"},
    {"/sys/devices/system/cpu/cpu2/cpufreq/scaling_available_frequencies",
     "/sys/devices/system/cpu/cpu2/cpufreq/scaling_governor", "/sys/devices/system/cpu/cpu2/cpufreq/scaling_setspeed"},
    {"/sys/devices/system/cpu/cpu3/cpufreq/scaling_available_frequencies",
     "/sys/devices/system/cpu/cpu3/cpufreq/scaling_governor", "/sys/devices/system/cpu/cpu3/cpufreq/scaling_setspeed"},
};

// One frequency cycle: the first listed frequency, nine random ones, the last.
static constexpr int FREQ_LAST_STEP = 10;
static constexpr useconds_t FREQ_STEP_US = 100000;

static constexpr int32_t accel_defaults[3] = {90000, 30000, 4000};
static constexpr float accel_scale = 9.80665e-6f;

static constexpr int MAX_WORKERS = 33;
static constexpr int MIN_IDLE_FOR_WORKER = 10;
static constexpr unsigned CONTROL_PERIOD_S = 2;

// The cores' lists and counts: filled by the frequency thread before its
// loop, read only by that thread afterwards.
static FreqList freq_lists[CPU_CORES];
static int freq_counts[CPU_CORES];

// Set only by test code: every thread of the item ends at its next check.
static std::atomic<int> stopping{0};

// The decimal number at p as atoi reads it (leading white space, a sign,
// digits), saturated at the int range.
static int text_int(const char *p)
{
    long value = strtol(p, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Reads what a command left in path (at most 1023 bytes) into text.
// Returns the bytes read, or -1 when the file cannot be opened; the log
// lines name who is reading, and an empty file is logged with empty_word.
static long read_result(const char *who, const char *path, char (&text)[1024], const char *empty_word)
{
    FILE *f = path_fopen(path, "r");
    if (!f) {
        printf("%s open err\r\n", who);
        return -1;
    }
    memset(text, 0, sizeof(text));
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    if (n == 0)
        printf("%s %s err\r\n", who, empty_word);
    return static_cast<long>(n);
}

int boot_log_read_bytes()
{
    int size = klogctl(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0);
    if (size <= 0 || size > INT_MAX / 2)
        return BOOT_LOG_BYTES_DEFAULT;
    // The text comes with each line's level and time stamp before it, which
    // the buffer does not hold as text: twice its size holds the whole log.
    return 2 * size;
}

int get_boot_mode()
{
    char boot_mode_command[128];
    snprintf(boot_mode_command, sizeof(boot_mode_command), boot_mode_format, boot_log_read_bytes());
    run_shell(boot_mode_command);
    char text[1024];
    if (read_result("get_boot_mode", boot_mode_path, text, "open") <= 0)
        return 0;
    return boot_mode_from_text(text);
}

int boot_mode_from_text(const char *text)
{
    // The kernel's line carries the mode's number in parentheses.
    const char *open = strchr(text, '(');
    if (!open) {
        printf("%s no find \r\n", "get_boot_mode");
        return 0;
    }
    return text_int(open + 1);
}

const char *boot_mode_name(int mode)
{
    constexpr int count = sizeof(boot_mode_names) / sizeof(boot_mode_names[0]);
    if (mode < 0 || mode >= count)
        return "";
    return boot_mode_names[mode];
}

// An empty list holds only its first slot, with the value 0.
static void freq_list_clear(FreqList *list)
{
    list->entries[0] = 0;
    list->size = 1;
}

// Appends a value; a last entry of 0 is empty and takes the value instead.
// Returns -1 when the list is full.
static int freq_list_append(FreqList *list, int32_t value)
{
    if (list->size < 1)
        freq_list_clear(list);
    if (list->entries[list->size - 1] == 0) {
        list->entries[list->size - 1] = value;
        return 0;
    }
    if (list->size >= FREQ_LIST_MAX)
        return -1;
    list->entries[list->size++] = value;
    return 0;
}

int32_t freq_list_entry(const FreqList *list, int n)
{
    int size = list->size < 1 ? 1 : list->size;
    if (n < 1)
        n = 1;
    if (n > size)
        n = size;
    return list->entries[n - 1];
}

int get_freq_table(FreqList *list, const char *path)
{
    freq_list_clear(list);
    char cmd[1024];
    snprintf(cmd, sizeof(cmd), "busybox cat %s > %s", path, freq_path);
    run_shell(cmd);
    char text[1024];
    if (read_result("get_freq_table", freq_path, text, "read") <= 0)
        return 0;
    return freq_table_from_text(list, text);
}

int freq_table_from_text(FreqList *list, const char *text)
{
    // The kernel ends every number with a blank; a number without one after
    // it is not read.
    int count = 0;
    const char *at = text;
    for (;;) {
        const char *blank = strchr(at, ' ');
        if (!blank) {
            printf("%s:strstr end\r\n", "get_freq_table");
            break;
        }
        int value = text_int(at);
        if (freq_list_append(list, value) != 0) {
            printf("%s:calloc err\r\n", "get_freq_table");
            break;
        }
        printf("num:%d,%d\r\n", count, value);
        count++;
        at = blank + 1;
    }
    return count;
}

void set_cpu_governor(const char *name)
{
    for (int cpu = 0; cpu < CPU_CORES; cpu++) {
        if (freq_counts[cpu] <= 0)
            continue;
        char cmd[1024];
        snprintf(cmd, sizeof(cmd), "echo %s > %s", name, cpu_freq_files[cpu].governor);
        run_shell(cmd);
    }
}

void set_cpu_speed(const FreqList *list, int n, const char *path)
{
    char cmd[1024];
    snprintf(cmd, sizeof(cmd), "echo %d > %s", freq_list_entry(list, n), path);
    run_shell(cmd);
}

void cpu_freq_load()
{
    for (int cpu = 0; cpu < CPU_CORES; cpu++)
        freq_counts[cpu] = get_freq_table(&freq_lists[cpu], cpu_freq_files[cpu].available);
}

// Entries 1 to count, each as likely as the others.
static int random_entry(int count)
{
    static std::minstd_rand engine(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(1, count);
    return pick(engine);
}

int cpu_freq_step(int step)
{
    for (int cpu = 0; cpu < CPU_CORES; cpu++) {
        int count = freq_counts[cpu];
        if (count <= 0)
            continue;
        int n = step == 0 ? 1 : step == FREQ_LAST_STEP ? count : random_entry(count);
        set_cpu_speed(&freq_lists[cpu], n, cpu_freq_files[cpu].speed);
    }
    return step >= FREQ_LAST_STEP ? 0 : step + 1;
}

void *cpu_freq_thread(void *arg)
{
    (void)arg;
    cpu_freq_load();
    set_cpu_governor("userspace");
    int step = 0;
    while (!stopping.load(std::memory_order_relaxed)) {
        step = cpu_freq_step(step);
        usleep(FREQ_STEP_US);
    }
    return nullptr;
}

int get_cpu_info()
{
    run_shell(idle_command);
    char text[1024];
    if (read_result("get_cpu_info", idle_path, text, "open") <= 0)
        return 0;
    return cpu_idle_from_text(text);
}

int cpu_idle_from_text(const char *text)
{
    // The boards' busybox writes "0% nice  96% idle"; newer ones shorten the
    // word to "nic", which is taken when there is no "nice".
    const char *at = strstr(text, "nice");
    size_t word = 4;
    if (!at) {
        at = strstr(text, "nic ");
        word = 3;
    }
    if (!at) {
        printf("%s no find  nice\r\n", "get_cpu_info");
        return 0;
    }
    at += word;
    while (*at == ' ')
        at++;
    return text_int(at);
}

void cpu_load_once(int fd, int32_t triple[3], double angles[2])
{
    // 13 bytes come back; the fourth word takes the one beyond the triple.
    int32_t values[ACCEL_READ_WORDS] = {};
    if (ioctl(fd, ACCEL_READ, values) < 0)
        memcpy(values, accel_defaults, sizeof(accel_defaults));
    memcpy(triple, values, 3 * sizeof(int32_t));
    float x = static_cast<float>(triple[0]) * accel_scale;
    float y = static_cast<float>(triple[1]) * accel_scale;
    float z = static_cast<float>(triple[2]) * accel_scale;
    long long xx = static_cast<long long>(x * x);
    long long yy = static_cast<long long>(y * y);
    long long zz = static_cast<long long>(z * z);
    angles[0] = atan2(static_cast<double>(x), sqrt(static_cast<double>(yy + zz)));
    angles[1] = atan2(static_cast<double>(y), sqrt(static_cast<double>(xx + zz)));
}

void *add_use_cpu(void *arg)
{
    (void)arg;
    int32_t triple[3];
    memcpy(triple, accel_defaults, sizeof(triple));
    int fd = path_open(accel_path, O_RDWR);
    // The angles are stored where the compiler must keep the work.
    volatile double sink = 0;
    while (!stopping.load(std::memory_order_relaxed)) {
        double angles[2];
        cpu_load_once(fd, triple, angles);
        sink = angles[0] + angles[1];
    }
    (void)sink;
    if (fd >= 0)
        close(fd);
    return nullptr;
}

void cpu_test_set_stopping(int stop)
{
    stopping.store(stop);
}

// Sleeps seconds, waking early only when test code stops the item.
static void control_sleep(unsigned seconds)
{
    for (unsigned i = 0; i < seconds * 10 && !stopping.load(); i++)
        usleep(100000);
}

void *cpu_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    const StatusWord &testing = status_words[STATUS_TESTING];
    const StatusWord &pass = status_words[STATUS_PASS];
    const StatusWord &fail = status_words[STATUS_FAIL];
    int row = take_result_row(tc);
    screen_printf(0, row, testing.red, testing.green, testing.blue, testing.alpha, "cpu:[%s..] \n", testing.word);

    int mode = get_boot_mode();
    if (mode == BOOT_MODE_PANIC || mode == BOOT_MODE_WATCHDOG) {
        if (tc->row.load() == 0) {
            row = alloc_print_row();
            tc->row.store(row);
        }
        tc->result.store(-1);
        // Blue, not the red of the other items' failure lines.
        verdict_printf(tc, false, row, 0, 0, 255, 255, "CPU:[%s] { %s }\n", fail.word, boot_mode_name(mode));
    } else {
        tc->result.store(1);
        result_line_verdict(tc);
        if (row > 0)
            screen_printf(0, row, pass.red, pass.green, pass.blue, pass.alpha, "CPU:[%s] { %s }\n", pass.word,
                          boot_mode_name(mode));
    }

    pthread_t freq_thread;
    int rc = pthread_create(&freq_thread, nullptr, cpu_freq_thread, tc);
    if (rc != 0)
        printf("create cpu freq thread error: %s\n", strerror(rc));

    // Load control: a worker more every two seconds while the processor
    // still reports more than 10 % idle, up to 33.
    pthread_t workers[MAX_WORKERS];
    int started = 0;
    while (!stopping.load()) {
        if (started < MAX_WORKERS) {
            int idle = get_cpu_info();
            if (idle > MIN_IDLE_FOR_WORKER) {
                printf("i:%d,space:%d\r\n", started, idle);
                int wrc = pthread_create(&workers[started], nullptr, add_use_cpu,
                                         reinterpret_cast<void *>(static_cast<intptr_t>(started)));
                if (wrc == 0)
                    started++;
                else
                    printf("create cpu load thread error: %s\n", strerror(wrc));
            }
            control_sleep(CONTROL_PERIOD_S);
        } else {
            usleep(2);
        }
    }

    // Only test code gets here: the threads end with the flag.
    for (int i = 0; i < started; i++)
        pthread_join(workers[i], nullptr);
    if (rc == 0)
        pthread_join(freq_thread, nullptr);
    return nullptr;
}
