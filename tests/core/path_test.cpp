// Path helper: what it opens is close-on-exec, whatever the caller's flags
// or mode, so that no script or daemon the program starts inherits it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/path.h"
#include "tests/test_root.h"

namespace {

bool close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC);
}

} // namespace

TEST(Path, OpensAreCloseOnExec)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/data/file", "x\n"), 0);
    const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_NOCTTY, O_RDWR | O_CLOEXEC};
    for (int f : flags) {
        int fd = path_open("/data/file", f);
        ASSERT_GE(fd, 0) << f;
        EXPECT_TRUE(close_on_exec(fd)) << "flags " << f;
        close(fd);
    }
    int made = path_open("/data/new", O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(made, 0);
    EXPECT_TRUE(close_on_exec(made));
    close(made);

    const char *modes[] = {"r", "rb", "w", "a", "r+", "a+b", "re"};
    for (const char *m : modes) {
        FILE *file = path_fopen("/data/file", m);
        ASSERT_NE(file, nullptr) << m;
        EXPECT_TRUE(close_on_exec(fileno(file))) << "mode " << m;
        fclose(file);
    }
    test_root_remove(root);
}
