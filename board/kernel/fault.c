// SPDX-License-Identifier: GPL-2.0
/*
 * Faults: one table, shared by every device family, of the calls that are
 * to misbehave. The scenario driver writes a line to /proc/board/fault,
 *
 *   PATH CALL MODE [ERRNO]
 *
 * PATH is the device as the program opens it ("/dev/video0",
 * "/proc/driver/ddr_ts"), CALL "open", "read", "write", "poll", a request
 * by its kernel-header name ("VIDIOC_DQBUF") or number ("0x5002"), or
 * "any"; MODE is
 *
 *   fail   the call fails with ERRNO (a name such as EIO or a number;
 *          EIO without one)
 *   stall  the call blocks until the caller is killed (the end of the run);
 *          other signals do not end it
 *   short  the device answers less than was asked (each device says what
 *          that is for its calls)
 *   gone   the device has disappeared: every call fails with ENODEV (the
 *          driver removes the node too)
 *
 * and "clear" lifts every fault (waking the stalled calls). The process
 * that writes the table (the scenario driver) and the kernel's own threads
 * are never faulted. Each device
 * asks board_fault() at the start of a call, before it takes a lock of its
 * own, so that a stalled call holds nothing of the device.
 *
 * Record: /proc/board/fault, the faults in force, "PATH:CALL:MODE" each
 * (ERRNO after another colon for fail), oldest first; "none" without one.
 * The kernel log says "board_fault: PATH CALL MODE" at each fault's first
 * hit and "board_fault: PATH CALL stalls" whenever a call stalls.
 */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/wait.h>

#include "board.h"

#define FAULT_MAX	32
#define FAULT_PATH_MAX	64
#define FAULT_CALL_MAX	48

struct board_fault_entry {
	char path[FAULT_PATH_MAX];
	char call[FAULT_CALL_MAX];
	enum board_fault_mode mode;
	int err;
	bool hit;
};

static const char *const fault_modes[] = {
	[BOARD_FAULT_NONE] = "none",
	[BOARD_FAULT_FAIL] = "fail",
	[BOARD_FAULT_STALL] = "stall",
	[BOARD_FAULT_SHORT] = "short",
	[BOARD_FAULT_GONE] = "gone",
};

struct fault_errno {
	const char *name;
	int err;
};

static const struct fault_errno fault_errnos[] = {
	{ "EIO", EIO }, { "ENODEV", ENODEV }, { "ENXIO", ENXIO },
	{ "EINVAL", EINVAL }, { "ENOMEM", ENOMEM }, { "EBUSY", EBUSY },
	{ "EAGAIN", EAGAIN }, { "ETIMEDOUT", ETIMEDOUT }, { "EPERM", EPERM },
	{ "EACCES", EACCES }, { "ENOENT", ENOENT }, { "ENOTTY", ENOTTY },
	{ "EFAULT", EFAULT }, { "ENOSPC", ENOSPC }, { "EPIPE", EPIPE },
};

static DEFINE_MUTEX(fault_lock);	/* the table and the record */
static DECLARE_WAIT_QUEUE_HEAD(fault_wait);
static struct board_fault_entry faults[FAULT_MAX];
static unsigned int fault_count;
/* Bumped by "clear": a stalled call waits until it moves. */
static unsigned long fault_generation;
/* The process that wrote the table last. */
static pid_t fault_setter;

static int fault_store(struct board_record *rec, const char *text);

static struct board_record fault_rec = {
	.name = "fault",
	.store = fault_store,
};

static void fault_record_update(void)
{
	char line[BOARD_RECORD_MAX];
	size_t n = 0;
	unsigned int i;

	line[0] = 0;
	for (i = 0; i < fault_count; i++) {
		const struct board_fault_entry *f = &faults[i];

		n += scnprintf(line + n, sizeof(line) - n, "%s%s:%s:%s", n ? " " : "",
			       f->path, f->call, fault_modes[f->mode]);
		if (f->mode == BOARD_FAULT_FAIL)
			n += scnprintf(line + n, sizeof(line) - n, ":%d", f->err);
	}
	board_record_set(&fault_rec, "%s", line);
}

static int fault_parse_errno(const char *word, int *err)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(fault_errnos); i++) {
		if (!strcmp(word, fault_errnos[i].name)) {
			*err = fault_errnos[i].err;
			return 0;
		}
	}
	if (kstrtoint(word, 10, err) || *err < 1 || *err > 4095)
		return -EINVAL;
	return 0;
}

static int fault_parse_mode(const char *word, enum board_fault_mode *mode)
{
	unsigned int i;

	for (i = BOARD_FAULT_FAIL; i < ARRAY_SIZE(fault_modes); i++) {
		if (!strcmp(word, fault_modes[i])) {
			*mode = i;
			return 0;
		}
	}
	return -EINVAL;
}

