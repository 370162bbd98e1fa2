// Every tool of the build answers --help (and -h where it has short
// options) with what it is and how it is used: on stdout, status 0, nothing
// on stderr, and no file made of the option (a tool that took "--help" for
// its input or output name would open or write it).
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/test_root.h"
#include "tests/tool_run.h"

namespace {

struct HelpCase {
    const char *tool;
    const char *option;
};

const HelpCase help_cases[] = {
    {"pcba-script", "--help"},
    {"pcba-report", "--help"},
    {"pcba-station", "--help"},
    {"pcba-station", "-h"},
    {"pcba-camera-check", "--help"},
    {"pcba-screen-check", "--help"},
    {"pcba-fb-png", "--help"},
    {"pcba-font-sheet", "--help"},
#ifdef PCBA_HAVE_FONT_GEN
    {"pcba-font-gen", "--help"},
#endif
};

// The names in dir, without "." and "..".
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

TEST(ToolHelp, EveryToolSaysWhatItIsOnStdout)
{
    TestRoot root = test_root_make();
    std::string work = root.dir + "/work", out = root.dir + "/out";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (const HelpCase &c : help_cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.option);
        std::string path = tool_path(c.tool);
        ASSERT_EQ(access(path.c_str(), X_OK), 0) << path;
        // The tool runs in an empty directory of its own; its output goes
        // elsewhere, so that anything it makes shows up there.
        ToolRun run = tool_run("cd '" + work + "' && timeout 20 '" + path + "' " + c.option + " </dev/null", out);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(std::string("usage: ") + c.tool), std::string::npos) << run.out;
        // More than the usage line: what the tool is for.
        EXPECT_GE(lines_of(run.out).size(), 3u) << run.out;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> made = names_in(work);
        EXPECT_TRUE(made.empty()) << made.size() << " file(s) made, the first " << (made.empty() ? "" : made[0]);
        for (const std::string &name : made)
            unlink((work + "/" + name).c_str());
    }
    test_root_remove(root);
}

}  // namespace
