// sim: the SIM card item. Wakes the voice modem through its driver, opens
// the AT command port of the modem the driver names, and asks whether the
// SIM card is ready. A detached reader thread splits the modem's output into
// lines and hands the final response to the waiting command. Owns the AT
// channel: the port, the reader's line buffer, and the expected text with
// its flags under the channel's mutex.
#include "items/sim.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "core/thread.h"
#include "items/request_bounds.h"
#include "ui/screen.h"

static constexpr const char *modem_path = "/dev/voice_modem";
static constexpr unsigned MODEM_WAKE_S = 2;

// The AT port of each modem ID; "" never opens, "5" is relative.
static constexpr const char *at_ports[SIM_MODEM_IDS] = {
    "",           "/dev/ttyS1", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyS1",
    "5",          "/dev/ttyS1", "/dev/ttyS1", "/dev/ttyS1",   "/dev/ttyS1",
    "/dev/ttyS1", "/dev/ttyS1", "/dev/ttyS1", "/dev/ttyS1",   "/dev/ttyS1",
};
static constexpr int PORT_ATTEMPTS = 11;
static constexpr unsigned READER_START_S = 5;

static constexpr const char *cpin_command = "AT+CPIN?\r\n";
static constexpr const char *cpin_ready = "+CPIN: READY";
static constexpr const char *error_word = "ERROR";
static constexpr int COMMAND_ATTEMPTS = 3;
static constexpr int POLLS_PER_ATTEMPT = 3;

// The reader pauses this long after an end of file or a failed read, so
// that a port that hangs up does not make it spin.
static constexpr useconds_t READ_RETRY_US = 100000;

// The AT channel. The port is set before the reader starts; the line
// buffer and its positions belong to the reader alone.
static int at_port = -1;
static AtLineBuffer reader_lines;
// Guarded by at_lock: the text a successful final line contains, and the
// three flags the reader and the command sender share.
static std::mutex at_lock;
static char at_expected[AT_EXPECTED_BYTES + 1] = "ERROR";
static int at_waiting;
static int at_done;
static int at_success;

// Set only by test code: the reader ends after its next failed read.
static std::atomic<int> reader_stopping{0};

const char *sim_port_path(int id)
{
    // An ID the driver should not return has no port, like ID 0.
    if (id < 0 || id >= SIM_MODEM_IDS)
        return "";
    return at_ports[id];
}

