// pcba-station: the board suite's console logs replayed through
// pseudo-terminal pairs at the serial line's pace, sixteen boards at once;
// every run's log against the bytes sent, every results line against
// pcba-report's verdict for the same log; an adapter that goes away and
// comes back; noise between runs; the live table; the stop by a signal.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/descriptor_check.h"
#include "tests/tool_run.h"
#include "tests/tools/station_lines.h"

namespace {

const std::string logs_dir = PCBA_SOURCE_DIR "/tests/tools/logs/";

// The serial line's pace: 115,200 baud, ten bits a byte with start and
// stop bit.
constexpr double line_bytes_per_second = 11520.0;

std::string board_log(const char *name) { return file_text(logs_dir + name + ".log"); }

// The first n lines of text.
std::string first_lines(const std::string &text, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos)
            return text;
        at = lf + 1;
    }
    return text.substr(0, at);
}

// The raw text of one member's value in a JSON object of one line: a
// string with its quotes, an array with its brackets, a number, null.
std::string json_field(const std::string &json, const std::string &key)
{
    std::string tag = "\"" + key + "\":";
    size_t at = json.find(tag);
    if (at == std::string::npos)
        return "(none)";
    size_t i = at + tag.size();
    size_t start = i;
    int depth = 0;
    bool in_string = false;
    for (; i < json.size(); i++) {
        char c = json[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{')
            depth++;
        else if (c == ']' || c == '}') {
            if (depth == 0)
                break;
            depth--;
        } else if (c == ',' && depth == 0)
            break;
    }
    return json.substr(start, i - start);
}

// A JSON string's text, for the paths the station writes (plain ASCII).
std::string json_text(const std::string &value)
{
    return value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
}

// ---- the adapters: pseudo-terminal pairs ----------------------------------

// The board's end of a serial line: the master; the station opens the
// slave by the name of a link in the test's own directory (a station that
// outlived its test could never open another test's terminal once the
// directory is gone). The test keeps the slave open too, so that the pair
// stays as it was set up (raw) until the adapter goes away. A line owns both
// ends and its link: a test that stops early (a failed ASSERT) leaves
// neither open. The link goes before the ends: a station still retrying the
// name once the pair is closed must not find there the terminal that the
// next pair opened on the machine, whoever's, gets by the same number.
struct Line {
    int master = -1;
    int holder = -1;
    std::string pts;     // the slave's own name
    std::string slave;   // the name the station is given
    bool linked = false; // slave is a link of the line's own

    Line() = default;
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    Line(Line &&other) noexcept { *this = std::move(other); }
    Line &operator=(Line &&other) noexcept
    {
        if (this != &other) {
            close_ends();
            master = std::exchange(other.master, -1);
            holder = std::exchange(other.holder, -1);
            pts = std::move(other.pts);
            slave = std::move(other.slave);
            linked = std::exchange(other.linked, false);
        }
        return *this;
    }
    ~Line() { close_ends(); }
    void close_ends()
    {
        if (linked)
            unlink(slave.c_str());
        linked = false;
        if (holder >= 0)
            close(holder);
        if (master >= 0)
            close(master);
        holder = master = -1;
    }
};

// A pair; with dir, linked as dir/dev/name.
Line line_open(const std::string &dir = "", const std::string &name = "")
{
    Line l;
    PtyPair pair;
    int rc = pty_pair_open(&pair);
    l.master = pair.master;
    l.holder = pair.holder;
    if (rc != 0)
        return l;
    l.pts = l.slave = pair.name;
    if (!dir.empty()) {
        mkdir((dir + "/dev").c_str(), 0755);
        l.slave = dir + "/dev/" + name;
        l.linked = symlink(l.pts.c_str(), l.slave.c_str()) == 0;
        if (!l.linked)
            ADD_FAILURE() << l.slave << ": " << strerror(errno);
    }
    return l;
}

// The adapter unplugged: the slave's node goes away, both ends are closed.
void line_close(Line &l) { l.close_ends(); }

// Writes data to the board's end as a 115,200-baud line carries it: a few
// bytes every few milliseconds, never ahead of the line's pace.
struct Feed {
    Line *line;
    std::string data;
    size_t sent = 0;
};

void feed_at_line_pace(std::vector<Feed> &feeds)
{
    double start = now_seconds();
    for (;;) {
        bool left = false;
        size_t due = static_cast<size_t>((now_seconds() - start) * line_bytes_per_second);
        for (Feed &f : feeds) {
            size_t want = std::min(due, f.data.size());
            while (f.sent < want) {
                ssize_t n = write(f.line->master, f.data.data() + f.sent, want - f.sent);
                if (n <= 0) {
                    ADD_FAILURE() << "write to " << f.line->slave << ": " << strerror(errno);
                    return;
                }
                f.sent += static_cast<size_t>(n);
            }
            left = left || f.sent < f.data.size();
        }
        if (!left)
            return;
        usleep(2000);
    }
}

// ---- the station -----------------------------------------------------------

struct Station {
    pid_t pid = -1;
    int out = -1;          // its standard output: a pipe, or a terminal's master
    std::string seen;      // what it wrote so far
    // A test that stops early (a failed ASSERT) leaves no station behind.
    ~Station()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// Starts the station with args, its standard output on out_fd's other end.
// SIGINT and SIGTERM are set to their defaults in the child: the station
// installs its own handlers, and must however it is started.
// With size, the terminal has that size and a terminal's output line
// discipline (LF sent as CR LF), as a terminal window has. With mask, the
// station starts with those signals blocked (as a program that blocks them
// around its fork and exec may leave it); with none, with none blocked.
void station_start(Station &st, const std::vector<std::string> &args, bool terminal = false,
                   const winsize *size = nullptr, const sigset_t *mask = nullptr)
{
    int child_out = -1;
    if (terminal) {
        // The station's output terminal: its ends belong to the station
        // and its child from here on.
        Line term = line_open();
        if (size) {
            ioctl(term.holder, TIOCSWINSZ, size);
            termios tio;
            if (tcgetattr(term.holder, &tio) == 0) {
                tio.c_oflag |= OPOST | ONLCR;
                tcsetattr(term.holder, TCSANOW, &tio);
            }
        }
        st.out = std::exchange(term.master, -1);
        child_out = std::exchange(term.holder, -1);
    } else {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        st.out = p[0];
        child_out = p[1];
    }
    std::string tool = tool_path("pcba-station");
    st.pid = fork();
    if (st.pid == 0) {
        // The station ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(child_out, STDOUT_FILENO);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, mask ? mask : &none, nullptr);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(child_out);
    fcntl(st.out, F_SETFL, O_NONBLOCK);
    return;
}

// Reads what the station wrote within ms milliseconds.
void station_read(Station &st, int ms)
{
    pollfd p = {st.out, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(st.out, buf, sizeof(buf))) > 0)
        st.seen.append(buf, static_cast<size_t>(n));
}

// Waits up to 20 s for the station's output to hold text after position
// from; returns where it ends, or npos.
size_t station_wait(Station &st, const std::string &text, size_t from = 0)
{
    double until = now_seconds() + 20;
    for (;;) {
        size_t at = st.seen.find(text, from);
        if (at != std::string::npos)
            return at + text.size();
        if (now_seconds() > until)
            return std::string::npos;
        station_read(st, 50);
    }
}

// What a station that did not stop was doing: its state and signal sets,
// where the kernel holds it, and every thread's stack (by gdb, when the
// machine has it), taken before it is killed.
std::string stuck_station_text(pid_t pid)
{
    std::string proc = "/proc/" + std::to_string(pid);
    std::string text;
    for (const std::string &line : lines_of(file_text(proc + "/status")))
        for (const char *key : {"State:", "Threads:", "SigQ:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"})
            if (line.rfind(key, 0) == 0)
                text += line + "\n";
    text += "wchan: " + file_text(proc + "/wchan") + "\nsyscall: " + file_text(proc + "/syscall");
    text += "kernel stack:\n" + file_text(proc + "/stack");
    char tmpl[] = "/tmp/pcba-stuck-station.XXXXXX";
    if (mkdtemp(tmpl)) {
        ToolRun gdb = tool_run("timeout 60 gdb -p " + std::to_string(pid) +
                                   " -batch -nx -ex 'thread apply all bt'",
                               tmpl);
        text += "gdb:\n" + gdb.out + gdb.err;
        (void)system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    }
    return text;
}

// Stops the station with sig; returns its exit status (-1: killed). A
// station that does not stop is described (what it was doing, what it
// wrote) before it is killed.
int station_stop(Station &st, int sig = SIGTERM)
{
    kill(st.pid, sig);
    int status = 0;
    double until = now_seconds() + 20;
    while (waitpid(st.pid, &status, WNOHANG) == 0) {
        station_read(st, 20);
        if (now_seconds() > until) {
            ADD_FAILURE() << "the station did not stop on signal " << sig << ":\n"
                          << stuck_station_text(st.pid) << "it wrote:\n"
                          << st.seen;
            kill(st.pid, SIGKILL);
            waitpid(st.pid, &status, 0);
            break;
        }
    }
    station_read(st, 0);
    close(st.out);
    st.out = -1;
    st.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to 20 s for the file to hold size bytes.
bool file_reaches(const std::string &path, size_t size)
{
    double until = now_seconds() + 20;
    while (file_text(path).size() < size) {
        if (now_seconds() > until)
            return false;
        usleep(20000);
    }
    return file_text(path).size() == size;
}

// pcba-report --json over one log (its output files in dir).
std::string report_json(const std::string &log, const std::string &dir)
{
    return tool_run("'" + tool_path("pcba-report") + "' --json '" + log + "'", dir).out;
}

// results.jsonl's lines for one port's runs (boot: for its boot logs that
// saw no program start), in the order they were written.
std::vector<std::string> results_of(const std::string &dir, const std::string &port, bool boot = false)
{
    std::vector<std::string> mine;
    for (const std::string &line : lines_of(file_text(dir + "/results.jsonl")))
        if (json_field(line, "port") == "\"" + port + "\"" && (json_field(line, "verdict") == "\"no program\"") == boot)
            mine.push_back(line);
    return mine;
}

// A run's stamped copy without its time stamps, lines ended by LF: the
// log's lines.
std::string unstamped(const std::string &stamped)
{
    std::string out;
    for (const std::string &line : lines_of(stamped)) {
        size_t close = line.find("] ");
        if (line.size() < 26 || line[0] != '[' || close != 24) {
            out += "(unstamped line: " + line + ")\n";
            continue;
        }
        out += line.substr(26) + "\n";
    }
    return out;
}

std::string log_lines(const std::string &log)
{
    std::string out;
    for (std::string line : lines_of(log)) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

// What one run of a stream must come to.
struct Expected {
    std::string log;      // its log file, byte for byte
    const char *verdict;  // "passed", "failed", "cut off", "no start"
    const char *closed_by;
};

// Each expected run's log and results line, against pcba-report for the
// same log.
void check_runs(const std::string &dir, const std::string &port, const std::vector<Expected> &want)
{
    std::vector<std::string> got = results_of(dir, port);
    ASSERT_EQ(got.size(), want.size()) << port << ":\n" << file_text(dir + "/results.jsonl");
    for (size_t i = 0; i < want.size(); i++) {
        const std::string &json = got[i];
        SCOPED_TRACE(port + " run " + std::to_string(i + 1) + ": " + json);
        std::string log = json_text(json_field(json, "log"));
        EXPECT_EQ(file_text(log), want[i].log);
        std::string stamped = log.substr(0, log.size() - 4) + ".stamped.txt";
        EXPECT_EQ(unstamped(file_text(stamped)), log_lines(want[i].log));
        EXPECT_EQ(json_field(json, "verdict"), std::string("\"") + want[i].verdict + "\"");
        EXPECT_EQ(json_field(json, "closed_by"), std::string("\"") + want[i].closed_by + "\"");
        // The reader's verdict, as pcba-report gives it for the log and
        // for the stamped copy, whose stamps it reads as the run's times.
        std::string report = report_json(log, dir), stamped_report = report_json(stamped, dir);
        for (const char *key : {"end", "startup_failure", "exit_status", "failed", "failures_known", "not_finished"}) {
            EXPECT_EQ(json_field(json, key), json_field(report, key)) << key << " against " << report;
            EXPECT_EQ(json_field(json, key), json_field(stamped_report, key)) << key << " against " << stamped_report;
        }
        EXPECT_EQ(json_field(report, "started"), "null") << report;
        // A run cut off before the program's first line the reader knows
        // has no start.
        if (json_field(report, "total_cases") != "null" || json_field(report, "end") != "\"cut_off\"") {
            EXPECT_EQ(json_field(stamped_report, "started").size(), 25u) << stamped_report;
        }
        EXPECT_NE(json_field(json, "start_time"), "(none)");
        EXPECT_NE(json_field(json, "end_time"), "(none)");
    }
}

// A temporary directory of the test's own, removed however the test ends.
struct TempDir {
    std::string path;
    TempDir()
    {
        char dir[] = "/tmp/pcba-station-test.XXXXXX";
        if (mkdtemp(dir))
            path = dir;
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

// Noise a line carries between runs: a bootloader's lines, bytes that are
// no UTF-8, controls, a lone CR.
const char boot_noise_bytes[] = "U-Boot 2011.09 (board)\r\n\xff\xfe\x80 \x1b[2J\x00\x01\r\rDRAM:  1 GiB\r\n"
                                "\xc3\x28\xe2\x82 bad\xf0\x9f\n";
const std::string boot_noise(boot_noise_bytes, sizeof(boot_noise_bytes) - 1);
// Noise without a line end: the program's first line follows it on the
// same line.
const std::string power_on_noise("\xff\x00\xfe\x1b", 4);

} // namespace

// Sixteen boards at once, each on its own line: passing, failing, cut off,
// start-up failures, two and three runs in a row, a reset in the middle of
// a run and during the start-up, noise and the kernel's lines between runs.
TEST(Station, SixteenBoardsAtOnceEachRunLoggedAndJudgedLikeTheReport)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string auto_keys = board_log("auto_keys"), rtc = board_log("rtc_fails"),
                items = board_log("items_fail"), touch = board_log("startup_touch"),
                stopped = board_log("stopped"), parse = board_log("parse_failure"), no_case = board_log("no_case");
    std::string kernel = file_text(logs_dir + "kernel_lines.txt");
    ASSERT_FALSE(auto_keys.empty() || rtc.empty() || items.empty() || kernel.empty());
    std::string items_cut = first_lines(items, 24);
    std::string rtc_startup = first_lines(rtc, 6);

    struct Board {
        std::string stream;
        std::vector<Expected> runs;
    };
    std::vector<Board> boards = {
        {auto_keys, {{auto_keys, "passed", "end line"}}},
        {rtc, {{rtc, "failed", "end line"}}},
        {items, {{items, "failed", "end line"}}},
        {touch, {{touch, "passed", "end line"}}},
        {parse, {{parse, "failed", "end line"}}},
        {no_case, {{no_case, "failed", "end line"}}},
        {stopped, {{stopped, "cut off", "quiet"}}},
        {crlf(auto_keys), {{crlf(auto_keys), "passed", "end line"}}},
        {crlf(rtc), {{crlf(rtc), "failed", "end line"}}},
        {auto_keys + rtc, {{auto_keys, "passed", "end line"}, {rtc, "failed", "end line"}}},
        {items_cut + auto_keys, {{items_cut, "cut off", "new start"}, {auto_keys, "passed", "end line"}}},
        {boot_noise + crlf(items) + boot_noise + auto_keys,
         {{crlf(items), "failed", "end line"}, {auto_keys, "passed", "end line"}}},
        {kernel + power_on_noise + rtc + kernel, {{rtc, "failed", "end line"}}},
        {rtc_startup + rtc, {{rtc_startup, "cut off", "new start"}, {rtc, "failed", "end line"}}},
        {crlf(no_case) + boot_noise + crlf(touch),
         {{crlf(no_case), "failed", "end line"}, {crlf(touch), "passed", "end line"}}},
        {parse + auto_keys + stopped,
         {{parse, "failed", "end line"}, {auto_keys, "passed", "end line"}, {stopped, "cut off", "quiet"}}},
    };
    std::vector<Line> lines(boards.size());
    std::vector<std::string> args = {"--out", dir, "--quiet", "3"};
    for (size_t i = 0; i < lines.size(); i++) {
        Line &l = lines[i];
        l = line_open(dir, "ttyS" + std::to_string(i));
        ASSERT_GE(l.master, 0);
        args.push_back(l.slave);
    }
    Station st;
    station_start(st, args);
    for (const Line &l : lines)
        ASSERT_NE(station_wait(st, " " + l.slave + " open\n"), std::string::npos) << st.seen;

    std::vector<Feed> feeds;
    for (size_t i = 0; i < boards.size(); i++)
        feeds.push_back({&lines[i], boards[i].stream});
    feed_at_line_pace(feeds);
    // Every board's last run closed: by its end line, or quiet.
    size_t runs = 0;
    for (const Board &b : boards)
        runs += b.runs.size();
    double until = now_seconds() + 20;
    while (lines_of(file_text(dir + "/results.jsonl")).size() < runs && now_seconds() < until)
        station_read(st, 100);
    EXPECT_EQ(station_stop(st), 0);
    for (size_t i = 0; i < boards.size(); i++)
        check_runs(dir, lines[i].slave, boards[i].runs);
    // The event lines: a start and an end per run, the failed cases named.
    EXPECT_NE(st.seen.find(lines[1].slave + " run ended (end line): FAILED: rtc\n"), std::string::npos) << st.seen;
    EXPECT_NE(st.seen.find(lines[4].slave + " run ended (end line): FAILED: start-up failure (script)\n"),
              std::string::npos);
    for (Line &l : lines)
        line_close(l);
}

// An adapter pulled out in the middle of a run and plugged back under the
// same name: the port is reopened and the run goes on in the same log; the
// other port's run is not disturbed. A port that is not there at the start
// is shown as such and opened once it comes.
TEST(Station, AdapterGoneMidRunComesBackUnderTheSameName)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string rtc = crlf(board_log("rtc_fails")), items = crlf(board_log("items_fail"));
    std::string port = dir + "/dev/ttyUSB7", out = dir + "/out";
    ASSERT_EQ(mkdir((dir + "/dev").c_str(), 0755), 0);
    Line other = line_open(dir, "ttyUSB8");
    Station st;
    station_start(st, {"--out", out, "--quiet", "30", port, other.slave});
    ASSERT_NE(station_wait(st, " " + port + " cannot open: No such file or directory"), std::string::npos)
        << st.seen;

    Line first = line_open();
    ASSERT_EQ(symlink(first.pts.c_str(), port.c_str()), 0);
    size_t at = station_wait(st, " " + port + " open\n");
    ASSERT_NE(at, std::string::npos) << st.seen;
    ASSERT_NE(station_wait(st, " " + other.slave + " open\n"), std::string::npos) << st.seen;

    size_t half = rtc.find('\n', rtc.size() / 2) + 1, other_half = items.size() / 2;
    std::vector<Feed> before = {{&first, rtc.substr(0, half)}, {&other, items.substr(0, other_half)}};
    feed_at_line_pace(before);
    at = station_wait(st, " " + port + " run started: ", at);
    ASSERT_NE(at, std::string::npos) << st.seen;
    // The adapter goes once the station has what was sent: a terminal
    // that hangs up drops what it holds, as an unplugged adapter does.
    std::string log = st.seen.substr(at, st.seen.find('\n', at) - at);
    ASSERT_TRUE(file_reaches(log, half)) << log << " holds " << file_text(log).size() << " bytes of " << half;
    unlink(port.c_str());
    line_close(first);
    at = station_wait(st, " " + port + " gone: ", at);
    ASSERT_NE(at, std::string::npos) << st.seen;

    Line second = line_open();
    std::string tmp = port + ".new";
    ASSERT_EQ(symlink(second.pts.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(rename(tmp.c_str(), port.c_str()), 0);
    at = station_wait(st, " " + port + " open again\n", at);
    ASSERT_NE(at, std::string::npos) << st.seen;
    std::vector<Feed> after = {{&second, rtc.substr(half)}, {&other, items.substr(other_half)}};
    feed_at_line_pace(after);
    EXPECT_NE(station_wait(st, " " + port + " run ended (end line): FAILED: rtc\n", at), std::string::npos)
        << st.seen;
    EXPECT_NE(station_wait(st, " " + other.slave + " run ended (end line): FAILED: "), std::string::npos)
        << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    check_runs(out, port, {{rtc, "failed", "end line"}});
    check_runs(out, other.slave, {{items, "failed", "end line"}});
    line_close(second);
    line_close(other);
}

// SIGINT and SIGTERM end the station: every open run's log holds what came,
// its last line cut as it came, and its results line says cut off.
TEST(Station, SignalEndsEveryOpenRunAsCutOff)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir temp;
        const std::string &dir = temp.path;
        ASSERT_FALSE(dir.empty());
        std::string items = board_log("items_fail");
        std::string sent = items.substr(0, items.size() / 2 + 5);
        Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1");
        Station st;
        station_start(st, {"--out", dir, a.slave, b.slave});
        ASSERT_NE(station_wait(st, " " + b.slave + " open\n"), std::string::npos) << st.seen;
        std::vector<Feed> feeds = {{&a, sent}, {&b, board_log("auto_keys")}};
        feed_at_line_pace(feeds);
        ASSERT_NE(station_wait(st, " " + b.slave + " run ended (end line): passed\n"), std::string::npos)
            << st.seen;
        // Everything is sent: what the station has not read yet, it reads
        // before it stops.
        EXPECT_EQ(station_stop(st, sig), 0);
        check_runs(dir, a.slave, {{sent, "cut off", "station stopped"}});
        check_runs(dir, b.slave, {{board_log("auto_keys"), "passed", "end line"}});
        line_close(a);
        line_close(b);
    }
}

// On a terminal the station keeps a table in place: each port's state and
// the counts. Names from the log reach it with their controls and their
// bytes that are no UTF-8 escaped; results.jsonl holds them as JSON escapes.
TEST(Station, TableOnATerminalShowsNoRawBytesOfTheLog)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    // A board whose automatic case has a name of line noise, failed.
    std::string name = "gh\xff\x1b[2J\xc2\x9b" "2Jst";
    std::string log = board_log("auto_keys");
    for (size_t at = log.find("ghost"); at != std::string::npos; at = log.find("ghost", at + name.size()))
        log.replace(at, 5, name);
    size_t over = log.find("pcba test over!");
    ASSERT_NE(over, std::string::npos);
    log.insert(over, name + " test fail!\n");
    Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1");
    Station st;
    station_start(st, {"--out", dir, a.slave, b.slave}, true);
    std::vector<Feed> feeds = {{&a, boot_noise + log + boot_noise}, {&b, board_log("rtc_fails")}};
    // The first table: both ports open.
    ASSERT_NE(station_wait(st, "cut off 0\n"), std::string::npos) << st.seen;
    ASSERT_EQ(st.seen.find("cannot open"), std::string::npos) << st.seen;
    feed_at_line_pace(feeds);
    std::string row = "FAILED: gh\\xff\\x1b[2J\\xc2\\x9b2Jst at ";
    size_t at = station_wait(st, "passed 0, failed 2, cut off 0");
    EXPECT_NE(at, std::string::npos) << st.seen;
    EXPECT_NE(station_wait(st, row), std::string::npos) << st.seen;
    EXPECT_NE(station_wait(st, "FAILED: rtc at "), std::string::npos) << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    EXPECT_EQ(st.seen.find('\xff'), std::string::npos);
    EXPECT_EQ(st.seen.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(st.seen.find("\xc2\x9b"), std::string::npos);
    std::vector<std::string> got = results_of(dir, a.slave);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json_field(got[0], "failed"), "[\"gh\\ufffd\\u001b[2J\xc2\x9b" "2Jst\"]");
    check_runs(dir, a.slave, {{log, "failed", "end line"}});
    line_close(a);
    line_close(b);
}

// Options the station cannot work with.
TEST(Station, UsageErrors)
{
    struct Case {
        const char *args;
        int status;
    } cases[] = {
        {"", 2},
        {"--baud 12345 /dev/null", 2},
        {"--quiet 0 /dev/null", 2},
        {"--quiet x /dev/null", 2},
        {"--frobnicate /dev/null", 2},
        {"--out /proc/version/x /dev/null", 1},
        {"--exec pos1", 2},
        {"--exec =true", 2},
        {"--exec pos1=", 2},
        {"--exec a/b=true", 2},
        {"--exec ..=true", 2},
        {"--exec p=true --exec p=false", 2},
    };
    for (const Case &c : cases) {
        std::string cmd = "'" + tool_path("pcba-station") + "' " + c.args + " >/dev/null 2>&1";
        int status = system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.args;
    }
    std::string help = "'" + tool_path("pcba-station") + "' --help";
    FILE *p = popen(help.c_str(), "re");
    ASSERT_NE(p, nullptr);
    char buf[2048] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(std::string(buf, n).find("exit status: 0 stopped by SIGINT or SIGTERM"), std::string::npos);
}

// Each port is set as a board's console needs: the speed asked for, 8 data
// bits, no parity, one stop bit, no flow control, raw (no echo back to the
// board, no line editing, CR and LF as they come).
TEST(Station, PortsAreRaw8N1AtTheSpeedAsked)
{
    struct Case {
        const char *baud;   // nullptr: the default
        speed_t speed;
    } cases[] = {{nullptr, B115200}, {"57600", B57600}, {"921600", B921600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud ? c.baud : "default");
        TempDir temp;
        ASSERT_FALSE(temp.path.empty());
        Line l = line_open(temp.path, "ttyS0");
        // The pair starts cooked, with echo, parity and flow control, as
        // a terminal left by another program might be.
        termios tio;
        ASSERT_EQ(tcgetattr(l.holder, &tio), 0);
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_iflag |= ICRNL | IXON;
        tio.c_cflag |= PARENB | CSTOPB | CRTSCTS;
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        ASSERT_EQ(tcsetattr(l.holder, TCSANOW, &tio), 0);
        std::vector<std::string> args = {"--out", temp.path};
        if (c.baud) {
            args.push_back("--baud");
            args.push_back(c.baud);
        }
        args.push_back(l.slave);
        Station st;
        station_start(st, args);
        ASSERT_NE(station_wait(st, " " + l.slave + " open\n"), std::string::npos) << st.seen;
        ASSERT_EQ(tcgetattr(l.holder, &tio), 0);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(station_stop(st), 0);
        line_close(l);
    }
}

// A station started with the signals it handles blocked (inherited from
// whatever started it) still stops on SIGINT and SIGTERM, with everything
// saved, and goes on after SIGHUP.
TEST(Station, SignalsBlockedAtItsStartStillStopIt)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&blocked, sig);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir temp;
        ASSERT_FALSE(temp.path.empty());
        Line l = line_open(temp.path, "ttyS0");
        Station st;
        station_start(st, {"--out", temp.path, l.slave}, false, nullptr, &blocked);
        size_t at = station_wait(st, " " + l.slave + " open\n");
        ASSERT_NE(at, std::string::npos) << st.seen;
        kill(st.pid, SIGHUP);
        at = station_wait(st, " hang-up: going on", at);
        EXPECT_NE(at, std::string::npos) << st.seen;
        EXPECT_EQ(station_stop(st, sig), 0);
        EXPECT_NE(st.seen.find("pcba-station: stopped after "), std::string::npos) << st.seen;
        line_close(l);
    }
}

