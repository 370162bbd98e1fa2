// Fuzz target for the storage items' capacity files ("/data/sd_capacity",
// "/data/udisk_capacity.txt"): any bytes as the file, read as the items
// read it.
#include "items/storage.h"
#include "tests/fuzz/fuzz_util.h"

static std::string root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    root = fuzz_root_make();
    fuzz_mkdirs(root, "/data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_write(root, "/data/sd_capacity", data, size);
    double capacity = -12345;
    CHECK(storage_read_capacity("/data/sd_capacity", true, &capacity) == 0);
    CHECK(capacity != -12345 || size > 0);
    capacity = -12345;
    CHECK(storage_read_capacity("/data/sd_capacity", false, &capacity) == 0);
    return 0;
}
