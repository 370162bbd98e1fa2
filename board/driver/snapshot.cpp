// Screen snapshots: the framebuffer page on show, saved as a "PCBAFB"
// header line and the page's rows of pixels, for the host to turn into PNG.
// Where the overlay layer is on, its window is laid over the page as the
// display hardware does (NV12 turned into RGB 565), and what the overlay
// showed is saved beside the snapshot as NAME.overlay.
#include "driver.h"
#include "nv12_display.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Reads the overlay's frame on show; false when the layer is off or the
// stand-in is absent. The dump is "PCBAOVL on X Y W H ..." and the frame.
bool read_overlay(char *buf, size_t size, size_t *len, unsigned win[4], const unsigned char **frame)
{
    int fd = open("/proc/board/overlay_frame", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    *len = 0;
    ssize_t n;
    while (*len < size && (n = read(fd, buf + *len, size - *len)) > 0)
        *len += static_cast<size_t>(n);
    close(fd);
    const char *nl = static_cast<const char *>(memchr(buf, '\n', *len < 128 ? *len : 128));
    if (!nl || sscanf(buf, "PCBAOVL on %u %u %u %u", &win[0], &win[1], &win[2], &win[3]) != 4)
        return false;
    *frame = reinterpret_cast<const unsigned char *>(nl + 1);
    size_t need = static_cast<size_t>(win[2]) * win[3] * 3 / 2;
    return win[2] >= 2 && win[3] >= 2 && static_cast<size_t>(*frame - reinterpret_cast<unsigned char *>(buf)) + need <= *len;
}

void lay_overlay(const char *name, char *page, const fb_var_screeninfo &var)
{
    static char dump[8 << 20];
    size_t len;
    unsigned win[4];
    const unsigned char *frame;
    if (var.bits_per_pixel != 16 || !read_overlay(dump, sizeof dump, &len, win, &frame))
        return;
    unsigned x0 = win[0], y0 = win[1], w = win[2], h = win[3];
    for (unsigned y = 0; y < h && y0 + y < var.yres; y++) {
        uint16_t *row = reinterpret_cast<uint16_t *>(page) + static_cast<size_t>(y0 + y) * var.xres;
        for (unsigned x = 0; x < w && x0 + x < var.xres; x++)
            row[x0 + x] = nv12_pixel_rgb565(frame, w, h, x, y);
    }
    char path[256];
    snprintf(path, sizeof path, "%s/%s.overlay", output_dir(), name);
    FILE *out = fopen(path, "wb");
    bool ok = out && fwrite(dump, 1, len, out) == len;
    ok = out && fclose(out) == 0 && ok;
    say("snapshot %s: overlay window %ux%u at %u,%u%s", name, w, h, x0, y0, ok ? "" : ": not saved");
}

}  // namespace

namespace {

// The page on show, copied whole.
struct Page {
    fb_var_screeninfo var;
    size_t row_bytes;
    char *pixels;
};

// Copies the page on show into page; false (said, naming what for) when it
// cannot be read. The program may flip while the page is copied; a copy
// during which the page on show changed is taken again.
bool read_page(const char *what, Page *page)
{
    static char pixels[8 << 20];
    page->pixels = pixels;
    int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say("%s: cannot open /dev/fb0: %s", what, strerror(errno));
        return false;
    }
    fb_var_screeninfo &var = page->var, after{};
    fb_fix_screeninfo fix{};
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
            say("%s: cannot read the screen information: %s", what, strerror(errno));
            break;
        }
        int bytes_pp = static_cast<int>((var.bits_per_pixel + 7) / 8);
        page->row_bytes = static_cast<size_t>(var.xres) * bytes_pp;
        if (page->row_bytes * var.yres > sizeof pixels) {
            say("%s: a page of %ux%u does not fit", what, var.xres, var.yres);
            break;
        }
        ok = true;
        for (unsigned y = 0; ok && y < var.yres; y++) {
            off_t at = static_cast<off_t>(var.yoffset + y) * fix.line_length +
                       static_cast<off_t>(var.xoffset) * bytes_pp;
            ok = pread(fd, pixels + y * page->row_bytes, page->row_bytes, at) ==
                 static_cast<ssize_t>(page->row_bytes);
        }
        ok = ok && ioctl(fd, FBIOGET_VSCREENINFO, &after) == 0 && after.yoffset == var.yoffset &&
             after.xoffset == var.xoffset;
    }
    close(fd);
    return ok;
}

}  // namespace

bool snapshot(const char *name)
{
    Page page{};
    bool ok = read_page(name, &page);
    const fb_var_screeninfo &var = page.var;
    if (ok)
        lay_overlay(name, page.pixels, var);
    char path[256];
    snprintf(path, sizeof path, "%s/%s.fb", output_dir(), name);
    FILE *out = ok ? fopen(path, "wb") : nullptr;
    if (out) {
        fprintf(out, "PCBAFB %u %u %u\n", var.xres, var.yres, var.bits_per_pixel);
        ok = fwrite(page.pixels, 1, page.row_bytes * var.yres, out) == page.row_bytes * var.yres;
        ok = fclose(out) == 0 && ok;
    } else {
        ok = false;
    }
    say("snapshot %s: %ux%u, %u bits, page at line %u%s", name, var.xres, var.yres, var.bits_per_pixel,
        var.yoffset, ok ? "" : ": FAILED");
    return ok;
}

bool screen_look(bool *same)
{
    // The page the previous look read.
    static char last[8 << 20];
    static size_t last_len;
    static bool have_last;
    Page page{};
    *same = false;
    if (!read_page("screen", &page)) {
        have_last = false;
        return false;
    }
    size_t len = page.row_bytes * page.var.yres;
    *same = have_last && len == last_len && memcmp(last, page.pixels, len) == 0;
    memcpy(last, page.pixels, len);
    last_len = len;
    have_last = true;
    return true;
}

namespace {

uint16_t rgb565(int r, int g, int b)
{
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

int screen_rows_count(int first, int last, int r, int g, int b)
{
    Page page{};
    if (!read_page("screen", &page) || page.var.bits_per_pixel != 16)
        return -1;
    uint16_t want = rgb565(r, g, b);
    unsigned top = static_cast<unsigned>(first) * TEXT_ROW_H;
    unsigned end = static_cast<unsigned>(last + 1) * TEXT_ROW_H;
    int n = 0;
    for (unsigned y = top; y < end && y < page.var.yres; y++) {
        const uint16_t *row = reinterpret_cast<const uint16_t *>(page.pixels + y * page.row_bytes);
        for (unsigned x = 0; x < page.var.xres; x++)
            n += row[x] == want;
    }
    return n;
}

bool screen_pixel_is(int x, int y, int r, int g, int b)
{
    Page page{};
    if (!read_page("screen", &page) || page.var.bits_per_pixel != 16 || static_cast<unsigned>(x) >= page.var.xres ||
        static_cast<unsigned>(y) >= page.var.yres)
        return false;
    return reinterpret_cast<const uint16_t *>(page.pixels + y * page.row_bytes)[x] == rgb565(r, g, b);
}

int overlay_camera()
{
    int fd = open("/proc/board/overlay_frame", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    char head[128];
    ssize_t n = read(fd, head, sizeof head - 1);
    close(fd);
    if (n <= 0)
        return -2;
    head[n] = 0;
    unsigned x, y, w, h;
    int camera;
    if (sscanf(head, "PCBAOVL on %u %u %u %u %d", &x, &y, &w, &h, &camera) == 5 && camera >= 0)
        return camera;
    return strncmp(head, "PCBAOVL off", 11) == 0 ? -1 : -2;
}