// A station started while two failing boards are in the middle of their
// runs, and a run that goes quiet for longer than --quiet before its end:
// the end lines it reads without their start are no verdict, never a pass.
TEST(Station, EndWithoutItsStartIsNeverPassed)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string items = board_log("items_fail"), rtc = crlf(board_log("rtc_fails"));
    // What the station hears of each board: the rest of its run.
    std::string items_rest = items.substr(items.find("battery voltage_now")),
                rtc_rest = rtc.substr(rtc.find("rtc test fail!") - 40);
    std::string quiet = board_log("rtc_fails");
    size_t cut = quiet.find("rtc test fail!");
    Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1"), c = line_open(dir, "ttyS2");
    Station st;
    station_start(st, {"--out", dir, "--quiet", "1", a.slave, b.slave, c.slave});
    ASSERT_NE(station_wait(st, " " + c.slave + " open\n"), std::string::npos) << st.seen;
    std::vector<Feed> feeds = {{&a, items_rest}, {&b, rtc_rest}, {&c, quiet.substr(0, cut)}};
    feed_at_line_pace(feeds);
    ASSERT_NE(station_wait(st, " " + c.slave + " run ended (quiet): cut off\n"), std::string::npos) << st.seen;
    std::vector<Feed> rest = {{&c, quiet.substr(cut)}};
    feed_at_line_pace(rest);
    ASSERT_NE(station_wait(st, " " + c.slave + " run ended (end line): "), std::string::npos) << st.seen;
    ASSERT_NE(station_wait(st, " " + a.slave + " run ended (end line): "), std::string::npos) << st.seen;
    ASSERT_NE(station_wait(st, " " + b.slave + " run ended (end line): "), std::string::npos) << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    EXPECT_EQ(st.seen.find("): passed"), std::string::npos) << st.seen;
    EXPECT_EQ(file_text(dir + "/results.jsonl").find("\"passed\""), std::string::npos);
    EXPECT_NE(st.seen.find(a.slave + " run ended (end line): no start: its start was not seen, no verdict (its fail "
                                     "lines: udisk, gsensor, battery, rtc)\n"),
              std::string::npos)
        << st.seen;
    check_runs(dir, a.slave, {{items_rest.substr(items_rest.find("udisk test fail!")), "no start", "end line"}});
    check_runs(dir, b.slave, {{rtc_rest.substr(rtc_rest.find("rtc test fail!")), "no start", "end line"}});
    check_runs(dir, c.slave,
               {{quiet.substr(0, cut), "cut off", "quiet"}, {quiet.substr(cut), "no start", "end line"}});
    for (const std::string &line : lines_of(file_text(dir + "/results.jsonl"))) {
        if (json_field(line, "verdict") != "\"no start\"")
            continue;
        EXPECT_EQ(json_field(line, "end"), "\"no_start\"") << line;
        EXPECT_EQ(json_field(line, "exit_status"), "null") << line;
    }
    line_close(a);
    line_close(b);
    line_close(c);
}

