// board_fixture: what the item tests share. A test root with a stand-in for
// the board's shell, so that the items' command lines run for real while the
// board's tools are fixtures; a memory display with the result rows; and the
// test case record an item thread takes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/result_line.h"
#include "core/test_case.h"
#include "tests/test_root.h"
#include "tests/tool_run.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace board_fixture {

// The board's "/sbin/sh": logs every command line to /shell.log, moves the
// board paths in it (/res, /data, /sys, /proc, /dev) under the root, and runs
// it with the host's shell in the root (where relative paths such as
// "data/boot_mode.txt" land) with the root's /bin first on PATH.
//
// /bin/busybox stands in for the board's busybox: "top" prints the fixture
// /fixture/top.N on its N-th call and /fixture/top after the last numbered
// one, "dmesg" prints /fixture/dmesg (with -s N its last N bytes, as the
// kernel hands out the newest N bytes of its log), any other applet runs the host's tool
// of that name. /bin/toolbox runs the host's tool named by its first word.
inline void install_shell(const TestRoot &root)
{
    const std::string r = root.dir;
    const std::string sh = "#!/bin/sh\n"
                           "printf '%s\\n' \"$2\" >> " + r + "/shell.log\n"
                           "cmd=$(printf '%s\\n' \"$2\" | sed -e 's#\\(^\\|[ >]\\)/\\(res\\|data\\|sys\\|proc\\|dev\\)/#\\1" +
                           r + "/\\2/#g')\n"
                           "cd " + r + " || exit 126\n"
                           "PATH=" + r + "/bin:$PATH\n"
                           "export PATH\n"
                           "exec /bin/sh -c \"$cmd\"\n";
    const std::string busybox = "#!/bin/sh\n"
                                "f=" + r + "/fixture\n"
                                "case \"$1\" in\n"
                                "top)\n"
                                "    n=$(cat $f/top.count 2>/dev/null || echo 0)\n"
                                "    n=$((n + 1))\n"
                                "    echo $n > $f/top.count\n"
                                "    if [ -f $f/top.$n ]; then cat $f/top.$n; else cat $f/top 2>/dev/null; fi ;;\n"
                                "dmesg) if [ \"$2\" = -s ]; then tail -c \"$3\" $f/dmesg 2>/dev/null;\n"
                                "    else cat $f/dmesg 2>/dev/null; fi ;;\n"
                                "*) applet=$1; shift; exec \"$applet\" \"$@\" ;;\n"
                                "esac\n";
    const std::string toolbox = "#!/bin/sh\napplet=$1\nshift\nexec \"$applet\" \"$@\"\n";
    ASSERT_EQ(test_root_write(root, "/sbin/sh", sh), 0);
    ASSERT_EQ(test_root_write(root, "/bin/busybox", busybox), 0);
    ASSERT_EQ(test_root_write(root, "/bin/toolbox", toolbox), 0);
    ASSERT_EQ(test_root_mkdirs(root, "/fixture"), 0);
    ASSERT_EQ(test_root_mkdirs(root, "/data"), 0);
    for (const char *p : {"/sbin/sh", "/bin/busybox", "/bin/toolbox"})
        ASSERT_EQ(chmod(test_root_path(root, p).c_str(), 0755), 0);
}

// What busybox top prints, call by call; the last text stays.
inline void top_outputs(const TestRoot &root, const std::vector<std::string> &outputs)
{
    for (size_t i = 0; i < outputs.size(); i++)
        ASSERT_EQ(test_root_write(root, "/fixture/top." + std::to_string(i + 1), outputs[i]), 0);
    if (!outputs.empty()) {
        ASSERT_EQ(test_root_write(root, "/fixture/top", outputs.back()), 0);
    }
}

// The command lines the shell was given, in order.
inline std::vector<std::string> commands(const TestRoot &root)
{
    return lines_of(test_root_read(root, "/shell.log"));
}

inline int count_of(const std::vector<std::string> &lines, const std::string &line)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l == line;
    return n;
}

// An 800 x 480 memory display with the launcher's bottom row: the first
// result row handed out is 14.
inline void screen_ready()
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    screen_reset();
    screen_init();
    set_cur_print_y(480 / 32 - 1);
}

struct Row {
    std::string text;
    int red, green, blue, alpha;
};

inline Row row(int r)
{
    char buf[SCREEN_ROW_BYTES + 8];
    screen_row_text(r, buf, sizeof(buf));
    RowStyle style{};
    screen_row_style(r, &style);
    return Row{buf, style.red, style.green, style.blue, style.alpha};
}

inline bool operator==(const Row &a, const Row &b)
{
    return a.text == b.text && a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

inline std::ostream &operator<<(std::ostream &out, const Row &r)
{
    return out << '"' << r.text << "\" (" << r.red << ", " << r.green << ", " << r.blue << ", " << r.alpha << ')';
}

// A case record as the launcher makes it for an automatic case.
struct ItemCase {
    TestCaseConfig config{};
    TestCase tc{};

    explicit ItemCase(const char *name)
    {
        snprintf(config.name, sizeof(config.name), "%s", name);
        tc.config = &config;
        tc.row = 0;
        tc.result = 0;
    }
};

} // namespace board_fixture
