// Fuzz target for the virtual-key file of a touch device: any bytes as the
// file "/sys/board_properties/virtualkeys.<name>" go through the device
// set-up, which reads at most 2047 bytes of it and parses its keys.
#include "tests/fuzz/fuzz_util.h"
#include "ui/input.h"

static std::string root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    root = fuzz_root_make();
    fuzz_mkdirs(root, "/sys/board_properties");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_write(root, "/sys/board_properties/virtualkeys.fuzz-touch", data, size);
    InputDevice dev = {};
    snprintf(dev.name, sizeof(dev.name), "%s", "fuzz-touch");
    TouchRanges ranges = {};
    ranges.abs_x.maximum = 1023;
    ranges.abs_y.maximum = 599;
    int rc = virtual_keys_setup(&dev, &ranges);
    // At most one key per six fields of what was read.
    size_t read = size < 2047 ? size : 2047;
    size_t colons = 0;
    for (size_t i = 0; i < read && data[i]; i++)
        colons += data[i] == ':';
    CHECK(dev.key_count >= 0 && static_cast<size_t>(dev.key_count) <= (colons + 1) / 6);
    // Every key counted was allocated: reading them all is in bounds.
    volatile int sum = 0;
    for (int k = 0; k < dev.key_count; k++)
        sum = sum + dev.keys[k].scan_code + dev.keys[k].height;
    (void)rc;
    free(dev.keys);
    return 0;
}
