// pcba-station: watches the debug consoles of every board on a fixture at
// once, one serial port each, and cuts each port's stream into runs of the
// program. A run starts at the program's first console line and ends at its
// end line, at a new start (the board was reset or swapped: cut off), or when
// the port stays quiet for --quiet seconds after a start.
//   pcba-station [--out DIR] [--baud N] [--quiet SECONDS] [--station NAME]
//                [--exec NAME=COMMAND]... [NAME=]PORT...
// A port is a serial terminal, or any other stream of a console's bytes: a
// FIFO, or a file, read as it grows. --exec gives a position whose console is
// a command's standard output (a console server's client, for example
// "console -s NAME" of conserver), run through /bin/sh and started again a
// second after its output ends; what it prints between runs is noise like a
// bootloader's.
// Each run's bytes go, as received, to DIR/NAME/START-TIME.log, with a copy
// whose lines carry their receive time beside it (START-TIME.stamped.txt);
// bytes outside a run go to START-TIME.boot.log. Each finished run appends
// one JSON line to DIR/results.jsonl, its verdict read by the log reader
// pcba-report uses; a run counts only from the program's start. Nothing is
// dropped when the disk is full: it waits in memory until there is room.
// Each serial port is locked for this station. On a terminal a table of the
// ports is kept up to date in place; otherwise one line per event. A port
// that cannot be opened, or whose adapter goes away, is retried every
// second; the others go on. A FIFO is held open for writing as well, so that
// its writers may come and go. SIGINT and SIGTERM end the station with every
// open run written and recorded as cut off; SIGHUP does not.
// Exit status: 0 stopped by a signal, 1 the output directory is unusable or
// something could not be saved, 2 usage.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tools/json_text.h"
#include "tools/log_reader.h"

static void usage(FILE *to)
{
    fprintf(to,
            "usage: pcba-station [--out DIR] [--baud N] [--quiet SECONDS] [--station NAME]\n"
            "                    [--exec NAME=COMMAND]... [NAME=]PORT...\n"
            "Watches the debug console of every board on a fixture, one serial port each, and\n"
            "records each run of the board test: its log, and one results line with its verdict.\n"
            "  --out DIR        where the logs and results.jsonl go (default .)\n"
            "  --baud N         the ports' speed (default 115200; 8N1, raw, no flow control)\n"
            "  --quiet SECONDS  a run (or a boot log) that stays silent this long is closed\n"
            "                   (default 300)\n"
            "  --station NAME   this station's name in the results lines (default: the host's)\n"
            "  NAME=PORT        names the position (the table, DIR/NAME/, \"position\"); without\n"
            "                   a name, the port's last path part\n"
            "  --exec NAME=COMMAND  position NAME reads COMMAND's standard output (run by\n"
            "                   /bin/sh, started again a second after it ends), for example\n"
            "                   --exec pos1='console -s pos1' (conserver's client, spying)\n"
            "  PORT             a serial terminal, a FIFO, or a file (read as it grows)\n"
            "exit status: 0 stopped by SIGINT or SIGTERM, everything saved; 1 the output\n"
            "  directory cannot be written, or logs or results lines could not be saved by the\n"
            "  stop (they are printed on stderr); 2 usage\n"
            "example:\n"
            "  pcba-station --out /srv/line3 --station line3-pc1 \\\n"
            "      pos1=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0 \\\n"
            "      pos2=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0\n"
            "files: DIR/NAME/START-TIME.log (the run's bytes as received), .stamped.txt (each\n"
            "  line with its receive time), .boot.log (bytes outside a run: a boot's lines, a\n"
            "  panic, noise); DIR/results.jsonl, one JSON line per run and per boot log whose\n"
            "  output ended (quiet, or the adapter gone) with no program start. Verdicts: passed, failed (cases failed or\n"
            "  not finished, or a start-up failure), cut off (no end: reset, quiet, stopped),\n"
            "  no start (an end whose start the station did not see: no verdict), no program.\n"
            "on a terminal, a table kept in place, cut to the terminal's size:\n"
            "  pcba-station: 2 ports, up 27 s; passed 1, failed 1, cut off 0\n"
            "    pos1  passed at 10:13:51; waiting\n"
            "    pos2  running 12 s, 5 cases started, failed so far: rtc\n"
            "  rows: waiting, running, a verdict with its time, TALKING (bytes but no program\n"
            "  start: a failed boot, or garbled: the wrong --baud), cannot open or port gone\n"
            "  (with the error; \"held by\" names the station that has the port), and a line\n"
            "  \"RESULTS NOT BEING SAVED\" while the disk is full.\n"
            "otherwise one event line each, with the time and the port:\n"
            "  2026-12-21T10:13:24.814+00:00 /dev/ttyUSB0 run started: DIR/ttyUSB0/....log\n"
            "  2026-12-21T10:13:51.020+00:00 /dev/ttyUSB0 run ended (end line): FAILED: rtc\n"
            "  (also: open, cannot open, gone, open again, output ended with no program start,\n"
            "  and the station's own lines: results not being saved, saved again, hang-up).\n"
            "signals: SIGINT and SIGTERM stop the station (open runs written and recorded as\n"
            "  cut off, then a summary of the shift's counts); SIGHUP (the terminal closed)\n"
            "  does not: the station goes on recording.\n");
}

// ---- time -------------------------------------------------------------------

static double mono_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static timespec wall_now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// The local time of ts in strftime's format.
static std::string local_text(const timespec &ts, const char *format)
{
    tm local;
    localtime_r(&ts.tv_sec, &local);
    char out[32];
    if (strftime(out, sizeof(out), format, &local) == 0)
        out[0] = '\0';
    return out;
}

// ".123": the milliseconds of ts.
static std::string millis(const timespec &ts)
{
    char out[24];
    snprintf(out, sizeof(out), ".%03ld", ts.tv_nsec / 1000000);
    return out;
}

// "2026-12-21T10:04:05.123+01:00": the local time with its offset.
static std::string iso_time(const timespec &ts)
{
    std::string zone = local_text(ts, "%z");   // "+0100"
    if (zone.size() == 5)
        zone.insert(3, ":");
    return local_text(ts, "%Y-%m-%dT%H:%M:%S") + millis(ts) + zone;
}

// "[2026-12-21 10:04:05.123] ": the receive time before a line of the
// stamped copy, in the bracketed form serial terminals write.
static std::string line_stamp(const timespec &ts)
{
    return "[" + local_text(ts, "%Y-%m-%d %H:%M:%S") + millis(ts) + "] ";
}

// "20261221-100405.123": a run's start as a file name, free of colons.
static std::string file_time(const timespec &ts)
{
    return local_text(ts, "%Y%m%d-%H%M%S") + millis(ts);
}

// "10:04:05": the time of an event line or of a verdict in the table.
static std::string clock_time(const timespec &ts)
{
    return local_text(ts, "%H:%M:%S");
}

// ---- the serial line --------------------------------------------------------