static int fault_store(struct board_record *rec, const char *text)
{
	char path[FAULT_PATH_MAX], call[FAULT_CALL_MAX], mode[8], err[16];
	struct board_fault_entry *f;
	int n, ret = 0;

	if (!strcmp(text, "clear")) {
		mutex_lock(&fault_lock);
		fault_count = 0;
		fault_generation++;
		fault_record_update();
		mutex_unlock(&fault_lock);
		wake_up_all(&fault_wait);
		return 0;
	}
	WRITE_ONCE(fault_setter, task_tgid_nr(current));
	err[0] = 0;
	n = sscanf(text, "%63s %47s %7s %15s", path, call, mode, err);
	if (n < 3)
		return -EINVAL;
	mutex_lock(&fault_lock);
	if (fault_count == FAULT_MAX) {
		ret = -ENOSPC;
		goto out;
	}
	f = &faults[fault_count];
	*f = (struct board_fault_entry){ .err = EIO };
	strscpy(f->path, path, sizeof(f->path));
	strscpy(f->call, call, sizeof(f->call));
	ret = fault_parse_mode(mode, &f->mode);
	if (!ret && n == 4)
		ret = f->mode == BOARD_FAULT_FAIL ?
		      fault_parse_errno(err, &f->err) : -EINVAL;
	if (ret)
		goto out;
	fault_count++;
	fault_record_update();
out:
	mutex_unlock(&fault_lock);
	return ret;
}

static bool fault_matches(const struct board_fault_entry *f, const char *path,
			  const char *call, unsigned int cmd)
{
	char number[16];

	if (strcmp(f->path, path))
		return false;
	if (!strcmp(f->call, "any") || !strcmp(f->call, call))
		return true;
	if (!cmd)
		return false;
	snprintf(number, sizeof(number), "%#x", cmd);
	return !strcasecmp(f->call, number);
}

/*
 * The fault in force for this call: its mode, and for a fail the errno.
 * A device that disappeared answers nothing else.
 */
static enum board_fault_mode fault_find(const char *path, const char *call,
					unsigned int cmd, int *err,
					unsigned long *generation)
{
	enum board_fault_mode mode = BOARD_FAULT_NONE;
	unsigned int i;

	mutex_lock(&fault_lock);
	for (i = 0; i < fault_count; i++) {
		struct board_fault_entry *f = &faults[i];

		if (!fault_matches(f, path, call, cmd) &&
		    !(f->mode == BOARD_FAULT_GONE && !strcmp(f->path, path)))
			continue;
		if (!f->hit) {
			f->hit = true;
			pr_info("board_fault: %s %s %s\n", f->path, f->call,
				fault_modes[f->mode]);
		}
		mode = f->mode;
		*err = f->err;
		if (mode == BOARD_FAULT_GONE)
			break;
	}
	*generation = fault_generation;
	mutex_unlock(&fault_lock);
	return mode;
}

/*
 * The kernel's own calls (fbcon's pans), and the scenario driver that set
 * the faults (its snapshots, its records), are never faulted.
 */
static bool fault_exempt(void)
{
	return (current->flags & PF_KTHREAD) ||
	       task_tgid_nr(current) == READ_ONCE(fault_setter);
}

enum board_fault_mode board_fault_query(const char *path, const char *call,
					unsigned int cmd, int *err)
{
	unsigned long generation;

	if (fault_exempt())
		return BOARD_FAULT_NONE;

	return fault_find(path, call, cmd, err, &generation);
}

int board_fault(const char *path, const char *call, unsigned int cmd)
{
	unsigned long generation;
	int err = 0;

	if (fault_exempt())
		return 0;

	switch (fault_find(path, call, cmd, &err, &generation)) {
	case BOARD_FAULT_NONE:
		return 0;
	case BOARD_FAULT_FAIL:
		return -err;
	case BOARD_FAULT_GONE:
		return -ENODEV;
	case BOARD_FAULT_SHORT:
		return BOARD_FAULT_SHORT;
	case BOARD_FAULT_STALL:
		break;
	}
	pr_info("board_fault: %s %s stalls\n", path, call);
	/* Until "clear", or the caller is killed (the program's end). */
	if (wait_event_killable(fault_wait,
				READ_ONCE(fault_generation) != generation))
		return -EINTR;
	return 0;
}

int board_fault_init(void)
{
	fault_record_update();
	return board_record_add(&fault_rec);
}

void board_fault_exit(void)
{
	board_record_remove(&fault_rec);
	fault_store(&fault_rec, "clear");
}
