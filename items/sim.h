// sim.h: what items/sim.cpp offers: the SIM item's thread entry and
// the parts its tests and the table of items (core/item_table.cpp) reach.
#pragma once

#include <cstddef>

void *sim_test(void *arg);

// The first field of the item's result line.
inline constexpr const char *SIM_LABEL = "SIM卡";

// The voice modem driver "/dev/voice_modem" names the
// modem; the modem's AT port answers "AT+CPIN?".
constexpr int SIM_MODEM_IDS = 15;
constexpr int AT_LINE_BYTES = 1024;
constexpr int AT_EXPECTED_BYTES = 100;
// The voice modem driver's requests, each with a pointer to a 32-bit value.
constexpr unsigned long MODEM_WAKE = 0x40041a03;       // 1 to the driver, right after the open
constexpr unsigned long MODEM_READ_ID = 0x80041a07;    // the modem ID from the driver
constexpr unsigned long MODEM_TEST_DONE = 0x40041a02;  // 1 to the driver, after the verdict
// The AT port of a modem ID; "" (a port that never opens) for ID 0 and for
// IDs outside 0 to 14.
const char *sim_port_path(int id);
// Opens the modem's port, up to 11 times, a second apart (also after the
// attempt that succeeds). Returns the descriptor, or -1.
int sim_open_port(int id);
// Raw 8-bit mode at 115200 baud; ID 13 at 460800 and ID 14 with hardware
// flow control, ID 13 too. Returns 0, or -1 when the port refuses.
int sim_set_port_mode(int fd, int id);
// Makes fd the channel's port and empties the channel; before the reader
// starts.
void sim_at_channel_init(int fd);
// The first CR or LF of text; for exactly "> " the end of text; null when
// text holds no complete line.
const char *at_find_line_end(const char *text);
// The reader's line buffer: 1024 bytes of received text and a terminator,
// the start of the unread text (null when none) and the end of the text.
struct AtLineBuffer {
    char text[AT_LINE_BYTES + 1];
    char *cur;
    char *end;
};
// The reader's line splitting, apart from the port: empties the buffer.
void at_line_reset(AtLineBuffer *b);
// The next complete line of the buffered text, ended by a terminator in
// place of its line end; or null, with a partial line moved to the start of
// the buffer (an empty buffer emptied) for the next read.
char *at_line_next(AtLineBuffer *b);
// Where the next read goes and how many bytes fit there; a full buffer
// without a line end is dropped first.
size_t at_line_room(AtLineBuffer *b, char **at);
// Takes n bytes that a read put at the room, without their NUL bytes;
// returns the next complete line or null.
char *at_line_added(AtLineBuffer *b, size_t n);
// Whether a reply line is the expected one. An expected "+NAME: VALUE" is an
// information response: the line starts with "+NAME:" and holds, after
// optional blanks, exactly VALUE ("+CPIN: NOT READY" is not "+CPIN: READY").
// Any other expected text (a prompt "> ") only has to appear in the line.
bool at_reply_matches(const char *line, const char *expected);
// The reader thread's body: splits the port's output into lines and ends
// the waiting command on a line that matches the expected reply or holds
// "ERROR".
void *sim_at_reader(void *arg);
// Writes cmd to the port, up to three attempts of three one-second polls.
// Returns 1 when a reply line matched expected, -1 otherwise.
int sim_at_command(int fd, const char *cmd, const char *expected);
// Test code only: while set, the reader ends after a read that gives
// nothing (as once the other side of the port is closed).
void sim_at_reader_set_stopping(int stop);
