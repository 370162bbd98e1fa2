// cpu.h: what items/cpu.cpp offers: the CPU item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <cstdint>

void *cpu_test(void *arg);

// The boot mode comes from the kernel's "Boot mode:"
// line, the idle figure from busybox top, the clock steps from the cores'
// cpufreq files.
constexpr int CPU_CORES = 4;
constexpr int FREQ_LIST_MAX = 512;
// One core's frequencies in kHz, in the kernel's order. entries[0] is the
// first slot, always there; a value of 0 in the last entry marks it empty,
// and the next value appended takes its place.
struct FreqList {
    int32_t entries[FREQ_LIST_MAX];
    int size;   // entries present (the first slot counts)
};
// How much of the kernel's log the boot mode search reads: all of it, by the
// size of the kernel's buffer (50000 bytes when the kernel does not say).
int boot_log_read_bytes();
// The number after "(" on the kernel's boot mode line; 0 when not found.
int get_boot_mode();
// The parsing step of get_boot_mode: the number after the first "(" of the
// text; 0 (logged) without one.
int boot_mode_from_text(const char *text);
// The mode's name, "" for a number without one.
const char *boot_mode_name(int mode);
// Fills list from a core's "scaling_available_frequencies" (each number
// ended by a blank); returns the count of numbers read, 0 when the file
// cannot be read.
int get_freq_table(FreqList *list, const char *path);
// The parsing step of get_freq_table: appends the numbers of text to list,
// which the caller has emptied.
int freq_table_from_text(FreqList *list, const char *text);
// Entry n from 1; below 1 gives entry 1, past the end the last entry.
int32_t freq_list_entry(const FreqList *list, int n);
// Writes name to the governor file of every core whose count is above 0.
void set_cpu_governor(const char *name);
// Writes entry n of list to a core's "scaling_setspeed" file.
void set_cpu_speed(const FreqList *list, int n, const char *path);
// The frequency thread's parts: filling the four cores' lists, and one step
// of the eleven-step cycle (returns the next step).
void cpu_freq_load();
int cpu_freq_step(int step);
void *cpu_freq_thread(void *arg);
// The idle percentage of the processor; 0 when not found.
int get_cpu_info();
// The parsing step of get_cpu_info: the number after "nice" (else "nic ")
// in the text of the top line; 0 (logged) without either.
int cpu_idle_from_text(const char *text);
// One round of a load worker: the sensor's three values (the defaults when
// the read fails) into triple, and the two tilt angles they give.
void cpu_load_once(int fd, int32_t triple[3], double angles[2]);
// The acceleration sensor's read request on "/dev/accel": direction read,
// type 'a', number 8, 13 bytes. The driver fills three 32-bit values and one
// byte more, so the record read into is four words.
constexpr unsigned long ACCEL_READ = 0x800D6108;
constexpr int ACCEL_READ_WORDS = 4;
void *add_use_cpu(void *arg);
// Test code only: while set, the item's threads end at their next check
// (cpu_test after joining the threads it started).
void cpu_test_set_stopping(int stop);
