// SPDX-License-Identifier: GPL-2.0
/*
 * The Bluetooth chip's rfkill switch. A board registers one rfkill device
 * of type bluetooth named after its chip ("ap6330", "qv903_26M", ...), by
 * which a program tells the chip, and switches the chip's power through
 * that device's state file. Here the scenario names the device by writing
 * the name to the record bt_rfkill before the program starts (no device
 * exists until then, so it takes the first free rfkill index); the record
 * then shows the name and the state last set, as "NAME on" or "NAME off".
 */
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/rfkill.h>
#include <linux/string.h>

#include "board.h"

#define BT_RFKILL_NAME_MAX 64

static DEFINE_MUTEX(bt_rfkill_lock);
static struct rfkill *bt_rfkill;
static char bt_rfkill_name[BT_RFKILL_NAME_MAX];

static int bt_rfkill_store(struct board_record *rec, const char *text);

static struct board_record bt_rfkill_record = {
	.name = "bt_rfkill",
	.store = bt_rfkill_store,
};

static void bt_rfkill_show(bool blocked)
{
	board_record_set(&bt_rfkill_record, "%s %s", bt_rfkill_name,
			 blocked ? "off" : "on");
}

/* Writing "1" to the state file unblocks (powers the chip), "0" blocks. */
static int bt_rfkill_set_block(void *data, bool blocked)
{
	bt_rfkill_show(blocked);
	return 0;
}

static const struct rfkill_ops bt_rfkill_ops = {
	.set_block = bt_rfkill_set_block,
};

/* The device is named once: a second name would move it to a new index. */
static int bt_rfkill_store(struct board_record *rec, const char *text)
{
	struct rfkill *rf;
	int ret;

	if (!text[0] || strlen(text) >= BT_RFKILL_NAME_MAX)
		return -EINVAL;
	mutex_lock(&bt_rfkill_lock);
	if (bt_rfkill) {
		ret = -EBUSY;
		goto out;
	}
	strscpy(bt_rfkill_name, text, sizeof(bt_rfkill_name));
	rf = rfkill_alloc(bt_rfkill_name, NULL, RFKILL_TYPE_BLUETOOTH,
			  &bt_rfkill_ops, NULL);
	if (!rf) {
		ret = -ENOMEM;
		goto out;
	}
	ret = rfkill_register(rf);
	if (ret) {
		rfkill_destroy(rf);
		goto out;
	}
	bt_rfkill = rf;
	bt_rfkill_show(rfkill_blocked(rf));
out:
	mutex_unlock(&bt_rfkill_lock);
	return ret;
}

int board_bt_rfkill_init(void)
{
	return board_record_add(&bt_rfkill_record);
}

void board_bt_rfkill_exit(void)
{
	board_record_remove(&bt_rfkill_record);
	mutex_lock(&bt_rfkill_lock);
	if (bt_rfkill) {
		rfkill_unregister(bt_rfkill);
		rfkill_destroy(bt_rfkill);
		bt_rfkill = NULL;
	}
	mutex_unlock(&bt_rfkill_lock);
}
