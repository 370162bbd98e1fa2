// Graphics: UTF-8 decoding, glyph lookup, the built-in font, text and fill
// pixels, clipping, paging, screen information and the start-up failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/descriptor_check.h"
#include "tests/test_root.h"
#include "tools/utf8.h"
#include "ui/font_data.h"
#include "ui/graphics.h"
#include "ui/raster.h"

namespace {

uint16_t pixel(int x, int y)
{
    const Surface *s = graphics_memory_surface();
    return static_cast<const uint16_t *>(s->pixels)[static_cast<size_t>(y) * s->stride + x];
}

// A memory surface of w x h filled with one colour.
void fresh_surface(int w, int h, int r, int g, int b)
{
    ASSERT_EQ(graphics_init_memory(w, h), 0);
    graphics_set_color(r, g, b, 255);
    graphics_fill(0, 0, w, h);
}

constexpr uint16_t backdrop = raster_rgb565(0, 0, 255);
constexpr uint16_t white = 0xFFFF;

}  // namespace

// ---- UTF-8 ----

struct Utf8Case {
    const char *name;
    std::vector<unsigned char> bytes;
    size_t length;
    int result;
    uint32_t code_point;  // written only when result > 0
    bool overlong;        // "aa\r" on the console
};

TEST(Graphics, Utf8DecodeFollowsTheSixRowTable)
{
    const Utf8Case cases[] = {
        {"ascii", {'A'}, 1, 1, 0x41, false},
        {"three-byte hanzi", {0xE6, 0xB5, 0x8B}, 3, 3, 0x6D4B, false},
        {"two-byte", {0xC3, 0xA9}, 2, 2, 0xE9, false},
        {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, 4, 4, 0x1F600, false},
        {"five-byte", {0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 5, 0x200000, false},
        {"six-byte", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, 6, 0x4000000, false},
        {"six-byte largest", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 6, 6, 0x7FFFFFFF, false},
        {"lone continuation", {0x80, 'a'}, 2, -1, 0, false},
        {"cut after two of three", {0xE6, 0xB5}, 2, 0, 0, false},
        {"cut lead", {0xC3}, 1, 0, 0, false},
        {"second byte not continuation", {0xE6, 0x41, 0x80}, 3, -1, 0, false},
        {"third byte not continuation", {0xE6, 0xB5, 0x41}, 3, -2, 0, false},
        {"overlong NUL", {0xC0, 0x80}, 2, -2, 0, true},
        {"overlong three", {0xE0, 0x80, 0x80}, 3, -3, 0, true},
        {"overlong four", {0xF0, 0x80, 0x80, 0x80}, 4, -4, 0, true},
        {"overlong five", {0xF8, 0x80, 0x80, 0x80, 0x80}, 5, -5, 0, true},
        {"overlong six", {0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, 6, -6, 0, true},
        {"lead 0xFF", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 7, -6, 0, false},
        {"lead 0xFE then text", {0xFE, 'a'}, 2, -1, 0, false},
        {"lead 0xFE cut", {0xFE}, 1, 0, 0, false},
        {"length shorter than bytes", {0xE6, 0xB5, 0x8B}, 1, 0, 0, false},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t cp = 0xDEADBEEF;
        testing::internal::CaptureStdout();
        int r = utf8_decode(&cp, c.bytes.data(), c.length);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(cp, c.result > 0 ? c.code_point : 0xDEADBEEF);
        EXPECT_EQ(out, c.overlong ? "aa\r\n" : "");
    }
}

// ---- the built-in font ----

TEST(Graphics, BlobHoldsTheRepertoireInGlyphOrder)
{
    ASSERT_GE(font_data_size, 20u + 4u * 7540u + 1u);
    uint32_t header[5];
    memcpy(header, font_data, sizeof(header));
    EXPECT_EQ(header[0], 7540u);
    EXPECT_EQ(header[1], 10u);
    EXPECT_EQ(header[2], 20u);
    EXPECT_EQ(header[3], 20u);
    EXPECT_EQ(header[4], 20u);

    const BuiltinFont *font = graphics_font();
    ASSERT_EQ(font->count, 7540);
    for (int i = 0; i < 95; i++)
        ASSERT_EQ(font->code_points[i], 0x20u + i);
    const uint32_t first_wide[] = {0x3000, 0x3001, 0x3002, 0x30FB, 0x02C9};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(font->code_points[95 + i], first_wide[i]);
    EXPECT_EQ(font->code_points[7539], 0x9F44u);
    std::vector<uint32_t> sorted(font->code_points, font->code_points + font->count);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "code points repeat";
    for (int i = 0; i < font->count; i++) {
        ASSERT_EQ(font->widths[i], i < 95 ? 10 : 20) << i;
        ASSERT_EQ(font->heights[i], 20) << i;
    }
    // The usual mapping's four exceptions replace the converter's choices.
    for (uint32_t cp : {0x30FBu, 0x2015u, 0xFF5Eu, 0xFFE5u})
        EXPECT_NE(font_find_glyph(font, cp), 0) << std::hex << cp;
    for (uint32_t cp : {0x00B7u, 0x2014u})
        EXPECT_EQ(font_find_glyph(font, cp), 0) << std::hex << cp;
}

TEST(Graphics, RunStreamCoversExactlyEveryPixel)
{
    size_t runs_start = 20 + 4 * 7540;
    long sum = 0;
    size_t i = runs_start;
    for (; i < font_data_size && font_data[i] != 0; i++)
        sum += font_data[i] & 0x7F;
    EXPECT_EQ(i, font_data_size - 1) << "the 0 byte ends the blob";
    EXPECT_EQ(sum, 2997000);

    BuiltinFont font;
    EXPECT_EQ(font_decode(font_data, font_data_size, &font), 2997000);
    ASSERT_EQ(font.count, 7540);
    // Every mask is only ink or background, and the last glyph has ink.
    const BuiltinFont *builtin = graphics_font();
    EXPECT_EQ(memcmp(font.masks[0], builtin->masks[0], 2997000), 0);
    EXPECT_EQ(font.masks[7539] - font.masks[0], 19000 + 7444 * 400);
    EXPECT_TRUE(std::all_of(font.masks[0], font.masks[0] + 2997000, [](uint8_t v) { return v == 0 || v == 255; }));
    EXPECT_TRUE(std::any_of(font.masks[7539], font.masks[7539] + 400, [](uint8_t v) { return v == 255; }));
    font_release(&font);
}

// A hand-made blob: 95 narrow glyphs of 2 x 1 and one wide glyph of 2 x 2;
// runs cross glyph boundaries and the class boundary.
TEST(Graphics, DecoderPlacesRunsAcrossGlyphs)
{
    std::vector<unsigned char> blob;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            blob.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    for (uint32_t v : {96u, 2u, 1u, 2u, 2u})
        u32(v);
    for (uint32_t i = 0; i < 96; i++)
        u32(0x20 + i);
    // 190 narrow pixels + 4 wide: background 1, ink 2 (end of glyph 0 and
    // start of glyph 1), background 186, ink 2 (last narrow pixel and the
    // wide glyph's first), background 3.
    for (unsigned char b : {0x01, 0x82, 0x7F, 0x3B, 0x82, 0x03, 0x00})
        blob.push_back(b);
    BuiltinFont font;
    EXPECT_EQ(font_decode(blob.data(), blob.size(), &font), 194);
    ASSERT_EQ(font.count, 96);
    EXPECT_EQ(font.masks[0][0], 0);
    EXPECT_EQ(font.masks[0][1], 255);
    EXPECT_EQ(font.masks[1][0], 255);
    EXPECT_EQ(font.masks[1][1], 0);
    EXPECT_EQ(font.masks[94][1], 255);
    EXPECT_EQ(font.widths[95], 2);
    EXPECT_EQ(font.heights[95], 2);
    const uint8_t wide[4] = {255, 0, 0, 0};
    EXPECT_EQ(memcmp(font.masks[95], wide, 4), 0);
    font_release(&font);

    // A header whose table does not fit is refused.
    EXPECT_EQ(font_decode(blob.data(), 20 + 4 * 50, &font), -1);
}

struct GlyphCase {
    const char *text;
    int glyph;   // -1: any wide glyph
};

TEST(Graphics, GlyphIndexFindsTheFirstMatchOrTheSpace)
{
    const GlyphCase cases[] = {
        {" ", 0},
        {"A", 33},
        {"~", 94},
        {"\u3000", 95},
        {"\u3001", 96},
        {"\u30FB", 98},
        {"\u02C9", 99},
        {"\u9F44", 7539},
        {"测试", -1},
        {"\u00E9", -1},
        {"\u00FC", -1},
        {"\u2713", 0},
        {"\u20AC", 0},
        {"\u00E4", 0},
        {"\U0001F600", 0},
        {"\x80" "A", 0},
        {"\xC0\x80", 0},
        {"\xE6\xB5", 0},
        {"", 0},
    };
    const BuiltinFont *font = graphics_font();
    testing::internal::CaptureStdout();
    for (const GlyphCase &c : cases) {
        SCOPED_TRACE(c.text);
        int g = font_glyph_index(c.text, nullptr);
        if (c.glyph >= 0)
            EXPECT_EQ(g, c.glyph);
        else
            EXPECT_GE(g, 95);
        EXPECT_EQ(font_glyph_index(c.text, font), g);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(font_glyph_index("\u6D4B", nullptr), font_find_glyph(font, 0x6D4B));
}

// The lookup table built at start-up must answer as the linear scan does.
TEST(Graphics, FastLookupAgreesWithLinearScanEverywhere)
{
    const BuiltinFont *font = graphics_font();
    BuiltinFont copy = *font;  // not the built-in record: looked up by scanning
    int mismatches = 0, found = 0;
    std::vector<uint32_t> cps;
    for (uint32_t cp = 1; cp < 0x10000; cp++)
        cps.push_back(cp);
    for (uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu})
        cps.push_back(cp);
    for (uint32_t cp : cps) {
        std::string s = utf8(cp);
        int fast = font_glyph_index(s.c_str(), nullptr);
        if (fast != font_glyph_index(s.c_str(), &copy))
            mismatches++;
        found += fast != 0;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(found, 7539);  // every glyph but the space, which is index 0
}

// ---- text ----

TEST(Graphics, GlyphPaintsItsMaskAtItsPosition)
{
    fresh_surface(64, 100, 0, 0, 255);
    graphics_set_color(255, 255, 255, 255);
    EXPECT_EQ(graphics_text(19, 64, "A"), 29);
    const BuiltinFont *font = graphics_font();
    const uint8_t *mask = font->masks[33];
    int ink = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 64; x++) {
            bool inside = x >= 19 && x < 29 && y >= 64 && y < 84;
            bool inked = inside && mask[(y - 64) * 10 + (x - 19)] == 255;
            ink += inked;
            ASSERT_EQ(pixel(x, y), inked ? white : backdrop) << x << "," << y;
        }
    EXPECT_GT(ink, 20);
}

struct AdvanceCase {
    const char *text;
    int advance;
};

TEST(Graphics, TextAdvancesByEachGlyphsWidth)
{
    const AdvanceCase cases[] = {
        {"", 0},
        {"A", 10},
        {"通过", 40},
        {"通过\n", 40},
        {"\x01\x1f" "A\r\n", 10},
        {"SD卡", 40},
        {"电池:[通过]", 110},
        {"\u2713\u20AC", 20},
        {"\u00E9\u00FC", 40},
        {"\u00E4", 10},
        {"通\xE8\xBF", 20},
        {"\x80" "A", 20},
    };
    fresh_surface(400, 40, 0, 0, 0);
    for (const AdvanceCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(graphics_text(7, 3, c.text), 7 + c.advance);
    }
}

TEST(Graphics, CutLastCharacterDrawsWhatCameBefore)
{
    fresh_surface(100, 30, 0, 0, 255);
    graphics_set_color(255, 255, 255, 255);
    EXPECT_EQ(graphics_text(0, 0, "通\xE8\xBF"), 20);
    bool ink_in_first = false;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 100; x++) {
            if (x < 20 && y < 20)
                ink_in_first |= pixel(x, y) == white;
            else
                ASSERT_EQ(pixel(x, y), backdrop) << x << "," << y;
        }
    EXPECT_TRUE(ink_in_first);
}

TEST(Graphics, BlankGlyphsDrawNothing)
{
    fresh_surface(60, 30, 0, 0, 255);
    graphics_set_color(255, 255, 255, 255);
    EXPECT_EQ(graphics_text(0, 0, " \u2713\u00E4"), 30);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 60; x++)
            ASSERT_EQ(pixel(x, y), backdrop);
}