struct BaudRate {
    int baud;
    speed_t speed;
};

static constexpr BaudRate baud_rates[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},     {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},   {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000}, {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
    {3000000, B3000000},
};

static bool baud_speed(int baud, speed_t *speed)
{
    for (const BaudRate &b : baud_rates) {
        if (b.baud == baud) {
            *speed = b.speed;
            return true;
        }
    }
    return false;
}

// ---- one station per port ---------------------------------------------------

// A port is this station's alone: a second reader would take half of its
// bytes. The station takes an exclusive lock on the device (flock, which
// every station sees, root's too) and the terminal's exclusive mode
// (TIOCEXCL: other programs' opens fail, except root's), and leaves a note
// of who holds it in the lock directory, for the next station to say.
static std::string lock_identity;   // "pid 123, station NAME, out DIR, since TIME"
static std::string lock_held_by;    // the holder's note, after an open refused

static std::string lock_note_path(dev_t rdev)
{
    const char *dir = getenv("PCBA_STATION_LOCK_DIR");
    char name[64];
    snprintf(name, sizeof(name), "/pcba-station.%u-%u", major(rdev), minor(rdev));
    return std::string(dir && *dir ? dir : "/run/lock") + name;
}

static std::string lock_note(const std::string &path)
{
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0 || !S_ISCHR(sb.st_mode))
        return "";
    FILE *f = fopen(lock_note_path(sb.st_rdev).c_str(), "re");
    if (!f)
        return "";
    char text[512] = {};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    std::string note(text, n);
    while (!note.empty() && note.back() == '\n')
        note.pop_back();
    return note;
}

// Takes the port for this station; -1 with errno EBUSY (lock_held_by says
// by whom) when another station holds it.
static int port_lock(int fd, const std::string &path)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISCHR(sb.st_mode))
        return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::string note = lock_note(path);
        lock_held_by = note.empty() ? "another program" : "pcba-station " + note;
        errno = EBUSY;
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    std::string note_path = lock_note_path(sb.st_rdev), tmp = note_path + "." + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "we");
    if (f) {
        fprintf(f, "%s\n", lock_identity.c_str());
        if (fclose(f) != 0 || rename(tmp.c_str(), note_path.c_str()) != 0)
            unlink(tmp.c_str());
    }
    return 0;
}

// The port is let go: its note goes if it is still this station's.
static void port_unlock(int fd)
{
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISCHR(sb.st_mode))
        return;
    std::string note_path = lock_note_path(sb.st_rdev);
    FILE *f = fopen(note_path.c_str(), "re");
    if (!f)
        return;
    char text[512] = {};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    if (std::string(text, n) == lock_identity + "\n")
        unlink(note_path.c_str());
}

// Opens a serial port for reading: 8 data bits, no parity, one stop bit, raw
// (no echo, no line editing, no translation of CR or LF, no signals), no
// hardware or software flow control, the modem lines ignored. The port is
// locked for this station first, before anything about it is changed.
// Returns the descriptor or -1 with errno set (EBUSY: another station, or
// a program in exclusive use, holds it; lock_held_by says which).
static int serial_open(const std::string &path, speed_t speed)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            std::string note = lock_note(path);
            lock_held_by = note.empty() ? "another program (in exclusive use)" : "pcba-station " + note;
        }
        return -1;
    }
    if (port_lock(fd, path) != 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        int err = errno;
        port_unlock(fd);
        close(fd);
        errno = err;
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        int err = errno;
        port_unlock(fd);
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// ---- the other sources: FIFOs, files, commands -------------------------------

// Where a port's bytes come from. A path's kind is taken when it is opened.
enum Source { SOURCE_TERMINAL, SOURCE_FIFO, SOURCE_FILE, SOURCE_COMMAND };

// Opens a path for reading: a FIFO for reading and writing (while the
// station holds a writer, a writer that goes does not end the stream), a
// regular file read from its start, anything else as a serial port. Returns
// the descriptor or -1 with errno set.
static int path_open(const std::string &path, speed_t speed, Source *source)
{
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return -1;
    if (S_ISFIFO(sb.st_mode)) {
        *source = SOURCE_FIFO;
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd;
    }
    if (S_ISREG(sb.st_mode)) {
        *source = SOURCE_FILE;
        return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    *source = SOURCE_TERMINAL;
    return serial_open(path, speed);
}

// Starts command through /bin/sh in a process group of its own, its
// standard output a pipe whose reading end (non-blocking) is returned, its
// standard input /dev/null, its standard error appended to err_path (or
// /dev/null where that cannot be written): a client's complaints, one a
// second while its server is away, must not scroll the table off the
// station's terminal. It gets SIGTERM when the station dies. Returns -1
// with errno set when it cannot be started.
static int command_start(const std::string &command, const std::string &err_path, pid_t *child)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    pid_t pid = null < 0 ? -1 : fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err_fd >= 0 ? err_fd : null, STDERR_FILENO);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int err = errno;
    if (null >= 0)
        close(null);
    if (err_fd >= 0)
        close(err_fd);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        errno = err;
        return -1;
    }
    setpgid(pid, pid);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    *child = pid;
    return out[0];
}

// Ends the commands' process groups (each led by the process the station
// started; -1 for none): SIGTERM to all, SIGKILL a second later to any
// group that still has a member. The leaders are reaped and set to -1.
static void commands_end(const std::vector<pid_t *> &children)
{
    std::vector<pid_t> groups;
    for (pid_t *child : children) {
        if (*child > 0) {
            groups.push_back(*child);
            kill(-*child, SIGTERM);
        }
    }
    for (int i = 0; i <= 100; i++) {
        for (pid_t *child : children)
            if (*child > 0 && waitpid(*child, nullptr, WNOHANG) != 0)
                *child = -1;
        bool left = false;
        for (pid_t g : groups)
            left = left || kill(-g, 0) == 0;
        if (!left)
            return;
        usleep(10000);
    }
    for (pid_t g : groups)
        kill(-g, SIGKILL);
    for (pid_t *child : children) {
        if (*child > 0) {
            waitpid(*child, nullptr, 0);
            *child = -1;
        }
    }
}

// ---- ports and runs ---------------------------------------------------------

enum Link { LINK_NEW, LINK_OPEN, LINK_CANNOT_OPEN, LINK_GONE };

// How a run was closed; its verdict is the reader's.
enum Close { CLOSE_END_LINE, CLOSE_NEW_START, CLOSE_QUIET, CLOSE_STOPPED };

static constexpr const char *close_words[] = {"end line", "new start", "quiet", "station stopped"};

enum Verdict { VERDICT_NONE, VERDICT_PASSED, VERDICT_FAILED, VERDICT_CUT_OFF, VERDICT_NO_START, VERDICT_NO_PROGRAM };

