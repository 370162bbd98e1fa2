// lcd.h: what items/lcd.cpp offers: the LCD item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

// The HDMI item calls lcd_test with no case when a display is plugged in.
void *lcd_test(void *arg = nullptr);