TEST(Graphics, TextOutsideTheSurfaceIsClipped)
{
    const BuiltinFont *font = graphics_font();
    const uint8_t *mask = font->masks[font_glyph_index("W", nullptr)];
    struct Place {
        int x, y;
    };
    for (Place p : {Place{-4, -7}, Place{26, 15}, Place{-100, 0}, Place{0, 500}, Place{INT_MIN, INT_MIN},
                    Place{INT_MAX - 5, 0}}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        fresh_surface(30, 24, 0, 0, 255);
        graphics_set_color(255, 255, 255, 255);
        graphics_text(p.x, p.y, "W");
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 30; x++) {
                long long gx = static_cast<long long>(x) - p.x, gy = static_cast<long long>(y) - p.y;
                bool inked = gx >= 0 && gx < 10 && gy >= 0 && gy < 20 && mask[gy * 10 + gx] == 255;
                ASSERT_EQ(pixel(x, y), inked ? white : backdrop) << x << "," << y;
            }
    }
}

// ---- colour and fills ----

TEST(Graphics, ColourBecomesSixteenSixteenValues)
{
    ASSERT_EQ(graphics_init_memory(8, 8), 0);
    graphics_set_color(255, 0, 0, 255);
    const int32_t *c = graphics_raster()->color;
    EXPECT_EQ(c[0], 0x10000);
    EXPECT_EQ(c[1], 1);
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(c[3], 0x10000);
    graphics_set_color(128, 1, 254, 160);
    EXPECT_EQ(c[0], 0x8081);
    EXPECT_EQ(c[1], 0x0102);
    EXPECT_EQ(c[2], 0xFEFF);
    EXPECT_EQ(c[3], 0xA0A1);
}

