// SPDX-License-Identifier: GPL-2.0
/*
 * rtk_btusb: stands in for the module "/res/rtk_btusb.ko" of the boards
 * with a USB Bluetooth chip. The board's driver logs its HCI device's
 * registration when it probes the chip; this one logs the same line when
 * it is loaded, which is all the USB probe looks for.
 */
#include <linux/module.h>
#include <linux/kernel.h>

static int __init rtk_btusb_init(void)
{
	pr_info("rtk_btusb: hci_register_dev success\n");
	return 0;
}

static void __exit rtk_btusb_exit(void)
{
}

module_init(rtk_btusb_init);
module_exit(rtk_btusb_exit);

MODULE_DESCRIPTION("Stand-in for the USB Bluetooth chip's driver module");
MODULE_LICENSE("GPL");
