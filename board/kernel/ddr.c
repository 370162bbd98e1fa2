// SPDX-License-Identifier: GPL-2.0
/*
 * The DDR test driver's file, /proc/driver/ddr_ts: the boards' DDR test
 * writes a command to it ("a:200M-400M-1000T", the frequency range to
 * scale between); reading gives the last command written.
 *
 * Records: /proc/board/ddr_ts, the last text written (without its line
 * feed); /proc/board/ddr_ts_present, 1 while the file exists; writing 0
 * removes it (a board whose kernel has no DDR test driver), 1 brings it
 * back.
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "board.h"

#define BOARD_DDR_PATH		"driver/ddr_ts"
#define BOARD_DDR_FAULT_PATH	"/proc/driver/ddr_ts"

static int board_ddr_present_store(struct board_record *rec, const char *text);

static struct board_record board_ddr_rec = {
	.name = "ddr_ts",
};

static struct board_record board_ddr_present_rec = {
	.name = "ddr_ts_present",
	.store = board_ddr_present_store,
};

/* The text; the file's making and removal have a lock of their own. */
static DEFINE_MUTEX(board_ddr_lock);
static DEFINE_MUTEX(board_ddr_file_lock);
static struct proc_dir_entry *board_ddr_file;
static char board_ddr_text[BOARD_RECORD_MAX];

static int board_ddr_show(struct seq_file *m, void *v)
{
	mutex_lock(&board_ddr_lock);
	seq_printf(m, "%s\n", board_ddr_text);
	mutex_unlock(&board_ddr_lock);
	return 0;
}

static int board_ddr_open(struct inode *inode, struct file *file)
{
	int ret = board_fault_open(BOARD_DDR_FAULT_PATH);

	return ret ? ret : single_open(file, board_ddr_show, NULL);
}

/* A short read ends after half of the line. */
static ssize_t board_ddr_read(struct file *file, char __user *buf, size_t len,
			      loff_t *pos)
{
	char text[BOARD_RECORD_MAX + 1];
	size_t n;
	int ret;

	ret = board_fault(BOARD_DDR_FAULT_PATH, "read", 0);
	if (ret < 0)
		return ret;
	if (ret != BOARD_FAULT_SHORT)
		return seq_read(file, buf, len, pos);
	mutex_lock(&board_ddr_lock);
	n = scnprintf(text, sizeof(text), "%s\n", board_ddr_text);
	mutex_unlock(&board_ddr_lock);
	return simple_read_from_buffer(buf, len, pos, text, n / 2);
}

static ssize_t board_ddr_write(struct file *file, const char __user *buf,
			       size_t len, loff_t *pos)
{
	char *text;
	int ret;

	ret = board_fault(BOARD_DDR_FAULT_PATH, "write", 0);
	if (ret < 0)
		return ret;
	/* A short write takes the first half of what was given. */
	if (ret == BOARD_FAULT_SHORT && len > 1)
		len /= 2;
	text = board_user_text(buf, len, sizeof(board_ddr_text));
	if (IS_ERR(text))
		return PTR_ERR(text);
	mutex_lock(&board_ddr_lock);
	strscpy(board_ddr_text, text, sizeof(board_ddr_text));
	mutex_unlock(&board_ddr_lock);
	board_record_set(&board_ddr_rec, "%s", text);
	kfree(text);
	return len;
}

static const struct proc_ops board_ddr_ops = {
	.proc_open = board_ddr_open,
	.proc_read = board_ddr_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = board_ddr_write,
};

static int board_ddr_make(void)
{
	board_ddr_file = proc_create(BOARD_DDR_PATH, 0666, NULL,
				     &board_ddr_ops);
	if (!board_ddr_file)
		return -ENOMEM;
	board_record_set(&board_ddr_present_rec, "1");
	return 0;
}

static void board_ddr_remove(void)
{
	proc_remove(board_ddr_file);
	board_ddr_file = NULL;
	board_record_set(&board_ddr_present_rec, "0");
}

static int board_ddr_present_store(struct board_record *rec, const char *text)
{
	int ret = 0;

	mutex_lock(&board_ddr_file_lock);
	if (!strcmp(text, "0")) {
		if (board_ddr_file)
			board_ddr_remove();
	} else if (!strcmp(text, "1")) {
		if (!board_ddr_file)
			ret = board_ddr_make();
	} else {
		ret = -EINVAL;
	}
	mutex_unlock(&board_ddr_file_lock);
	return ret;
}

int board_ddr_init(void)
{
	int ret;

	ret = board_record_add(&board_ddr_rec);
	if (ret)
		return ret;
	ret = board_record_add(&board_ddr_present_rec);
	if (ret)
		goto remove_rec;
	ret = board_ddr_make();
	if (ret)
		goto remove_present_rec;
	return 0;

remove_present_rec:
	board_record_remove(&board_ddr_present_rec);
remove_rec:
	board_record_remove(&board_ddr_rec);
	return ret;
}

void board_ddr_exit(void)
{
	if (board_ddr_file)
		board_ddr_remove();
	board_record_remove(&board_ddr_present_rec);
	board_record_remove(&board_ddr_rec);
}
