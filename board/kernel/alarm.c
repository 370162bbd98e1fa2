// SPDX-License-Identifier: GPL-2.0
/*
 * The Android alarm device, /dev/alarm, as far as the boards' test sets the
 * clock through it: ANDROID_ALARM_SET_RTC (0x40086105) takes the time as
 * two 32-bit fields, seconds since the epoch and nanoseconds, and sets the
 * system clock and the hardware clock (rtc0) from it.
 *
 * Record: /proc/board/alarm, the seconds of each time set, oldest first.
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/rtc.h>
#include <linux/time64.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_ALARM_SET_RTC	0x40086105
#define BOARD_ALARM_PATH	"/dev/alarm"

/* The 32-bit board's struct timespec. */
struct board_alarm_time {
	s32 sec;
	s32 nsec;
};

static struct board_record board_alarm_rec = {
	.name = "alarm",
};

static int board_alarm_set_rtc(const struct board_alarm_time *t)
{
	struct timespec64 ts = { .tv_sec = t->sec, .tv_nsec = t->nsec };
	struct rtc_device *rtc;
	struct rtc_time tm;
	int ret;

	if (t->sec < 0 || t->nsec < 0 || t->nsec >= NSEC_PER_SEC)
		return -EINVAL;
	ret = do_settimeofday64(&ts);
	if (ret)
		return ret;
	rtc = rtc_class_open("rtc0");
	if (!rtc)
		return -ENODEV;
	rtc_time64_to_tm(ts.tv_sec, &tm);
	ret = rtc_set_time(rtc, &tm);
	rtc_class_close(rtc);
	if (ret)
		return ret;
	board_record_append(&board_alarm_rec, "%d", t->sec);
	return 0;
}

static long board_alarm_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg)
{
	struct board_alarm_time t;
	int ret;

	ret = board_fault(BOARD_ALARM_PATH, cmd == BOARD_ALARM_SET_RTC ?
			  "ANDROID_ALARM_SET_RTC" : "ioctl", cmd);
	if (ret < 0)
		return ret;
	switch (cmd) {
	case BOARD_ALARM_SET_RTC:
		if (copy_from_user(&t, (void __user *)arg, sizeof(t)))
			return -EFAULT;
		return board_alarm_set_rtc(&t);
	}
	return -ENOTTY;
}

static int board_alarm_open(struct inode *inode, struct file *file)
{
	return board_fault_open(BOARD_ALARM_PATH);
}

static const struct file_operations board_alarm_fops = {
	.owner = THIS_MODULE,
	.open = board_alarm_open,
	.unlocked_ioctl = board_alarm_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice board_alarm_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "alarm",
	.fops = &board_alarm_fops,
};

int board_alarm_init(void)
{
	int ret;

	ret = board_record_add(&board_alarm_rec);
	if (ret)
		return ret;
	ret = misc_register(&board_alarm_dev);
	if (ret)
		board_record_remove(&board_alarm_rec);
	return ret;
}

void board_alarm_exit(void)
{
	misc_deregister(&board_alarm_dev);
	board_record_remove(&board_alarm_rec);
}