// ---- other byte streams: FIFOs, files, a console server's clients -----------

namespace {

// A writer of a FIFO or a file, paced like a line: the Line's master is the
// writing descriptor.
Line stream_writer(const std::string &path, int flags)
{
    Line w;
    w.master = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    w.slave = path;
    if (w.master < 0)
        ADD_FAILURE() << path << ": " << strerror(errno);
    return w;
}

// The one run log in dir ("" while there is none, or more than one).
std::string only_log(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 4, 4, ".log") == 0 && isdigit(static_cast<unsigned char>(n[n.size() - 5])))
                names.push_back(n);
        }
        closedir(d);
    }
    return names.size() == 1 ? dir + "/" + names[0] : "";
}

// Debian's conserver in front of the test's lines (tests/tools/
// conserver_start.sh), in a process group of its own that the test ends
// however it ends; what it logs goes to dir/conserver.log.
struct Conserver {
    pid_t pid = -1;
    int port = -1;
    std::string dir;
    ~Conserver()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGTERM);
        double until = now_seconds() + 5;
        while (waitpid(pid, nullptr, WNOHANG) == 0 && now_seconds() < until)
            usleep(10000);
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, WNOHANG);
    }
};

bool conserver_installed() { return access("/usr/sbin/conserver", X_OK) == 0 && access("/usr/bin/console", X_OK) == 0; }

