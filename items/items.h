// items: the thread entries of the hardware test items, one source file per
// item. Each takes the case's TestCase as its argument; the launcher starts
// them by the case's main key name.
#pragma once

#include <atomic>

// The HDMI item calls lcd_test with no case when a display is plugged in.
void *lcd_test(void *arg = nullptr);  // items/lcd.cpp
void *rtc_test(void *arg);        // items/rtc.cpp
void *battery_test(void *arg);    // items/battery.cpp
void *codec_test(void *arg);      // codec/codec_test.cpp
void *key_test(void *arg);        // items/key.cpp
void *camera_test(void *arg);     // camera/
void *wlan_test(void *arg);       // items/wifi_test.cpp
void *bluetooth_test(void *arg);  // items/bluetooth_test.cpp
void *any_test(void *arg);        // items/storage.cpp
void *gsensor_test(void *arg);    // items/gsensor.cpp
void *udisk_test(void *arg);      // items/storage.cpp
void *sdcard_test(void *arg);     // items/storage.cpp
void *hdmi_test(void *arg);       // items/hdmi_test.cpp
void *sim_test(void *arg);        // items/sim_test.cpp
void *ddr_test(void *arg);        // items/ddr_test.cpp
void *cpu_test(void *arg);        // items/cpu_test.cpp

// The key item and the input thread meet here: while g_key_test is non-zero
// the input thread hands every released key's code to key_test_on_release.
extern std::atomic<int> g_key_test;
int key_test_on_release(int code);
