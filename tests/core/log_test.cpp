// Console log: prefixes, streams and the reopening onto the serial console.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <vector>

#include "codec/android_log.h"
#include "core/log.h"
#include "core/path.h"
#include "core/test_case.h"
#include "tests/test_pty.h"
#include "tests/test_root.h"
#include "tests/wait.h"

namespace {

// Keeps descriptors 1 and 2 and the streams' buffering for the test's time.
struct SavedStreams {
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    ~SavedStreams()
    {
        fflush(stdout);
        fflush(stderr);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
    }
};

// Reads what the master side of a pseudo-terminal has, for up to limit_ms.
std::string read_master(int master, int limit_ms)
{
    std::string seen;
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, limit_ms) > 0) {
        char buf[256];
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        limit_ms = 50;
    }
    return seen;
}

}  // namespace

TEST(Log, EachPrefixGoesToItsStream)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_msg("a %d\n", 1);
    log_debug("b\n");
    log_warn("c\n");
    log_error("d %s\n", "x");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "(msg): a 1\n(debug): b\n(warn): c\n");
    EXPECT_EQ(err, "(error): d x\n");
}

TEST(Log, PerrorFormKeepsErrno)
{
    testing::internal::CaptureStderr();
    errno = ENOENT;
    log_perror("cannot open fb0");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open fb0: No such file or directory\n");
}

// The console is appended to, and both streams reach it unbuffered.
TEST(Log, ConsoleReopenAppendsBothStreams)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/dev/ttyFIQ0", "boot\n"), 0);
    int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    ASSERT_EQ(log_open_console(), 0);
    log_msg("one\n");
    log_error("two\n");
    std::string seen = test_root_read(root, "/dev/ttyFIQ0");
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    EXPECT_EQ(seen, "boot\n(msg): one\n(error): two\n");
    test_root_remove(root);
}

// A terminal on the console's other end may send XOFF (a stray Ctrl-S): with
// the kernel's default flow control every later write would block until an
// XON came.
TEST(Log, ConsoleIgnoresXoffFromTheTerminal)
{
    TestRoot root = test_root_make();
    // Locked as the test's own: a station elsewhere retrying an old name of
    // the same number would set it raw (no XON/XOFF) and read its input.
    TestPty pty;
    ASSERT_EQ(test_pty_open(&pty), 0);
    int master = pty.master;
    ASSERT_EQ(test_root_mkdirs(root, "/dev"), 0);
    ASSERT_EQ(symlink(pty.name.c_str(), test_root_path(root, "/dev/ttyFIQ0").c_str()), 0);
    std::atomic<bool> written{false};
    std::string seen;
    {
        SavedStreams saved;
        ASSERT_EQ(log_open_console(), 0);
        termios t;
        ASSERT_EQ(tcgetattr(STDOUT_FILENO, &t), 0);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        // The XOFF byte arrives as the terminal's input, ended by a line
        // feed. The line discipline takes input in a moment of its own and in
        // order: once the line feed is queued as input, the XOFF before it
        // has been seen (and, with flow control on, has stopped the output).
        ASSERT_EQ(write(master, "\x13\n", 2), 2);
        ASSERT_TRUE(eventually([] {
            int queued = 0;
            return ioctl(STDOUT_FILENO, FIONREAD, &queued) == 0 && queued > 0;
        })) << "the terminal's input reached the console";
        std::thread writer([&] {
            log_msg("after the stop byte\n");
            written = true;
        });
        bool in_time = eventually([&] { return written.load(); });
        if (!in_time)
            (void)!write(master, "\x11", 1);   // XON lets a blocked write go
        writer.join();
        seen = read_master(master, 2000);
        EXPECT_TRUE(in_time) << "the write blocked after XOFF";
    }
    EXPECT_NE(seen.find("(msg): after the stop byte"), std::string::npos) << seen;
    close(pty.slave);
    close(master);
    test_root_remove(root);
}

// The console is a terminal, and the program may lead its own session (an
// init that starts it so). Opened without O_NOCTTY, the console would become
// its controlling terminal and a Ctrl-C typed on the line's terminal would end
// the run. This machine's kernel hands no write-only open a controlling
// terminal, so the open itself is watched: in a child process whose every
// openat without O_NOCTTY is refused, the console still opens.
TEST(Log, ConsoleIsOpenedWithoutBecomingTheControllingTerminal)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/dev/ttyFIQ0", ""), 0);
    // openat's flags are its third argument; their low 32 bits come first in
    // the record on a little-endian machine.
    sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_NOCTTY, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof(refuse) / sizeof(refuse[0])), refuse};
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);   // a child that hangs ends, and the test with it
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(77);
        _exit(log_open_console() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    test_root_remove(root);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no system-call filter here (an emulator refuses one)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the console was opened without O_NOCTTY";
}

// The console as a datagram socket shows each write as one message: every
// line the program's logging paths write must be whole in one of them, or
// another thread's line could land inside it.
TEST(Log, EveryLineGoesOutInOneWrite)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/dev/ttyFIQ0", ""), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> writes;
    {
        SavedStreams saved;
        ASSERT_EQ(log_open_console(), 0);
        dup2(pair[0], STDOUT_FILENO);
        dup2(pair[0], STDERR_FILENO);
        // A constant line (a puts to the compiler), a name on a line of its
        // own, the prefixed lines, the perror form, the Android log's console
        // line.
        TestCaseConfig config = {};
        snprintf(config.name, sizeof(config.name), "%s", "nosuchitem");
        TestCase tc = {};
        tc.config = &config;
        start_test_case(&tc);
        log_msg("message %d\n", 1);
        log_error("error %s\n", "two");
        errno = ENOENT;
        log_perror("cannot open");
        android_log_reset();
        android_log(ANDROID_LOG_INFO, "tag", "text %d", 3);
        android_log_reset();
        fflush(stdout);
        fflush(stderr);
    }
    close(pair[0]);
    char buf[4096];
    ssize_t n;
    while ((n = recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        writes.emplace_back(buf, static_cast<size_t>(n));
    close(pair[1]);
    const std::vector<std::string> want = {
        "nosuchitem\n", "unsupport test item:nosuchitem\n", "(msg): message 1\n", "(error): error two\n",
        "cannot open: No such file or directory\n", "I/tag: text 3\n",
    };
    EXPECT_EQ(writes, want);
    test_root_remove(root);
}

TEST(Log, MissingConsoleLeavesStreamsWorking)
{
    TestRoot root = test_root_make();
    EXPECT_EQ(log_open_console(), -1);
    testing::internal::CaptureStdout();
    log_msg("still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(msg): still here\n");
    test_root_remove(root);
}

TEST(Path, ResolvesUnderRootOnlyWhenSet)
{
    char buf[64];
    path_set_root(nullptr);
    EXPECT_STREQ(path_resolve("/res/test_config.cfg", buf, sizeof(buf)), "/res/test_config.cfg");
    path_set_root("/tmp/r");
    EXPECT_STREQ(path_resolve("/dev/fb0", buf, sizeof(buf)), "/tmp/r/dev/fb0");
    EXPECT_STREQ(path_resolve("data/cpu_idle.txt", buf, sizeof(buf)), "/tmp/r/data/cpu_idle.txt");
    char tiny[8];
    EXPECT_EQ(path_resolve("/dev/fb0", tiny, sizeof(tiny)), nullptr);
    path_set_root(nullptr);
}