void conserver_start(Conserver &cs, const std::string &dir, const std::vector<std::string> &consoles)
{
    cs.dir = dir;
    cs.port = free_tcp_port();
    cs.pid = conserver_spawn(dir, cs.port, consoles);
}

// The client that reads console name for the station: spying, read-only;
// it leaves its pid in dir/pid-NAME (the shell's, which it replaces).
std::string spy_command(const Conserver &cs, const std::string &name)
{
    return "echo $$ > '" + cs.dir + "/pid-" + name + "'; exec console -n -E -M 127.0.0.1 -p " +
           std::to_string(cs.port) + " -s " + name;
}

// Waits up to 20 s for conserver to have a spy on console name.
bool spied_on(const Conserver &cs, const std::string &name)
{
    std::string who = "console -n -E -M 127.0.0.1 -p " + std::to_string(cs.port) + " -w";
    double until = now_seconds() + 20;
    for (;;) {
        // " root@localhost     spy       0:00 pos1", its line ended by CR LF.
        for (std::string line : lines_of(tool_run(who, cs.dir).out)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line.find(" spy ") != std::string::npos && line.size() > name.size() &&
                line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0)
                return true;
        }
        if (now_seconds() > until)
            return false;
        usleep(50000);
    }
}

// What the console client prints when it has attached as a spy, before the
// console's bytes.
const std::string spy_banner = "[Enter `^Ec?' for help]\n[spying]\r\n";

} // namespace

// A FIFO and a file given as ports: each run of what their writers send is
// logged and judged as a terminal's. The FIFO's writers come and go between
// runs; the file is read as it grows, and from its start again once it is
// cut short.
TEST(Station, FifoAndGrowingFileAsPorts)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string rtc = crlf(board_log("rtc_fails")), keys = board_log("auto_keys"), items = board_log("items_fail");
    std::string fifo = dir + "/console.fifo", file = dir + "/console.txt", out = dir + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    size_t half = items.find('\n', items.size() / 2) + 1;
    {
        Line w = stream_writer(file, O_CREAT | O_TRUNC);
        ASSERT_EQ(write(w.master, items.data(), half), static_cast<ssize_t>(half));
    }
    Station st;
    station_start(st, {"--out", out, "--quiet", "30", fifo, file});
    ASSERT_NE(station_wait(st, " " + fifo + " open\n"), std::string::npos) << st.seen;
    ASSERT_NE(station_wait(st, " " + file + " open\n"), std::string::npos) << st.seen;
    {
        Line w = stream_writer(fifo, 0), f = stream_writer(file, O_APPEND);
        std::vector<Feed> feeds = {{&w, boot_noise + rtc}, {&f, items.substr(half)}};
        feed_at_line_pace(feeds);
    }
    ASSERT_NE(station_wait(st, " " + fifo + " run ended (end line): FAILED: rtc\n"), std::string::npos) << st.seen;
    {
        Line w = stream_writer(fifo, 0);
        std::vector<Feed> feeds = {{&w, keys}};
        feed_at_line_pace(feeds);
    }
    EXPECT_NE(station_wait(st, " " + fifo + " run ended (end line): passed\n"), std::string::npos) << st.seen;
    size_t at = station_wait(st, " " + file + " run ended (end line): FAILED: ");
    EXPECT_NE(at, std::string::npos) << st.seen;
    // The file cut short and written again (shorter than it was, so that
    // the station sees it cut at any moment): read from its start.
    ASSERT_LT(rtc.size(), items.size());
    {
        Line f = stream_writer(file, O_TRUNC);
        std::vector<Feed> feeds = {{&f, rtc}};
        feed_at_line_pace(feeds);
    }
    EXPECT_NE(station_wait(st, " " + file + " run ended (end line): FAILED: rtc\n", at), std::string::npos) << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    // The station holds the FIFO open for writing too: no end of file when
    // a writer goes.
    EXPECT_EQ(st.seen.find(" " + fifo + " gone"), std::string::npos) << st.seen;
    check_runs(out, fifo, {{rtc, "failed", "end line"}, {keys, "passed", "end line"}});
    check_runs(out, file, {{items, "failed", "end line"}, {rtc, "failed", "end line"}});
}

// Two boards behind a real conserver, each position read by a spying console
// client that the station runs (--exec NAME=COMMAND): every run byte for byte
// under DIR/NAME/, judged as a direct line's. One client is killed in the
// middle of a run: the station starts it again, and the run goes on in the
// same log, the new client's banner in it.
TEST(Station, ConserverConsolesThroughSpyingClients)
{
    ASSERT_TRUE(conserver_installed()) << "conserver is not installed: tools/setup.sh installs Debian's "
                                          "conserver-server and conserver-client";
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string keys = crlf(board_log("auto_keys")), rtc = crlf(board_log("rtc_fails")),
                items = crlf(board_log("items_fail"));
    size_t half = items.find('\n', items.size() / 2) + 1;
    Line a = line_open(dir, "pos1"), b = line_open(dir, "pos2");
    ASSERT_GE(a.master, 0);
    ASSERT_GE(b.master, 0);
    Conserver cs;
    conserver_start(cs, dir, {"pos1=" + a.slave, "pos2=" + b.slave});
    ASSERT_GT(cs.port, 0);
    std::string out = dir + "/out", pos1 = spy_command(cs, "pos1"), pos2 = spy_command(cs, "pos2");
    Station st;
    station_start(st, {"--out", out, "--quiet", "30", "--exec", "pos1=" + pos1, "--exec", "pos2=" + pos2});
    ASSERT_TRUE(spied_on(cs, "pos1")) << file_text(dir + "/conserver.log") << st.seen;
    ASSERT_TRUE(spied_on(cs, "pos2")) << file_text(dir + "/conserver.log") << st.seen;

    std::vector<Feed> feeds = {{&a, keys + boot_noise + rtc}, {&b, boot_noise + items.substr(0, half)}};
    feed_at_line_pace(feeds);
    std::string log;
    double until = now_seconds() + 20;
    while ((log = only_log(out + "/pos2")).empty() && now_seconds() < until)
        usleep(20000);
    ASSERT_TRUE(file_reaches(log, half)) << log << " holds " << file_text(log).size() << " bytes of " << half;
    std::string killed = file_text(dir + "/pid-pos2");
    ASSERT_GT(atoi(killed.c_str()), 0);
    ASSERT_EQ(kill(atoi(killed.c_str()), SIGKILL), 0);
    until = now_seconds() + 20;
    while (file_text(dir + "/pid-pos2") == killed && now_seconds() < until)
        usleep(20000);
    ASSERT_NE(file_text(dir + "/pid-pos2"), killed) << "the client was not started again\n" << st.seen;
    ASSERT_TRUE(spied_on(cs, "pos2")) << file_text(dir + "/conserver.log");
    ASSERT_TRUE(file_reaches(log, half + spy_banner.size())) << file_text(log).substr(half);
    feeds = {{&b, items.substr(half) + boot_noise}};
    feed_at_line_pace(feeds);

    until = now_seconds() + 20;
    while (lines_of(file_text(out + "/results.jsonl")).size() < 3 && now_seconds() < until)
        station_read(st, 100);
    EXPECT_EQ(station_stop(st), 0);
    check_runs(out, pos1, {{keys, "passed", "end line"}, {rtc, "failed", "end line"}});
    check_runs(out, pos2, {{items.substr(0, half) + spy_banner + items.substr(half), "failed", "end line"}});
    for (const std::string &port : {pos1, pos2})
        for (const std::string &line : results_of(out, port)) {
            std::string name = port == pos1 ? "pos1" : "pos2";
            EXPECT_EQ(json_field(line, "position"), "\"" + name + "\"") << line;
            EXPECT_EQ(json_text(json_field(line, "log")).rfind(out + "/" + name + "/", 0), 0u) << line;
        }
    EXPECT_NE(st.seen.find(" pos2 command ended (starting it again in a second)\n"), std::string::npos) << st.seen;
    // The clients end with the station.
    EXPECT_NE(kill(atoi(file_text(dir + "/pid-pos1").c_str()), 0), 0);
    line_close(a);
    line_close(b);
}

