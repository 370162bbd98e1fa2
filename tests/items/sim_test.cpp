// SIM item: the AT channel over a pseudo-terminal whose other side plays the
// modem, the line ends the reader recognises, the port table and settings,
// and the item's early failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "items/sim.h"
#include "tests/items/board_fixture.h"
#include "tests/test_pty.h"

using namespace board_fixture;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pseudo-terminal: the program's side is the port, the other the modem.
// The port is locked as the test's own (tests/test_pty.h): no station on
// the machine retrying an old name of the same number sets it raw midway.
struct Pty {
    int modem = -1;
    int port = -1;
    std::string port_path;

    Pty()
    {
        TestPty pty;
        if (test_pty_open(&pty) != 0)
            return;
        modem = pty.master;
        port = pty.slave;
        port_path = pty.name;
    }
    ~Pty()
    {
        if (modem >= 0)
            close(modem);
        if (port >= 0)
            close(port);
    }
};

// The modem's replies: chunks written one after another, a pause apart.
using Reply = std::vector<std::string>;

// Plays the modem on the pseudo-terminal: answers the n-th command line it
// receives (from 0) with reply(n), and counts the commands.
class Modem {
public:
    Modem(int fd, std::function<Reply(int)> reply) : fd_(fd), reply_(std::move(reply))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Modem() { stop(); }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int commands() const { return commands_.load(); }
    std::string received() const { return received_; }

private:
    void run()
    {
        std::string pending;
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<size_t>(n));
            received_.append(buf, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\r')) != std::string::npos) {
                pending.erase(0, end + 1);
                if (!pending.empty() && pending[0] == '\n')
                    pending.erase(0, 1);
                int index = commands_++;
                bool first = true;
                for (const std::string &chunk : reply_(index)) {
                    if (!first)
                        usleep(300000);
                    first = false;
                    EXPECT_EQ(write(fd_, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
                }
            }
        }
    }

    int fd_;
    std::function<Reply(int)> reply_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> commands_{0};
    std::string received_;
};

// The AT channel on a pseudo-terminal with the reader running; the reader
// is stopped and waited for at the end.
class AtChannel : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(pty.port, 0);
        ASSERT_EQ(sim_set_port_mode(pty.port, 1), 0);
        sim_at_channel_init(pty.port);
        sim_at_reader_set_stopping(0);
        reader = std::thread([] { sim_at_reader(nullptr); });
    }
    void TearDown() override
    {
        if (modem)
            modem->stop();
        sim_at_reader_set_stopping(1);
        // With the modem's side gone, the reader's next read gives nothing.
        close(pty.modem);
        pty.modem = -1;
        reader.join();
        sim_at_reader_set_stopping(0);
        delete modem;
    }

    struct Outcome {
        int rc;
        int commands;
        double seconds;
    };

    Outcome command(std::function<Reply(int)> reply, const char *cmd = "AT+CPIN?\r\n",
                    const char *expected = "+CPIN: READY")
    {
        modem = new Modem(pty.modem, std::move(reply));
        Clock::time_point start = Clock::now();
        int rc = sim_at_command(pty.port, cmd, expected);
        double took = seconds_since(start);
        modem->stop();
        return Outcome{rc, modem->commands(), took};
    }

    Pty pty;
    std::thread reader;
    Modem *modem = nullptr;
};

} // namespace

TEST(AtLineEnd, FindsTheFirstLineEndOrThePrompt)
{
    struct Case {
        const char *text;
        int end;   // -1: no complete line
    };
    constexpr Case cases[] = {
        {"OK\r\n", 2}, {"+CPIN: READY\n", 12}, {"a\rb\n", 1}, {"\n", 0}, {"+CPIN: RE", -1},
        {"", -1},      {"> ", 2},              {">", -1},     {"> x", -1}, {">  ", -1},
        {"> \r\n", 2},
    };
    for (const Case &c : cases) {
        const char *end = at_find_line_end(c.text);
        if (c.end < 0)
            EXPECT_EQ(end, nullptr) << '"' << c.text << '"';
        else
            EXPECT_EQ(end, c.text + c.end) << '"' << c.text << '"';
    }
}

// The lines the reader's buffer gives for a sequence of reads, taken as
// the reader takes them: every buffered line before the next read.
static std::vector<std::string> split_reads(const std::vector<std::string> &reads)
{
    static AtLineBuffer b;
    at_line_reset(&b);
    std::vector<std::string> lines;
    for (const std::string &r : reads) {
        while (char *line = at_line_next(&b))
            lines.push_back(line);
        size_t done = 0;
        while (done < r.size()) {
            char *to;
            size_t room = at_line_room(&b, &to);
            size_t n = std::min(room, r.size() - done);
            memcpy(to, r.data() + done, n);
            done += n;
            for (char *line = at_line_added(&b, n); line; line = at_line_next(&b))
                lines.push_back(line);
        }
    }
    return lines;
}

