// The descriptor check itself: what it lists and what it names as left open.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/descriptor_check.h"

namespace {

using descriptor_check::leaked;
using descriptor_check::open_descriptors;
using descriptor_check::open_descriptors_of;

TEST(DescriptorCheck, NamesDescriptorsOpenedSinceTheFirstList)
{
    auto before = open_descriptors();
    EXPECT_TRUE(before.count(1)) << "standard output is open";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    auto after = open_descriptors();
    ASSERT_TRUE(after.count(fds[0]));
    EXPECT_EQ(after[fds[0]].rfind("pipe:[", 0), 0u) << after[fds[0]];
    std::string names = leaked(before, after);
    for (int fd : fds)
        EXPECT_NE(names.find("fd " + std::to_string(fd) + " -> pipe:["), std::string::npos) << names;
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(leaked(before, open_descriptors()), "");
}

TEST(DescriptorCheck, ADescriptorNowPointingElsewhereCountsAndARemovedFileDoesNot)
{
    const std::map<int, std::string> before = {{3, "/tmp/root/a"}, {4, "/tmp/root/b"}, {5, "pipe:[7]"}};
    const std::map<int, std::string> after = {{3, "/tmp/root/a (deleted)"}, {4, "/tmp/root/c"}};
    EXPECT_EQ(leaked(before, after), "fd 4 -> /tmp/root/c\n");
    EXPECT_EQ(leaked(after, before), "fd 4 -> /tmp/root/b\nfd 5 -> pipe:[7]\n");
}

// A child's list is its own: what it closed is gone from it, what it holds
// is named as it is in the parent, and a child waited for has none.
TEST(DescriptorCheck, ListsWhatAChildHoldsOpen)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[1]);
        char c;
        _exit(read(fds[0], &c, 1) == 0 ? 0 : 1);
    }
    std::map<int, std::string> mine = open_descriptors(), its = open_descriptors_of(child);
    // Up to 10 s for the child to close its copy of the write end.
    for (int i = 0; i < 1000 && its.count(fds[1]); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        its = open_descriptors_of(child);
    }
    EXPECT_EQ(its.count(fds[1]), 0u);
    ASSERT_TRUE(its.count(fds[0]));
    EXPECT_EQ(its[fds[0]], mine[fds[0]]);
    EXPECT_TRUE(its.count(STDOUT_FILENO));
    close(fds[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(fds[0]);
    EXPECT_TRUE(open_descriptors_of(child).empty());
}

}  // namespace