namespace {

// Writes text to the board's end of the line at once.
bool line_write(Line &l, const std::string &text)
{
    for (size_t sent = 0; sent < text.size();) {
        ssize_t n = write(l.master, text.data() + sent, text.size() - sent);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What the station holds open now, as "fd N -> TARGET" lines.
std::string held_text(const std::map<int, std::string> &fds)
{
    std::string out;
    for (const auto &[fd, target] : fds)
        out += "fd " + std::to_string(fd) + " -> " + target + "\n";
    return out;
}

} // namespace

// The quiet time runs from the last byte a port brought, not from the run's
// start: a run that goes on longer than --quiet, with its lines never that
// far apart, is read to its end line. Once it is closed, the station holds
// no more open than before it began.
TEST(Station, QuietIsCountedFromTheLastByteNotFromTheStart)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    // Far above a gap between two lines below: a gap is the test's own
    // pause between two writes (some 0.2 s), or however long the test
    // process is held up on a loaded machine (seconds, seen under
    // ThreadSanitizer on two cores), which the station rightly takes for a
    // quiet board.
    const double quiet = 8;
    std::string rtc = crlf(board_log("rtc_fails"));
    std::vector<std::string> lines = lines_of(rtc);
    ASSERT_GT(lines.size(), 20u);
    Line l = line_open(dir, "ttyS0");
    Station st;
    station_start(st, {"--out", dir, "--quiet", "8", l.slave});
    ASSERT_NE(station_wait(st, " " + l.slave + " open\n"), std::string::npos) << st.seen;
    std::map<int, std::string> before = descriptor_check::open_descriptors_of(st.pid);
    ASSERT_FALSE(before.empty()) << strerror(errno);

    // The run's lines spread over more than the quiet time, each a small
    // part of it after the one before. The run's length is the station's
    // own measure (its results line), not the test's.
    useconds_t gap = static_cast<useconds_t>(1.25 * quiet / static_cast<double>(lines.size()) * 1e6);
    for (const std::string &line : lines) {
        ASSERT_TRUE(line_write(l, line + "\n")) << strerror(errno);
        usleep(gap);
    }
    EXPECT_NE(station_wait(st, " " + l.slave + " run ended (end line): FAILED: rtc\n"), std::string::npos)
        << st.seen;
    std::vector<std::string> results = results_of(dir, l.slave);
    ASSERT_EQ(results.size(), 1u) << file_text(dir + "/results.jsonl");
    EXPECT_GT(strtod(json_field(results[0], "duration_s").c_str(), nullptr), quiet) << results[0];
    std::map<int, std::string> after = descriptor_check::open_descriptors_of(st.pid);
    EXPECT_EQ(descriptor_check::leaked(before, after), "") << "before:\n" << held_text(before);
    EXPECT_EQ(after.size(), before.size()) << "before:\n" << held_text(before) << "after:\n" << held_text(after);
    EXPECT_EQ(station_stop(st), 0);
    check_runs(dir, l.slave, {{rtc, "failed", "end line"}});
    line_close(l);
}

// A board reset whose first console line came garbled: the program's line
// that shows the new run began (the script's failure, the count of cases)
// is the new run's first line, read into it, not lost between the two.
TEST(Station, RunBegunWithoutTheFirstLineHoldsTheLineThatBeganIt)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string items_cut = first_lines(board_log("items_fail"), 24);
    struct Board {
        std::string next;        // the log of the run after the reset
        const char *began_at;    // its line that shows the program began
        const char *verdict;
    };
    const Board boards[] = {
        {board_log("parse_failure"), "parse script failed\n", "failed"},
        {board_log("rtc_fails"), "(msg): core: total test cases #5\n", "failed"},
        {board_log("auto_keys"), "(msg): core: total test cases #", "passed"},
    };
    std::vector<Line> lines;
    std::vector<std::string> args = {"--out", dir, "--quiet", "30"};
    for (size_t i = 0; i < std::size(boards); i++) {
        lines.push_back(line_open(dir, "ttyS" + std::to_string(i)));
        ASSERT_GE(lines.back().master, 0);
        args.push_back(lines.back().slave);
    }
    Station st;
    station_start(st, args);
    for (const Line &l : lines)
        ASSERT_NE(station_wait(st, " " + l.slave + " open\n"), std::string::npos) << st.seen;
    std::vector<Feed> feeds;
    std::vector<std::vector<Expected>> want;
    for (size_t i = 0; i < std::size(boards); i++) {
        const Board &b = boards[i];
        ASSERT_EQ(b.next.rfind("xres:", 0), 0u);
        std::string garbled = "x\xff" "es:" + b.next.substr(5);
        size_t began = garbled.find(b.began_at);
        ASSERT_NE(began, std::string::npos) << b.began_at;
        size_t line_start = garbled.rfind('\n', began) + 1;
        feeds.push_back({&lines[i], items_cut + garbled});
        want.push_back({{items_cut + garbled.substr(0, line_start), "cut off", "new start"},
                        {garbled.substr(line_start), b.verdict, "end line"}});
    }
    feed_at_line_pace(feeds);
    for (size_t i = 0; i < std::size(boards); i++)
        EXPECT_NE(station_wait(st, " " + lines[i].slave + " run ended (end line): "), std::string::npos) << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    for (size_t i = 0; i < std::size(boards); i++)
        check_runs(dir, lines[i].slave, want[i]);
    for (Line &l : lines)
        line_close(l);
}

// A port whose adapter went away is closed: an adapter pulled out and
// plugged back again and again costs the station no descriptor.
TEST(Station, UnpluggedAdapterLeavesNoDescriptorOpen)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string port = dir + "/dev/ttyUSB0";
    ASSERT_EQ(mkdir((dir + "/dev").c_str(), 0755), 0);
    Line line = line_open();
    ASSERT_EQ(symlink(line.pts.c_str(), port.c_str()), 0);
    Station st;
    station_start(st, {"--out", dir, port});
    size_t at = station_wait(st, " " + port + " open\n");
    ASSERT_NE(at, std::string::npos) << st.seen;
    std::map<int, std::string> open_before = descriptor_check::open_descriptors_of(st.pid);
    ASSERT_FALSE(open_before.empty()) << strerror(errno);
    for (int plug = 0; plug < 3; plug++) {
        SCOPED_TRACE("unplugged " + std::to_string(plug + 1) + " times");
        std::string pts = line.pts;
        unlink(port.c_str());
        line_close(line);
        at = station_wait(st, " " + port + " gone: ", at);
        ASSERT_NE(at, std::string::npos) << st.seen;
        std::map<int, std::string> gone = descriptor_check::open_descriptors_of(st.pid);
        EXPECT_EQ(gone.size() + 1, open_before.size()) << "open:\n" << held_text(open_before) << "gone:\n"
                                                       << held_text(gone);
        for (const auto &[fd, target] : gone)
            EXPECT_NE(target.rfind(pts, 0), 0u) << "fd " << fd << " -> " << target;

        line = line_open();
        std::string tmp = port + ".new";
        ASSERT_EQ(symlink(line.pts.c_str(), tmp.c_str()), 0);
        ASSERT_EQ(rename(tmp.c_str(), port.c_str()), 0);
        at = station_wait(st, " " + port + " open again\n", at);
        ASSERT_NE(at, std::string::npos) << st.seen;
        std::map<int, std::string> again = descriptor_check::open_descriptors_of(st.pid);
        EXPECT_EQ(again.size(), open_before.size()) << "open:\n" << held_text(open_before) << "again:\n"
                                                    << held_text(again);
    }
    EXPECT_EQ(station_stop(st), 0);
    line_close(line);
}

namespace {

// A terminal of the tests' own, as far as the station's table needs one:
// printable characters (a UTF-8 character one column), CR, LF (scrolling at
// the bottom), automatic wrap at the last column, and the escapes ESC [ n A
// (up), ESC [ J (erase below), ESC [ K (erase the line's rest); any other
// escape is kept on the screen as "<ESC>" so that a check sees it.
struct Screen {
    int cols, rows;
    std::vector<std::string> cells;   // one UTF-8 character per cell
    int x = 0, y = 0;
    bool wrap_next = false;
    int scrolled = 0;                 // lines that scrolled off the top

