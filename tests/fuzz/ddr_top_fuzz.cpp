// Fuzz target for the DDR item's top line ("Mem: 32636K used, 435772K free,
// ..." as busybox prints it into "/data/get_ddr_msg.txt"): any text gives
// the total, the fraction in use, and the block size of the fill check.
#include <cmath>

#include "items/ddr.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The item reads at most 1023 bytes of the file.
    std::string line(reinterpret_cast<const char *>(data), size < 1023 ? size : 1023);
    char *text = fuzz_cstr(line);
    get_data(text, "Mem:");
    get_data(text, "used,");
    float total = ddr_msg_from_text(text, 1);
    float used = ddr_msg_from_text(text, 2);
    CHECK(ddr_msg_from_text(text, 3) == -1.0f);
    CHECK(!std::isnan(total));
    (void)used;
    // What the check makes of the total, as the item converts it.
    int total_kb = total >= 2147483647.0f ? 2147483647 : total <= -2147483648.0f ? -2147483647 - 1
                                                                                : static_cast<int>(total);
    int64_t block = ddr_block_size(total_kb);
    CHECK(block == -1 || block > 0);
    free(text);
    return 0;
}
