// graphics: owns the console mode, the framebuffer device and its mapping,
// the two pages inside it, the off-screen memory surface everything is drawn
// into, the rasteriser context, and the decoded built-in font with its glyph
// lookup table.
#include "ui/graphics.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/path.h"
#include "ui/font_data.h"
#include "ui/raster.h"

static constexpr const char *tty_path = "/dev/tty0";
static constexpr const char *fb_path = "/dev/graphics/fb0";
static constexpr const char *fb_map_path = "/sys/class/graphics/fb0/map";
static constexpr const char *screen_info_path = "/sys/class/graphics/fb0/screen_info";

// Glyphs 0..94 are the narrow ASCII glyphs; the rest are wide.
static constexpr int narrow_glyphs = 95;
static constexpr size_t font_header_bytes = 20;

static int tty_fd = -1;
static int fb_fd = -1;
static fb_var_screeninfo var_info;
static fb_fix_screeninfo fix_info;
static Surface framebuffer_pages[2];
static Surface memory_surface;
// The page on show or being put on show; the presenter reads it, so it is
// written under present_lock (see graphics_flip).
static int active_page;
static std::mutex present_lock;
// The presenter's state (see presenter), guarded by present_lock too.
// Made with the presenter and never destroyed: the presenter waits on it
// until the process ends, and destroying a condition variable that a thread
// waits on blocks the exit.
static std::condition_variable *present_wake;
static bool page_in_flight;                // handed over, its requests not done
static void (*page_requests)(int page);    // a test's own; nullptr: show_page
static bool presenter_running;
// 2, or 1 when the framebuffer memory holds one page only: both page records
// then point at the start of the mapping, and that page is always shown.
static int page_count = 2;
static int panel_width, panel_height;

static void *fb_mapping = MAP_FAILED;
// In-memory stand-in for the mapping (graphics_init_memory); while it is in
// use nothing is panned.
static unsigned char *memory_pages;
static bool pages_in_memory;

// Set once the memory surface is the rasteriser's colour buffer.
static bool drawing_ready;

static RasterContext raster;
static bool raster_ready;

static BuiltinFont font;
static bool font_ready;
static Surface glyph_texture;
// First glyph of each code point of the Basic Multilingual Plane, 0 when the
// font lacks it; built once with the font.
static uint16_t glyph_lookup[0x10000];
static bool glyph_lookup_ready;
// Rows of each built-in glyph that hold ink: top, and bottom + 1 (both 0 for
// a blank glyph). Text draws only these rows; the others are transparent.
struct InkRows {
    uint8_t top, bottom;
};
static InkRows *glyph_ink;

static uint32_t read_u32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

long font_decode(const unsigned char *blob, size_t size, BuiltinFont *out)
{
    *out = BuiltinFont{};
    if (!blob || size < font_header_bytes)
        return -1;
    uint32_t count = read_u32(blob);
    uint32_t sizes[4];
    for (int i = 0; i < 4; i++)
        sizes[i] = read_u32(blob + 4 + 4 * i);
    for (uint32_t s : sizes)
        if (s == 0 || s > 255)
            return -1;
    if (count < narrow_glyphs || count > (size - font_header_bytes) / 4)
        return -1;
    size_t narrow_area = sizes[0] * sizes[1], wide_area = sizes[2] * sizes[3];
    size_t total = narrow_glyphs * narrow_area + (count - narrow_glyphs) * wide_area;

    uint8_t *widths = static_cast<uint8_t *>(malloc(count));
    uint8_t *heights = static_cast<uint8_t *>(malloc(count));
    uint8_t **masks = static_cast<uint8_t **>(malloc(count * sizeof(uint8_t *)));
    // Masks lie glyph after glyph in one block, so the run stream's pixel
    // position is the offset into the block.
    uint8_t *block = static_cast<uint8_t *>(calloc(total, 1));
    if (!widths || !heights || !masks || !block) {
        free(widths);
        free(heights);
        free(masks);
        free(block);
        return -1;
    }
    size_t offset = 0;
    for (uint32_t i = 0; i < count; i++) {
        bool narrow = i < narrow_glyphs;
        widths[i] = static_cast<uint8_t>(narrow ? sizes[0] : sizes[2]);
        heights[i] = static_cast<uint8_t>(narrow ? sizes[1] : sizes[3]);
        masks[i] = block + offset;
        offset += narrow ? narrow_area : wide_area;
    }

    long covered = 0;
    size_t p = 0;
    for (size_t i = font_header_bytes + 4 * static_cast<size_t>(count); i < size; i++) {
        uint8_t run = blob[i];
        if (run == 0)
            break;
        size_t len = run & 0x7F;
        covered += static_cast<long>(len);
        if (p < total) {
            size_t n = len < total - p ? len : total - p;
            if (run & 0x80)
                memset(block + p, 255, n);
        }
        p += len;
    }

    out->count = static_cast<int>(count);
    out->widths = widths;
    out->heights = heights;
    out->masks = masks;
    out->code_points = reinterpret_cast<const uint32_t *>(blob + font_header_bytes);
    out->texture = Surface{0, 0, 0, nullptr, SURFACE_ALPHA_8};
    return covered;
}

