// graphics: the board's display. Switches the console to graphics mode, sets
// /dev/graphics/fb0 to RGB 565 with two pages, draws into an off-screen memory
// surface with a small rasteriser of our own, and presents by copying the
// surface into the hidden page and panning to it. Carries the built-in font of
// 95 ASCII and 7,445 GB 2312 glyphs.
//
// Not thread-safe: the screen manager calls everything here under its lock.
// display_width and display_height only read sizes that graphics_init fixes
// before any thread starts, and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/fb.h>

// The display driver's request that commits a new configuration (argument 0).
constexpr unsigned long FB_COMMIT_REQUEST = 0x4628;

enum : int {
    SURFACE_RGB_565 = 4,
    SURFACE_ALPHA_8 = 8,
};

struct Surface {
    int width;
    int height;
    int stride;        // pixels from one row to the next
    void *pixels;
    int format;        // SURFACE_RGB_565 or SURFACE_ALPHA_8
};

struct BuiltinFont {
    int count;
    uint8_t *widths;
    uint8_t *heights;
    uint8_t **masks;             // width x height bytes each, 255 ink, 0 background
    const uint32_t *code_points; // the blob's own table
    Surface texture;             // template for each glyph's texture
};

int graphics_init();
void graphics_exit();
// Presents the memory surface: copies it into the hidden page and has the
// presenter thread show that page (the display's requests never block the
// caller); with in-memory pages the page is shown at once.
void graphics_flip();
// The requests that show a page, for tests: made by the presenter thread in
// place of show_page's, with in-memory pages too (nullptr: none again). A
// page in flight is finished first (waiting up to 5 s for it).
void graphics_set_page_requests(void (*requests)(int page));
void graphics_set_color(int r, int g, int b, int a);
void graphics_fill(int x, int y, int w, int h);
int graphics_text(int x, int y, const char *text);
int display_width();
int display_height();

int utf8_decode(uint32_t *code_point, const unsigned char *bytes, size_t length);
int font_glyph_index(const char *text, const BuiltinFont *font);
int read_screen_info(fb_var_screeninfo *var);
void show_page(int n);

// Sets up the drawing state without any device: two in-memory pages of
// width x height standing in for the mapped framebuffer, the memory surface,
// the font and the rasteriser. For the tests and the host tools. May be
// called again with another size (the font is decoded only once). Returns 0,
// or -1 when the pages cannot be allocated or are larger than a framebuffer's
// memory could be (4 GiB for the two); nothing is drawn then.
// With pages 1 the memory holds one page only, as a framebuffer whose memory
// is too small for two: both page records point at its start.
int graphics_init_memory(int width, int height, int pages = 2);

// Read access for the tests and the host tools.
const Surface *graphics_memory_surface();
const Surface *graphics_page(int n);
int graphics_active_page();
const BuiltinFont *graphics_font();
// The variable screen information as last read, written or set up.
const fb_var_screeninfo *graphics_var_info();
// The rasteriser context all drawing goes through.
struct RasterContext;
const RasterContext *graphics_raster();

// Decodes a font blob of the built-in layout into font: one 8-bit mask per
// glyph (all in one block, glyph after glyph), widths, heights, and the
// blob's own code-point table. Returns the number of pixels the run stream
// covers (the font's total when the blob is sound), or -1 when the header or
// table does not fit the blob; font is then left empty.
long font_decode(const unsigned char *blob, size_t size, BuiltinFont *font);
// Frees what font_decode allocated.
void font_release(BuiltinFont *font);
// The reference lookup: the first glyph whose code point equals code_point,
// scanning from glyph 0; 0 (the space) when there is none.
int font_find_glyph(const BuiltinFont *font, uint32_t code_point);
