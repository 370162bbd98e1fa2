// SPDX-License-Identifier: GPL-2.0
/*
 * The acceleration sensor's devices:
 *  - /dev/mma8452_daemon, the sensor daemon's device: its start request
 *    0x6103 (no argument) starts the sensor. The "gsensor" input device is
 *    the scenario driver's (uinput); the driver sees the start in the
 *    record and from then on delivers the axes the scenario sets.
 *  - /dev/accel: the read request 0x800D6108 fills a 13-byte record, the
 *    three axes as signed 32-bit raw values (1,000,000 is one standard
 *    gravity) and a status byte 0.
 *
 * Records: /proc/board/mma8452_daemon ("start" for each start request),
 * /proc/board/accel (the three values /dev/accel returns, "X Y Z", set by
 * writing three numbers), /proc/board/accel_reads (reads answered).
 */
#include <linux/atomic.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_SENSOR_START	0x6103
#define BOARD_ACCEL_READ	0x800D6108
#define BOARD_DAEMON_PATH	"/dev/mma8452_daemon"
#define BOARD_ACCEL_PATH	"/dev/accel"

struct board_accel_data {
	s32 axis[3];
	u8 status;
} __packed;

static DEFINE_SPINLOCK(board_accel_lock);
/* A board lying flat: one gravity on z. */
static s32 board_accel_axis[3] = { 0, 0, 1000000 };
static atomic_t board_accel_reads = ATOMIC_INIT(0);

static int board_accel_store(struct board_record *rec, const char *text);

static struct board_record board_daemon_rec = {
	.name = "mma8452_daemon",
};

static struct board_record board_accel_rec = {
	.name = "accel",
	.store = board_accel_store,
};

static struct board_record board_accel_reads_rec = {
	.name = "accel_reads",
};

static struct board_record *const board_sensor_recs[] = {
	&board_daemon_rec, &board_accel_rec, &board_accel_reads_rec,
};

static int board_accel_store(struct board_record *rec, const char *text)
{
	s32 x, y, z;
	char end;

	if (sscanf(text, "%d %d %d %c", &x, &y, &z, &end) != 3)
		return -EINVAL;
	spin_lock(&board_accel_lock);
	board_accel_axis[0] = x;
	board_accel_axis[1] = y;
	board_accel_axis[2] = z;
	spin_unlock(&board_accel_lock);
	board_record_set(rec, "%d %d %d", x, y, z);
	return 0;
}

static int board_daemon_open(struct inode *inode, struct file *file)
{
	return board_fault_open(BOARD_DAEMON_PATH);
}

static int board_accel_open(struct inode *inode, struct file *file)
{
	return board_fault_open(BOARD_ACCEL_PATH);
}

static long board_daemon_ioctl(struct file *file, unsigned int cmd,
			       unsigned long arg)
{
	int ret = board_fault(BOARD_DAEMON_PATH, cmd == BOARD_SENSOR_START ?
			      "SENSOR_START" : "ioctl", cmd);

	if (ret < 0)
		return ret;
	switch (cmd) {
	case BOARD_SENSOR_START:
		board_record_append(&board_daemon_rec, "start");
		return 0;
	}
	return -ENOTTY;
}

static long board_accel_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg)
{
	struct board_accel_data data = { .status = 0 };
	size_t len = sizeof(data);
	int ret;

	ret = board_fault(BOARD_ACCEL_PATH, cmd == BOARD_ACCEL_READ ?
			  "ACCEL_READ" : "ioctl", cmd);
	if (ret < 0)
		return ret;
	/* A short answer: x alone, the rest of the record left as it was. */
	if (ret == BOARD_FAULT_SHORT)
		len = sizeof(data.axis[0]);
	switch (cmd) {
	case BOARD_ACCEL_READ:
		spin_lock(&board_accel_lock);
		memcpy(data.axis, board_accel_axis, sizeof(data.axis));
		spin_unlock(&board_accel_lock);
		if (copy_to_user((void __user *)arg, &data, len))
			return -EFAULT;
		board_record_set(&board_accel_reads_rec, "%d",
				 atomic_inc_return(&board_accel_reads));
		return 0;
	}
	return -ENOTTY;
}

static const struct file_operations board_daemon_fops = {
	.owner = THIS_MODULE,
	.open = board_daemon_open,
	.unlocked_ioctl = board_daemon_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static const struct file_operations board_accel_fops = {
	.owner = THIS_MODULE,
	.open = board_accel_open,
	.unlocked_ioctl = board_accel_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice board_daemon_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "mma8452_daemon",
	.fops = &board_daemon_fops,
};

static struct miscdevice board_accel_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "accel",
	.fops = &board_accel_fops,
};

static void board_sensor_remove_recs(int n)
{
	while (n-- > 0)
		board_record_remove(board_sensor_recs[n]);
}

int board_sensor_init(void)
{
	int i, ret;

	board_record_set(&board_accel_rec, "%d %d %d", board_accel_axis[0],
			 board_accel_axis[1], board_accel_axis[2]);
	for (i = 0; i < ARRAY_SIZE(board_sensor_recs); i++) {
		ret = board_record_add(board_sensor_recs[i]);
		if (ret)
			goto remove_recs;
	}
	ret = misc_register(&board_daemon_dev);
	if (ret)
		goto remove_recs;
	ret = misc_register(&board_accel_dev);
	if (ret)
		goto deregister_daemon;
	return 0;

deregister_daemon:
	misc_deregister(&board_daemon_dev);
remove_recs:
	board_sensor_remove_recs(i);
	return ret;
}

void board_sensor_exit(void)
{
	misc_deregister(&board_accel_dev);
	misc_deregister(&board_daemon_dev);
	board_sensor_remove_recs(ARRAY_SIZE(board_sensor_recs));
}