void font_release(BuiltinFont *f)
{
    if (f->masks && f->count > 0)
        free(f->masks[0]);
    free(f->masks);
    free(f->widths);
    free(f->heights);
    *f = BuiltinFont{};
}

int font_find_glyph(const BuiltinFont *f, uint32_t code_point)
{
    for (int i = 0; i < f->count; i++)
        if (f->code_points[i] == code_point)
            return i;
    return 0;
}

// Decodes the built-in font, once for the life of the process.
static void font_setup()
{
    if (font_ready)
        return;
    // The code-point table is read in place, as 32-bit words; the blob is
    // 4-aligned in the program's data and the machine is little-endian.
    if (font_decode(font_data, font_data_size, &font) < 0) {
        fprintf(stderr, "E:built-in font is damaged\n");
        font = BuiltinFont{};
    }
    font_ready = true;
    glyph_ink = static_cast<InkRows *>(calloc(font.count > 0 ? font.count : 1, sizeof(InkRows)));
    for (int i = 0; glyph_ink && i < font.count; i++) {
        const uint8_t *m = font.masks[i];
        int w = font.widths[i], top = -1, bottom = 0;
        for (int y = 0; y < font.heights[i]; y++)
            if (memchr(m + y * w, 255, w)) {
                if (top < 0)
                    top = y;
                bottom = y + 1;
            }
        glyph_ink[i] = top < 0 ? InkRows{0, 0} : InkRows{static_cast<uint8_t>(top), static_cast<uint8_t>(bottom)};
    }
    if (font.count > 0 && font.count <= 0x10000) {
        for (int i = font.count - 1; i >= 0; i--)
            if (font.code_points[i] < 0x10000)
                glyph_lookup[font.code_points[i]] = static_cast<uint16_t>(i);
        glyph_lookup_ready = true;
    }
}

static void raster_setup()
{
    if (raster_ready)
        return;
    raster_init(&raster);
    raster_ready = true;
}

// The one-row UTF-8 table: lead mask, lead value, code-point mask and the
// smallest code point a sequence of that length may carry.
struct Utf8Form {
    uint32_t lead_mask, lead_value, cp_mask, smallest;
};

static constexpr Utf8Form utf8_forms[] = {
    {0x80, 0x00, 0x7F, 0},
    {0xE0, 0xC0, 0x7FF, 0x80},
    {0xF0, 0xE0, 0xFFFF, 0x800},
    {0xF8, 0xF0, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 0x7FFFFFFF, 0x4000000},
};

int utf8_decode(uint32_t *code_point, const unsigned char *bytes, size_t length)
{
    if (!bytes || length == 0)
        return 0;
    uint32_t c0 = bytes[0];
    uint32_t acc = c0;
    int n = 0;
    for (const Utf8Form &form : utf8_forms) {
        n++;
        if ((c0 & form.lead_mask) == form.lead_value) {
            acc &= form.cp_mask;
            if (acc < form.smallest) {
                puts("aa\r");
                return -n;
            }
            *code_point = acc;
            return n;
        }
        if (length <= static_cast<size_t>(n))
            return 0;
        uint32_t t = bytes[n] ^ 0x80u;
        if (t & 0xC0)
            return -n;
        acc = (acc << 6) | t;
    }
    return -n;
}

static int lookup_glyph(const BuiltinFont *f, uint32_t code_point)
{
    if (f == &font && glyph_lookup_ready)
        return code_point < 0x10000 ? glyph_lookup[code_point] : font_find_glyph(f, code_point);
    return font_find_glyph(f, code_point);
}

