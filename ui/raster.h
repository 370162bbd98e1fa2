// raster: the software rasteriser behind the graphics module. A context holds
// a colour buffer (an RGB 565 surface), the current colour in 16.16 fixed
// point, the blending state and one texture unit with an 8-bit alpha texture
// placed one texel per pixel. Its one drawing operation is the filled
// rectangle, plain or textured. The enumerants keep the numbers of the
// OpenGL ES 1 family, so a call reads like the matching GL call.
//
// Not thread-safe: one context, one drawing thread at a time.
#pragma once

#include <cstdint>

#include "ui/graphics.h"

enum : uint32_t {
    RASTER_ZERO = 0,
    RASTER_ONE = 1,
    RASTER_SRC_ALPHA = 0x0302,
    RASTER_ONE_MINUS_SRC_ALPHA = 0x0303,
    RASTER_BLEND = 0x0BE2,
    RASTER_TEXTURE_2D = 0x0DE1,
    RASTER_MODULATE = 0x2100,
    RASTER_REPLACE = 0x1E01,
    RASTER_TEXTURE_ENV_MODE = 0x2200,
    RASTER_TEXTURE_ENV = 0x2300,
    RASTER_S = 0x2000,
    RASTER_T = 0x2001,
    RASTER_TEXTURE_GEN_MODE = 0x2500,
    RASTER_ONE_TO_ONE = 0x80000002,
};

struct RasterContext {
    Surface color_buffer;      // pixels null until raster_color_buffer
    int32_t color[4];          // red, green, blue, alpha; 16.16, 0x10000 = 1.0
    bool blend;
    uint32_t blend_src, blend_dst;
    bool texture_2d;
    int active_texture;        // only unit 0 exists
    uint32_t tex_env_mode;     // RASTER_REPLACE or RASTER_MODULATE
    uint32_t tex_gen[2];       // generation mode of s and t
    Surface texture;           // pixels null when none is bound
    bool texture_binary;       // the bound texture holds only 0 and 255
    int tex_s0, tex_t0;        // texture coordinate at pixel (0, 0)
    // The current colour in the colour buffer's terms, kept by color4xv.
    uint16_t color_565;
    int color_weight;          // alpha as a weight 0..256
};

void raster_init(RasterContext *ctx);
// Null or a surface that is not RGB 565 leaves the context without a colour
// buffer: rectangles then draw nothing.
void raster_color_buffer(RasterContext *ctx, const Surface *surface);
void raster_color4xv(RasterContext *ctx, const int32_t rgba[4]);
void raster_enable(RasterContext *ctx, uint32_t cap);
void raster_disable(RasterContext *ctx, uint32_t cap);
void raster_blend_func(RasterContext *ctx, uint32_t src, uint32_t dst);
void raster_active_texture(RasterContext *ctx, int unit);
void raster_tex_envi(RasterContext *ctx, uint32_t target, uint32_t pname, uint32_t param);
void raster_tex_geni(RasterContext *ctx, uint32_t coord, uint32_t pname, uint32_t param);
// The texture is copied as a record; its pixels must stay valid while bound.
// Only 8-bit alpha textures are sampled; anything else draws nothing.
void raster_bind_texture(RasterContext *ctx, const Surface *texture);
// Promises that the bound texture's texels are all 0 or 255 (until the next
// bind), which lets opaque ink skip the check for other values.
void raster_texture_binary(RasterContext *ctx, bool binary);
// With one-to-one generation, pixel (px, py) samples texel (px + s, py + t).
void raster_tex_coord2i(RasterContext *ctx, int s, int t);
// Covers left <= px < right, top <= py < bottom, clipped to the colour buffer
// and, when texturing, to the texture.
void raster_recti(RasterContext *ctx, int left, int top, int right, int bottom);

// RGB 565 of an 8-bit colour, by dropping the low bits of each component.
constexpr uint16_t raster_rgb565(int r, int g, int b)
{
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
