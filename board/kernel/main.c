// SPDX-License-Identifier: GPL-2.0
/*
 * board_devices: stand-ins for the vendor devices of the tablet boards
 * that no upstream driver provides, for the emulated board. Each device
 * family lives in a file of its own and is listed in board_families below;
 * loading the module makes them in that order, unloading removes them in
 * the reverse order.
 */
#include <linux/module.h>
#include <linux/kernel.h>

#include "board.h"

static const struct board_family board_families[] = {
	{ "records", board_records_init, board_records_exit },
	{ "faults", board_fault_init, board_fault_exit },
	{ "framebuffer", board_fb_init, board_fb_exit },
	{ "alarm", board_alarm_init, board_alarm_exit },
	{ "RTC", board_rtc_init, board_rtc_exit },
	{ "acceleration sensor", board_sensor_init, board_sensor_exit },
	{ "bluetooth rfkill", board_bt_rfkill_init, board_bt_rfkill_exit },
	{ "voice modem", board_modem_init, board_modem_exit },
	{ "Bluetooth power", board_bt_power_init, board_bt_power_exit },
	{ "DDR test", board_ddr_init, board_ddr_exit },
	{ "ion", board_ion_init, board_ion_exit },
	{ "camera", board_camera_init, board_camera_exit },
	{ "overlay", board_overlay_init, board_overlay_exit },
};

static void board_exit_from(int n)
{
	while (n-- > 0)
		board_families[n].exit();
}

static int __init board_devices_init(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(board_families); i++) {
		ret = board_families[i].init();
		if (ret) {
			pr_err("board: %s: cannot make the devices (%d)\n",
			       board_families[i].name, ret);
			board_exit_from(i);
			return ret;
		}
	}
	return 0;
}

static void __exit board_devices_exit(void)
{
	board_exit_from(ARRAY_SIZE(board_families));
}

module_init(board_devices_init);
module_exit(board_devices_exit);

MODULE_DESCRIPTION("Stand-ins for the tablet boards' vendor devices");
MODULE_LICENSE("GPL");
