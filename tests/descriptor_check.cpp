// descriptor_check: the listener that fails a test which leaves a descriptor
// open.
#include "tests/descriptor_check.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace descriptor_check {

namespace {

// A file removed while open reads back with this after its name; it is
// still the same descriptor.
std::string without_deleted(const std::string &target)
{
    static const std::string deleted = " (deleted)";
    if (target.size() >= deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        return target.substr(0, target.size() - deleted.size());
    return target;
}

class Listener : public testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const testing::TestSuite &) override { suite_start = open_descriptors(); }
    void OnTestStart(const testing::TestInfo &) override { test_start = open_descriptors(); }
    void OnTestEnd(const testing::TestInfo &) override { check(test_start, "this test", &suite_start); }
    // What the suite's SetUpTestSuite opened and its TearDownTestSuite did
    // not close; reported on the suite.
    void OnTestSuiteEnd(const testing::TestSuite &) override { check(suite_start, "this test suite", nullptr); }

private:
    std::map<int, std::string> suite_start, test_start;

    // Fails the current test (or suite) with what is open now and was not
    // at start. What a test left open is reported on the test alone:
    // reported is told of it, so that the suite does not name it again.
    static void check(const std::map<int, std::string> &start, const char *who, std::map<int, std::string> *reported)
    {
        std::map<int, std::string> now = open_descriptors();
        // Never empty while the standard streams are open: the listing
        // failed (no /proc, or no descriptor left for the directory).
        if (now.empty()) {
            ADD_FAILURE() << "cannot list /proc/self/fd: " << strerror(errno);
            return;
        }
        std::string names = leaked(start, now);
        EXPECT_TRUE(names.empty()) << "descriptors left open by " << who << ":\n" << names;
        if (reported && !names.empty()) {
            for (const auto &[fd, target] : now)
                if (!start.count(fd) || start.at(fd) != target)
                    (*reported)[fd] = target;
        }
    }
};

}  // namespace

// What a /proc/PID/fd entry points at; false when it is gone.
static bool link_target(const std::string &link, std::string *target)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n < 0)
        return false;
    target->assign(buf, static_cast<size_t>(n));
    return true;
}

// The descriptors listed in a /proc/PID/fd directory; with skip_own,
// without the one the listing itself uses.
static std::map<int, std::string> descriptors_in(const std::string &dir_path, bool skip_own)
{
    std::map<int, std::string> fds;
    DIR *dir = opendir(dir_path.c_str());
    if (!dir)
        return fds;   // errno says why
    int own = skip_own ? dirfd(dir) : -1;
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own || fd < 0 || fd > INT_MAX)
            continue;
        std::string target;
        // A descriptor closed since the directory was read is not open.
        if (link_target(dir_path + "/" + e->d_name, &target))
            fds[static_cast<int>(fd)] = target;
    }
    closedir(dir);
    return fds;
}

std::map<int, std::string> open_descriptors() { return descriptors_in("/proc/self/fd", true); }

std::string descriptor_target(int fd)
{
    std::string target;
    link_target("/proc/self/fd/" + std::to_string(fd), &target);
    return target;
}

std::map<int, std::string> open_descriptors_of(pid_t pid)
{
    return descriptors_in("/proc/" + std::to_string(pid) + "/fd", false);
}

std::string leaked(const std::map<int, std::string> &before, const std::map<int, std::string> &after)
{
    std::string names;
    for (const auto &[fd, target] : after) {
        auto was = before.find(fd);
        if (was != before.end() && without_deleted(was->second) == without_deleted(target))
            continue;
        names += "fd " + std::to_string(fd) + " -> " + target + "\n";
    }
    return names;
}

testing::TestEventListener *make_listener() { return new Listener; }

}  // namespace descriptor_check
