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
typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint64_t u64x2 __attribute__((vector_size(16)));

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
    ctx->texture_binary = false;
}

void raster_texture_binary(RasterContext *ctx, bool binary)
{
    ctx->texture_binary = binary;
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

static inline void blend_mask_pixels(uint16_t *d, const uint8_t *m, size_t n, uint16_t ink)
{
    for (size_t i = 0; i < n; i++) {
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

// A lane is 0 or 255 exactly when (lane + 1) & 0xFE is 0.
static inline uint64_t grey_lanes(const uint8_t *m)
{
    u8x8 mv;
    memcpy(&mv, m, 8);
    u8x8 odd = (mv + 1) & 0xFE;
    uint64_t bits;
    memcpy(&bits, &odd, 8);
    return bits;
}

// GCC's and clang's spellings of a byte shuffle by constant lanes (the fuzz
// targets build the drawing code with clang).
#if defined(__clang__)
#define SHUFFLE_16(m, ...) __builtin_shufflevector(m, m, __VA_ARGS__)
#else
#define SHUFFLE_16(m, ...) __builtin_shuffle(m, u8x16{__VA_ARGS__})
#endif

// Each mask byte doubled into a 16-bit lane: 0 stays 0, 255 becomes 0xFFFF.
static inline u16x8 widen_low(u8x16 m)
{
    u8x16 v = SHUFFLE_16(m, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    u16x8 r;
    memcpy(&r, &v, sizeof(r));
    return r;
}

static inline u16x8 widen_high(u8x16 m)
{
    u8x16 v = SHUFFLE_16(m, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    u16x8 r;
    memcpy(&r, &v, sizeof(r));
    return r;
}

static inline u8x16 load_8(const uint8_t *m)
{
    uint64_t bits;
    memcpy(&bits, m, 8);
    return reinterpret_cast<u8x16>(u64x2{bits, 0});
}

static inline u8x16 load_16(const uint8_t *m)
{
    u8x16 v;
    memcpy(&v, m, sizeof(v));
    return v;
}

// The selector of the eight pixels ending a row of n >= 8.
static inline u16x8 last_selector(const uint8_t *m, size_t n)
{
    return n >= 16 ? widen_high(load_16(m + n - 16)) : widen_low(load_8(m + n - 8));
}

static inline u16x8 load_px(const uint16_t *d)
{
    u16x8 v;
    memcpy(&v, d, sizeof(v));
    return v;
}

// Eight pixels: ink where sel is set, the destination elsewhere.
static inline u16x8 select_8(u16x8 dv, u16x8 sel, u16x8 ink8)
{
    return dv ^ ((dv ^ ink8) & sel);
}

// One row of an alpha mask over the destination with an ink colour that is
// opaque where the mask is 255: 0 keeps, 255 writes, anything else blends.
// A row of only 0 and 255 (every glyph row) is done in blocks of sixteen or
// eight with no branch on the content. A last partial block is taken as the
// eight pixels ending the row, overlapping the block before it; it is read
// before anything is stored (a load across a fresh store would stall) and
// stored last, which is harmless because both blocks select the same values.
static inline void mask_row_opaque(uint16_t *d, const uint8_t *m, size_t n, uint16_t ink, bool binary)
{
    if (n < 8) {
        blend_mask_pixels(d, m, n, ink);
        return;
    }
    if (!binary) {
        uint64_t grey = grey_lanes(m + n - 8);
        for (size_t i = 0; i + 8 <= n; i += 8)
            grey |= grey_lanes(m + i);
        if (grey) {
            blend_mask_pixels(d, m, n, ink);
            return;
        }
    }
    const u16x8 ink8 = u16x8{} + ink;
    const u16x8 last = select_8(load_px(d + n - 8), last_selector(m, n), ink8);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        u8x16 mv = load_16(m + i);
        u16x8 a = select_8(load_px(d + i), widen_low(mv), ink8);
        u16x8 b = select_8(load_px(d + i + 8), widen_high(mv), ink8);
        memcpy(d + i, &a, sizeof(a));
        memcpy(d + i + 8, &b, sizeof(b));
    }
    if (i + 8 <= n) {
        u16x8 a = select_8(load_px(d + i), widen_low(load_8(m + i)), ink8);
        memcpy(d + i, &a, sizeof(a));
        i += 8;
    }
    if (i < n)
        memcpy(d + n - 8, &last, sizeof(last));
}

// Rows of a mask; a width N other than 0 is fixed at compile time.
template <size_t N, bool Binary>
static void mask_rows_opaque(uint16_t *d, int d_stride, const uint8_t *m, int m_stride, int rows,
                             uint16_t ink, size_t n = N)
{
    for (int y = 0; y < rows; y++) {
        mask_row_opaque(d, m, N ? N : n, ink, Binary);
        d += d_stride;
        m += m_stride;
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
        uint16_t *d = base + static_cast<size_t>(c.top) * cb.stride + c.left;
        const uint8_t *m = texel_row(c.top);
        int rows = c.bottom - c.top;
        // The font's two widths get loops the compiler unrolls whole.
        if (!ctx->texture_binary)
            mask_rows_opaque<0, false>(d, cb.stride, m, tex.stride, rows, ctx->color_565, w);
        else if (w == 20)
            mask_rows_opaque<20, true>(d, cb.stride, m, tex.stride, rows, ctx->color_565);
        else if (w == 10)
            mask_rows_opaque<10, true>(d, cb.stride, m, tex.stride, rows, ctx->color_565);
        else
            mask_rows_opaque<0, true>(d, cb.stride, m, tex.stride, rows, ctx->color_565, w);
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