int sim_open_port(int id)
{
    const char *path = sim_port_path(id);
    for (int i = 0; i < PORT_ATTEMPTS; i++) {
        // The modem's port must not become the program's controlling
        // terminal, whose hang-up would end the program.
        int fd = path_open(path, O_RDWR | O_NOCTTY);
        sleep(1);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

int sim_set_port_mode(int fd, int id)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return -1;
    t.c_cflag &= ~(CBAUD | CBAUDEX);
    if (id == 13)
        t.c_cflag |= B460800 | CRTSCTS;
    else if (id == 14)
        t.c_cflag |= B115200 | CRTSCTS;
    else
        t.c_cflag |= B115200;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_lflag = 0;
    return tcsetattr(fd, TCSANOW, &t);
}

void sim_at_channel_init(int fd)
{
    std::lock_guard<std::mutex> hold(at_lock);
    at_port = fd;
    at_line_reset(&reader_lines);
    snprintf(at_expected, sizeof(at_expected), "%s", error_word);
    at_waiting = 0;
    at_done = 0;
    at_success = 0;
}

const char *at_find_line_end(const char *text)
{
    // The prompt for the text of a message ends without a line end.
    if (text[0] == '>' && text[1] == ' ' && text[2] == '\0')
        return text + 2;
    for (const char *p = text; *p; p++)
        if (*p == '\r' || *p == '\n')
            return p;
    return nullptr;
}

void at_line_reset(AtLineBuffer *b)
{
    b->text[0] = '\0';
    b->cur = nullptr;
    b->end = b->text;
}

static void skip_line_ends(AtLineBuffer *b)
{
    while (*b->cur == '\r' || *b->cur == '\n')
        b->cur++;
}

// Ends the line at eol and moves past it; for the prompt, which has no line
// end, the line is all the buffered text.
static char *take_line(AtLineBuffer *b, const char *eol)
{
    char *line = b->cur;
    char *end = b->cur + (eol - b->cur);
    if (*end == '\0') {
        b->cur = end;
    } else {
        *end = '\0';
        b->cur = end + 1;
    }
    return line;
}

char *at_line_next(AtLineBuffer *b)
{
    if (!b->cur || *b->cur == '\0') {
        b->text[0] = '\0';
        b->cur = b->text;
        b->end = b->text;
        return nullptr;
    }
    skip_line_ends(b);
    const char *eol = at_find_line_end(b->cur);
    if (eol)
        return take_line(b, eol);
    // Keep the partial line, moved to the start, and read after it.
    size_t len = strlen(b->cur);
    memmove(b->text, b->cur, len + 1);
    b->cur = b->text;
    b->end = b->text + len;
    return nullptr;
}

size_t at_line_room(AtLineBuffer *b, char **at)
{
    // A full buffer without a line end is dropped.
    if (b->end - b->text >= AT_LINE_BYTES) {
        b->text[0] = '\0';
        b->cur = b->text;
        b->end = b->text;
    }
    *at = b->end;
    return static_cast<size_t>(AT_LINE_BYTES - (b->end - b->text));
}

char *at_line_added(AtLineBuffer *b, size_t n)
{
    // The text is handled as a C string: a NUL byte from the port (a modem
    // waking up may send some) would hide every line after it until the
    // buffer filled, so NUL bytes are dropped as they arrive.
    char *to = b->end;
    for (size_t i = 0; i < n; i++)
        if (b->end[i] != '\0')
            *to++ = b->end[i];
    b->end = to;
    *b->end = '\0';
    skip_line_ends(b);
    const char *eol = at_find_line_end(b->cur);
    return eol ? take_line(b, eol) : nullptr;
}

// The next complete line from the port, or null when a read gave none.
static char *at_read_line()
{
    char *line = at_line_next(&reader_lines);
    while (!line) {
        char *at;
        size_t room = at_line_room(&reader_lines, &at);
        ssize_t n;
        do
            n = read(at_port, at, room);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            usleep(READ_RETRY_US);
            return nullptr;
        }
        line = at_line_added(&reader_lines, static_cast<size_t>(n));
    }
    return line;
}

bool at_reply_matches(const char *line, const char *expected)
{
    const char *colon = expected[0] == '+' ? strchr(expected, ':') : nullptr;
    if (!colon)
        return strstr(line, expected) != nullptr;
    size_t name = static_cast<size_t>(colon - expected) + 1;
    if (strncmp(line, expected, name) != 0)
        return false;
    // The value after the blanks that may follow the colon, on both sides:
    // "+CPIN:READY" is READY, "+CPIN: NOT READY" is not.
    const char *value = expected + name;
    while (*value == ' ')
        value++;
    const char *got = line + name;
    while (*got == ' ')
        got++;
    return strcmp(got, value) == 0;
}

void *sim_at_reader(void *arg)
{
    (void)arg;
    for (;;) {
        char *line = at_read_line();
        if (!line) {
            if (reader_stopping.load())
                return nullptr;
            continue;
        }
        std::lock_guard<std::mutex> hold(at_lock);
        if (!at_waiting)
            continue;
        // The expected reply is tested first: "+CPIN: READY" passes, and
        // "+CME ERROR: 10" ends the attempt. Echo, OK and unsolicited
        // reports are ignored.
        if (at_reply_matches(line, at_expected)) {
            at_success = 1;
            at_done = 1;
            at_waiting = 0;
        } else if (strstr(line, error_word)) {
            at_success = 0;
            at_done = 1;
            at_waiting = 0;
        }
    }
}

