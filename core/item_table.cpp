// item_table: owns the table of items, the one place that knows every
// item's header, and the items' hooks into the input thread and the end of
// the run.
#include "core/item_table.h"

#include <cstring>

#include "camera/camera.h"
#include "codec/codec.h"
#include "items/battery.h"
#include "items/bluetooth.h"
#include "items/cpu.h"
#include "items/ddr.h"
#include "items/gsensor.h"
#include "items/hdmi.h"
#include "items/key.h"
#include "items/lcd.h"
#include "items/rtc.h"
#include "items/sim.h"
#include "items/storage.h"
#include "items/wifi.h"
#include "ui/input.h"

// Limits of the camera's calls at the end of the run; each of its own waits
// ends well within them.
static constexpr int camera_stop_ms = 3000;
static constexpr int camera_finish_ms = 3000;

static int camera_stop(void *)
{
    stopCameraTest();
    return 0;
}

static int camera_finish(void *)
{
    finishCameraTest();
    return 0;
}

static constexpr ItemEndCall no_call = {nullptr, nullptr, 0};

// Searched in order; the first record whose name matches is the item.
static constexpr ItemRecord item_table[] = {
    {"Lcd", lcd_test, nullptr, ROW_USE_NONE, {}, nullptr, "create screen test thread error: %s/n",
     VERDICT_OPERATOR, no_call, no_call},
    {"rtc", rtc_test, RTC_LABEL, ROW_USE_UNLESS_SET, rtc_keys_read, nullptr, "create rtc test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"battery", battery_test, BATTERY_LABEL, ROW_USE_UNLESS_SET, {}, nullptr,
     "create battery_test test thread error: %s/n", VERDICT_ITEM, no_call, no_call},
    {"Codec", codec_test, CODEC_LABEL, ROW_USE_UNLESS_SET, codec_keys_read, nullptr,
     "create codec test thread error: %s/n", VERDICT_OPERATOR, no_call, no_call},
    {"Key", key_test, KEY_LABEL, ROW_USE_UNLESS_SET, {}, nullptr, "create key test thread error: %s/n",
     VERDICT_OPERATOR, no_call, no_call},
    {"camera", camera_test, nullptr, ROW_USE_NONE, camera_keys_read, nullptr, "create camera test thread error: %s/n",
     VERDICT_OPERATOR, {camera_stop, "stopCameraTest", camera_stop_ms},
     {camera_finish, "finishCameraTest", camera_finish_ms}},
    {"wifi", wlan_test, WIFI_LABEL, ROW_USE_UNLESS_SET, {}, nullptr, "create wifi test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"bluetooth", bluetooth_test, BLUETOOTH_LABEL, ROW_USE_UNLESS_SET, bluetooth_keys_read,
     "bluetooth_test thread created", "create bt(bluetooth) test thread error: %s/n", VERDICT_ITEM, no_call,
     no_call},
    {"any", any_test, nullptr, ROW_USE_ALWAYS, {}, "any_test thread created", "create any test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"gsensor", gsensor_test, GSENSOR_LABEL, ROW_USE_UNLESS_SET, {}, nullptr,
     "create gsensor test thread error: %s/n", VERDICT_ITEM, no_call, no_call},
    {"udisk", udisk_test, UDISK_LABEL, ROW_USE_UNLESS_SET, {}, nullptr, "create udisk test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"sdcard", sdcard_test, SDCARD_LABEL, ROW_USE_UNLESS_SET, {}, nullptr, "create sdcard test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"hdmi", hdmi_test, nullptr, ROW_USE_NONE, hdmi_keys_read, nullptr, "create hdmi test thread error: %s/n",
     VERDICT_OPERATOR, no_call, no_call},
    {"sim", sim_test, SIM_LABEL, ROW_USE_AT_VERDICT, {}, nullptr, "create sim test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"ddr", ddr_test, DDR_LABEL, ROW_USE_UNLESS_SET, ddr_keys_read, nullptr, "create ddr test thread error: %s/n",
     VERDICT_ITEM, no_call, no_call},
    {"cpu", cpu_test, nullptr, ROW_USE_UNLESS_SET, {}, nullptr, "create cpu test thread error: %s/n", VERDICT_ITEM,
     no_call, no_call},
};

static constexpr InputItemHooks input_hooks = {Camera_Click_Event, key_test_armed, key_test_on_release};

std::span<const ItemRecord> item_records() { return item_table; }

const ItemRecord *item_find(const char *name)
{
    for (const ItemRecord &r : item_table)
        if (strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

static const ScriptKeyRead *key_in(std::span<const ScriptKeyRead> keys, const char *key)
{
    for (const ScriptKeyRead &k : keys)
        if (strcmp(k.key, key) == 0)
            return &k;
    return nullptr;
}

const ScriptKeyRead *item_key_read(const char *main_key, const char *key)
{
    const ItemRecord *item = item_find(main_key);
    const ScriptKeyRead *own = item ? key_in(item->keys, key) : nullptr;
    return own ? own : key_in(case_keys_read, key);
}

const InputItemHooks *item_input_hooks() { return &input_hooks; }
