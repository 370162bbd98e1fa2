// Screen snapshots: the framebuffer page on show, saved as a "PCBAFB"
// header line and the page's rows of pixels, for the host to turn into PNG.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool snapshot(const char *name)
{
    int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say("snapshot %s: cannot open /dev/fb0: %s", name, strerror(errno));
        return false;
    }
    // The program may flip while the page is copied; a copy during which
    // the page on show changed is taken again.
    static char page[8 << 20];
    fb_var_screeninfo var{}, after{};
    fb_fix_screeninfo fix{};
    size_t row_bytes = 0;
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
            say("snapshot %s: cannot read the screen information: %s", name, strerror(errno));
            break;
        }
        int bytes_pp = static_cast<int>((var.bits_per_pixel + 7) / 8);
        row_bytes = static_cast<size_t>(var.xres) * bytes_pp;
        if (row_bytes * var.yres > sizeof page) {
            say("snapshot %s: a page of %ux%u does not fit", name, var.xres, var.yres);
            break;
        }
        ok = true;
        for (unsigned y = 0; ok && y < var.yres; y++) {
            off_t at = static_cast<off_t>(var.yoffset + y) * fix.line_length +
                       static_cast<off_t>(var.xoffset) * bytes_pp;
            ok = pread(fd, page + y * row_bytes, row_bytes, at) == static_cast<ssize_t>(row_bytes);
        }
        ok = ok && ioctl(fd, FBIOGET_VSCREENINFO, &after) == 0 && after.yoffset == var.yoffset &&
             after.xoffset == var.xoffset;
    }
    close(fd);
    char path[256];
    snprintf(path, sizeof path, "%s/%s.fb", out_dir, name);
    FILE *out = ok ? fopen(path, "wb") : nullptr;
    if (out) {
        fprintf(out, "PCBAFB %u %u %u\n", var.xres, var.yres, var.bits_per_pixel);
        ok = fwrite(page, 1, row_bytes * var.yres, out) == row_bytes * var.yres;
        ok = fclose(out) == 0 && ok;
    } else {
        ok = false;
    }
    say("snapshot %s: %ux%u, %u bits, page at line %u%s", name, var.xres, var.yres, var.bits_per_pixel,
        var.yoffset, ok ? "" : ": FAILED");
    return ok;
}