TEST(Graphics, OpaqueFillsPaintTheExactRgb565Value)
{
    struct Colour {
        int r, g, b;
        uint16_t expect;
    };
    const Colour colours[] = {
        {255, 255, 255, 0xFFFF}, {0, 0, 0, 0x0000}, {255, 0, 0, 0xF800}, {0, 255, 0, 0x07E0},
        {0, 0, 255, 0x001F},     {255, 255, 0, 0xFFE0}, {200, 100, 50, (25 << 11) | (25 << 5) | 6},
        {7, 3, 7, 0x0000},       {8, 4, 8, 0x0821},
    };
    ASSERT_EQ(graphics_init_memory(16, 16), 0);
    for (const Colour &c : colours) {
        graphics_set_color(c.r, c.g, c.b, 255);
        graphics_fill(0, 0, 16, 16);
        EXPECT_EQ(pixel(0, 0), c.expect) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(pixel(15, 15), c.expect);
    }
}

TEST(Graphics, TranslucentFillBlendsByAlpha)
{
    fresh_surface(8, 8, 0, 0, 0);
    graphics_set_color(255, 255, 255, 160);
    graphics_fill(0, 0, 8, 8);
    uint16_t p = pixel(3, 3);
    EXPECT_NEAR((p >> 11) / 31.0, 160 / 255.0, 0.03);
    EXPECT_NEAR(((p >> 5) & 63) / 63.0, 160 / 255.0, 0.03);
    EXPECT_NEAR((p & 31) / 31.0, 160 / 255.0, 0.03);

    // Over white, black at alpha 160 leaves about 95/255.
    fresh_surface(8, 8, 255, 255, 255);
    graphics_set_color(0, 0, 0, 160);
    graphics_fill(0, 0, 8, 8);
    EXPECT_NEAR(((pixel(0, 0) >> 5) & 63) / 63.0, 95 / 255.0, 0.03);

    fresh_surface(8, 8, 0, 0, 255);
    graphics_set_color(255, 255, 255, 0);
    graphics_fill(0, 0, 8, 8);
    EXPECT_EQ(pixel(4, 4), backdrop);
}

