// raster: pixel loops for filled and textured rectangles on RGB 565.
//
// Owns nothing but what a context record holds. The loops are written for
// what the screen needs most: opaque fills become 16-bit pattern fills, and
// glyph masks, whose texels are only 0 or 255, become a select between the
// ink colour and the destination eight pixels at a time. Anything else goes
// through the general per-pixel blend.
#include "ui/raster.h"

#include <algorithm>
#include <cstring>

// Vector types of the compiler, so the loops vectorise on any target.
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));
typedef uint16_t u16x4 __attribute__((vector_size(8)));
typedef uint8_t u8x4 __attribute__((vector_size(4)));

void raster_init(RasterContext *ctx)
{
    *ctx = RasterContext{};
    ctx->blend_src = RASTER_ONE;
    ctx->blend_dst = RASTER_ZERO;
    ctx->tex_env_mode = RASTER_MODULATE;
    ctx->tex_gen[0] = ctx->tex_gen[1] = RASTER_ONE_TO_ONE;
    const int32_t white[4] = {0x10000, 0x10000, 0x10000, 0x10000};
    raster_color4xv(ctx, white);
}

void raster_color_buffer(RasterContext *ctx, const Surface *surface)
{
    if (!surface || !surface->pixels || surface->format != SURFACE_RGB_565 || surface->width < 0 ||
        surface->height < 0 || surface->stride < surface->width) {
        ctx->color_buffer = Surface{};
        return;
    }
    ctx->color_buffer = *surface;
}

// 16.16 component to 0..255: 1.0 (0x10000) and above is 255, 0 and below 0.
static int component_8(int32_t v)
{
    return std::clamp(v >> 8, 0, 255);
}

void raster_color4xv(RasterContext *ctx, const int32_t rgba[4])
{
    for (int i = 0; i < 4; i++)
        ctx->color[i] = rgba[i];
    ctx->color_565 = raster_rgb565(component_8(rgba[0]), component_8(rgba[1]), component_8(rgba[2]));
    // Weights run 0..256 so that full alpha keeps the colour exactly.
    int a = std::clamp(rgba[3] >> 8, 0, 256);
    ctx->color_weight = a;
}

void raster_enable(RasterContext *ctx, uint32_t cap)
{
    if (cap == RASTER_BLEND)
        ctx->blend = true;
    else if (cap == RASTER_TEXTURE_2D)
        ctx->texture_2d = true;
}

void raster_disable(RasterContext *ctx, uint32_t cap)
{
    if (cap == RASTER_BLEND)
        ctx->blend = false;
    else if (cap == RASTER_TEXTURE_2D)
        ctx->texture_2d = false;
}

void raster_blend_func(RasterContext *ctx, uint32_t src, uint32_t dst)
{
    ctx->blend_src = src;
    ctx->blend_dst = dst;
}

void raster_active_texture(RasterContext *ctx, int unit)
{
    if (unit == 0)
        ctx->active_texture = 0;
}

void raster_tex_envi(RasterContext *ctx, uint32_t target, uint32_t pname, uint32_t param)
{
    if (target == RASTER_TEXTURE_ENV && pname == RASTER_TEXTURE_ENV_MODE &&
        (param == RASTER_REPLACE || param == RASTER_MODULATE))
        ctx->tex_env_mode = param;
}

void raster_tex_geni(RasterContext *ctx, uint32_t coord, uint32_t pname, uint32_t param)
{
    if (pname != RASTER_TEXTURE_GEN_MODE)
        return;
    if (coord == RASTER_S)
        ctx->tex_gen[0] = param;
    else if (coord == RASTER_T)
        ctx->tex_gen[1] = param;
}

void raster_bind_texture(RasterContext *ctx, const Surface *texture)
{
    ctx->texture = texture ? *texture : Surface{};
}

void raster_tex_coord2i(RasterContext *ctx, int s, int t)
{
    ctx->tex_s0 = s;
    ctx->tex_t0 = t;
}

// ---- pixel loops ----

// Weight 0..256 of a blend factor for a source alpha weight a.
static int factor_weight(uint32_t factor, int a)
{
    switch (factor) {
    case RASTER_ZERO: return 0;
    case RASTER_ONE: return 256;
    case RASTER_SRC_ALPHA: return a;
    case RASTER_ONE_MINUS_SRC_ALPHA: return 256 - a;
    default: return 0;
    }
}

