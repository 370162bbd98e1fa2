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

int board_fb_init(void);
void board_fb_exit(void);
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
void board_records_exit(void);
int board_record_add(struct board_record *rec);
void board_record_remove(struct board_record *rec);
/* Replaces the record's text. */
void board_record_set(struct board_record *rec, const char *fmt, ...)
	__printf(2, 3);
/* Adds a blank and a word at the end, dropping the oldest words when full. */
void board_record_append(struct board_record *rec, const char *fmt, ...)
	__printf(2, 3);

#endif