// A file the station writes without losing a byte: what it is given waits
// in memory until a write takes it, so a full disk (or one that cannot be
// written for a while) delays the bytes instead of dropping them. A file
// that could not be created yet is created at the next try. Past
// sink_memory_limit bytes waiting, more bytes are counted as lost.
struct Sink {
    std::string path;
    int fd = -1;
    int flags = 0;           // open()'s flags besides O_WRONLY, O_CREAT and O_CLOEXEC
    std::string pending;
    bool used = false;       // given a path: to be written
};

static constexpr size_t sink_memory_limit = 64u << 20;

struct OpenRun {
    bool open = false;
    LogReader reader;        // fed the run's lines as they come
    bool next_began = false; // the reader saw the program start again
    LogRun before;           // the run it saw end so
    Sink log, stamped;
    std::string log_path;
    timespec start_wall{};
    double start_mono = 0;
};

// The bytes a port carries outside a run (a boot's lines before the
// program, a kernel's panic, noise at a wrong speed): kept in
// DIR/NAME/START-TIME.boot.log.
struct Outside {
    bool open = false;
    Sink log;
    timespec start_wall{};
    double start_mono = 0;
    size_t bytes = 0;
    size_t garbled = 0;      // bytes that are controls or no UTF-8
    bool text = false;       // something besides blanks and line ends came
};

struct Port {
    std::string path;        // as given; a command's text
    std::string name;        // the position: its directory under DIR
    bool named = false;      // given as NAME=PATH (or --exec NAME=COMMAND)
    Source source = SOURCE_TERMINAL;
    pid_t child = -1;        // a command's process, until it is reaped
    int fd = -1;
    Link link = LINK_NEW;
    std::string error;       // why it cannot be opened, or went away
    double next_open = 0;    // when to try again
    std::string line;        // bytes since the last LF
    double last_byte = 0;
    LogReader scout;         // the lines between runs, for a start it knows
    OpenRun run;
    Outside outside;
    Verdict last = VERDICT_NONE;
    std::string last_text;   // the last run's verdict as the table shows it
    long passed = 0, failed = 0, cut_off = 0, no_start = 0, no_program = 0;
};

struct Station {
    std::string out;
    std::string station;     // this station's name in the results lines
    speed_t speed = B115200;
    double quiet = 300;
    std::vector<Port> ports;
    Sink results;
    std::vector<Sink> closing;   // closed runs' files with bytes still waiting
    std::string save_error;  // why results are not being saved now, "" when they are
    bool not_saving_told = false;   // the event line said so
    unsigned long lost = 0;  // bytes given up for good
    bool hung_up = false;    // the terminal went away: nothing more is drawn
    int columns = 80, rows = 24;
    bool table = false;      // stdout is a terminal
    int table_lines = 0;     // lines of the table last drawn
    bool redraw = true;
    long passed = 0, failed = 0, cut_off = 0, no_start = 0, no_program = 0;
    double started = 0;
    double last_flush = 0;
};