void sim_at_reader_set_stopping(int stop)
{
    reader_stopping.store(stop);
}

// Writes the whole text, repeating partial writes. Returns 0 or -1.
static int write_all(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int sim_at_command(int fd, const char *cmd, const char *expected)
{
    for (int attempt = 0; attempt < COMMAND_ATTEMPTS; attempt++) {
        {
            std::lock_guard<std::mutex> hold(at_lock);
            at_waiting = 0;
            at_done = 0;
            at_success = 0;
            snprintf(at_expected, sizeof(at_expected), "%s", expected);
            if (write_all(fd, cmd) != 0)
                return -1;
            at_waiting = 1;
        }
        bool answered = false;
        for (int poll = 0; poll < POLLS_PER_ATTEMPT && !answered; poll++) {
            sleep(1);
            std::lock_guard<std::mutex> hold(at_lock);
            if (!at_done)
                continue;
            if (at_success) {
                at_success = 0;
                at_done = 0;
                at_waiting = 0;
                return 1;
            }
            // An "ERROR" line: the next attempt.
            at_done = 0;
            at_waiting = 0;
            answered = true;
        }
        if (!answered) {
            std::lock_guard<std::mutex> hold(at_lock);
            at_success = 0;
            at_done = 0;
            at_waiting = 0;
        }
    }
    return -1;
}

// One of the voice modem driver's requests, with its 32-bit value.
struct ModemRequest {
    int fd;
    unsigned long request;
    int32_t value;
};

static int modem_request_now(void *data)
{
    auto *r = static_cast<ModemRequest *>(data);
    return ioctl(r->fd, r->request, &r->value);
}

void *sim_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    int modem = path_open(modem_path, O_RDWR);
    if (modem < 0) {
        printf("modem open fail !\n");
        tc->result.store(-1);
        return nullptr;
    }
    int32_t on = 1;
    // The wake's answer is not looked at, but a wake that never returns is
    // a modem that cannot be asked anything.
    ModemRequest wake = {modem, MODEM_WAKE, on};
    int rc = -1;
    if (call_within_bound(BOUND_MODEM_WAKE, modem_request_now, &wake, sizeof(wake), &rc) < 0) {
        tc->result.store(-1);
        return nullptr;
    }
    sleep(MODEM_WAKE_S);
    ModemRequest ask = {modem, MODEM_READ_ID, 0};
    bool returned = call_within_bound(BOUND_MODEM_ID, modem_request_now, &ask, sizeof(ask), &rc) == 0;
    if (!returned || rc < 0) {
        printf("biID fail !\n");
        tc->result.store(-1);
        // A request left behind still uses the modem's descriptor.
        if (returned)
            close(modem);
        return nullptr;
    }
    int32_t id = ask.value;

    int port = sim_open_port(id);
    if (port < 0) {
        printf("open at port fail!\n");
        tc->result.store(-1);
        close(modem);
        return nullptr;
    }
    sim_set_port_mode(port, id);
    sim_at_channel_init(port);

    if (start_detached(sim_at_reader, nullptr) != 0)
        printf("pthread_create err\n");

    sleep(READER_START_S);
    rc = sim_at_command(port, cpin_command, cpin_ready);

    // The line always takes a new row; the case's row is not used.
    const char *label = SIM_LABEL;
    int row = alloc_print_row();
    if (rc == 1) {
        const StatusWord &pass = status_words[STATUS_PASS];
        tc->result.store(0);
        verdict_printf(tc, false, row, pass.red, pass.green, pass.blue, pass.alpha, "%s:[%s]\n", label, pass.word);
    } else {
        const StatusWord &fail = status_words[STATUS_FAIL];
        tc->result.store(-1);
        verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s]\n", label, fail.word);
    }
    ioctl(modem, MODEM_TEST_DONE, &on);
    // The modem and the port stay open; the reader goes on reading.
    return nullptr;
}