    Screen(int c, int r) : cols(c), rows(r), cells(static_cast<size_t>(c * r), " ") {}
    std::string &at(int cx, int cy) { return cells[static_cast<size_t>(cy * cols + cx)]; }
    void line_feed()
    {
        if (y + 1 < rows) {
            y++;
            return;
        }
        cells.erase(cells.begin(), cells.begin() + cols);
        cells.insert(cells.end(), static_cast<size_t>(cols), " ");
        scrolled++;
    }
    void put(const std::string &ch)
    {
        if (wrap_next) {
            x = 0;
            line_feed();
            wrap_next = false;
        }
        at(x, y) = ch;
        if (x + 1 < cols)
            x++;
        else
            wrap_next = true;
    }
    void feed(const std::string &s)
    {
        for (size_t i = 0; i < s.size();) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '\r') {
                x = 0;
                wrap_next = false;
                i++;
            } else if (c == '\n') {
                line_feed();
                wrap_next = false;
                i++;
            } else if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                int n = 0;
                bool digits = false;
                while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
                    n = n * 10 + (s[j++] - '0');
                    digits = true;
                }
                if (j >= s.size())
                    return;
                char op = s[j];
                if (op == 'A') {
                    y = std::max(0, y - (digits ? n : 1));
                    wrap_next = false;
                } else if (op == 'J') {
                    for (int k = y * cols + x; k < cols * rows; k++)
                        cells[static_cast<size_t>(k)] = " ";
                } else if (op == 'K') {
                    for (int k = x; k < cols; k++)
                        at(k, y) = " ";
                } else {
                    for (char e : std::string("<ESC>"))
                        put(std::string(1, e));
                }
                i = j + 1;
            } else {
                size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
                put(s.substr(i, len));
                i += len;
            }
        }
    }
    std::string line(int r)
    {
        std::string out;
        for (int k = 0; k < cols; k++)
            out += at(k, r);
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }
    std::string text()
    {
        std::string out;
        for (int r = 0; r < rows; r++)
            out += line(r) + "\n";
        return out;
    }
};

// A station on a terminal of cols x rows, its output read through Screen
// until done(screen) holds (up to 20 s); returns whether it did.
template <typename Done> bool screen_wait(Station &st, Screen &screen, size_t &fed, Done done)
{
    double until = now_seconds() + 20;
    for (;;) {
        if (fed < st.seen.size()) {
            screen.feed(st.seen.substr(fed));
            fed = st.seen.size();
        }
        if (done(screen))
            return true;
        if (now_seconds() > until)
            return false;
        station_read(st, 50);
    }
}

// Starts a station whose standard output is a terminal of cols x rows.
void station_start_on_terminal(Station &st, const std::vector<std::string> &args, int cols, int rows)
{
    winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    station_start(st, args, true, &ws);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A small tmpfs of the test's own at dir (root only), unmounted however the
// test ends.
struct SmallDisk {
    std::string dir;
    bool mounted = false;
    SmallDisk(const std::string &d, const char *size) : dir(d)
    {
        mkdir(dir.c_str(), 0755);
        mounted = mount("pcba-station-test", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

// Fills the file system that holds path until a write fails for room.
bool fill_disk(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string block(4096, 'x');
    for (;;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n < 0) {
            bool full = errno == ENOSPC;
            close(fd);
            return full;
        }
        if (n < static_cast<ssize_t>(block.size()) && n >= 0)
            block.resize(1);
    }
}

} // namespace

// A second station given a port that one already reads: refused, and it
// names the station that holds the port; the first one's runs stay whole.
TEST(Station, SecondStationOnAPortIsRefusedAndNamesTheHolder)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    setenv("PCBA_STATION_LOCK_DIR", dir.c_str(), 1);
    Line a = line_open(dir, "ttyS0");
    Station first, second;
    station_start(first, {"--out", dir + "/first", "--station", "first-pc", a.slave});
    ASSERT_NE(station_wait(first, " " + a.slave + " open\n"), std::string::npos) << first.seen;
    station_start(second, {"--out", dir + "/second", "--station", "second-pc", a.slave});
    std::string refused = " " + a.slave + " cannot open: held by pcba-station pid " + std::to_string(first.pid) +
                          ", station first-pc, out " + dir + "/first, since ";
    EXPECT_NE(station_wait(second, refused), std::string::npos) << second.seen;
    std::string items = board_log("items_fail"), keys = board_log("auto_keys");
    std::vector<Feed> feeds = {{&a, items + keys}};
    feed_at_line_pace(feeds);
    ASSERT_NE(station_wait(first, " " + a.slave + " run ended (end line): passed\n"), std::string::npos)
        << first.seen;
    EXPECT_EQ(station_stop(second), 0);
    EXPECT_EQ(second.seen.find(" open\n"), std::string::npos) << second.seen;
    EXPECT_EQ(second.seen.find("run started"), std::string::npos) << second.seen;
    EXPECT_EQ(station_stop(first), 0);
    check_runs(dir + "/first", a.slave, {{items, "failed", "end line"}, {keys, "passed", "end line"}});
    unsetenv("PCBA_STATION_LOCK_DIR");
    line_close(a);
}

// The operator's terminal closes in the middle of a run (SIGHUP, the
// terminal gone): the station goes on, and the run is recorded whole.
TEST(Station, HangUpLosesNothing)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string rtc = crlf(board_log("rtc_fails"));
    size_t half = rtc.size() / 2;
    Line a = line_open(dir, "ttyS0");
    Station st;
    station_start(st, {"--out", dir, a.slave}, true);
    ASSERT_NE(station_wait(st, "cut off 0\n"), std::string::npos) << st.seen;
    std::vector<Feed> before = {{&a, rtc.substr(0, half)}};
    feed_at_line_pace(before);
    ASSERT_NE(station_wait(st, "  ttyS0  running "), std::string::npos) << st.seen;
    kill(st.pid, SIGHUP);
    // The terminal goes away as it does when its window closes.
    close(st.out);
    st.out = -1;
    std::vector<Feed> after = {{&a, rtc.substr(half)}};
    feed_at_line_pace(after);
    double until = now_seconds() + 20;
    while (results_of(dir, a.slave).empty() && now_seconds() < until)
        usleep(20000);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    st.out = pipe_ends[0];
    close(pipe_ends[1]);
    EXPECT_EQ(station_stop(st), 0);
    check_runs(dir, a.slave, {{rtc, "failed", "end line"}});
    line_close(a);
}

// A board reset in the middle of a line: that cut line stays in the old
// run's log, and the next run starts at the program's first line.
TEST(Station, ResetMidLineKeepsTheCutLineInTheOldRun)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string items = board_log("items_fail"), keys = board_log("auto_keys");
    size_t mid = items.find("set rtc time :") + 7;   // inside a line
    std::string cut = items.substr(0, mid);
    Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1");
    Station st;
    station_start(st, {"--out", dir, a.slave, b.slave});
    ASSERT_NE(station_wait(st, " " + b.slave + " open\n"), std::string::npos) << st.seen;
    std::vector<Feed> feeds = {{&a, cut + keys}, {&b, cut + power_on_noise + keys}};
    feed_at_line_pace(feeds);
    ASSERT_NE(station_wait(st, " " + a.slave + " run ended (end line): passed\n"), std::string::npos) << st.seen;
    ASSERT_NE(station_wait(st, " " + b.slave + " run ended (end line): passed\n"), std::string::npos) << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    check_runs(dir, a.slave, {{cut, "cut off", "new start"}, {keys, "passed", "end line"}});
    check_runs(dir, b.slave, {{cut + power_on_noise, "cut off", "new start"}, {keys, "passed", "end line"}});
    line_close(a);
    line_close(b);
}

// A full disk loses nothing: while it is full the event lines say results
// are not being saved; once there is room every log and results line is
// written. A stop while it is still full says so in its exit status.
TEST(Station, FullDiskLosesNothingOnceThereIsRoom)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    std::string out = temp.path + "/out";
    SmallDisk disk(out, "256k");
    ASSERT_TRUE(disk.mounted) << strerror(errno);
    std::string rtc = crlf(board_log("rtc_fails")), keys = board_log("auto_keys"), items = board_log("items_fail");
    Line a = line_open(temp.path, "ttyS0"), b = line_open(temp.path, "ttyS1");
    Station st;
    station_start(st, {"--out", out, a.slave, b.slave});
    ASSERT_NE(station_wait(st, " " + b.slave + " open\n"), std::string::npos) << st.seen;
    ASSERT_TRUE(fill_disk(out + "/filler"));
    std::vector<Feed> feeds = {{&a, rtc + keys}, {&b, items}};
    feed_at_line_pace(feeds);
    size_t at = station_wait(st, "pcba-station: RESULTS NOT BEING SAVED: ");
    EXPECT_NE(at, std::string::npos) << st.seen;
    EXPECT_NE(station_wait(st, " " + a.slave + " run ended (end line): passed; RESULTS NOT BEING SAVED: "),
              std::string::npos)
        << st.seen;
    EXPECT_NE(station_wait(st, " " + b.slave + " run ended (end line): FAILED: "), std::string::npos) << st.seen;
    EXPECT_LT(lines_of(file_text(out + "/results.jsonl")).size(), 3u);
    // Room again.
    ASSERT_EQ(unlink((out + "/filler").c_str()), 0);
    EXPECT_NE(station_wait(st, "pcba-station: results saved again", at), std::string::npos) << st.seen;
    check_runs(out, a.slave, {{rtc, "failed", "end line"}, {keys, "passed", "end line"}});
    check_runs(out, b.slave, {{items, "failed", "end line"}});

    // Full again, and stopped before there is room: exit status 1.
    ASSERT_TRUE(fill_disk(out + "/filler"));
    std::vector<Feed> more = {{&a, keys}};
    feed_at_line_pace(more);
    EXPECT_NE(station_wait(st, " " + a.slave + " run ended (end line): passed; RESULTS NOT BEING SAVED: "),
              std::string::npos)
        << st.seen;
    EXPECT_EQ(station_stop(st), 1);
    line_close(a);
    line_close(b);
}

