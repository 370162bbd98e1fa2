// Rasteriser: fills and alpha-textured rectangles against a per-pixel
// reference, clipping to buffer and texture, padding of wide strides, and the
// states that draw nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ui/raster.h"

namespace {

constexpr uint16_t backdrop = raster_rgb565(0, 0, 255);

struct Buffer {
    int width, height, stride;
    std::vector<uint16_t> pixels;
    Surface surface() { return Surface{width, height, stride, pixels.data(), SURFACE_RGB_565}; }
    uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
};

Buffer make_buffer(int w, int h, int stride, uint16_t fill = backdrop)
{
    return Buffer{w, h, stride, std::vector<uint16_t>(static_cast<size_t>(stride) * h, fill)};
}

void set_colour(RasterContext *ctx, int r, int g, int b, int a)
{
    const int32_t v[4] = {((r << 8) | r) + 1, ((g << 8) | g) + 1, ((b << 8) | b) + 1, ((a << 8) | a) + 1};
    raster_color4xv(ctx, v);
}

// The screen's set-up: source-over blending, text in replace mode.
void text_state(RasterContext *ctx, Surface *cb)
{
    raster_init(ctx);
    raster_color_buffer(ctx, cb);
    raster_enable(ctx, RASTER_BLEND);
    raster_blend_func(ctx, RASTER_SRC_ALPHA, RASTER_ONE_MINUS_SRC_ALPHA);
    raster_tex_envi(ctx, RASTER_TEXTURE_ENV, RASTER_TEXTURE_ENV_MODE, RASTER_REPLACE);
    raster_enable(ctx, RASTER_TEXTURE_2D);
}

// Reference source-over of one channel value with weight 0..256.
int over(int src, int dst, int w)
{
    return (src * w + dst * (256 - w) + 128) >> 8;
}

uint16_t reference(uint16_t ink, uint16_t dst, uint8_t alpha)
{
    int w = alpha + (alpha >> 7);
    int r = over(ink >> 11, dst >> 11, w), g = over((ink >> 5) & 63, (dst >> 5) & 63, w),
        b = over(ink & 31, dst & 31, w);
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

}  // namespace

// The eight- and four-pixel paths must agree with one pixel at a time, for
// every width and for masks that are binary, partly grey, or blank.
TEST(Raster, MaskRowsMatchThePerPixelReference)
{
    std::mt19937 rng(7);
    const uint16_t ink = raster_rgb565(255, 200, 40);
    for (int width = 1; width <= 40; width++)
        for (int kind = 0; kind < 3; kind++) {
            SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
            const int height = 6;
            std::vector<uint8_t> mask(static_cast<size_t>(width) * height);
            for (uint8_t &m : mask) {
                unsigned v = rng();
                m = kind == 0 ? (v & 1 ? 255 : 0) : kind == 1 ? (v % 4 == 0 ? v >> 8 & 255 : v & 1 ? 255 : 0) : 0;
            }
            if (kind == 2)
                mask[mask.size() / 2] = 255;
            Buffer buf = make_buffer(width + 6, height + 2, width + 9);
            for (size_t i = 0; i < buf.pixels.size(); i++)
                buf.pixels[i] = static_cast<uint16_t>(rng());
            Buffer before = buf;
            Surface cb = buf.surface();
            RasterContext ctx;
            text_state(&ctx, &cb);
            set_colour(&ctx, 255, 200, 40, 255);
            Surface tex{width, height, width, mask.data(), SURFACE_ALPHA_8};
            raster_bind_texture(&ctx, &tex);
            raster_tex_coord2i(&ctx, -3, -1);
            raster_recti(&ctx, 3, 1, 3 + width, 1 + height);
            for (int y = 0; y < buf.height; y++)
                for (int x = 0; x < buf.stride; x++) {
                    bool inside = x >= 3 && x < 3 + width && y >= 1 && y < 1 + height;
                    uint16_t want = inside ? reference(ink, before.at(x, y), mask[(y - 1) * width + (x - 3)])
                                           : before.at(x, y);
                    ASSERT_EQ(buf.at(x, y), want) << x << "," << y;
                }
        }
}

TEST(Raster, FillsNeverTouchTheStridePadding)
{
    Buffer buf = make_buffer(10, 4, 16, 0x1234);
    Surface cb = buf.surface();
    RasterContext ctx;
    raster_init(&ctx);
    raster_color_buffer(&ctx, &cb);
    set_colour(&ctx, 255, 255, 255, 255);
    raster_recti(&ctx, -5, -5, 100, 100);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(buf.at(x, y), x < 10 ? 0xFFFF : 0x1234) << x << "," << y;
}

TEST(Raster, WithoutBlendingTheColourIsWrittenWhateverItsAlpha)
{
    Buffer buf = make_buffer(4, 4, 4);
    Surface cb = buf.surface();
    RasterContext ctx;
    raster_init(&ctx);
    raster_color_buffer(&ctx, &cb);
    set_colour(&ctx, 255, 0, 0, 10);
    raster_recti(&ctx, 0, 0, 2, 4);
    EXPECT_EQ(buf.at(1, 3), 0xF800);
    EXPECT_EQ(buf.at(2, 0), backdrop);
    raster_enable(&ctx, RASTER_BLEND);
    raster_blend_func(&ctx, RASTER_SRC_ALPHA, RASTER_ONE_MINUS_SRC_ALPHA);
    raster_recti(&ctx, 2, 0, 4, 4);
    EXPECT_EQ(buf.at(3, 3), reference(0xF800, backdrop, 10));
}

TEST(Raster, TexturedRectanglesStayInsideTheTexture)
{
    std::vector<uint8_t> mask(3 * 2, 255);
    Buffer buf = make_buffer(10, 10, 10);
    Surface cb = buf.surface();
    RasterContext ctx;
    text_state(&ctx, &cb);
    set_colour(&ctx, 255, 255, 255, 255);
    Surface tex{3, 2, 3, mask.data(), SURFACE_ALPHA_8};
    raster_bind_texture(&ctx, &tex);
    raster_tex_coord2i(&ctx, -4, -5);
    raster_recti(&ctx, 0, 0, 10, 10);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(buf.at(x, y), x >= 4 && x < 7 && y >= 5 && y < 7 ? 0xFFFF : backdrop) << x << "," << y;
}

TEST(Raster, ModulateScalesTheMaskByTheColourAlpha)
{
    std::vector<uint8_t> mask(4, 255);
    Buffer buf = make_buffer(4, 1, 4, 0);
    Surface cb = buf.surface();
    RasterContext ctx;
    text_state(&ctx, &cb);
    raster_tex_envi(&ctx, RASTER_TEXTURE_ENV, RASTER_TEXTURE_ENV_MODE, RASTER_MODULATE);
    set_colour(&ctx, 255, 255, 255, 128);
    Surface tex{4, 1, 4, mask.data(), SURFACE_ALPHA_8};
    raster_bind_texture(&ctx, &tex);
    raster_recti(&ctx, 0, 0, 4, 1);
    EXPECT_EQ(buf.at(0, 0) >> 11, 16);

    // In replace mode the mask alone is the alpha: ink stays opaque.
    raster_tex_envi(&ctx, RASTER_TEXTURE_ENV, RASTER_TEXTURE_ENV_MODE, RASTER_REPLACE);
    raster_recti(&ctx, 0, 0, 4, 1);
    EXPECT_EQ(buf.at(3, 0), 0xFFFF);
}

TEST(Raster, NothingIsDrawnWithoutABufferOrAnAlphaTexture)
{
    Buffer buf = make_buffer(4, 4, 4);
    Surface cb = buf.surface();
    std::vector<uint16_t> rgb(16, 0xFFFF);
    Surface not_alpha{4, 4, 4, rgb.data(), SURFACE_RGB_565};
    Surface not_rgb{4, 4, 4, rgb.data(), SURFACE_ALPHA_8};
    RasterContext ctx;
    text_state(&ctx, &cb);
    set_colour(&ctx, 255, 255, 255, 255);
    raster_recti(&ctx, 0, 0, 4, 4);  // textured, nothing bound
    raster_bind_texture(&ctx, &not_alpha);
    raster_recti(&ctx, 0, 0, 4, 4);
    raster_color_buffer(&ctx, &not_rgb);
    raster_disable(&ctx, RASTER_TEXTURE_2D);
    raster_recti(&ctx, 0, 0, 4, 4);
    raster_color_buffer(&ctx, nullptr);
    raster_recti(&ctx, 0, 0, 4, 4);
    for (uint16_t p : buf.pixels)
        ASSERT_EQ(p, backdrop);
}