TEST(AtLineBuffer, SplitsReadsIntoLines)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::vector<std::string> reads;
        Lines lines;
    };
    const Case cases[] = {
        {{"AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"}, {"AT+CPIN?", "+CPIN: READY", "OK"}},
        {{"\r\n+CPIN: RE", "ADY\r\n"}, {"+CPIN: READY"}},
        {{"OK"}, {}},
        {{"\r\n> "}, {"> "}},
        // A full buffer without a line end is dropped, the next line kept.
        {{std::string(1024, 'x'), "\r\nOK\r\n"}, {"OK"}},
        // Reads fill the buffer exactly: the rest of an overlong line after
        // the dropped 1024 bytes is a line of its own.
        {{std::string(1000, 'x'), std::string(100, 'y') + "\r\nOK\r\n"}, {std::string(76, 'y'), "OK"}},
        // NUL bytes from the port are dropped; the lines around them stay.
        {{std::string("\0\0+CPIN: READY\r\n", 16)}, {"+CPIN: READY"}},
        {{std::string("O\0K\r\n", 5), std::string("\0", 1), "ERROR\r\n"}, {"OK", "ERROR"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split_reads(c.reads), c.lines) << (c.reads.empty() ? "" : c.reads[0].substr(0, 20));
}

TEST_F(AtChannel, ReplyAfterNulBytesPasses)
{
    // A modem waking up may send NUL bytes before its reply.
    Outcome o = command([](int) { return Reply{std::string("\0\0\r\n+CPIN: READY\r\n", 18)}; });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 1);
}

TEST_F(AtChannel, ReadyThenOkPassesOnTheFirstPoll)
{
    // The echo of the command and the OK line are ignored.
    Outcome o = command([](int) { return Reply{"AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"}; });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 1);
    EXPECT_LT(o.seconds, 2.5);
    EXPECT_EQ(modem->received(), "AT+CPIN?\r\n");
}

TEST_F(AtChannel, CmeErrorEndsEachOfThreeAttempts)
{
    Outcome o = command([](int) { return Reply{"\r\n+CME ERROR: 10\r\n"}; });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.commands, 3);
    // Each attempt ends at its first poll.
    EXPECT_LT(o.seconds, 6.0);
    EXPECT_EQ(modem->received(), "AT+CPIN?\r\nAT+CPIN?\r\nAT+CPIN?\r\n");
}

TEST_F(AtChannel, SilentModemFailsAfterNinePolls)
{
    Outcome o = command([](int) { return Reply{}; });
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.commands, 3);
    EXPECT_GE(o.seconds, 8.5);
}

TEST_F(AtChannel, ErrorThenReadyPassesOnTheSecondAttempt)
{
    Outcome o = command([](int n) { return n == 0 ? Reply{"ERROR\r\n"} : Reply{"+CPIN: READY\r\n"}; });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 2);
}

TEST_F(AtChannel, ReplySplitAcrossReadsIsJoined)
{
    Outcome o = command([](int) { return Reply{"\r\n+CPIN: RE", "ADY\r\n"}; });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 1);
}

TEST_F(AtChannel, FullBufferWithoutLineEndIsDroppedAndReadingGoesOn)
{
    // 1024 bytes without a line end, then the reply.
    Outcome o = command([](int) { return Reply{std::string(1024, 'x'), "\r\n+CPIN: READY\r\n"}; });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 1);
}

TEST_F(AtChannel, DroppedTextIsNotTakenAsALine)
{
    // The dropped 1024 bytes hold the expected text; the line after them
    // is the error that ends each attempt.
    std::string junk;
    while (junk.size() < 1024)
        junk += "READY";
    junk.resize(1024);
    Outcome o = command([&](int) { return Reply{junk, "\r\n+CME ERROR: 10\r\n"}; }, "AT+CPIN?\r\n", "READY");
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.commands, 3);
    EXPECT_LT(o.seconds, 6.0);
}

TEST(AtReply, OnlyTheValueReadyPassesTheSim)
{
    const struct {
        const char *line;
        bool passes;
    } cases[] = {
        {"+CPIN: READY", true},
        {"+CPIN:READY", true},
        {"+CPIN:   READY", true},
        {"+CPIN: NOT READY", false},
        {"SMS READY", false},
        {"+CPIN: SIM PIN", false},
        {"+CPIN: READY?", false},
        {"+CPIN: READY ", false},
        {"+CPIN: READYNESS", false},
        {"AT+CPIN?", false},
        {" +CPIN: READY", false},
        {"+CPINS: READY", false},
        {"READY", false},
        {"+CME ERROR: 10", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at_reply_matches(c.line, "+CPIN: READY"), c.passes) << c.line;
    // Any other expected text only has to appear: the prompt, an OK.
    EXPECT_TRUE(at_reply_matches("> ", ">"));
    EXPECT_TRUE(at_reply_matches("OK", "OK"));
    EXPECT_FALSE(at_reply_matches("ERROR", "OK"));
}

TEST_F(AtChannel, NotReadyAndSmsReadyAreNoReadySim)
{
    // Two attempts see a SIM that is not ready and the modem's unsolicited
    // "SMS READY"; the third gets the reply without a blank.
    Outcome o = command([](int n) {
        return n < 2 ? Reply{"AT+CPIN?\r\r\nSMS READY\r\n+CPIN: NOT READY\r\n\r\nOK\r\n"}
                     : Reply{"AT+CPIN?\r\r\n+CPIN:READY\r\n\r\nOK\r\n"};
    });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 3);
    EXPECT_GT(o.seconds, 6.0);
}

