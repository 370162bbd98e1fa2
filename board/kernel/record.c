// SPDX-License-Identifier: GPL-2.0
/*
 * Records: one file per stand-in state under /proc/board. Reading gives
 * the record's line ("none" while it is empty); writing hands the text to
 * the record's store function, for the settings a scenario makes.
 */
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "board.h"

static DEFINE_MUTEX(board_record_lock);
static struct proc_dir_entry *board_proc_dir_entry;

static int board_record_show(struct seq_file *m, void *v)
{
	struct board_record *rec = m->private;

	mutex_lock(&board_record_lock);
	seq_printf(m, "%s\n", rec->text[0] ? rec->text : "none");
	mutex_unlock(&board_record_lock);
	return 0;
}

static int board_record_open(struct inode *inode, struct file *file)
{
	return single_open(file, board_record_show, pde_data(inode));
}

char *board_user_text(const char __user *buf, size_t len, size_t max)
{
	char *text;
	size_t n;

	if (len >= max)
		return ERR_PTR(-EINVAL);
	text = memdup_user_nul(buf, len);
	if (IS_ERR(text))
		return text;
	n = strlen(text);
	while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
		text[--n] = 0;
	return text;
}

static ssize_t board_record_write(struct file *file, const char __user *buf,
				  size_t len, loff_t *pos)
{
	struct board_record *rec = pde_data(file_inode(file));
	char *text;
	int ret;

	if (!rec->store)
		return -EPERM;
	text = board_user_text(buf, len, BOARD_RECORD_MAX);
	if (IS_ERR(text))
		return PTR_ERR(text);
	ret = rec->store(rec, text);
	kfree(text);
	return ret ? ret : len;
}

static const struct proc_ops board_record_ops = {
	.proc_open = board_record_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = board_record_write,
};

int board_record_add(struct board_record *rec)
{
	umode_t mode = rec->store ? 0644 : 0444;

	if (!proc_create_data(rec->name, mode, board_proc_dir_entry,
			      &board_record_ops, rec))
		return -ENOMEM;
	return 0;
}

void board_record_remove(struct board_record *rec)
{
	remove_proc_entry(rec->name, board_proc_dir_entry);
}

void board_record_set(struct board_record *rec, const char *fmt, ...)
{
	va_list ap;

	mutex_lock(&board_record_lock);
	va_start(ap, fmt);
	vsnprintf(rec->text, sizeof(rec->text), fmt, ap);
	va_end(ap);
	mutex_unlock(&board_record_lock);
}

void board_record_append(struct board_record *rec, const char *fmt, ...)
{
	char word[64];
	size_t len, need;
	char *cut;
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(word, sizeof(word), fmt, ap);
	va_end(ap);

	mutex_lock(&board_record_lock);
	len = strlen(rec->text);
	need = strlen(word) + (len ? 1 : 0);
	/* The oldest words go first when the line is full. */
	while (len && len + need >= sizeof(rec->text)) {
		cut = strchr(rec->text, ' ');
		if (!cut) {
			rec->text[0] = 0;
			len = 0;
			break;
		}
		memmove(rec->text, cut + 1, len - (cut + 1 - rec->text) + 1);
		len = strlen(rec->text);
	}
	snprintf(rec->text + len, sizeof(rec->text) - len, "%s%s",
		 len ? " " : "", word);
	mutex_unlock(&board_record_lock);
}

struct proc_dir_entry *board_proc_dir(void)
{
	return board_proc_dir_entry;
}

int board_records_init(void)
{
	board_proc_dir_entry = proc_mkdir("board", NULL);
	return board_proc_dir_entry ? 0 : -ENOMEM;
}

void board_records_exit(void)
{
	proc_remove(board_proc_dir_entry);
}