// The table on an 80 x 24 terminal with sixteen ports named by udev's
// by-path links: one line per port, the header once at the top, every
// verdict on its port's line, read back through a terminal.
TEST(Station, TableFitsAnEightyByTwentyFourTerminal)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(system(("mkdir -p '" + dir + "/dev/serial/by-path'").c_str()), 0);
    std::vector<Line> lines(16);
    std::vector<std::string> args = {"--out", dir};
    std::vector<Feed> feeds;
    std::string keys = board_log("auto_keys"), rtc = board_log("rtc_fails");
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name = "serial/by-path/pci-0000:00:14.0-usb-0:1." + std::to_string(i + 1) + ":1.0-port0";
        lines[i] = line_open(dir, name);
        ASSERT_GE(lines[i].master, 0);
        args.push_back(lines[i].slave);
        feeds.push_back({&lines[i], i % 4 == 3 ? rtc : keys});
    }
    Station st;
    station_start_on_terminal(st, args, 80, 24);
    Screen screen(80, 24);
    size_t fed = 0;
    ASSERT_TRUE(screen_wait(st, screen, fed, [](Screen &s) { return s.line(16).find("waiting") != std::string::npos; }))
        << screen.text();
    feed_at_line_pace(feeds);
    bool drawn = screen_wait(st, screen, fed, [](Screen &s) {
        return s.line(0).find("passed 12, failed 4, cut off 0") != std::string::npos &&
               s.line(16).find("FAILED: rtc at ") != std::string::npos;
    });
    std::string text = screen.text();
    EXPECT_TRUE(drawn) << text;
    EXPECT_EQ(screen.line(0).rfind("pcba-station: 16 ports, up ", 0), 0u) << text;
    EXPECT_EQ(count_of(text, "pcba-station: 16 ports"), 1u) << text;
    EXPECT_EQ(screen.scrolled, 0) << text;
    for (int i = 0; i < 16; i++) {
        std::string row = screen.line(i + 1);
        SCOPED_TRACE(row);
        EXPECT_NE(row.find("1." + std::to_string(i + 1) + "_1.0-port0"), std::string::npos);
        EXPECT_NE(row.find(i % 4 == 3 ? "FAILED: rtc at " : "passed at "), std::string::npos);
        EXPECT_LT(row.size(), 80u);
    }
    EXPECT_EQ(screen.line(17), "") << text;
    EXPECT_EQ(text.find("<ESC>"), std::string::npos) << text;
    EXPECT_EQ(station_stop(st), 0);
    for (Line &l : lines)
        line_close(l);
}

// A port that talks but starts no program: a kernel that panics before
// the program, and noise at the wrong speed. Each shows so in the table
// (an empty position stays "waiting"), its bytes are kept in a boot log,
// and when its output ends it gets a results line of its own.
TEST(Station, PortThatTalksButStartsNoRunIsShownAndKept)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string panic = file_text(logs_dir + "kernel_lines.txt") +
                        "[    2.104000] Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block(0,0)\r\n"
                        "[    2.104100] CPU: 0 PID: 1 Comm: swapper Not tainted 3.0.8 #1\r\n";
    std::string garbage;
    for (int i = 0; i < 900; i++)
        garbage += static_cast<char>(0x80 + (i * 37) % 128);
    garbage += std::string("\xfe\x00\x0a", 3);
    Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1"), c = line_open(dir, "ttyS2");
    Station st;
    station_start_on_terminal(st, {"--out", dir, "--quiet", "60", a.slave, b.slave, c.slave}, 100, 30);
    Screen screen(100, 30);
    size_t fed = 0;
    ASSERT_TRUE(screen_wait(st, screen, fed, [](Screen &s) { return s.line(3).find("waiting") != std::string::npos; }))
        << screen.text();
    std::vector<Feed> feeds = {{&a, panic}, {&b, garbage}};
    feed_at_line_pace(feeds);
    bool shown = screen_wait(st, screen, fed, [&](Screen &s) {
        return s.line(1).find("ttyS0  TALKING, no program start: " + std::to_string(panic.size()) + " bytes") !=
                   std::string::npos &&
               s.line(2).find("ttyS1  TALKING, no program start: " + std::to_string(garbage.size()) + " bytes") !=
                   std::string::npos &&
               s.line(2).find("garbled (wrong --baud?)") != std::string::npos;
    });
    EXPECT_TRUE(shown) << screen.text();
    EXPECT_EQ(screen.line(1).find("garbled"), std::string::npos) << screen.text();
    EXPECT_EQ(screen.line(3), "  ttyS2  waiting") << screen.text();
    // The station stops: the boot logs are kept; their output has not
    // ended, so they have no results line yet.
    EXPECT_EQ(station_stop(st), 0);
    EXPECT_EQ(file_text(dir + "/results.jsonl"), "");
    for (auto [name, bytes] : {std::pair<const char *, std::string>{"ttyS0", panic}, {"ttyS1", garbage}}) {
        ToolRun ls = tool_run("ls '" + dir + "/" + name + "'", dir);
        std::vector<std::string> files = lines_of(ls.out);
        ASSERT_EQ(files.size(), 1u) << ls.out;
        EXPECT_EQ(files[0].substr(files[0].size() - 9), ".boot.log");
        EXPECT_EQ(file_text(dir + "/" + name + "/" + files[0]), bytes);
    }
    auto check_boot = [&](const std::string &out, const Line &line, const std::string &bytes, const char *closed_by) {
        std::vector<std::string> got = results_of(out, line.slave, true);
        ASSERT_EQ(got.size(), 1u) << file_text(out + "/results.jsonl");
        SCOPED_TRACE(got[0]);
        std::string log = json_text(json_field(got[0], "log"));
        EXPECT_EQ(log.substr(log.size() - 9), ".boot.log");
        EXPECT_EQ(file_text(log), bytes);
        EXPECT_EQ(json_field(got[0], "closed_by"), std::string("\"") + closed_by + "\"");
        EXPECT_EQ(json_field(got[0], "exit_status"), "null");
        EXPECT_TRUE(results_of(out, line.slave).empty());
    };
    // A panic whose output just ends: recorded once the port is quiet; the
    // noise at the wrong speed once its adapter goes.
    Station quiet;
    std::string out = dir + "/quiet";
    station_start(quiet, {"--out", out, "--quiet", "1", a.slave});
    ASSERT_NE(station_wait(quiet, " " + a.slave + " open\n"), std::string::npos) << quiet.seen;
    std::vector<Feed> again = {{&a, panic}};
    feed_at_line_pace(again);
    EXPECT_NE(station_wait(quiet, " " + a.slave + " output ended with no program start (quiet): "), std::string::npos)
        << quiet.seen;
    EXPECT_EQ(station_stop(quiet), 0);
    check_boot(out, a, panic, "quiet");
    Station gone;
    out = dir + "/gone";
    station_start(gone, {"--out", out, b.slave});
    ASSERT_NE(station_wait(gone, " " + b.slave + " open\n"), std::string::npos) << gone.seen;
    std::vector<Feed> noise = {{&b, garbage}};
    feed_at_line_pace(noise);
    // The adapter goes once the station has what was sent.
    std::string boot;
    for (double until = now_seconds() + 20; boot.empty() && now_seconds() < until; usleep(20000)) {
        std::vector<std::string> files = lines_of(tool_run("ls '" + out + "/ttyS1' 2>/dev/null", dir).out);
        if (!files.empty())
            boot = out + "/ttyS1/" + files[0];
    }
    ASSERT_TRUE(file_reaches(boot, garbage.size())) << boot;
    line_close(b);
    EXPECT_NE(station_wait(gone, " " + b.slave + " output ended with no program start (port gone): "),
              std::string::npos)
        << gone.seen;
    EXPECT_EQ(station_stop(gone), 0);
    check_boot(out, b, garbage, "port gone");
    EXPECT_TRUE(results_of(dir, c.slave, true).empty());
    line_close(a);
    line_close(b);
    line_close(c);
}