TEST_F(AtChannel, PromptIsALineWithoutLineEnd)
{
    Outcome o = command([](int) { return Reply{"\r\n> "}; }, "AT+CMGS=12\r", ">");
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.commands, 1);
}

TEST(SimPorts, PortTableByModemId)
{
    const std::pair<int, const char *> cases[] = {
        {0, ""},           {1, "/dev/ttyS1"},  {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB0"}, {4, "/dev/ttyS1"},
        {5, "5"},          {6, "/dev/ttyS1"},  {12, "/dev/ttyS1"}, {13, "/dev/ttyS1"}, {14, "/dev/ttyS1"},
        {15, ""},          {-1, ""},           {1000, ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(sim_port_path(c.first), c.second) << c.first;
}

TEST(SimPorts, PortOfTheIdOpensWithItsSettings)
{
    struct Case {
        int id;
        const char *path;
        speed_t speed;
        bool rtscts;   // with flow control already on before
        bool rtscts_after;
    };
    constexpr Case cases[] = {
        {3, "/dev/ttyUSB0", B115200, false, false},
        {5, "5", B115200, true, true},
        {13, "/dev/ttyS1", B460800, false, true},
        {14, "/dev/ttyS1", B115200, false, true},
        {1, "/dev/ttyS1", B115200, true, true},
    };
    for (const Case &c : cases) {
        TestRoot root = test_root_make();
        Pty pty;
        ASSERT_GE(pty.port, 0);
        ASSERT_EQ(test_root_mkdirs(root, "/dev"), 0);
        ASSERT_EQ(symlink(pty.port_path.c_str(), test_root_path(root, c.path).c_str()), 0);

        // A port with cooked settings as a tty starts.
        termios before;
        ASSERT_EQ(tcgetattr(pty.port, &before), 0);
        before.c_iflag |= ICRNL | IXON | ISTRIP;
        before.c_oflag |= OPOST;
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_cflag = (before.c_cflag & ~(CBAUD | CBAUDEX | CSIZE | CRTSCTS)) | B9600 | CS7 | PARENB;
        if (c.rtscts)
            before.c_cflag |= CRTSCTS;
        before.c_cc[VMIN] = 3;
        ASSERT_EQ(tcsetattr(pty.port, TCSANOW, &before), 0);

        int fd = sim_open_port(c.id);
        ASSERT_GE(fd, 0) << c.id;
        ASSERT_EQ(sim_set_port_mode(fd, c.id), 0);
        termios t;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(t.c_cflag & (CBAUD | CBAUDEX), c.speed) << c.id;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts_after) << c.id;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.id;
        EXPECT_EQ(t.c_cflag & PARENB, 0u) << c.id;
        EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u) << c.id;
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.id;
        EXPECT_EQ(t.c_lflag, 0u) << c.id;
        EXPECT_EQ(t.c_cc[VMIN], 3) << c.id;   // control characters stay
        close(fd);
        test_root_remove(root);
    }
}

TEST(SimPorts, PortThatNeverOpensIsTriedElevenTimes)
{
    TestRoot root = test_root_make();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(sim_open_port(0), -1);
    // A second after each attempt.
    EXPECT_GE(seconds_since(start), 10.5);
    test_root_remove(root);
}

namespace {

class SimItem : public testing::Test {
protected:
    void SetUp() override
    {
        root = test_root_make();
        screen_ready();
    }
    void TearDown() override { test_root_remove(root); }
    TestRoot root;
};

} // namespace

TEST_F(SimItem, MissingModemRecordsFailureWithoutALine)
{
    ItemCase c("sim");
    testing::internal::CaptureStdout();
    sim_test(&c.tc);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "modem open fail !\n");
    EXPECT_EQ(c.tc.result.load(), -1);
    EXPECT_EQ(c.tc.row.load(), 0);
    EXPECT_EQ(row(14).text, "");
}

TEST_F(SimItem, ModemWithoutIdRequestRecordsFailureWithoutALine)
{
    // A plain file opens but refuses the driver's requests.
    ASSERT_EQ(test_root_write(root, "/dev/voice_modem", ""), 0);
    ItemCase c("sim");
    testing::internal::CaptureStdout();
    Clock::time_point start = Clock::now();
    sim_test(&c.tc);
    double took = seconds_since(start);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "biID fail !\n");
    EXPECT_EQ(c.tc.result.load(), -1);
    EXPECT_EQ(row(14).text, "");
    // The modem is given its two seconds before the ID is asked for.
    EXPECT_GE(took, 1.9);
}