int font_glyph_index(const char *text, const BuiltinFont *f)
{
    if (!f) {
        font_setup();
        f = &font;
    }
    if (!text || f->count <= 0)
        return 0;
    uint32_t cp = 0;
    if (utf8_decode(&cp, reinterpret_cast<const unsigned char *>(text), strlen(text)) <= 0)
        cp = 0;
    return lookup_glyph(f, cp);
}

int read_screen_info(fb_var_screeninfo *var)
{
    FILE *f = path_fopen(screen_info_path, "r");
    if (!f) {
        printf("Error opening file");
        return -1;
    }
    char line[32];
    int xres = 0, yres = 0;
    bool ok = false;
    if (fgets(line, sizeof(line), f)) {
        puts(line);
        bool x_ok = sscanf(line, "xres:%d", &xres) == 1;
        if (fgets(line, sizeof(line), f)) {
            puts(line);
            // A line that does not carry its number leaves var as it was, like
            // a missing line: a guessed panel size would only mislead. So does
            // a size of 0 or below ("xres:0"): no panel has one, and the
            // driver's own size is the better guess.
            ok = x_ok && sscanf(line, "yres:%d", &yres) == 1 && xres > 0 && yres > 0;
        }
    }
    fclose(f);
    if (!ok)
        return -1;
    panel_width = xres;
    panel_height = yres;
    var->xres = var->xres_virtual = static_cast<uint32_t>(xres);
    var->yres = static_cast<uint32_t>(yres);
    var->yres_virtual = 2u * static_cast<uint32_t>(yres);
    var->xoffset = 0;
    var->yoffset = static_cast<uint32_t>(yres);
    var->bits_per_pixel = 16;
    var->grayscale = (static_cast<uint32_t>(xres) << 8) + (static_cast<uint32_t>(yres) << 20);
    return 0;
}

void show_page(int n)
{
    if (n != 0 && n != 1)
        return;
    // With one page of memory there are no rows to pan to: a driver would
    // refuse the request or show memory past the framebuffer.
    if (page_count == 1)
        n = 0;
    var_info.yres_virtual = var_info.yres * static_cast<uint32_t>(page_count);
    var_info.yoffset = static_cast<uint32_t>(n) * var_info.yres;
    // In-memory pages stand in for a device: there is nothing to pan. With
    // neither, the requests below fail and say so.
    if (pages_in_memory)
        return;
    if (ioctl(fb_fd, FBIOPUT_VSCREENINFO, &var_info) < 0)
        log_perror("active fb swap failed");
    if (ioctl(fb_fd, FB_COMMIT_REQUEST, 0) < 0)
        log_perror("set config done failed");
}

// Bytes of one page, xres_virtual x yres, counted in 64 bits so that no size
// wraps on a 32-bit machine. The pages and the memory surface are set up only
// when this is at most a framebuffer's 32-bit memory size; from then on it
// fits a size_t.
static uint64_t page_bytes_wide()
{
    return static_cast<uint64_t>(var_info.yres) * var_info.xres_virtual * 2;
}

static size_t page_bytes()
{
    return static_cast<size_t>(page_bytes_wide());
}

// Page records over a base of two pages, xres_virtual x yres each, or of one
// page, which both records then share.
static void pages_set(unsigned char *base, bool two_pages)
{
    page_count = two_pages ? 2 : 1;
    for (int n = 0; n < 2; n++) {
        Surface &page = framebuffer_pages[n];
        page.width = static_cast<int>(var_info.xres);
        page.height = static_cast<int>(var_info.yres);
        page.stride = static_cast<int>(var_info.xres_virtual);
        page.pixels = base + (two_pages ? n * page_bytes() : 0);
        page.format = SURFACE_RGB_565;
    }
}

// Bytes of one frame as the pages and the memory surface were made for it.
// A present copies exactly this much, even should a driver write other sizes
// back into the variable information on a pan.
static size_t frame_bytes;

static int memory_surface_set()
{
    size_t bytes = page_bytes();
    frame_bytes = bytes;
    memory_surface.width = static_cast<int>(var_info.xres);
    memory_surface.height = static_cast<int>(var_info.yres);
    memory_surface.stride = static_cast<int>(var_info.xres_virtual);
    memory_surface.format = SURFACE_RGB_565;
    memory_surface.pixels = calloc(bytes ? bytes : 1, 1);
    return memory_surface.pixels ? 0 : -1;
}

static void present_page_locked();