// src * ws + dst * wd per channel, in the channels' own precision.
static inline uint16_t blend_565(uint16_t src, uint16_t dst, int ws, int wd)
{
    int r = ((src >> 11) * ws + (dst >> 11) * wd + 128) >> 8;
    int g = (((src >> 5) & 63) * ws + ((dst >> 5) & 63) * wd + 128) >> 8;
    int b = ((src & 31) * ws + (dst & 31) * wd + 128) >> 8;
    return static_cast<uint16_t>((std::min(r, 31) << 11) | (std::min(g, 63) << 5) | std::min(b, 31));
}

static void fill_run(uint16_t *d, size_t n, uint16_t v)
{
    if ((v >> 8) == (v & 0xFF)) {
        memset(d, v & 0xFF, n * 2);
        return;
    }
    const u16x8 vv = u16x8{} + v;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        memcpy(d + i, &vv, sizeof(vv));
    for (; i < n; i++)
        d[i] = v;
}

static void blend_run(uint16_t *d, size_t n, uint16_t v, int ws, int wd)
{
    for (size_t i = 0; i < n; i++)
        d[i] = blend_565(v, d[i], ws, wd);
}

struct Clip {
    int left, top, right, bottom;
};

static void fill_rect(const RasterContext *ctx, Clip c)
{
    const Surface &cb = ctx->color_buffer;
    uint16_t *base = static_cast<uint16_t *>(cb.pixels);
    int ws = 256, wd = 0;
    if (ctx->blend) {
        ws = factor_weight(ctx->blend_src, ctx->color_weight);
        wd = factor_weight(ctx->blend_dst, ctx->color_weight);
    }
    if (ws == 0 && wd == 256)
        return;
    size_t w = static_cast<size_t>(c.right - c.left);
    if (ws == 256 && wd == 0) {
        // Whole rows of a tightly packed buffer are one run.
        if (c.left == 0 && w == static_cast<size_t>(cb.stride)) {
            fill_run(base + static_cast<size_t>(c.top) * cb.stride,
                     w * static_cast<size_t>(c.bottom - c.top), ctx->color_565);
            return;
        }
        for (int y = c.top; y < c.bottom; y++)
            fill_run(base + static_cast<size_t>(y) * cb.stride + c.left, w, ctx->color_565);
        return;
    }
    for (int y = c.top; y < c.bottom; y++)
        blend_run(base + static_cast<size_t>(y) * cb.stride + c.left, w, ctx->color_565, ws, wd);
}

// Alpha texel 0..255 to a weight 0..256.
static inline int texel_weight(uint8_t a)
{
    return a + (a >> 7);
}

// One row of an alpha mask over the destination with an ink colour that is
// opaque where the mask is 255: 0 keeps, 255 writes, anything else blends.
static void mask_row_opaque(uint16_t *d, const uint8_t *m, size_t n, uint16_t ink)
{
    const u16x8 ink8 = u16x8{} + ink;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t bits;
        memcpy(&bits, m + i, 8);
        if (bits == 0)
            continue;
        if (bits == ~uint64_t{0}) {
            memcpy(d + i, &ink8, sizeof(ink8));
            continue;
        }
        u8x8 mv;
        memcpy(&mv, m + i, 8);
        // A lane is 0 or 255 exactly when (lane + 1) & 0xFE is 0.
        u8x8 odd = (mv + 1) & 0xFE;
        uint64_t odd_bits;
        memcpy(&odd_bits, &odd, 8);
        if (odd_bits == 0) {
            u16x8 sel = __builtin_convertvector(mv, u16x8);
            sel |= sel << 8;
            u16x8 dv;
            memcpy(&dv, d + i, sizeof(dv));
            dv = (dv & ~sel) | (ink8 & sel);
            memcpy(d + i, &dv, sizeof(dv));
            continue;
        }
        for (size_t k = i; k < i + 8; k++) {
            int w = texel_weight(m[k]);
            d[k] = blend_565(ink, d[k], w, 256 - w);
        }
    }
    if (i + 4 <= n) {
        uint32_t bits;
        memcpy(&bits, m + i, 4);
        if (bits != 0) {
            u8x4 mv;
            memcpy(&mv, m + i, 4);
            u8x4 odd = (mv + 1) & 0xFE;
            uint32_t odd_bits;
            memcpy(&odd_bits, &odd, 4);
            if (odd_bits == 0) {
                const u16x4 ink4 = u16x4{} + ink;
                u16x4 sel = __builtin_convertvector(mv, u16x4);
                sel |= sel << 8;
                u16x4 dv;
                memcpy(&dv, d + i, sizeof(dv));
                dv = (dv & ~sel) | (ink4 & sel);
                memcpy(d + i, &dv, sizeof(dv));
            } else {
                for (size_t k = i; k < i + 4; k++) {
                    int w = texel_weight(m[k]);
                    d[k] = blend_565(ink, d[k], w, 256 - w);
                }
            }
        }
        i += 4;
    }
    for (; i < n; i++) {
        if (m[i] == 0)
            continue;
        if (m[i] == 255) {
            d[i] = ink;
            continue;
        }
        int w = texel_weight(m[i]);
        d[i] = blend_565(ink, d[i], w, 256 - w);
    }
}