TEST(Graphics, FillsAreClippedToTheSurface)
{
    struct Rect {
        int x, y, w, h;
    };
    const Rect rects[] = {
        {-10, -10, 20, 15}, {25, 20, 100, 100}, {-5, 3, 1000, 2}, {40, 0, 5, 5},  {0, -30, 5, 5},
        {3, 3, 0, 9},       {3, 3, -4, 9},      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {10, 10, INT_MAX, INT_MAX},
    };
    for (const Rect &r : rects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        fresh_surface(32, 24, 0, 0, 255);
        graphics_set_color(255, 255, 255, 255);
        graphics_fill(r.x, r.y, r.w, r.h);
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 32; x++) {
                bool inside = x >= static_cast<long long>(r.x) && x < static_cast<long long>(r.x) + r.w &&
                              y >= static_cast<long long>(r.y) && y < static_cast<long long>(r.y) + r.h;
                ASSERT_EQ(pixel(x, y), inside ? white : backdrop) << x << "," << y;
            }
    }
}

// ---- pages and screen information ----

TEST(Graphics, FlipsAlternatePagesAndCopyTheWholeSurface)
{
    ASSERT_EQ(graphics_init_memory(40, 30), 0);
    EXPECT_EQ(graphics_active_page(), 0);
    EXPECT_EQ(display_width(), 40);
    EXPECT_EQ(display_height(), 30);
    const Surface *s = graphics_memory_surface();
    const Surface *p0 = graphics_page(0), *p1 = graphics_page(1);
    EXPECT_EQ(static_cast<unsigned char *>(p1->pixels) - static_cast<unsigned char *>(p0->pixels), 40 * 30 * 2);
    size_t bytes = 40 * 30 * 2;
    // Every pixel different, so a short copy shows.
    for (size_t i = 0; i < 40 * 30; i++)
        static_cast<uint16_t *>(s->pixels)[i] = static_cast<uint16_t>(i * 7 + 1);

    graphics_flip();
    EXPECT_EQ(graphics_active_page(), 1);
    EXPECT_EQ(graphics_var_info()->yoffset, 30u);
    EXPECT_EQ(memcmp(p1->pixels, s->pixels, bytes), 0);
    std::vector<unsigned char> zero(bytes, 0);
    EXPECT_EQ(memcmp(p0->pixels, zero.data(), bytes), 0) << "page 0 is untouched";

    graphics_set_color(255, 0, 0, 255);
    graphics_fill(0, 0, 1, 1);
    graphics_flip();
    EXPECT_EQ(graphics_active_page(), 0);
    EXPECT_EQ(graphics_var_info()->yoffset, 0u);
    EXPECT_EQ(memcmp(p0->pixels, s->pixels, bytes), 0);
    EXPECT_EQ(static_cast<uint16_t *>(p0->pixels)[1], 8) << "the surface kept the last frame";
    graphics_flip();
    EXPECT_EQ(graphics_active_page(), 1);
}