// Last step of both set-ups: page 0 on show, drawing goes to the memory
// surface with source-over blending. Page 0 goes on show through the
// presenter like every later page: a display whose request stalls at
// start-up must not stop the start-up with it.
static void drawing_start()
{
    {
        std::lock_guard<std::mutex> hold(present_lock);
        active_page = 0;
        if (pages_in_memory && !page_requests)
            show_page(0);
        else
            present_page_locked();
    }
    raster_color_buffer(&raster, &memory_surface);
    raster_active_texture(&raster, 0);
    raster_enable(&raster, RASTER_BLEND);
    raster_blend_func(&raster, RASTER_SRC_ALPHA, RASTER_ONE_MINUS_SRC_ALPHA);
    drawing_ready = true;
}

// The panel size from the screen-information file asks for two pages and
// shows the second (yoffset yres). A driver whose memory holds one page only
// refuses that; asked again for the one page, it takes it, and the display
// runs on that page (see show_page). Returns true when that put was taken;
// false with errno as the first refusal left it.
static bool put_one_page()
{
    int err = errno;
    if (var_info.yoffset == 0 && var_info.yres_virtual <= var_info.yres)
        return false;
    fb_var_screeninfo one = var_info;
    one.yoffset = 0;
    one.yres_virtual = one.yres;
    if (ioctl(fb_fd, FBIOPUT_VSCREENINFO, &one) < 0) {
        errno = err;
        return false;
    }
    fprintf(stderr, "W:fb0 refused a second page (%s); it shows one\n", strerror(err));
    var_info = one;
    return true;
}

static int framebuffer_open()
{
    fb_fd = path_open(fb_path, O_RDWR);
    if (fb_fd < 0) {
        log_perror("cannot open fb0");
        return -1;
    }
    if (ioctl(fb_fd, FBIOGET_VSCREENINFO, &var_info) < 0) {
        log_perror("failed to get fb0 info");
        return -1;
    }
    read_screen_info(&var_info);
    fprintf(stderr, "Pixel format: %dx%d @ %dbpp\n", var_info.xres, var_info.yres,
            var_info.bits_per_pixel);
    var_info.bits_per_pixel = 16;
    var_info.red = fb_bitfield{11, 5, 0};
    var_info.green = fb_bitfield{5, 6, 0};
    var_info.blue = fb_bitfield{0, 5, 0};
    var_info.transp = fb_bitfield{0, 0, 0};
    var_info.nonstd = (var_info.nonstd & ~0xFFu) | 4u;
    var_info.activate = FB_ACTIVATE_FORCE;
    var_info.vmode = 0;
    fprintf(stderr, "Pixel format: RGB_565\n");
    if (ioctl(fb_fd, FBIOPUT_VSCREENINFO, &var_info) < 0 && !put_one_page()) {
        log_perror("failed to put fb0 info");
        return -1;
    }
    if (ioctl(fb_fd, FBIOGET_FSCREENINFO, &fix_info) < 0) {
        log_perror("failed to get fb0 info");
        return -1;
    }
    void *map = mmap(nullptr, fix_info.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb_fd, 0);
    if (map == MAP_FAILED) {
        log_perror("failed to mmap framebuffer");
        return -1;
    }
    uint64_t page = page_bytes_wide();
    if (page == 0 || fix_info.smem_len < page) {
        // Even one page would run past the mapping.
        munmap(map, fix_info.smem_len);
        errno = ENOMEM;
        log_perror("failed to mmap framebuffer");
        return -1;
    }
    fb_mapping = map;
    pages_in_memory = false;
    bool two_pages = fix_info.smem_len / 2 >= page;
    if (!two_pages)
        fprintf(stderr, "E:framebuffer memory %u holds one page only\n", fix_info.smem_len);
    pages_set(static_cast<unsigned char *>(map), two_pages);
    memset(framebuffer_pages[0].pixels, 0, page_bytes());
    memset(framebuffer_pages[1].pixels, 0, page_bytes());
    return 0;
}

