// Fuzz target for the battery attributes: the input, cut at NUL bytes, is
// a power supply's "type", "status" and "voltage_now" under
// "/sys/class/power_supply/"; the supply is scanned and its state line
// drawn as the battery item does once a second.
#include "items/battery.h"
#include "tests/fuzz/fuzz_util.h"
#include "ui/graphics.h"
#include "ui/screen.h"

static std::string root;
static constexpr const char *supply = "/sys/class/power_supply/fuzz-supply";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    root = fuzz_root_make();
    fuzz_mkdirs(root, supply);
    // A small screen: two text rows.
    if (graphics_init_memory(200, 64) != 0)
        abort();
    screen_init();
    return 0;
}

static void write_attribute(const char *name, const std::string &text)
{
    std::string path = std::string(supply) + "/" + name;
    fuzz_write(root, path.c_str(), text.data(), text.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts = fuzz_split(data, size, 3);
    write_attribute("type", parts[0]);
    write_attribute("status", parts[1]);
    write_attribute("voltage_now", parts[2]);
    battery_paths_reset();
    int scan = battery_scan();
    const BatteryPaths *paths = battery_scanned_paths();
    CHECK(scan == -1 || (paths->status && paths->voltage));
    battery_show_state(1);

    char text[SYSFS_TEXT_BYTES + 1];
    std::string status = std::string(supply) + "/status";
    int n = read_sysfs_text(status.c_str(), text);
    CHECK(n >= 0 && n <= SYSFS_TEXT_BYTES);
    CHECK(text[n] == '\0');
    battery_status_code(text);
    return 0;
}