// A display whose request to show a page does not return (a driver waiting
// for a panel that never answers): the present that handed the page over
// returns at once, and so does every later one, each copying its frame into
// the page not yet shown; the page on show is never written. Once the
// request returns, the next present shows the other page again.
namespace stalled_display {
std::mutex lock;
std::condition_variable changed;
bool released;
std::vector<int> pages;   // each page a request was made for

void requests(int page)
{
    std::unique_lock<std::mutex> hold(lock);
    pages.push_back(page);
    changed.notify_all();
    changed.wait(hold, [] { return released; });
}

bool wait_for_requests(size_t n)
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(5), [n] { return pages.size() >= n; });
}

void release()
{
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
}

// The display's page requests taken over for one test: each returns at once
// while answering, else hangs until release(). Given back, with the
// presenter let go, however the test ends.
struct TakenOver {
    explicit TakenOver(bool answering)
    {
        released = answering;
        pages.clear();
        graphics_set_page_requests(requests);
    }
    ~TakenOver()
    {
        release();
        graphics_set_page_requests(nullptr);
    }
};
}  // namespace stalled_display

TEST(Graphics, ADisplayRequestThatNeverReturnsHoldsUpNoPresent)
{
    namespace sd = stalled_display;
    ASSERT_EQ(graphics_init_memory(40, 30), 0);
    sd::TakenOver stalled(false);
    size_t bytes = 40 * 30 * 2;
    const Surface *p0 = graphics_page(0), *p1 = graphics_page(1);
    std::vector<unsigned char> zero(bytes, 0);

    graphics_set_color(255, 0, 0, 255);
    graphics_fill(0, 0, 40, 30);
    graphics_flip();
    ASSERT_TRUE(sd::wait_for_requests(1)) << "the page was handed over";
    EXPECT_EQ(sd::pages[0], 1);

    // More presents while that request hangs: none of them waits for it.
    auto presents = std::async(std::launch::async, [] {
        for (int i = 1; i <= 3; i++) {
            graphics_set_color(0, 80 * i, 0, 255);
            graphics_fill(0, 0, 40, 30);
            graphics_flip();
        }
    });
    ASSERT_EQ(presents.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "a present waited for the display";
    EXPECT_EQ(memcmp(p1->pixels, graphics_memory_surface()->pixels, bytes), 0)
        << "the last frame went into the page being shown";
    EXPECT_EQ(memcmp(p0->pixels, zero.data(), bytes), 0) << "the page on show is not written";
    {
        std::lock_guard<std::mutex> hold(sd::lock);
        EXPECT_EQ(sd::pages.size(), 1u) << "one page handed over at a time";
    }

    sd::release();
    // The presenter is free again once the stalled request has returned
    // (setting the requests waits for that, the lock released meanwhile);
    // the next present hands the other page over.
    graphics_set_page_requests(sd::requests);
    graphics_flip();
    ASSERT_TRUE(sd::wait_for_requests(2)) << "the present after the release reached the display";
    std::lock_guard<std::mutex> hold(sd::lock);
    EXPECT_EQ(sd::pages[1], 0);
}

// A display that answers at once: every present wakes the presenter, which
// shows the page just filled, the two pages in turn.
TEST(Graphics, EveryPresentReachesTheDisplay)
{
    namespace sd = stalled_display;
    ASSERT_EQ(graphics_init_memory(40, 30), 0);
    sd::TakenOver answering(true);
    const std::vector<int> shown = {1, 0, 1, 0};
    for (size_t i = 0; i < shown.size(); i++) {
        SCOPED_TRACE(i);
        graphics_flip();
        ASSERT_TRUE(sd::wait_for_requests(i + 1)) << "the present woke the presenter";
        // The presenter has finished with this page before the next present.
        graphics_set_page_requests(sd::requests);
    }
    std::lock_guard<std::mutex> hold(sd::lock);
    EXPECT_EQ(sd::pages, shown);
}

// The start-up shows page 0 through the presenter like every later present:
// a display whose request never returns (a commit that stalls from power-on)
// holds up neither the set-up nor the presents after it.
TEST(Graphics, StartUpShowOfADisplayThatNeverAnswersHoldsUpNothing)
{
    namespace sd = stalled_display;
    ASSERT_EQ(graphics_init_memory(40, 30), 0);
    sd::TakenOver stalled(false);
    auto start = std::async(std::launch::async, [] {
        int rc = graphics_init_memory(40, 30);
        graphics_set_color(0, 255, 0, 255);
        graphics_fill(0, 0, 40, 30);
        graphics_flip();
        return rc;
    });
    ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the set-up waited for the display";
    EXPECT_EQ(start.get(), 0);
    ASSERT_TRUE(sd::wait_for_requests(1)) << "page 0 was not handed to the presenter";
    std::lock_guard<std::mutex> hold(sd::lock);
    EXPECT_EQ(sd::pages, std::vector<int>{0});
    EXPECT_EQ(graphics_active_page(), 0) << "the frame went into the page in flight";
    EXPECT_EQ(memcmp(graphics_page(0)->pixels, graphics_memory_surface()->pixels, 40 * 30 * 2), 0);
}

// Memory for one page only: both pages are that page, and every present
// shows it. Panning to the second page would ask for rows the memory does not
// hold (a driver refuses that, or shows what lies past the framebuffer).
TEST(Graphics, OnePageOfMemoryIsAlwaysShown)
{
    ASSERT_EQ(graphics_init_memory(40, 30, 1), 0);
    const Surface *s = graphics_memory_surface();
    const Surface *p0 = graphics_page(0);
    EXPECT_EQ(graphics_page(1)->pixels, p0->pixels);
    size_t bytes = 40 * 30 * 2;
    for (int present = 1; present <= 3; present++) {
        SCOPED_TRACE(present);
        graphics_set_color(present * 80, 0, 0, 255);
        graphics_fill(0, 0, 40, 30);
        graphics_flip();
        const fb_var_screeninfo *var = graphics_var_info();
        EXPECT_EQ(graphics_active_page(), 0);
        EXPECT_EQ(var->yoffset, 0u);
        EXPECT_EQ(var->yres_virtual, 30u) << "the rows the memory holds";
        EXPECT_EQ(memcmp(p0->pixels, s->pixels, bytes), 0);
    }
    show_page(1);
    EXPECT_EQ(graphics_var_info()->yoffset, 0u);
    EXPECT_EQ(graphics_var_info()->yres_virtual, 30u);
    ASSERT_EQ(graphics_init_memory(40, 30), 0);
    graphics_flip();
    EXPECT_EQ(graphics_active_page(), 1) << "two pages alternate again";
    EXPECT_EQ(graphics_var_info()->yoffset, 30u);
}

TEST(Graphics, MemoryPagesFollowANewSize)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    const Surface *p0 = graphics_page(0), *p1 = graphics_page(1);
    EXPECT_EQ(static_cast<unsigned char *>(p1->pixels) - static_cast<unsigned char *>(p0->pixels), 768000);
    EXPECT_EQ(graphics_var_info()->yres_virtual, 960u);
    const uint8_t *masks = graphics_font()->masks[0];
    ASSERT_EQ(graphics_init_memory(1024, 600), 0);
    EXPECT_EQ(display_width(), 1024);
    EXPECT_EQ(graphics_memory_surface()->height, 600);
    EXPECT_EQ(graphics_font()->masks[0], masks) << "the font is decoded once";
    graphics_set_color(255, 255, 255, 255);
    graphics_fill(1000, 590, 100, 100);
    EXPECT_EQ(pixel(1023, 599), white);
}