// NAME=PATH names a position: its directory, its table row, and the results
// line's "position"; every results line names the station (--station, or
// the host). The stop prints the shift's counts.
TEST(Station, PositionsAndStationAreNamed)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    Line a = line_open(dir, "ttyUSB0"), b = line_open(dir, "ttyUSB1");
    std::string keys = board_log("auto_keys"), rtc = board_log("rtc_fails");
    for (const char *station : {"line3-pc1", ""}) {
        SCOPED_TRACE(station);
        std::string out = dir + "/out" + station;
        std::vector<std::string> args = {"--out", out, "fixture2-pos3=" + a.slave, b.slave};
        if (*station) {
            args.push_back("--station");
            args.push_back(station);
        }
        Station st;
        station_start(st, args);
        ASSERT_NE(station_wait(st, " fixture2-pos3 " + a.slave + " open\n"), std::string::npos) << st.seen;
        std::vector<Feed> feeds = {{&a, keys}, {&b, rtc}};
        feed_at_line_pace(feeds);
        ASSERT_NE(station_wait(st, " " + b.slave + " run ended (end line): FAILED: rtc\n"), std::string::npos)
            << st.seen;
        ASSERT_NE(station_wait(st, " fixture2-pos3 " + a.slave + " run ended (end line): passed\n"), std::string::npos)
            << st.seen;
        EXPECT_EQ(station_stop(st), 0);
        char host[256] = {};
        gethostname(host, sizeof(host) - 1);
        std::string want_station = std::string("\"") + (*station ? station : host) + "\"";
        std::vector<std::string> ra = results_of(out, a.slave), rb = results_of(out, b.slave);
        ASSERT_EQ(ra.size(), 1u);
        ASSERT_EQ(rb.size(), 1u);
        EXPECT_EQ(json_field(ra[0], "position"), "\"fixture2-pos3\"");
        EXPECT_EQ(json_field(rb[0], "position"), "\"ttyUSB1\"");
        EXPECT_EQ(json_field(ra[0], "station"), want_station);
        EXPECT_EQ(json_field(rb[0], "station"), want_station);
        EXPECT_EQ(json_text(json_field(ra[0], "log")).rfind(out + "/fixture2-pos3/", 0), 0u) << ra[0];
        check_runs(out, a.slave, {{keys, "passed", "end line"}});
        EXPECT_NE(st.seen.find("pcba-station: stopped after 0 h 00 min "), std::string::npos) << st.seen;
        EXPECT_NE(st.seen.find("; runs 2: passed 1, failed 1, cut off 0, no start 0; no program start 0\n"
                               "  fixture2-pos3: passed 1, failed 0, cut off 0, no start 0, no program start 0\n"
                               "  ttyUSB1: passed 0, failed 1, cut off 0, no start 0, no program start 0\n"),
                  std::string::npos)
            << st.seen;
    }
    line_close(a);
    line_close(b);
}

// --help: what the station does, an example, the table's and the event
// lines' forms, on standard output with status 0.
TEST(Station, HelpShowsAnExampleAndTheLinesItWrites)
{
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ToolRun r = tool_run("'" + tool_path("pcba-station") + "' --help", temp.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char *want : {"usage: pcba-station [--out DIR]", "example:\n  pcba-station --out ",
                             "on a terminal, a table kept in place", "otherwise one event line each",
                             " run ended (end line): FAILED: rtc\n", "RESULTS NOT BEING SAVED", "--station NAME",
                             "NAME=PORT", "SIGHUP"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

namespace {

// The descriptors of the test program that every program it starts
// inherits (what the program was itself started with: CTest's log, a job
// runner's pipes), beside the standard streams.
std::map<int, std::string> handed_down()
{
    std::map<int, std::string> fds;
    for (const auto &[fd, target] : descriptor_check::open_descriptors()) {
        int flags = fcntl(fd, F_GETFD);
        if (fd > STDERR_FILENO && flags >= 0 && !(flags & FD_CLOEXEC))
            fds[fd] = target;
    }
    return fds;
}

} // namespace

// A console client the station runs (--exec) gets its standard streams and
// nothing else of the station's: not its ports, its results file, nor the
// log of a run it is writing.
TEST(Station, CommandItRunsHoldsOnlyItsStandardStreams)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string rtc = board_log("rtc_fails");
    Line l = line_open(dir, "ttyS0");
    ASSERT_GE(l.master, 0);
    // Until the test says go, the command ends at once (and is started
    // again a second later); then it stays, as a console client does.
    std::string go = dir + "/go", pid_file = dir + "/pid";
    std::string command = "if [ -e '" + go + "' ]; then echo $$ > '" + pid_file + ".new' && mv '" + pid_file +
                          ".new' '" + pid_file + "'; exec sleep 60; fi";
    Station st;
    station_start(st, {"--out", dir + "/out", "--quiet", "30", l.slave, "--exec", "pos1=" + command});
    ASSERT_NE(station_wait(st, " " + l.slave + " open\n"), std::string::npos) << st.seen;
    size_t half = rtc.find('\n', rtc.size() / 2) + 1;
    std::vector<Feed> feeds = {{&l, rtc.substr(0, half)}};
    feed_at_line_pace(feeds);
    size_t at = station_wait(st, " " + l.slave + " run started: ");
    ASSERT_NE(at, std::string::npos) << st.seen;
    // The run's log is open and written before the client starts for good.
    std::string log = st.seen.substr(at, st.seen.find('\n', at) - at);
    ASSERT_TRUE(file_reaches(log, half)) << log << " holds " << file_text(log).size() << " bytes of " << half;

    int go_fd = open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(go_fd, 0) << strerror(errno);
    close(go_fd);
    // The client's shell has become sleep: what it holds now is what the
    // station handed down.
    pid_t pid = 0;
    double until = now_seconds() + 20;
    while (now_seconds() < until) {
        pid = static_cast<pid_t>(atoi(file_text(pid_file).c_str()));
        if (pid > 0 && file_text("/proc/" + std::to_string(pid) + "/comm") == "sleep\n")
            break;
        station_read(st, 20);
    }
    ASSERT_GT(pid, 0) << st.seen;
    ASSERT_EQ(file_text("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
    std::map<int, std::string> fds = descriptor_check::open_descriptors_of(pid);
    ASSERT_TRUE(fds.count(STDOUT_FILENO)) << strerror(errno);
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        fds.erase(standard);
    EXPECT_EQ(descriptor_check::leaked(handed_down(), fds), "");
    EXPECT_EQ(station_stop(st), 0);
    line_close(l);
}

// A command's whole process group ends with the station, even where its
// shell or its shell's child ignores SIGTERM: nothing of it is left running.
// Its standard error goes to DIR/NAME/command.err.
TEST(Station, CommandsEndWithTheStation)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    // pos1: a shell that ignores SIGTERM, and its child; pos2: a shell that
    // ends on SIGTERM, its child not; pos3: a command the shell replaced.
    std::string pos1 = "trap '' TERM; sleep 600 >/dev/null 2>&1 & echo $! > '" + dir + "/sleep1'; wait",
                pos2 = "(trap '' TERM; exec sleep 600 >/dev/null 2>&1) & echo $! > '" + dir + "/sleep2'; wait";
    Station st;
    station_start(st, {"--out", dir + "/out", "--exec", "pos1=" + pos1, "--exec", "pos2=" + pos2, "--exec",
                       "pos3=echo $$ > '" + dir + "/sleep3'; echo no server >&2; exec sleep 600"});
    std::vector<pid_t> pids;
    for (const char *name : {"sleep1", "sleep2", "sleep3"}) {
        double until = now_seconds() + 20;
        while (file_text(dir + "/" + name).empty() && now_seconds() < until)
            usleep(20000);
        pids.push_back(atoi(file_text(dir + "/" + name).c_str()));
        ASSERT_GT(pids.back(), 0) << name << "\n" << st.seen;
    }
    EXPECT_EQ(station_stop(st), 0);
    // Each is gone, or a zombie of init's once killed.
    for (pid_t pid : pids) {
        std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        double until = now_seconds() + 20;
        while (kill(pid, 0) == 0 && file_text(stat_path).find(") Z") == std::string::npos && now_seconds() < until)
            usleep(20000);
        std::string stat = file_text(stat_path);
        EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
        // (A station that left it running would leave it to the test to end.)
        if (!stat.empty())
            kill(pid, SIGKILL);
    }
    // What a command says on its standard error is kept beside its runs,
    // away from the station's terminal.
    EXPECT_EQ(file_text(dir + "/out/pos3/command.err"), "no server\n");
}

// A case the long hold names as not finished fails the board: the event
// line, the table and the results line say which.
TEST(Station, CaseNotFinishedAtTheHoldFailsTheBoardAndIsNamed)
{
    TempDir temp;
    const std::string &dir = temp.path;
    ASSERT_FALSE(dir.empty());
    std::string keys = board_log("auto_keys"), rtc = crlf(board_log("rtc_fails"));
    keys.insert(keys.rfind("pcba test over!"), "ghost test not finished!\n");
    rtc.insert(rtc.rfind("pcba test over!"), "sdcard test not finished!\r\n");
    Line a = line_open(dir, "ttyS0"), b = line_open(dir, "ttyS1");
    Station st;
    station_start(st, {"--out", dir, a.slave, b.slave});
    ASSERT_NE(station_wait(st, " " + b.slave + " open\n"), std::string::npos) << st.seen;
    std::vector<Feed> feeds = {{&a, keys}, {&b, rtc}};
    feed_at_line_pace(feeds);
    EXPECT_NE(station_wait(st, " " + a.slave + " run ended (end line): FAILED: not finished: ghost\n"),
              std::string::npos)
        << st.seen;
    EXPECT_NE(station_wait(st, " " + b.slave + " run ended (end line): FAILED: rtc; not finished: sdcard\n"),
              std::string::npos)
        << st.seen;
    EXPECT_EQ(station_stop(st), 0);
    check_runs(dir, a.slave, {{keys, "failed", "end line"}});
    check_runs(dir, b.slave, {{rtc, "failed", "end line"}});
    std::vector<std::string> ra = results_of(dir, a.slave), rb = results_of(dir, b.slave);
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(json_field(ra[0], "not_finished"), "[\"ghost\"]");
    EXPECT_EQ(json_field(ra[0], "exit_status"), "-1");
    EXPECT_EQ(json_field(rb[0], "not_finished"), "[\"sdcard\"]");
    EXPECT_EQ(json_field(rb[0], "failed"), "[\"rtc\"]");
    line_close(a);
    line_close(b);
}
