// ddr.h: what items/ddr.cpp offers: the DDR item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/script.h"

void *ddr_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *DDR_LABEL = "内存";

// Memory figures come from the line of busybox top that
// starts with "Mem:", left in "/data/get_ddr_msg.txt"; the section "ddr" of
// the script holds freq_test, max_freq and min_freq.
// The keys of section "ddr" the item reads.
inline constexpr ScriptKeyRead ddr_keys_read[] = {
    {"freq_test", SCRIPT_KIND_INT, 1},
    {"max_freq", SCRIPT_KIND_INT, 1},
    {"min_freq", SCRIPT_KIND_INT, 1},
};
constexpr int DDR_MIN_TOTAL_KB = 256 * 1024;
constexpr int DDR_MAX_CYCLES = 255;
// The number after the first key in text, spaces skipped; 0 when the key
// does not occur.
int get_data(const char *text, const char *key);
// Mode 1: the total memory in KB; mode 2: the fraction in use. -1.0 for any
// other mode and when the measurement fails.
float get_ddr_msg(int mode);
// The parsing step of get_ddr_msg: the same figures from the text of the
// top line.
float ddr_msg_from_text(const char *text, int mode);
// The fill check's block size for a total: about 1.95 % of it, or -1 below
// DDR_MIN_TOTAL_KB.
int64_t ddr_block_size(int total_kb);
// Allocates pairs of blocks of block_size, fills both of cycle i with i and
// compares them, until 85 % of the memory is in use, an allocation fails or
// DDR_MAX_CYCLES cycles ran; frees every block. 0 pass, -1 when a pair differs.
// total_kb is the memory it fills to 85 %; used_kb the use besides its blocks
// until the probe reads one. When a reading fails the check holds no more than
// the last reading leaves to 85 % (and one pair past it, as a reading would):
// a probe that fails never makes it allocate more.
int ddr_fill_check(size_t block_size, double total_kb, double used_kb);
// The fill check with the block size of the total measured at the start,
// bounded by that total (or the kernel's, when smaller) and the kernel's
// figure of the use.
int ddr_check_test();
// Hands the script's frequency range to "/proc/driver/ddr_ts" when
// freq_test is above 0. 0 pass or skipped, -1 fail.
int ddr_freq_test();