// 65536 x 32768 is 4 GiB a page: more than a framebuffer's 32-bit memory size
// can hold, and a byte count that wraps to 0 on a 32-bit machine.
TEST(Graphics, PagesTooLargeForAFramebufferAreRefused)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(graphics_init_memory(65536, 32768), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E:no memory for 65536 x 32768 pages\n");
    EXPECT_EQ(display_width(), 0);
    EXPECT_EQ(display_height(), 0);
    EXPECT_EQ(graphics_page(1)->pixels, nullptr);
    // Nothing is drawn or copied, and nothing crashes.
    graphics_set_color(255, 255, 255, 255);
    graphics_fill(0, 0, 65536, 32768);
    EXPECT_EQ(graphics_text(0, 0, "A"), 10);
    graphics_flip();

    ASSERT_EQ(graphics_init_memory(16, 16), 0);
    graphics_fill(0, 0, 16, 16);
    EXPECT_EQ(pixel(15, 15), white);
}

// Without a device a pan cannot happen; the failed requests are logged.
TEST(Graphics, PanWithoutADeviceLogsBothFailedRequests)
{
    ASSERT_EQ(graphics_init_memory(20, 10), 0);
    testing::internal::CaptureStderr();
    show_page(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "in-memory pages are not a device";
    graphics_exit();
    testing::internal::CaptureStderr();
    show_page(1);
    // The error text of the commit request is not checked: an emulator that
    // does not know the vendor request answers it without looking at the
    // descriptor.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("active fb swap failed: Bad file descriptor\nset config done failed: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(graphics_var_info()->yoffset, 10u);
    EXPECT_EQ(graphics_var_info()->yres_virtual, 20u);
}

TEST(Graphics, ScreenInfoFileSetsThePanelSize)
{
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/sys/class/graphics/fb0/screen_info", "xres:800\nyres:480\n"), 0);
    fb_var_screeninfo var{};
    var.xoffset = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_screen_info(&var), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "xres:800\n\nyres:480\n\n");
    EXPECT_EQ(var.xres, 800u);
    EXPECT_EQ(var.xres_virtual, 800u);
    EXPECT_EQ(var.yres, 480u);
    EXPECT_EQ(var.yres_virtual, 960u);
    EXPECT_EQ(var.xoffset, 0u);
    EXPECT_EQ(var.yoffset, 480u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    EXPECT_EQ(var.grayscale, (800u << 8) + (480u << 20));
    EXPECT_EQ(var.xres_virtual * var.yres * 2, 768000u) << "page 1's offset";
    test_root_remove(root);
}

TEST(Graphics, ShortMissingOrZeroScreenInfoLeavesVarAlone)
{
    struct Case {
        const char *name;
        const char *content;  // null: no file
        const char *out;
    };
    const Case cases[] = {
        {"missing", nullptr, "Error opening file"},
        {"one line", "xres:800\n", "xres:800\n\n"},
        {"empty", "", ""},
        {"no number", "xres:800\nheight 480\n", "xres:800\n\nheight 480\n\n"},
        // No panel has a size of 0 or below; the driver's size is kept.
        {"zero width", "xres:0\nyres:480\n", "xres:0\n\nyres:480\n\n"},
        {"zero height", "xres:800\nyres:0\n", "xres:800\n\nyres:0\n\n"},
        {"negative width", "xres:-800\nyres:480\n", "xres:-800\n\nyres:480\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root = test_root_make();
        if (c.content) {
            ASSERT_EQ(test_root_write(root, "/sys/class/graphics/fb0/screen_info", c.content), 0);
        }
        fb_var_screeninfo var{};
        var.xres = 1024;
        var.yres = 600;
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_screen_info(&var), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(var.xres, 1024u);
        EXPECT_EQ(var.yres, 600u);
        EXPECT_EQ(var.yres_virtual, 0u);
        test_root_remove(root);
    }
}

// ---- start-up against a board without a framebuffer ----

TEST(Graphics, InitWithoutDevicesFailsWithItsMessages)
{
    graphics_exit();
    TestRoot root = test_root_make();
    size_t fds = descriptor_check::open_descriptors().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(graphics_init(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot open  map of fb0: No such file or directory\n"
              "cannot open fb0: No such file or directory\n"
              "Unable to get framebuffer.\n: No such file or directory\n");
    EXPECT_EQ(descriptor_check::open_descriptors().size(), fds);
    // Drawing after the failure does nothing and does not crash.
    graphics_set_color(255, 255, 255, 255);
    graphics_fill(0, 0, 10, 10);
    EXPECT_EQ(graphics_text(0, 0, "通过"), 40);
    graphics_flip();
    test_root_remove(root);
}

TEST(Graphics, InitStopsWhenTheConsoleRefusesGraphicsMode)
{
    graphics_exit();
    TestRoot root = test_root_make();
    // A plain file takes no console request.
    ASSERT_EQ(test_root_write(root, "/dev/tty0", ""), 0);
    ASSERT_EQ(test_root_write(root, "/sys/class/graphics/fb0/map", ""), 0);
    size_t fds = descriptor_check::open_descriptors().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(graphics_init(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed KDSETMODE to KD_GRAPHICS on tty0: Inappropriate ioctl for device\n");
    EXPECT_EQ(descriptor_check::open_descriptors().size(), fds);
    EXPECT_EQ(test_root_read(root, "/sys/class/graphics/fb0/map"), "") << "stopped before the map";
    test_root_remove(root);
}

TEST(Graphics, InitWritesTheMapAndClosesAFramebufferThatRefusesRequests)
{
    graphics_exit();
    TestRoot root = test_root_make();
    ASSERT_EQ(test_root_write(root, "/sys/class/graphics/fb0/map", "old"), 0);
    ASSERT_EQ(test_root_write(root, "/dev/graphics/fb0", ""), 0);
    size_t fds = descriptor_check::open_descriptors().size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(graphics_init(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to get fb0 info: Inappropriate ioctl for device\n"
              "Unable to get framebuffer.\n: Inappropriate ioctl for device\n");
    EXPECT_EQ(descriptor_check::open_descriptors().size(), fds);
    EXPECT_EQ(test_root_read(root, "/sys/class/graphics/fb0/map"), std::string("201\0", 4));
    test_root_remove(root);
}

TEST(Graphics, InitKeepsDrawingStateThatIsAlreadySetUp)
{
    ASSERT_EQ(graphics_init_memory(64, 32), 0);
    TestRoot root = test_root_make();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(graphics_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(display_width(), 64);
    graphics_set_color(255, 255, 255, 255);
    graphics_fill(0, 0, 64, 32);
    EXPECT_EQ(pixel(63, 31), white);
    test_root_remove(root);
}