int graphics_init()
{
    if (drawing_ready)
        return 0;
    raster_setup();
    font_setup();

    tty_fd = path_open(tty_path, O_RDWR | O_SYNC);
    if (tty_fd >= 0 && ioctl(tty_fd, KDSETMODE, KD_GRAPHICS) < 0) {
        log_perror("failed KDSETMODE to KD_GRAPHICS on tty0");
        graphics_exit();
        return -1;
    }

    int map_fd = path_open(fb_map_path, O_RDWR);
    if (map_fd < 0) {
        log_perror("cannot open  map of fb0");
    } else {
        static const char map_value[4] = {'2', '0', '1', '\0'};
        if (write(map_fd, map_value, sizeof(map_value)) < 0)
            printf("set fb map fail:%s\n", strerror(errno));
        close(map_fd);
    }

    if (framebuffer_open() < 0) {
        if (fb_fd >= 0) {
            int err = errno;
            close(fb_fd);
            fb_fd = -1;
            errno = err;
        }
    }
    if (fb_fd < 0 || fb_mapping == MAP_FAILED) {
        log_perror("Unable to get framebuffer.\n");
        graphics_exit();
        return -1;
    }

    if (memory_surface_set() < 0) {
        log_perror("Unable to get framebuffer.\n");
        graphics_exit();
        return -1;
    }
    fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", fb_fd, framebuffer_pages[0].width,
            framebuffer_pages[0].height);
    drawing_start();
    return 0;
}

int graphics_init_memory(int width, int height, int pages)
{
    bool two_pages = pages != 1;
    raster_setup();
    font_setup();
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    drawing_ready = false;
    raster_color_buffer(&raster, nullptr);
    free(memory_surface.pixels);
    memory_surface = Surface{};
    free(memory_pages);

    var_info = fb_var_screeninfo{};
    var_info.xres = var_info.xres_virtual = static_cast<uint32_t>(width);
    var_info.yres = static_cast<uint32_t>(height);
    var_info.yres_virtual = (two_pages ? 2u : 1u) * static_cast<uint32_t>(height);
    var_info.bits_per_pixel = 16;
    // No larger than a framebuffer could be: its memory size is a 32-bit
    // count, and a larger size would wrap on a 32-bit machine.
    memory_pages = nullptr;
    if (2 * page_bytes_wide() <= UINT32_MAX)
        memory_pages = static_cast<unsigned char *>(calloc((two_pages ? 2 : 1) * page_bytes() + 1, 1));
    if (!memory_pages || memory_surface_set() < 0) {
        fprintf(stderr, "E:no memory for %d x %d pages\n", width, height);
        free(memory_pages);
        memory_pages = nullptr;
        pages_in_memory = false;
        framebuffer_pages[0] = framebuffer_pages[1] = Surface{};
        return -1;
    }
    pages_set(memory_pages, two_pages);
    pages_in_memory = true;
    drawing_start();
    return 0;
}

void graphics_exit()
{
    drawing_ready = false;
    pages_in_memory = false;
    raster_color_buffer(&raster, nullptr);
    if (fb_fd >= 0)
        close(fb_fd);
    fb_fd = -1;
    free(memory_surface.pixels);
    memory_surface.pixels = nullptr;
    if (tty_fd >= 0) {
        ioctl(tty_fd, KDSETMODE, KD_TEXT);
        close(tty_fd);
    }
    tty_fd = -1;
}

// The display's requests that show a page (the put that pans, the commit)
// are made by a thread of their own, the presenter (its state is declared
// with present_lock above): a present is made under screen_lock, which the
// input thread and every item take, and a display driver may take long over
// a request or never return from it. A flip copies the frame into the hidden
// page and hands that page over; a flip made while the presenter is still
// busy with a page copies into that same page (not yet, or just, on show)
// and hands nothing more over.

static void presenter()
{
    std::unique_lock<std::mutex> hold(present_lock);
    for (;;) {
        present_wake->wait(hold, [] { return page_in_flight; });
        int page = active_page;
        void (*requests)(int) = page_requests ? page_requests : show_page;
        hold.unlock();
        requests(page);
        hold.lock();
        page_in_flight = false;
        present_wake->notify_all();
    }
}

void graphics_set_page_requests(void (*requests)(int page))
{
    std::unique_lock<std::mutex> hold(present_lock);
    // A page still in flight is finished with the requests it was handed
    // with, so that nothing of the presenter runs on into what comes next
    // (bounded: a request that never returns is not waited for).
    if (present_wake)
        present_wake->wait_for(hold, std::chrono::seconds(5), [] { return !page_in_flight; });
    page_requests = requests;
}

void graphics_flip()
{
    if (!drawing_ready)
        return;
    // In-memory pages without a test's requests: nothing to ask a device.
    std::unique_lock<std::mutex> hold(present_lock);
    if (pages_in_memory && !page_requests) {
        if (page_count == 2)
            active_page = 1 - active_page;
        memcpy(framebuffer_pages[active_page].pixels, memory_surface.pixels, frame_bytes);
        show_page(active_page);
        return;
    }
    // One page of memory: the frame goes into the page on show.
    if (!page_in_flight && page_count == 2)
        active_page = 1 - active_page;
    memcpy(framebuffer_pages[active_page].pixels, memory_surface.pixels, frame_bytes);
    present_page_locked();
}

