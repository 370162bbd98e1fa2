// test_root: temporary board file systems for the tests.
#include "tests/test_root.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/path.h"
#include "ui/input.h"

TestRoot test_root_make()
{
    char tmpl[] = "/tmp/pcba-root-XXXXXX";
    TestRoot root;
    if (mkdtemp(tmpl))
        root.dir = tmpl;
    path_set_root(root.dir.c_str());
    return root;
}

void test_root_remove(TestRoot &root)
{
    path_set_root(nullptr);
    if (root.dir.empty())
        return;
    std::string cmd = "rm -rf '" + root.dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", root.dir.c_str());
    root.dir.clear();
}

std::string test_root_path(const TestRoot &root, const std::string &board_path)
{
    if (!board_path.empty() && board_path[0] == '/')
        return root.dir + board_path;
    return root.dir + "/" + board_path;
}

int test_root_mkdirs(const TestRoot &root, const std::string &board_dir)
{
    std::string full = test_root_path(root, board_dir);
    for (size_t i = root.dir.size() + 1; i <= full.size(); i++) {
        if (i == full.size() || full[i] == '/') {
            std::string part = full.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0) {
                struct stat st;
                if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return -1;
            }
        }
    }
    return 0;
}

int test_root_write(const TestRoot &root, const std::string &board_path, const std::string &data)
{
    size_t slash = board_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && test_root_mkdirs(root, board_path.substr(0, slash)) != 0)
        return -1;
    std::ofstream out(test_root_path(root, board_path), std::ios::binary | std::ios::trunc);
    out << data;
    return out.good() ? 0 : -1;
}

std::string test_root_read(const TestRoot &root, const std::string &board_path)
{
    std::ifstream in(test_root_path(root, board_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each reading 1000 s after the last: any press-to-release is a long hold.
static int jumping_clock(timeval *tv)
{
    static std::atomic<long> seconds{0};
    tv->tv_sec = seconds += 1000;
    tv->tv_usec = 0;
    return 0;
}

int test_root_key_device(const TestRoot &root)
{
    if (test_root_mkdirs(root, "/dev/input") != 0)
        return -1;
    std::string path = test_root_path(root, "/dev/input/event0");
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int test_root_send_long_hold(int fd)
{
    InputThreadHooks hooks = {jumping_clock, nullptr};
    input_thread_set_hooks(&hooks);
    const input_event hold[] = {{{}, EV_KEY, KEY_POWER, 1}, {{}, EV_KEY, KEY_POWER, 0}};
    return write(fd, hold, sizeof(hold)) == static_cast<ssize_t>(sizeof(hold)) ? 0 : -1;
}

int test_root_long_hold(const TestRoot &root)
{
    int fd = test_root_key_device(root);
    if (fd < 0)
        return -1;
    if (test_root_send_long_hold(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
