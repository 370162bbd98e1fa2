/*
 * bt_controller: the emulated board's Bluetooth controller. Creates an HCI
 * controller through the kernel's virtual HCI driver (/dev/vhci) and
 * answers every HCI command the kernel sends with a Command Complete event,
 * so that the kernel's Bluetooth core brings the device up as it would a
 * chip on the board's serial port. It claims HCI 4.0 with no LMP features
 * and no supported commands, which keeps the kernel's set-up short.
 *
 * Started by the hciattach stand-ins; runs until the device is closed.
 * While /run/board-vhci-silent exists it answers nothing, as a chip that
 * hangs (the scenario's fault on /dev/vhci).
 * Logs to the kernel log ("board: bt_controller: ...").
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define HCI_COMMAND_PKT 0x01
#define HCI_EVENT_PKT 0x04
#define HCI_VENDOR_PKT 0xff
#define HCI_PRIMARY 0x00
#define EVT_CMD_COMPLETE 0x0e

#define PACKET_MAX 1100
/* While this file stands, the controller answers nothing (a board fault). */
#define SILENT_FILE "/run/board-vhci-silent"

/* The controller's address, least significant byte first: b0:cb:00:12:34:56. */
static const uint8_t bd_addr[6] = { 0x56, 0x34, 0x12, 0x00, 0xcb, 0xb0 };
static const char local_name[] = "board-bt";

static void say(const char *fmt, ...)
{
	char line[256];
	int n = snprintf(line, sizeof(line), "board: bt_controller: ");
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(line + n, sizeof(line) - n, fmt, ap);
	va_end(ap);
	int fd = open("/dev/kmsg", O_WRONLY);
	if (fd >= 0) {
		if (write(fd, line, strlen(line)) < 0)
			fprintf(stderr, "%s\n", line);
		close(fd);
	} else {
		fprintf(stderr, "%s\n", line);
	}
}

static void put16(uint8_t *p, uint16_t v)
{
	p[0] = v & 0xff;
	p[1] = v >> 8;
}

/*
 * The return parameters after the status byte for the commands the kernel
 * sends at power-up; every other command gets the status alone.
 */
static size_t return_params(uint16_t opcode, uint8_t *p)
{
	switch (opcode) {
	case 0x1001:	/* Read Local Version Information */
		p[0] = 0x06;			/* HCI 4.0 */
		put16(p + 1, 0);		/* HCI revision */
		p[3] = 0x06;			/* LMP 4.0 */
		put16(p + 4, 0x05f1);		/* manufacturer */
		put16(p + 6, 0);		/* LMP subversion */
		return 8;
	case 0x1002:	/* Read Local Supported Commands */
		memset(p, 0, 64);
		return 64;
	case 0x1003:	/* Read Local Supported Features */
		memset(p, 0, 8);
		return 8;
	case 0x1005:	/* Read Buffer Size */
		put16(p, 1021);			/* ACL data length */
		p[2] = 64;			/* SCO data length */
		put16(p + 3, 8);		/* ACL packets */
		put16(p + 5, 8);		/* SCO packets */
		return 7;
	case 0x1009:	/* Read BD_ADDR */
		memcpy(p, bd_addr, sizeof(bd_addr));
		return sizeof(bd_addr);
	case 0x0c14:	/* Read Local Name */
		memset(p, 0, 248);
		memcpy(p, local_name, sizeof(local_name));
		return 248;
	case 0x0c23:	/* Read Class of Device */
		memset(p, 0, 3);
		return 3;
	case 0x0c25:	/* Read Voice Setting */
		put16(p, 0x0060);
		return 2;
	case 0x0c38:	/* Read Number of Supported IAC */
		p[0] = 1;
		return 1;
	case 0x0c39:	/* Read Current IAC LAP: the general inquiry code */
		p[0] = 1;
		p[1] = 0x33;
		p[2] = 0x8b;
		p[3] = 0x9e;
		return 4;
	default:
		return 0;
	}
}

static int command_complete(int fd, uint16_t opcode)
{
	uint8_t ev[3 + 3 + 1 + 256];
	size_t n = return_params(opcode, ev + 7);

	ev[0] = HCI_EVENT_PKT;
	ev[1] = EVT_CMD_COMPLETE;
	ev[2] = 3 + 1 + n;		/* parameter length */
	ev[3] = 1;			/* the host may send one more command */
	put16(ev + 4, opcode);
	ev[6] = 0;			/* status: success */
	if (write(fd, ev, 7 + n) != (ssize_t)(7 + n)) {
		say("cannot answer command 0x%04x: %s\n", opcode,
		    strerror(errno));
		return -1;
	}
	return 0;
}

int main(void)
{
	uint8_t pkt[PACKET_MAX];
	ssize_t n;
	int fd = open("/dev/vhci", O_RDWR);

	if (fd < 0) {
		say("cannot open /dev/vhci: %s\n", strerror(errno));
		return 1;
	}
	/* A vendor packet makes the controller; the reply names its index. */
	pkt[0] = HCI_VENDOR_PKT;
	pkt[1] = HCI_PRIMARY;
	if (write(fd, pkt, 2) != 2) {
		say("cannot create the controller: %s\n", strerror(errno));
		return 1;
	}
	n = read(fd, pkt, sizeof(pkt));
	if (n < 4 || pkt[0] != HCI_VENDOR_PKT) {
		say("no controller index from /dev/vhci\n");
		return 1;
	}
	say("hci%d created\n", pkt[2] | pkt[3] << 8);

	for (;;) {
		n = read(fd, pkt, sizeof(pkt));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		/* A controller that stopped answering (a fault of the board). */
		if (access(SILENT_FILE, F_OK) == 0)
			continue;
		if (n >= 4 && pkt[0] == HCI_COMMAND_PKT) {
			if (command_complete(fd, pkt[1] | pkt[2] << 8) < 0)
				return 1;
		}
	}
	say("/dev/vhci closed\n");
	return 0;
}
