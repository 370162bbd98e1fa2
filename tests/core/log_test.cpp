// Console log: prefixes, streams and the reopening onto the serial console.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"
#include "core/path.h"
#include "tests/test_root.h"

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
