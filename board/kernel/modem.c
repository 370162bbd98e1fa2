// SPDX-License-Identifier: GPL-2.0
/*
 * The voice modem's control device, /dev/voice_modem: the requests the
 * boards' SIM test issues, each with a pointer to a 32-bit value.
 *   0x40041a03  a value to the driver (1: wake the modem)
 *   0x80041a07  the modem's ID, from the driver (which AT port it has)
 *   0x40041a02  a value to the driver
 * The AT port itself is the scenario driver's (a pseudo-terminal at the
 * path the ID names).
 *
 * Records: /proc/board/voice_modem, the requests in the order they came
 * ("0x40041a03:1 0x80041a07 0x40041a02:1"); /proc/board/modem_id, the ID
 * the driver gives (1 unless written), or "fail" for an ID request that
 * fails with EIO.
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_MODEM_WAKE	0x40041a03
#define BOARD_MODEM_GET_ID	0x80041a07
#define BOARD_MODEM_SET		0x40041a02
#define BOARD_MODEM_PATH	"/dev/voice_modem"

static const char *board_modem_request_name(unsigned int cmd)
{
	switch (cmd) {
	case BOARD_MODEM_WAKE:
		return "MODEM_WAKE";
	case BOARD_MODEM_GET_ID:
		return "MODEM_GET_ID";
	case BOARD_MODEM_SET:
		return "MODEM_SET";
	}
	return "ioctl";
}

static int board_modem_id_store(struct board_record *rec, const char *text);

static struct board_record board_modem_rec = {
	.name = "voice_modem",
};

static struct board_record board_modem_id_rec = {
	.name = "modem_id",
	.store = board_modem_id_store,
};

/* Written by the record, read by the ID request. */
static u32 board_modem_id = 1;
static bool board_modem_id_fails;

static int board_modem_id_store(struct board_record *rec, const char *text)
{
	u32 id;

	if (!strcmp(text, "fail")) {
		WRITE_ONCE(board_modem_id_fails, true);
		board_record_set(rec, "fail");
		return 0;
	}
	if (kstrtou32(text, 0, &id))
		return -EINVAL;
	WRITE_ONCE(board_modem_id, id);
	WRITE_ONCE(board_modem_id_fails, false);
	board_record_set(rec, "%u", id);
	return 0;
}

static long board_modem_ioctl(struct file *file, unsigned int cmd,
			      unsigned long arg)
{
	u32 __user *value = (u32 __user *)arg;
	u32 v;
	int ret;

	ret = board_fault(BOARD_MODEM_PATH, board_modem_request_name(cmd), cmd);
	if (ret < 0)
		return ret;
	switch (cmd) {
	case BOARD_MODEM_WAKE:
	case BOARD_MODEM_SET:
		if (get_user(v, value))
			return -EFAULT;
		board_record_append(&board_modem_rec, "%#x:%u", cmd, v);
		return 0;
	case BOARD_MODEM_GET_ID:
		board_record_append(&board_modem_rec, "%#x", cmd);
		if (READ_ONCE(board_modem_id_fails))
			return -EIO;
		return put_user(READ_ONCE(board_modem_id), value);
	}
	return -ENOTTY;
}

static int board_modem_open(struct inode *inode, struct file *file)
{
	return board_fault_open(BOARD_MODEM_PATH);
}

static const struct file_operations board_modem_fops = {
	.owner = THIS_MODULE,
	.open = board_modem_open,
	.unlocked_ioctl = board_modem_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice board_modem_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "voice_modem",
	.fops = &board_modem_fops,
};

int board_modem_init(void)
{
	int ret;

	board_record_set(&board_modem_id_rec, "%u", board_modem_id);
	ret = board_record_add(&board_modem_rec);
	if (ret)
		return ret;
	ret = board_record_add(&board_modem_id_rec);
	if (ret)
		goto remove_rec;
	ret = misc_register(&board_modem_dev);
	if (ret)
		goto remove_id_rec;
	return 0;

remove_id_rec:
	board_record_remove(&board_modem_id_rec);
remove_rec:
	board_record_remove(&board_modem_rec);
	return ret;
}

void board_modem_exit(void)
{
	misc_deregister(&board_modem_dev);
	board_record_remove(&board_modem_id_rec);
	board_record_remove(&board_modem_rec);
}
