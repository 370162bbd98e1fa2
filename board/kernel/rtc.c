// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in in front of the board's RTC, /dev/board_rtc: RTC_RD_TIME
 * answers the time of rtc0 (the kernel's own RTC driver), read through the
 * RTC class. It exists so that a fault can reach the RTC's calls: the
 * scenario driver puts it behind /dev/rtc when a fault names /dev/rtc, and
 * the program, which opens /dev/rtc for each read, finds it at the next one.
 * Faults are asked under the path "/dev/rtc".
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/rtc.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_RTC_PATH	"/dev/rtc"

static int board_rtc_open(struct inode *inode, struct file *file)
{
	return board_fault_open(BOARD_RTC_PATH);
}

static long board_rtc_read(void __user *arg)
{
	struct rtc_device *rtc = rtc_class_open("rtc0");
	struct rtc_time tm;
	int ret;

	if (!rtc)
		return -ENODEV;
	ret = rtc_read_time(rtc, &tm);
	rtc_class_close(rtc);
	if (ret)
		return ret;
	return copy_to_user(arg, &tm, sizeof(tm)) ? -EFAULT : 0;
}

static long board_rtc_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	int ret = board_fault(BOARD_RTC_PATH, cmd == RTC_RD_TIME ?
			      "RTC_RD_TIME" : "ioctl", cmd);

	if (ret < 0)
		return ret;
	switch (cmd) {
	case RTC_RD_TIME:
		return board_rtc_read((void __user *)arg);
	}
	return -ENOTTY;
}

static const struct file_operations board_rtc_fops = {
	.owner = THIS_MODULE,
	.open = board_rtc_open,
	.unlocked_ioctl = board_rtc_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice board_rtc_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "board_rtc",
	.fops = &board_rtc_fops,
};

int board_rtc_init(void)
{
	return misc_register(&board_rtc_dev);
}

void board_rtc_exit(void)
{
	misc_deregister(&board_rtc_dev);
}
