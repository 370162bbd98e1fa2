// storage.h: what items/storage.cpp offers: the storage items' thread entries and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

// The items "any", "udisk" and "sdcard".
void *any_test(void *arg);
void *udisk_test(void *arg);
void *sdcard_test(void *arg);

// The first fields of the SD card's and the USB disk's result lines; "any"
// writes its own into its line.
inline constexpr const char *SDCARD_LABEL = "SD卡";
inline constexpr const char *UDISK_LABEL = "U盘";

// Reads the number at the start of the capacity file's first line (0 when
// there is none). Returns 0, or -1 when the file does not open (logged).
int storage_read_capacity(const char *path, bool log_text, double *capacity);
