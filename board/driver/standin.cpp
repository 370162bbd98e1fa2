// Stand-in files: what the board's kernel has in sysfs and this one lacks,
// written before the program starts and by the scenario's "set" steps, and
// the driver's own result files in the output directory.
//
// Owns: the overlays laid over real sysfs directories (/run/standin/N).
#include "driver.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

bool write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    size_t len = strlen(text);
    bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    return close(fd) == 0 && ok;
}

namespace {

// Makes dir writable by laying an overlay (a tmpfs upper layer) over it: its
// real entries stay visible and live, new entries go to the tmpfs.
bool overlay_dir(const char *dir)
{
    static int overlays;
    char base[64], upper[96], work[96], opts[1024];
    snprintf(base, sizeof base, "/run/standin/%d", overlays++);
    mkdir("/run/standin", 0755);
    if (mkdir(base, 0755) != 0 || mount("standin", base, "tmpfs", 0, "mode=0755") != 0)
        return false;
    snprintf(upper, sizeof upper, "%s/upper", base);
    snprintf(work, sizeof work, "%s/work", base);
    mkdir(upper, 0755);
    mkdir(work, 0755);
    int n = snprintf(opts, sizeof opts, "lowerdir=%s,upperdir=%s,workdir=%s", dir, upper, work);
    if (n < 0 || static_cast<size_t>(n) >= sizeof opts)
        return false;
    if (mount("overlay", dir, "overlay", 0, opts) != 0) {
        say("cannot lay an overlay over %s: %s", dir, strerror(errno));
        return false;
    }
    return true;
}

// mkdir -p that lays an overlay over the deepest existing directory when the
// file system there refuses new entries (sysfs does).
bool make_dirs(const char *path)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%s", path);
    for (char *s = buf + 1; ; s++) {
        if (*s != '/' && *s != 0)
            continue;
        char c = *s;
        *s = 0;
        struct stat st;
        if (stat(buf, &st) != 0) {
            if (mkdir(buf, 0755) != 0) {
                // Resolve the parent (sysfs entries are often links) and
                // overlay it, then try again.
                char *slash = strrchr(buf, '/');
                *slash = 0;
                char real[PATH_MAX];
                const char *parent = buf[0] ? buf : "/";
                if (!realpath(parent, real) || !overlay_dir(real))
                    return false;
                *slash = '/';
                if (mkdir(buf, 0755) != 0)
                    return false;
            }
        }
        *s = c;
        if (c == 0)
            return true;
    }
}

}  // namespace

// Writes a stand-in file: creates its directories, through an overlay where
// needed, and writes the text with a line feed after it.
bool standin_write(const char *path, const char *text)
{
    char dir[256];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash && slash != dir) {
        *slash = 0;
        if (!make_dirs(dir)) {
            say("cannot make the directory of %s: %s", path, strerror(errno));
            return false;
        }
    }
    char line[TEXT_MAX + 2];
    snprintf(line, sizeof line, "%s\n", text);
    bool ok = write_file(path, line);
    if (!ok && (errno == EACCES || errno == EPERM) && slash && slash != dir) {
        // A directory of the real sysfs: new files need an overlay there.
        char real[PATH_MAX];
        ok = realpath(dir, real) && overlay_dir(real) && write_file(path, line);
    }
    if (!ok) {
        say("cannot write %s: %s", path, strerror(errno));
        return false;
    }
    return true;
}

void write_out(const char *name, const char *text)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s", output_dir(), name);
    if (!write_file(path, text))
        say("cannot write %s: %s", path, strerror(errno));
}
