// The descriptor check itself: what it lists and what it names as left open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

#include "tests/descriptor_check.h"

namespace {

using descriptor_check::leaked;
using descriptor_check::open_descriptors;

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

}  // namespace