static void texture_rect(const RasterContext *ctx, Clip c)
{
    const Surface &cb = ctx->color_buffer;
    const Surface &tex = ctx->texture;
    uint16_t *base = static_cast<uint16_t *>(cb.pixels);
    const uint8_t *texels = static_cast<const uint8_t *>(tex.pixels);
    size_t w = static_cast<size_t>(c.right - c.left);
    // The texel under pixel (px, py) is (px + s0, py + t0); clipping to the
    // texture keeps both in range.
    auto texel_row = [&](int y) {
        return texels + static_cast<size_t>(y + ctx->tex_t0) * tex.stride + (c.left + ctx->tex_s0);
    };
    bool replace = ctx->tex_env_mode == RASTER_REPLACE;
    bool standard = ctx->blend && ctx->blend_src == RASTER_SRC_ALPHA &&
                    ctx->blend_dst == RASTER_ONE_MINUS_SRC_ALPHA;
    if (standard && (replace || ctx->color_weight == 256)) {
        for (int y = c.top; y < c.bottom; y++)
            mask_row_opaque(base + static_cast<size_t>(y) * cb.stride + c.left, texel_row(y), w,
                            ctx->color_565);
        return;
    }
    for (int y = c.top; y < c.bottom; y++) {
        uint16_t *d = base + static_cast<size_t>(y) * cb.stride + c.left;
        const uint8_t *m = texel_row(y);
        for (size_t i = 0; i < w; i++) {
            int a = texel_weight(m[i]);
            if (!replace)
                a = (a * ctx->color_weight) >> 8;
            int ws = 256, wd = 0;
            if (ctx->blend) {
                ws = factor_weight(ctx->blend_src, a);
                wd = factor_weight(ctx->blend_dst, a);
            }
            d[i] = blend_565(ctx->color_565, d[i], ws, wd);
        }
    }
}

void raster_recti(RasterContext *ctx, int left, int top, int right, int bottom)
{
    const Surface &cb = ctx->color_buffer;
    if (!cb.pixels)
        return;
    long long l = std::max(left, 0), t = std::max(top, 0);
    long long r = std::min(right, cb.width), b = std::min(bottom, cb.height);
    if (ctx->texture_2d) {
        const Surface &tex = ctx->texture;
        if (!tex.pixels || tex.format != SURFACE_ALPHA_8 || tex.stride < tex.width ||
            ctx->tex_gen[0] != RASTER_ONE_TO_ONE || ctx->tex_gen[1] != RASTER_ONE_TO_ONE)
            return;
        l = std::max(l, -static_cast<long long>(ctx->tex_s0));
        t = std::max(t, -static_cast<long long>(ctx->tex_t0));
        r = std::min(r, static_cast<long long>(tex.width) - ctx->tex_s0);
        b = std::min(b, static_cast<long long>(tex.height) - ctx->tex_t0);
    }
    if (l >= r || t >= b)
        return;
    Clip c{static_cast<int>(l), static_cast<int>(t), static_cast<int>(r), static_cast<int>(b)};
    if (ctx->texture_2d)
        texture_rect(ctx, c);
    else
        fill_rect(ctx, c);
}
