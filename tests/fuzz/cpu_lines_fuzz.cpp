// Fuzz target for the CPU item's result files: the input, cut at NUL bytes,
// is the kernel's boot mode line ("data/boot_mode.txt"), busybox top's idle
// line ("data/cpu_idle.txt") and a core's available frequencies
// ("/data/cpu_freq.txt"), each as much as the item reads (1023 bytes).
#include "items/cpu.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    return 0;
}

static char *read_part(const std::string &part)
{
    return fuzz_cstr(part.substr(0, 1023));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = fuzz_split(data, size, 3);

    char *boot = read_part(parts[0]);
    int mode = boot_mode_from_text(boot);
    CHECK(boot_mode_name(mode) != nullptr);
    free(boot);

    char *idle = read_part(parts[1]);
    cpu_idle_from_text(idle);
    free(idle);

    char *freqs = read_part(parts[2]);
    static FreqList list;
    list.entries[0] = 0;
    list.size = 1;
    int count = freq_table_from_text(&list, freqs);
    CHECK(count >= 0 && list.size >= 1 && list.size <= FREQ_LIST_MAX);
    for (int n : {-1, 0, 1, 2, count, count + 1, FREQ_LIST_MAX + 5})
        freq_list_entry(&list, n);
    free(freqs);
    return 0;
}