// Hands active_page to the presenter, unless a page is in flight already
// (which then shows what was copied into it). Called under present_lock.
static void present_page_locked()
{
    if (page_in_flight)
        return;
    page_in_flight = true;
    if (!presenter_running) {
        present_wake = new std::condition_variable;
        std::thread(presenter).detach();
        presenter_running = true;
    }
    present_wake->notify_all();
}

void graphics_set_color(int r, int g, int b, int a)
{
    raster_setup();
    const int in[4] = {r, g, b, a};
    int32_t fixed[4];
    for (int i = 0; i < 4; i++) {
        int c = in[i] < 0 ? 0 : in[i] > 255 ? 255 : in[i];
        fixed[i] = ((c << 8) | c) + 1;
    }
    raster_color4xv(&raster, fixed);
}

// x + d without overflow, held to the int range.
static int add_clamped(int x, long long d)
{
    long long v = static_cast<long long>(x) + d;
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void graphics_fill(int x, int y, int w, int h)
{
    if (!drawing_ready)
        return;
    raster_disable(&raster, RASTER_TEXTURE_2D);
    raster_recti(&raster, x, y, add_clamped(x, w), add_clamped(y, h));
}

int graphics_text(int x, int y, const char *text)
{
    if (!text)
        return x;
    font_setup();
    if (drawing_ready) {
        raster_tex_envi(&raster, RASTER_TEXTURE_ENV, RASTER_TEXTURE_ENV_MODE, RASTER_REPLACE);
        raster_tex_geni(&raster, RASTER_S, RASTER_TEXTURE_GEN_MODE, RASTER_ONE_TO_ONE);
        raster_tex_geni(&raster, RASTER_T, RASTER_TEXTURE_GEN_MODE, RASTER_ONE_TO_ONE);
        raster_enable(&raster, RASTER_TEXTURE_2D);
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t left = strlen(text);
    while (left > 0 && *p) {
        if (*p < 0x20) {
            p++;
            left--;
            continue;
        }
        // The same answers as font_glyph_index over the rest of the text,
        // with one decode; a malformed sequence goes through it in full so
        // that an overlong form is reported by both, as two calls would.
        uint32_t cp = 0;
        int n = utf8_decode(&cp, p, left);
        if (n == 0)
            break;
        int glyph = n > 0 ? lookup_glyph(&font, cp) : font_glyph_index(reinterpret_cast<const char *>(p), nullptr);
        // A malformed sequence draws as the blank glyph and is stepped over.
        size_t step = static_cast<size_t>(n < 0 ? -n : n);
        if (step > left)
            step = left;
        p += step;
        left -= step;
        if (font.count <= 0)
            continue;
        int gw = font.widths[glyph], gh = font.heights[glyph];
        InkRows ink = glyph_ink ? glyph_ink[glyph] : InkRows{0, static_cast<uint8_t>(gh)};
        if (drawing_ready && ink.bottom > ink.top) {
            glyph_texture = font.texture;
            glyph_texture.width = gw;
            glyph_texture.height = gh;
            glyph_texture.stride = gw;
            glyph_texture.pixels = font.masks[glyph];
            raster_bind_texture(&raster, &glyph_texture);
            // The decoder stores only 0 and 255.
            raster_texture_binary(&raster, true);
            raster_tex_coord2i(&raster, add_clamped(0, -static_cast<long long>(x)),
                               add_clamped(0, -static_cast<long long>(y)));
            raster_recti(&raster, x, add_clamped(y, ink.top), add_clamped(x, gw), add_clamped(y, ink.bottom));
        }
        x = add_clamped(x, gw);
    }
    return x;
}

int display_width()
{
    return framebuffer_pages[0].width;
}

int display_height()
{
    return framebuffer_pages[0].height;
}

const Surface *graphics_memory_surface()
{
    return &memory_surface;
}

const Surface *graphics_page(int n)
{
    return n == 1 ? &framebuffer_pages[1] : &framebuffer_pages[0];
}

int graphics_active_page()
{
    std::lock_guard<std::mutex> hold(present_lock);
    return active_page;
}

const BuiltinFont *graphics_font()
{
    font_setup();
    return &font;
}

const fb_var_screeninfo *graphics_var_info()
{
    return &var_info;
}

const RasterContext *graphics_raster()
{
    return &raster;
}
