// path: resolves the program's paths, under a test root when one is set.
#include "core/path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

// The root is set by test code while threads of an earlier test, left
// behind in a request that blocked, may still resolve a path: root_lock
// guards it.
static std::mutex root_lock;
static char root_dir[PATH_MAX];

void path_set_root(const char *root)
{
    std::lock_guard<std::mutex> hold(root_lock);
    snprintf(root_dir, sizeof(root_dir), "%s", root ? root : "");
}

const char *path_root() { return root_dir; }

const char *path_resolve(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(root_lock);
    int n;
    if (root_dir[0] == '\0')
        n = snprintf(buf, size, "%s", path);
    else
        n = snprintf(buf, size, "%s%s%s", root_dir, path[0] == '/' ? "" : "/", path);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return buf;
}

int path_open(const char *path, int flags, mode_t mode)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return -1;
    // Nothing the program opens is handed to the shells it starts.
    return open(buf, flags | O_CLOEXEC, mode);
}

// The mode with "e" (close-on-exec) added; false when it does not fit.
static bool cloexec_mode(const char *mode, char *out, size_t size)
{
    int n = snprintf(out, size, "%s%s", mode, strchr(mode, 'e') ? "" : "e");
    return n >= 0 && static_cast<size_t>(n) < size;
}

FILE *path_fopen(const char *path, const char *mode)
{
    char buf[PATH_MAX];
    char with_e[16];
    if (!mode || !cloexec_mode(mode, with_e, sizeof(with_e))) {
        errno = EINVAL;
        return nullptr;
    }
    if (!path_resolve(path, buf, sizeof(buf)))
        return nullptr;
    return fopen(buf, with_e);
}

// Not close-on-exec: freopen puts a standard stream back, which the shells
// the program starts must inherit.
FILE *path_freopen(const char *path, const char *mode, FILE *stream)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return nullptr;
    return freopen(buf, mode, stream);
}

DIR *path_opendir(const char *path)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return nullptr;
    return opendir(buf);
}

int path_stat(const char *path, struct stat *st)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return -1;
    return stat(buf, st);
}

int path_access(const char *path, int mode)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return -1;
    return access(buf, mode);
}

int path_unlink(const char *path)
{
    char buf[PATH_MAX];
    if (!path_resolve(path, buf, sizeof(buf)))
        return -1;
    return unlink(buf);
}
