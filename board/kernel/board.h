/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The emulated board's stand-ins for the vendor devices of the tablet
 * boards: what each family offers to main.c, and the records under
 * /proc/board through which the scenario driver sets and reads their state.
 */
#ifndef BOARD_DEVICES_H
#define BOARD_DEVICES_H

#include <linux/types.h>

/* One device family: made at load, removed at unload, in table order. */
struct board_family {
	const char *name;
	int (*init)(void);
	void (*exit)(void);
};

int board_fault_init(void);
void board_fault_exit(void);
int board_fb_init(void);
void board_fb_exit(void);
int board_rtc_init(void);
void board_rtc_exit(void);
int board_alarm_init(void);
void board_alarm_exit(void);
int board_sensor_init(void);
void board_sensor_exit(void);
int board_bt_rfkill_init(void);
void board_bt_rfkill_exit(void);
int board_modem_init(void);
void board_modem_exit(void);
int board_bt_power_init(void);
void board_bt_power_exit(void);
int board_ddr_init(void);
void board_ddr_exit(void);
/* The panel's size in pixels. */
void board_fb_size(u32 *width, u32 *height);

int board_ion_init(void);
void board_ion_exit(void);
int board_camera_init(void);
void board_camera_exit(void);
int board_overlay_init(void);
void board_overlay_exit(void);

/*
 * ION blocks (ion.c), for the capture and overlay stand-ins: looked up by
 * physical address or by map descriptor, each lookup taking a reference
 * that board_ion_put gives back.
 */
struct board_ion_block;
struct board_ion_block *board_ion_get_phys(u32 phys, size_t len);
struct board_ion_block *board_ion_get_fd(int fd);
void board_ion_put(struct board_ion_block *b);
void *board_ion_vaddr(struct board_ion_block *b);
size_t board_ion_len(struct board_ion_block *b);

/* A capture frame (camera.c): which camera, its sequence, its size. */
struct board_cam_frame {
	int camera;
	u32 sequence;
	u32 width, height;
};

/* The frame the program dequeued last, from either camera. */
void board_cam_last_frame(struct board_cam_frame *f);
/* Draws frame sequence of camera cam's test pattern, w x h NV12. */
void board_cam_pattern(int cam, u32 seq, u32 w, u32 h, u8 *frame);

/*
 * A record: a file /proc/board/NAME holding one line of text that a
 * stand-in keeps about what it was given (read by the scenario's checks),
 * and optionally takes settings written to it (set by the scenario).
 */
#define BOARD_RECORD_MAX 512

struct board_record {
	const char *name;
	/* Called with the written text (no line feed); 0 or -errno. */
	int (*store)(struct board_record *rec, const char *text);
	/* Guarded by the records' one lock (record.c). */
	char text[BOARD_RECORD_MAX];
};

int board_records_init(void);
/* /proc/board, for stand-ins with files of their own beside the records. */
struct proc_dir_entry *board_proc_dir(void);
void board_records_exit(void);
int board_record_add(struct board_record *rec);
void board_record_remove(struct board_record *rec);
/* Replaces the record's text. */
void board_record_set(struct board_record *rec, const char *fmt, ...)
	__printf(2, 3);
/* Adds a blank and a word at the end, dropping the oldest words when full. */
void board_record_append(struct board_record *rec, const char *fmt, ...)
	__printf(2, 3);
/*
 * The text a user wrote to a file of ours: len bytes copied, terminated,
 * with the line feeds and carriage returns at its end taken off. -EINVAL
 * when len is max or more (the text and its terminator must fit in max
 * bytes). A kmalloc'ed copy that the caller kfree()s, or an ERR_PTR.
 */
char *board_user_text(const char __user *buf, size_t len, size_t max);

/*
 * Faults (fault.c): what the scenario asked of a device's call. A device
 * calls board_fault() with the path the program opens it by, the call's
 * name ("open", "read", "write", "poll" or the request's kernel-header
 * name) and the request number (0 for the others), before it takes a lock
 * of its own. It returns 0 (answer as usual), a negative errno (fail with
 * it; the device has gone: -ENODEV), or BOARD_FAULT_SHORT (answer less than
 * was asked, where the call has a shorter answer). A stalled call returns
 * only when its caller is killed (-EINTR).
 */
enum board_fault_mode {
	BOARD_FAULT_NONE,
	BOARD_FAULT_FAIL,
	BOARD_FAULT_STALL,
	BOARD_FAULT_SHORT,
	BOARD_FAULT_GONE,
};

int board_fault(const char *path, const char *call, unsigned int cmd);
/*
 * The fault in force for a call, without stalling (for poll, which must
 * not block: a stalled poll sees nothing ready); err gets a fail's errno.
 */
enum board_fault_mode board_fault_query(const char *path, const char *call,
					unsigned int cmd, int *err);

/* An open: a fault's error or stall; there is no shorter open. */
static inline int board_fault_open(const char *path)
{
	int ret = board_fault(path, "open", 0);

	return ret < 0 ? ret : 0;
}

#endif
