// SPDX-License-Identifier: GPL-2.0
/*
 * The Bluetooth chips' power devices: /dev/bthwctl (request 0xc004f600)
 * and /dev/tcc_bt_dev (request 60004), each taking a pointer to a 32-bit
 * power value (1 on, 0 off) and remembering it.
 *
 * Records: /proc/board/bthwctl and /proc/board/tcc_bt_dev, the values set,
 * oldest first ("1 0": switched on, then off).
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_BTHWCTL_POWER	0xc004f600
#define BOARD_TCC_BT_POWER	60004

struct board_bt_power {
	unsigned int request;
	const char *path;
	const char *request_name;
	struct board_record rec;
	struct miscdevice dev;
	u32 power;
};

static long board_bt_power_ioctl(struct file *file, unsigned int cmd,
				 unsigned long arg);
static int board_bt_power_open(struct inode *inode, struct file *file);

static const struct file_operations board_bt_power_fops = {
	.owner = THIS_MODULE,
	.open = board_bt_power_open,
	.unlocked_ioctl = board_bt_power_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct board_bt_power board_bt_powers[] = {
	{
		.request = BOARD_BTHWCTL_POWER,
		.path = "/dev/bthwctl",
		.request_name = "BTHWCTL_POWER",
		.rec = { .name = "bthwctl" },
		.dev = { .minor = MISC_DYNAMIC_MINOR, .name = "bthwctl",
			 .fops = &board_bt_power_fops },
	},
	{
		.request = BOARD_TCC_BT_POWER,
		.path = "/dev/tcc_bt_dev",
		.request_name = "TCC_BT_POWER",
		.rec = { .name = "tcc_bt_dev" },
		.dev = { .minor = MISC_DYNAMIC_MINOR, .name = "tcc_bt_dev",
			 .fops = &board_bt_power_fops },
	},
};

static long board_bt_power_ioctl(struct file *file, unsigned int cmd,
				 unsigned long arg)
{
	/* misc_open leaves the miscdevice in private_data. */
	struct miscdevice *dev = file->private_data;
	struct board_bt_power *bt;
	u32 v;
	int ret;

	bt = container_of(dev, struct board_bt_power, dev);
	ret = board_fault(bt->path, cmd == bt->request ? bt->request_name :
			  "ioctl", cmd);
	if (ret < 0)
		return ret;
	if (cmd != bt->request)
		return -ENOTTY;
	if (get_user(v, (u32 __user *)arg))
		return -EFAULT;
	bt->power = v;
	board_record_append(&bt->rec, "%u", v);
	return 0;
}

static int board_bt_power_open(struct inode *inode, struct file *file)
{
	struct miscdevice *dev = file->private_data;

	return board_fault_open(container_of(dev, struct board_bt_power,
					     dev)->path);
}

static void board_bt_power_remove(int n)
{
	while (n-- > 0) {
		misc_deregister(&board_bt_powers[n].dev);
		board_record_remove(&board_bt_powers[n].rec);
	}
}

int board_bt_power_init(void)
{
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(board_bt_powers); i++) {
		ret = board_record_add(&board_bt_powers[i].rec);
		if (ret)
			goto undo;
		ret = misc_register(&board_bt_powers[i].dev);
		if (ret) {
			board_record_remove(&board_bt_powers[i].rec);
			goto undo;
		}
	}
	return 0;

undo:
	board_bt_power_remove(i);
	return ret;
}

void board_bt_power_exit(void)
{
	board_bt_power_remove(ARRAY_SIZE(board_bt_powers));
}