// A text from the log as a terminal gets it: controls (C0, DEL, and the C1
// controls U+0080 to U+009F, which some terminals obey) and bytes that are
// no UTF-8 escaped as \xNN.
static std::string shown(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_char_bytes(s, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c1) {
            char esc[16];
            snprintf(esc, sizeof(esc), "\\xc2\\x%02x", static_cast<unsigned char>(s[i + 1]));
            out += esc;
            i += 2;
        } else if (len == 0 || c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
            i++;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

static std::string name_list(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : ", ") + shown(n);
    return text;
}

// One line per event when stdout is no terminal; the table otherwise. A
// port given a name is named by it and its path.
static void event_line(Station &st, const std::string &who, const char *text)
{
    st.redraw = true;
    if (st.table || st.hung_up)
        return;
    printf("%s %s%s%s\n", iso_time(wall_now()).c_str(), who.c_str(), who.empty() ? "" : " ", text);
    fflush(stdout);
}

static void event(Station &st, const Port &port, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void event(Station &st, const Port &port, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // A command's position by its name: its text is no port's name.
    event_line(st, port.source == SOURCE_COMMAND ? port.name : port.named ? port.name + " " + port.path : port.path,
               text);
}

static void station_event(Station &st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void station_event(Station &st, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    event_line(st, "pcba-station:", text);
}

static int make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

// ---- files that lose nothing --------------------------------------------------

static void sink_open(Sink &s, const std::string &path, int flags)
{
    s = Sink{};
    s.path = path;
    s.flags = flags;
    s.used = true;
}

static void sink_put(Station &st, Sink &s, const char *data, size_t n)
{
    if (!s.used)
        return;
    if (s.pending.size() + n > sink_memory_limit) {
        st.lost += n;
        return;
    }
    s.pending.append(data, n);
}

static void sink_put(Station &st, Sink &s, const std::string &data) { sink_put(st, s, data.data(), data.size()); }

// Writes what waits; false when a write failed (errno and st.save_error
// then say why) and bytes still wait.
static bool sink_flush(Station &st, Sink &s)
{
    if (!s.used || s.pending.empty())
        return true;
    if (s.fd < 0) {
        size_t slash = s.path.rfind('/');
        if (slash != std::string::npos)
            make_dir(s.path.substr(0, slash));
        s.fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | s.flags, 0644);
        if (s.fd < 0 && errno == EEXIST && (s.flags & O_EXCL)) {
            // Made at an earlier try whose write failed.
            s.fd = open(s.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        if (s.fd < 0) {
            st.save_error = s.path + ": " + strerror(errno);
            return false;
        }
    }
    size_t done = 0;
    while (done < s.pending.size()) {
        ssize_t n = write(s.fd, s.pending.data() + done, s.pending.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            st.save_error = s.path + ": " + strerror(n < 0 ? errno : ENOSPC);
            s.pending.erase(0, done);
            return false;
        }
    }
    s.pending.clear();
    return true;
}

// The file is done with: what still waits is written later (the station
// keeps the file among st.closing until then).
static void sink_close(Station &st, Sink &s)
{
    if (!s.used)
        return;
    if (!sink_flush(st, s)) {
        st.closing.push_back(std::move(s));
    } else if (s.fd >= 0) {
        close(s.fd);
    }
    s = Sink{};
}

// ---- a run's start and end -------------------------------------------------

// The first line the program writes: its echo of the panel's screen-info
// file, whose first line is "xres:" and the width on every board, or the
// message it prints when that file cannot be opened (with no line end, so
// the next line's text follows it). Line noise at power-on may come before
// it on the same line.
static constexpr const char *program_first_lines[] = {"xres:", "Error opening file"};

// Where the program's first line starts in raw, or npos.
static size_t program_start(const std::string &raw)
{
    size_t first = std::string::npos;
    for (const char *text : program_first_lines)
        first = std::min(first, raw.find(text));
    return first;
}

// A line as the stamped copy holds it: without its line end.
static std::string line_text(const std::string &raw)
{
    size_t end = raw.size();
    if (end > 0 && raw[end - 1] == '\n')
        end--;
    while (end > 0 && raw[end - 1] == '\r')
        end--;
    return raw.substr(0, end);
}

static void next_run_began(const LogRun &before, void *arg)
{
    OpenRun *run = static_cast<OpenRun *>(arg);
    run->next_began = true;
    run->before = before;
}

// A free name for a file that starts at wall in the port's directory: two
// within a millisecond, or a second station's, get "_2" and on.
static std::string free_stem(const Station &st, const Port &port, const timespec &wall, const char *suffix)
{
    std::string base = st.out + "/" + port.name + "/" + file_time(wall);
    std::string stem = base;
    for (int n = 2; access((stem + suffix).c_str(), F_OK) == 0; n++)
        stem = base + "_" + std::to_string(n);
    return stem;
}

static void start_run(Station &st, Port &port, const timespec &wall)
{
    OpenRun &run = port.run;
    run = OpenRun{};
    run.open = true;
    run.start_wall = wall;
    run.start_mono = mono_now();
    run.reader.done = next_run_began;
    run.reader.done_arg = &run;
    make_dir(st.out + "/" + port.name);
    std::string stem = free_stem(st, port, wall, ".log");
    run.log_path = stem + ".log";
    sink_open(run.log, run.log_path, O_EXCL);
    sink_open(run.stamped, stem + ".stamped.txt", O_EXCL);
    // The files exist from the start, even empty.
    int fd = open(run.log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        run.log.fd = fd;
        run.stamped.fd = open((stem + ".stamped.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    event(st, port, "run started: %s", run.log_path.c_str());
}

// A results line: kept until it is written, however long the disk is full.
static void put_result(Station &st, const Port &port, const std::string &fields)
{
    std::string line = "{\"port\":" + json_string(port.path) + ",\"position\":" + json_string(port.name) +
                       ",\"station\":" + json_string(st.station) + "," + fields + "}\n";
    sink_put(st, st.results, line);
    sink_flush(st, st.results);
}

// The reader's verdict as results.jsonl gives it, under the names of
// pcba-report --json.
static std::string verdict_fields(const LogRun &run)
{
    const char *end = log_end_word(run.end);
    int status = 0;
    std::string exit_status = log_run_exit_status(run, &status) ? std::to_string(status) : "null";
    return std::string("\"end\":\"") + end + "\",\"startup_failure\":" +
           (run.startup_reason ? json_string(run.startup_reason) : "null") + ",\"exit_status\":" + exit_status +
           ",\"failed\":" + json_string_list(run.failed) + ",\"failures_known\":" +
           (run.end == LOG_END_CUT_OFF || run.end == LOG_END_NO_START ? "false" : "true") +
           ",\"not_finished\":" + json_string_list(run.not_finished);
}

// What a failed run's verdict says: the start-up's failure, or the cases
// failed and those the long hold named as not finished.
static std::string failure_text(const LogRun &run)
{
    if (run.end == LOG_END_STARTUP)
        return std::string("start-up failure (") + run.startup_reason + ")";
    std::string text = run.failed.empty() ? "" : name_list(run.failed);
    if (!run.not_finished.empty())
        text += (text.empty() ? "" : "; ") + std::string("not finished: ") + name_list(run.not_finished);
    return text;
}

// A run whose end came without its start: what it says instead of a verdict.
static std::string no_start_text(const LogRun &run)
{
    std::string text = "no start: its start was not seen, no verdict";
    if (!run.failed.empty() || !run.not_finished.empty())
        text += " (its fail lines: " + failure_text(run) + ")";
    return text;
}

// Closes the open run: the rest of its last line is written and read, the
// reader tells the verdict, results.jsonl gets its line. given: the run as
// the reader saw it end, when it saw the next one begin.
static void close_run(Station &st, Port &port, Close how, const LogRun *given = nullptr);

// Writes one line of the open run to its log and its stamped copy.
static void log_line(Station &st, OpenRun &run, const std::string &raw, const timespec &wall)
{
    sink_put(st, run.log, raw);
    sink_put(st, run.stamped, line_stamp(wall) + line_text(raw) + "\n");
}

// What the results lines say while a write fails: the event's and the
// table's words.
static std::string not_saved_text(const Station &st)
{
    return "RESULTS NOT BEING SAVED: " + shown(st.save_error) + " (kept, written once there is room)";
}

static void close_run(Station &st, Port &port, Close how, const LogRun *given)
{
    OpenRun &run = port.run;
    if (!run.open)
        return;
    timespec end = wall_now();
    if (!given && !port.line.empty()) {
        // The run's last line, cut: written as it came.
        sink_put(st, run.log, port.line);
        sink_put(st, run.stamped, line_stamp(end) + line_text(port.line) + "\n");
        log_reader_feed(&run.reader, port.line.data(), port.line.size());
        port.line.clear();
    }
    if (!given)
        log_reader_finish(&run.reader);
    const LogRun &result = given ? *given : run.reader.run;
    const char *verdict_word;
    int status = 0;
    bool known = log_run_exit_status(result, &status);
    if (result.end == LOG_END_NO_START) {
        // The end line of a run whose start came before the station was
        // there (or before a quiet spell): what it failed is not known.
        port.last = VERDICT_NO_START;
        verdict_word = "no start";
        port.last_text = "NO VERDICT: " + no_start_text(result);
        st.no_start++;
        port.no_start++;
    } else if (known && status == 0) {
        port.last = VERDICT_PASSED;
        verdict_word = "passed";
        port.last_text = "passed";
        st.passed++;
        port.passed++;
    } else if (!known) {
        port.last = VERDICT_CUT_OFF;
        verdict_word = "cut off";
        port.last_text = std::string("cut off (") + close_words[how] + ")";
        st.cut_off++;
        port.cut_off++;
    } else {
        port.last = VERDICT_FAILED;
        verdict_word = "failed";
        port.last_text = "FAILED: " + failure_text(result);
        st.failed++;
        port.failed++;
    }
    port.last_text += " at " + clock_time(end);
    sink_close(st, run.log);
    sink_close(st, run.stamped);

    char duration[32];
    snprintf(duration, sizeof(duration), "%.3f", mono_now() - run.start_mono);
    put_result(st, port,
               "\"log\":" + json_string(run.log_path) + ",\"start_time\":\"" + iso_time(run.start_wall) +
                   "\",\"end_time\":\"" + iso_time(end) + "\",\"duration_s\":" + duration + ",\"verdict\":\"" +
                   verdict_word + "\",\"closed_by\":\"" + close_words[how] + "\"," + verdict_fields(result));
    std::string verdict = port.last == VERDICT_FAILED     ? "FAILED: " + failure_text(result)
                          : port.last == VERDICT_NO_START ? no_start_text(result)
                                                          : std::string(verdict_word);
    if (!st.save_error.empty())
        verdict += "; " + not_saved_text(st);
    event(st, port, "run ended (%s): %s", close_words[how], verdict.c_str());
    run = OpenRun{};
}

// ---- bytes outside a run ------------------------------------------------------

// Bytes that came outside a run go to the port's boot log, opened at the
// first of them.
static void outside_bytes(Station &st, Port &port, const char *data, size_t n, const timespec &wall)
{
    if (n == 0)
        return;
    Outside &o = port.outside;
    if (!o.open) {
        o = Outside{};
        o.open = true;
        o.start_wall = wall;
        o.start_mono = mono_now();
        make_dir(st.out + "/" + port.name);
        sink_open(o.log, free_stem(st, port, wall, ".boot.log") + ".boot.log", O_EXCL);
        st.redraw = true;
    }
    sink_put(st, o.log, data, n);
    o.bytes += n;
    std::string text(data, n);
    for (size_t i = 0; i < n;) {
        size_t len = utf8_char_bytes(text, i);
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (len == 0 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) {
            o.garbled++;
            i++;
            continue;
        }
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            o.text = true;
        i += len;
    }
}

// The boot log ends: at a program's start it is the boot before that run
// (closed_by nullptr, as at the station's stop); when the port's output ends
// with no program start (quiet, an adapter gone), it gets a results line of
// its own.
static void close_outside(Station &st, Port &port, const char *closed_by)
{
    Outside &o = port.outside;
    if (!o.open)
        return;
    std::string path = o.log.path;
    sink_close(st, o.log);
    if (closed_by && (o.text || o.garbled > 0)) {
        timespec end = wall_now();
        char duration[32];
        snprintf(duration, sizeof(duration), "%.3f", mono_now() - o.start_mono);
        put_result(st, port,
                   "\"log\":" + json_string(path) + ",\"start_time\":\"" + iso_time(o.start_wall) +
                       "\",\"end_time\":\"" + iso_time(end) + "\",\"duration_s\":" + duration +
                       ",\"verdict\":\"no program\",\"closed_by\":\"" + closed_by +
                       "\",\"end\":\"no_program\",\"startup_failure\":null,\"exit_status\":null,\"failed\":[],"
                       "\"failures_known\":false,\"not_finished\":[],\"bytes\":" +
                       std::to_string(o.bytes));
        st.no_program++;
        port.no_program++;
        port.last = VERDICT_NO_PROGRAM;
        port.last_text = "NO PROGRAM: " + std::to_string(o.bytes) + " bytes, no program start, at " + clock_time(end);
        std::string text = "output ended with no program start (" + std::string(closed_by) + "): " + path;
        if (!st.save_error.empty())
            text += "; " + not_saved_text(st);
        event(st, port, "%s", text.c_str());
    }
    o = Outside{};
    st.redraw = true;
}

// One whole line of a port, with its LF (and any CR before it).
static void port_line(Station &st, Port &port, std::string raw, const timespec &wall)
{
    OpenRun &run = port.run;
    size_t first = program_start(raw);
    if (first != std::string::npos) {
        // What came before on the line (power-on noise, or the last bytes
        // of a line the reset cut) belongs to what was before.
        if (run.open) {
            port.line = raw.substr(0, first);
            close_run(st, port, CLOSE_NEW_START);
        } else {
            outside_bytes(st, port, raw.data(), first, wall);
        }
        raw.erase(0, first);
        close_outside(st, port, nullptr);
        port.scout = LogReader{};
        start_run(st, port, wall);
    } else if (!run.open) {
        // Between runs. A start the station missed the first line of (it
        // was started late, the line came garbled) is still a start, at the
        // first line the reader knows as the program's; the lines before
        // it are the boot log's.
        log_reader_feed(&port.scout, raw.data(), raw.size());
        if (!port.scout.run.any_line) {
            outside_bytes(st, port, raw.data(), raw.size(), wall);
            return;
        }
        port.scout = LogReader{};
        close_outside(st, port, nullptr);
        start_run(st, port, wall);
    }
    size_t failed_before = run.reader.run.failed.size();
    log_reader_feed(&run.reader, raw.data(), raw.size());
    if (run.next_began) {
        // The program started again without the first line: this line
        // belongs to the next run.
        LogRun before = run.before;
        close_run(st, port, CLOSE_NEW_START, &before);
        start_run(st, port, wall);
        log_reader_feed(&run.reader, raw.data(), raw.size());
    }
    log_line(st, run, raw, wall);
    if (run.reader.run.failed.size() != failed_before)
        st.redraw = true;
    if (run.reader.run.end != LOG_END_CUT_OFF)
        close_run(st, port, CLOSE_END_LINE);
}

static void port_bytes(Station &st, Port &port, const char *data, size_t n)
{
    timespec wall = wall_now();
    port.last_byte = mono_now();
    for (size_t i = 0; i < n;) {
        const char *lf = static_cast<const char *>(memchr(data + i, '\n', n - i));
        size_t end = lf ? static_cast<size_t>(lf - data) + 1 : n;
        port.line.append(data + i, end - i);
        i = end;
        if (lf) {
            std::string raw;
            raw.swap(port.line);
            port_line(st, port, raw, wall);
        }
    }
    // A line that never ends must not grow without bound: past 64 KiB its
    // bytes go to the run, or the boot log, as they are.
    if (port.line.size() > 65536 && port.run.open) {
        std::string raw;
        raw.swap(port.line);
        log_line(st, port.run, raw, wall);
        log_reader_feed(&port.run.reader, raw.data(), raw.size());
    } else if (port.line.size() > 65536) {
        outside_bytes(st, port, port.line.data(), port.line.size(), wall);
        port.line.clear();
    }
}

// The port's output ended (quiet, gone; nullptr: the station stops) with no
// run open: its last bytes and its boot log are kept.
static void output_ended(Station &st, Port &port, const char *closed_by)
{
    if (port.run.open)
        return;
    if (!port.line.empty()) {
        outside_bytes(st, port, port.line.data(), port.line.size(), wall_now());
        port.line.clear();
        port.scout = LogReader{};
    }
    close_outside(st, port, closed_by);
}

// What the open runs' logs hold reaches their files at most a quarter of a
// second after it came (and at once when a run closes): a write after
// every read would cost a write per few bytes on a busy fixture. Files
// that could not be written are tried again at each flush; the station says
// when results are not being saved, and when they are again.
static void flush_logs(Station &st, double now, bool force = false)
{
    if (!force && now - st.last_flush < 0.25)
        return;
    st.last_flush = now;
    std::string was = st.save_error;
    st.save_error.clear();
    bool ok = sink_flush(st, st.results);
    for (Port &p : st.ports) {
        ok = sink_flush(st, p.run.log) && ok;
        ok = sink_flush(st, p.run.stamped) && ok;
        ok = sink_flush(st, p.outside.log) && ok;
    }
    for (size_t i = 0; i < st.closing.size();) {
        Sink &s = st.closing[i];
        if (sink_flush(st, s)) {
            if (s.fd >= 0)
                close(s.fd);
            st.closing.erase(st.closing.begin() + static_cast<long>(i));
        } else {
            ok = false;
            i++;
        }
    }
    if (ok)
        st.save_error.clear();
    if (st.save_error != was)
        st.redraw = true;
    if (!ok && !st.not_saving_told) {
        st.not_saving_told = true;
        station_event(st, "%s", not_saved_text(st).c_str());
    } else if (ok && st.not_saving_told) {
        st.not_saving_told = false;
        station_event(st, "results saved again: every waiting line written");
    }
}

// ---- the ports' descriptors --------------------------------------------------

static void try_open(Station &st, Port &port, double now)
{
    port.next_open = now + 1.0;
    if (port.source == SOURCE_COMMAND) {
        // The last one's output has ended; whatever is left of it goes.
        commands_end({&port.child});
        std::string dir = st.out + "/" + port.name;
        make_dir(dir);
        port.fd = command_start(port.path, dir + "/command.err", &port.child);
        if (port.fd < 0) {
            port.link = LINK_CANNOT_OPEN;
            port.error = strerror(errno);
            event(st, port, "cannot start: %s (retrying every second)", port.error.c_str());
            return;
        }
        port.link = LINK_OPEN;
        port.error.clear();
        event(st, port, "command started (pid %d)", static_cast<int>(port.child));
        return;
    }
    int fd = path_open(port.path, st.speed, &port.source);
    if (fd < 0) {
        std::string err = errno == EBUSY ? "held by " + lock_held_by : strerror(errno);
        if (port.link != LINK_CANNOT_OPEN && port.link != LINK_GONE) {
            port.link = LINK_CANNOT_OPEN;
            port.error = err;
            event(st, port, "cannot open: %s (retrying every second)", err.c_str());
        } else if (err != port.error) {
            port.error = err;
            st.redraw = true;
        }
        return;
    }
    bool again = port.link == LINK_GONE;
    port.fd = fd;
    port.link = LINK_OPEN;
    port.error.clear();
    event(st, port, again ? "open again" : "open");
}

static void port_gone(Station &st, Port &port, const char *why)
{
    port_unlock(port.fd);
    close(port.fd);
    port.fd = -1;
    port.link = LINK_GONE;
    port.error = port.source == SOURCE_COMMAND ? "the command ended" : why;
    port.next_open = mono_now() + 1.0;
    if (port.source == SOURCE_COMMAND)
        event(st, port, "command ended (starting it again in a second)");
    else
        event(st, port, "gone: %s (retrying every second)", why);
    // A command that ends is no end of the board's output (a console
    // client restarts); an adapter that goes is.
    if (port.source != SOURCE_COMMAND)
        output_ended(st, port, "port gone");
}

static void read_port(Station &st, Port &port, short revents)
{
    char buf[4096];
    for (int reads = 0; reads < 16; reads++) {
        ssize_t n = read(port.fd, buf, sizeof(buf));
        if (n > 0) {
            port_bytes(st, port, buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (n == 0 && port.source == SOURCE_FILE) {
            // A file is read as it grows; one cut short is read again
            // from its start.
            struct stat sb;
            off_t at = lseek(port.fd, 0, SEEK_CUR);
            if (fstat(port.fd, &sb) == 0 && at > sb.st_size)
                lseek(port.fd, 0, SEEK_SET);
            return;
        }
        // End of file, or the adapter is gone (EIO, ENODEV, ENXIO).
        port_gone(st, port, n == 0 ? "end of file" : strerror(errno));
        return;
    }
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // Hung up with nothing left to read.
        char probe;
        ssize_t n = read(port.fd, &probe, 1);
        if (n > 0)
            port_bytes(st, port, &probe, 1);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            port_gone(st, port, revents & POLLNVAL ? "invalid descriptor" : "hung up");
    }
}

// Whether the port has bytes to read now.
static bool port_pending(const Port &port)
{
    pollfd p = {port.fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---- the table --------------------------------------------------------------

// The columns a text takes on a terminal: one per character, two for the
// wide (East Asian) ones.
static size_t char_columns(const std::string &s, size_t i, size_t len)
{
    if (len < 3)
        return 1;
    unsigned c = static_cast<unsigned char>(s[i]);
    unsigned cp = len == 3 ? ((c & 0x0f) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3f) << 6) |
                                 (static_cast<unsigned char>(s[i + 2]) & 0x3f)
                           : 0x20000;
    bool wide = (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xac00 && cp <= 0xd7a3) ||
                (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
                (cp >= 0xffe0 && cp <= 0xffe6) || cp >= 0x20000;
    return wide ? 2 : 1;
}

static size_t text_columns(const std::string &s)
{
    size_t cols = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = std::max<size_t>(1, utf8_char_bytes(s, i));
        cols += char_columns(s, i, len);
        i += len;
    }
    return cols;
}

// The text cut to at most cols columns (shown text: no controls), with "~"
// where it was cut.
static std::string fit(const std::string &s, size_t cols)
{
    if (text_columns(s) <= cols)
        return s;
    std::string out;
    size_t used = 0;
    for (size_t i = 0; i < s.size() && cols > 0;) {
        size_t len = std::max<size_t>(1, utf8_char_bytes(s, i));
        size_t w = char_columns(s, i, len);
        if (used + w > cols - 1)
            break;
        out.append(s, i, len);
        used += w;
        i += len;
    }
    return cols > 0 ? out + "~" : out;
}

// A position's name cut to cols columns in its middle: a by-path name's
// start and its end (where adapters differ) both stay.
static std::string fit_name(const std::string &s, size_t cols)
{
    if (s.size() <= cols || cols < 5)
        return fit(s, cols);
    size_t tail = (cols - 1) * 2 / 3, head = cols - 1 - tail;
    return s.substr(0, head) + "~" + s.substr(s.size() - tail);
}

// The terminal's size, read again at each drawing (the operator may resize
// the window).
static void terminal_size(Station &st)
{
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20 && ws.ws_row >= 3) {
        st.columns = ws.ws_col;
        st.rows = ws.ws_row;
    }
}

// A port's state as its row in the table shows it.
static std::string port_state(const Port &p, double now)
{
    std::string state;
    if (p.run.open) {
        const LogRun &r = p.run.reader.run;
        state = "running " + std::to_string(static_cast<long>(now - p.run.start_mono)) + " s, " +
                std::to_string(r.manual.size() + r.automatic.size()) + " cases started, failed so far: " +
                (r.failed.empty() ? "none" : name_list(r.failed));
    } else if (p.outside.open && (p.outside.text || p.outside.garbled > 0)) {
        // A board that talks but starts no program: a boot that fails, or
        // the wrong --baud (noise). After a run, that run's verdict first.
        const Outside &o = p.outside;
        state = (p.last != VERDICT_NONE ? p.last_text + "; then talking" : std::string("TALKING")) +
                ", no program start: " + std::to_string(o.bytes) + " bytes in " +
                std::to_string(static_cast<long>(now - o.start_mono)) + " s" +
                (o.garbled * 4 > o.bytes ? ", garbled (wrong --baud?)" : "");
    } else if (p.last != VERDICT_NONE) {
        state = p.last_text;
    }
    std::string link;
    if (p.link == LINK_CANNOT_OPEN)
        link = "cannot open: " + p.error + " (retrying)";
    else if (p.link == LINK_GONE)
        link = "port gone: " + p.error + " (retrying)";
    else if (!p.run.open && !(p.outside.open && (p.outside.text || p.outside.garbled > 0)))
        link = "waiting";
    return state + (state.empty() || link.empty() ? "" : "; ") + link;
}

// The table, in place: every line cut to the terminal's width (so that no
// line wraps and the redraw goes back up exactly as many lines as it drew),
// and as many rows as the terminal has room for.
static void draw_table(Station &st)
{
    st.redraw = false;
    if (st.hung_up)
        return;
    terminal_size(st);
    size_t width = static_cast<size_t>(st.columns - 1);
    std::string text;
    if (st.table_lines > 0)
        text += "\r\x1b[" + std::to_string(st.table_lines) + "A";
    text += "\x1b[J";
    int lines = 0;
    auto add = [&](const std::string &line) {
        text += fit(line, width) + "\n";
        lines++;
    };
    double now = mono_now();
    char head[200];
    snprintf(head, sizeof(head), "pcba-station: %zu ports, up %ld s; passed %ld, failed %ld, cut off %ld",
             st.ports.size(), static_cast<long>(now - st.started), st.passed, st.failed, st.cut_off);
    if (st.no_start > 0)
        snprintf(head + strlen(head), sizeof(head) - strlen(head), ", no start %ld", st.no_start);
    if (st.no_program > 0)
        snprintf(head + strlen(head), sizeof(head) - strlen(head), ", no program %ld", st.no_program);
    add(head);
    if (!st.save_error.empty())
        add("!! " + not_saved_text(st));
    if (st.lost > 0)
        add("!! " + std::to_string(st.lost) + " bytes LOST (more than the memory holds while the disk is full)");
    size_t name_width = 4;
    for (const Port &p : st.ports)
        name_width = std::max(name_width, p.name.size());
    name_width = std::min(name_width, std::max<size_t>(12, width / 3));
    // Rows the terminal has room for, the last line left for the cursor.
    size_t room = static_cast<size_t>(std::max(1, st.rows - 1 - lines));
    size_t shown_rows = st.ports.size() <= room ? st.ports.size() : room - 1;
    for (size_t i = 0; i < shown_rows; i++) {
        const Port &p = st.ports[i];
        std::string name = fit_name(p.name, name_width);
        add("  " + name + std::string(name_width - text_columns(name) + 2, ' ') + port_state(p, now));
    }
    if (shown_rows < st.ports.size())
        add("  ... " + std::to_string(st.ports.size() - shown_rows) + " more ports: a taller terminal shows them");
    fputs(text.c_str(), stdout);
    fflush(stdout);
    st.table_lines = lines;
}

// The shift's counts, when the station stops: in total and per position.
static void print_summary(Station &st)
{
    if (st.hung_up)
        return;
    long secs = static_cast<long>(mono_now() - st.started);
    printf("pcba-station: stopped after %ld h %02ld min %02ld s; runs %ld: passed %ld, failed %ld, cut off %ld, "
           "no start %ld; no program start %ld\n",
           secs / 3600, secs / 60 % 60, secs % 60, st.passed + st.failed + st.cut_off + st.no_start, st.passed,
           st.failed, st.cut_off, st.no_start, st.no_program);
    for (const Port &p : st.ports)
        printf("  %s: passed %ld, failed %ld, cut off %ld, no start %ld, no program start %ld\n", p.name.c_str(),
               p.passed, p.failed, p.cut_off, p.no_start, p.no_program);
    fflush(stdout);
}

// ---- the loop -----------------------------------------------------------------

// The signals the station handles, read as records of a signalfd.
static int signal_fd = -1;

static constexpr double min_wake_interval = 0.005;

// Stops the station: what the ports hold is read, every open run and boot
// log is closed, and what waits is written. 0, or 1 when something could
// not be saved.
static int stop_station(Station &st)
{
    for (Port &p : st.ports)
        for (int reads = 0; p.fd >= 0 && reads < 64 && port_pending(p); reads++)
            read_port(st, p, 0);
    for (Port &p : st.ports) {
        close_run(st, p, CLOSE_STOPPED);
        // A boot log is kept; the board's output has not ended, so it gets
        // no results line.
        output_ended(st, p, nullptr);
    }
    flush_logs(st, mono_now(), true);
    if (st.table)
        draw_table(st);
    unsigned long waiting = st.results.pending.size();
    for (const Sink &s : st.closing)
        waiting += s.pending.size();
    std::vector<pid_t *> children;
    for (Port &p : st.ports) {
        port_unlock(p.fd);
        if (p.fd >= 0)
            close(p.fd);
        p.fd = -1;
        children.push_back(&p.child);
    }
    commands_end(children);
    print_summary(st);
    if (waiting > 0 || st.lost > 0) {
        fprintf(stderr, "pcba-station: LOST: %lu bytes of logs and results lines could not be saved (%s)\n",
                waiting + st.lost, st.save_error.empty() ? "memory full" : st.save_error.c_str());
        if (!st.results.pending.empty())
            fprintf(stderr, "pcba-station: the results lines not saved:\n%s", st.results.pending.c_str());
        return 1;
    }
    return 0;
}

static int run_station(Station &st)
{
    st.started = mono_now();
    double last_draw = 0;
    for (;;) {
        double now = mono_now();
        for (Port &p : st.ports)
            if (p.fd < 0 && now >= p.next_open)
                try_open(st, p, now);
        // Runs that went quiet, and boot logs whose output ended.
        for (Port &p : st.ports) {
            if (p.run.open && now - p.last_byte >= st.quiet)
                close_run(st, p, CLOSE_QUIET);
            else if (!p.run.open && (p.outside.open || !p.line.empty()) && now - p.last_byte >= st.quiet)
                output_ended(st, p, "quiet");
        }
        flush_logs(st, now);
        if (st.table && (st.redraw || now - last_draw >= 1.0)) {
            draw_table(st);
            last_draw = now;
        }

        std::vector<pollfd> fds;
        std::vector<Port *> owners;
        fds.push_back({signal_fd, POLLIN, 0});
        owners.push_back(nullptr);
        double wake = now + 1.0;
        if (st.last_flush + 0.25 > now)
            wake = std::min(wake, st.last_flush + 0.25);
        for (Port &p : st.ports) {
            if (p.fd >= 0 && p.source == SOURCE_FILE) {
                // A file is always readable: it is looked at every
                // quarter of a second for what it grew by.
                wake = std::min(wake, now + 0.25);
            } else if (p.fd >= 0) {
                fds.push_back({p.fd, POLLIN, 0});
                owners.push_back(&p);
            } else {
                wake = std::min(wake, p.next_open);
            }
            if (p.run.open || p.outside.open || !p.line.empty())
                wake = std::min(wake, p.last_byte + st.quiet);
        }
        int timeout = static_cast<int>((wake - now) * 1000.0) + 1;
        if (timeout < 0)
            timeout = 0;
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            perror("pcba-station: poll");
            return 1;
        }
        if (n <= 0) {
            for (Port &p : st.ports)
                if (p.fd >= 0 && p.source == SOURCE_FILE)
                    read_port(st, p, 0);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo sigs[8];
            ssize_t got = read(signal_fd, sigs, sizeof(sigs));
            bool stop = false;
            for (ssize_t i = 0; got > 0 && i < got / static_cast<ssize_t>(sizeof(sigs[0])); i++) {
                int sig = static_cast<int>(sigs[i].ssi_signo);
                if (sig == SIGHUP) {
                    // The terminal closed (or the session dropped): the
                    // station goes on recording, drawing nothing more on a
                    // terminal that is gone.
                    if (st.table || isatty(STDOUT_FILENO))
                        st.hung_up = true;
                    station_event(st, "hang-up: going on (stop with SIGINT or SIGTERM)");
                } else if (sig == SIGWINCH) {
                    st.redraw = true;
                } else {
                    stop = true;
                }
            }
            if (stop)
                return stop_station(st);
        }
        for (size_t i = 1; i < fds.size(); i++)
            if (fds[i].revents)
                read_port(st, *owners[i], fds[i].revents);
        for (Port &p : st.ports)
            if (p.fd >= 0 && p.source == SOURCE_FILE)
                read_port(st, p, 0);
        // A busy fixture wakes the loop for every few bytes of every port;
        // waking at most every 5 ms lets each read take what came meanwhile
        // (some 58 bytes of a 115,200-baud line, far below a terminal's
        // buffer) at a small cost in the delay of a results line.
        double spent = mono_now() - now;
        if (spent < min_wake_interval) {
            timespec pause = {0, static_cast<long>((min_wake_interval - spent) * 1e9)};
            nanosleep(&pause, nullptr);
        }
    }
}

// A position's name as a directory name: anything but letters, digits, '.',
// '-' and '_' made '_'; a second port of the same name gets "-2", and so on.
static std::string position_name(std::string base, const std::vector<Port> &ports)
{
    if (base.empty() || base == "." || base == "..")
        base = "port";
    for (char &c : base)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_'))
            c = '_';
    std::string name = base;
    for (int n = 2;; n++) {
        bool taken = false;
        for (const Port &p : ports)
            taken = taken || p.name == name;
        if (!taken)
            return name;
        name = base + "-" + std::to_string(n);
    }
}

int main(int argc, char **argv)
{
    Station st;
    st.out = ".";
    // The ports in the order given; a command's has its name already.
    std::vector<Port> given;
    auto add_path = [&given](const char *path) {
        Port p;
        p.path = path;
        given.push_back(p);
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
        } else if (a == "--out" && has_value) {
            st.out = argv[++i];
        } else if (a == "--station" && has_value) {
            st.station = argv[++i];
        } else if (a == "--baud" && has_value) {
            char *end = nullptr;
            long baud = strtol(argv[++i], &end, 10);
            if (*end != '\0' || baud <= 0 || baud > INT_MAX || !baud_speed(static_cast<int>(baud), &st.speed)) {
                fprintf(stderr, "pcba-station: --baud %s: not a speed the serial driver knows\n", argv[i]);
                return 2;
            }
        } else if (a == "--quiet" && has_value) {
            char *end = nullptr;
            st.quiet = strtod(argv[++i], &end);
            if (*end != '\0' || !(st.quiet > 0) || st.quiet > 86400) {
                fprintf(stderr, "pcba-station: --quiet %s: seconds, above 0\n", argv[i]);
                return 2;
            }
        } else if (a == "--exec" && has_value) {
            std::string named = argv[++i];
            size_t eq = named.find('=');
            Port p;
            p.source = SOURCE_COMMAND;
            p.name = named.substr(0, eq == std::string::npos ? 0 : eq);
            p.path = eq == std::string::npos ? "" : named.substr(eq + 1);
            bool taken = false;
            for (const Port &q : given)
                taken = taken || q.name == p.name;
            if (p.name.empty() || p.path.empty() || p.name != position_name(p.name, {}) || taken) {
                fprintf(stderr,
                        "pcba-station: --exec %s: NAME=COMMAND, NAME of letters, digits, '.', '-' and '_', "
                        "once\n",
                        named.c_str());
                return 2;
            }
            given.push_back(p);
        } else if (a == "--") {
            for (i++; i < argc; i++)
                add_path(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            add_path(argv[i]);
        }
    }
    if (given.empty()) {
        usage(stderr);
        return 2;
    }
    // A path's name is its last part (or the NAME of NAME=PATH), unless a
    // command's name or an earlier path's has it.
    for (size_t i = 0; i < given.size(); i++) {
        Port &p = given[i];
        if (p.source == SOURCE_COMMAND)
            continue;
        std::vector<Port> before(given.begin(), given.begin() + static_cast<long>(i));
        for (size_t j = i + 1; j < given.size(); j++)
            if (given[j].source == SOURCE_COMMAND)
                before.push_back(given[j]);
        size_t eq = p.path.find('=');
        if (eq != std::string::npos && eq > 0 && p.path.find('/') > eq && eq + 1 < p.path.size()) {
            p.name = position_name(p.path.substr(0, eq), before);
            p.path = p.path.substr(eq + 1);
            p.named = true;
        } else {
            size_t slash = p.path.rfind('/');
            p.name = position_name(p.path.substr(slash == std::string::npos ? 0 : slash + 1), before);
        }
    }
    st.ports = given;
    if (st.station.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0')
            snprintf(host, sizeof(host), "station");
        st.station = host;
    }
    if (make_dir(st.out) != 0) {
        fprintf(stderr, "pcba-station: %s: %s\n", st.out.c_str(), strerror(errno));
        return 1;
    }
    std::string results = st.out + "/results.jsonl";
    int probe = open(results.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (probe < 0) {
        fprintf(stderr, "pcba-station: %s: %s\n", results.c_str(), strerror(errno));
        return 1;
    }
    sink_open(st.results, results, O_APPEND);
    st.results.fd = probe;
    char since[64];
    snprintf(since, sizeof(since), "%s", iso_time(wall_now()).c_str());
    lock_identity = "pid " + std::to_string(getpid()) + ", station " + st.station + ", out " + st.out + ", since " +
                    since;

    // The signals reach the loop as records of a signalfd, blocked from
    // ordinary delivery: SIGINT and SIGTERM stop the station, SIGHUP (the
    // terminal gone) does not, SIGWINCH redraws. No handler runs, so a
    // signal is never lost to a delivery deferred past the loop's poll
    // (seen under ThreadSanitizer), and a mask inherited from whatever
    // started the station does not matter. The commands it runs get an
    // empty mask. A reader of the event lines that goes away must not end
    // the station.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal_fd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        perror("pcba-station: signalfd");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    st.table = isatty(STDOUT_FILENO);
    int status = run_station(st);
    if (st.results.fd >= 0)
        close(st.results.fd);
    return status;
}
