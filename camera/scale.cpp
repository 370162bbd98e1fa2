// scale: the preview's software scaler, from a capture frame into an overlay
// frame, both NV12. Pure functions over plain buffers; no state.
//
// The interpolation is 16.16 fixed-point bilinear: along a row first, the
// two neighbours weighted (65535 - w) and w and shifted down by 16, then the
// two row results weighted the same way across rows. The weights use 65535,
// not 65536, so even a zero fraction darkens a pixel by one; the output must
// match that formula bit for bit. Because the row pass comes first, each
// source row can be filtered once and reused by every window row that needs
// it; the column positions and weights are worked out once per frame.
//
// The row loops come in two builds: the portable one (with SSE2 on the PC,
// which every x86-64 has) and, on 32-bit ARM, a NEON one compiled for NEON on
// its own and used only when the kernel reports NEON, since the product is
// built for the ARMv7 baseline. Both give the same bytes.
#include "camera/camera.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__arm__)
#include <arm_neon.h>  // its intrinsics work in the functions compiled for NEON below
#include <sys/auxv.h>
#endif

int camera_crop(int sw, int sh, int dw, int dh, CameraCrop *crop)
{
    *crop = {};
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return -1;
    if (sw * 100 / sh == dw * 100 / dh) {
        *crop = {0, 0, sw, sh};
        return 0;
    }
    int k = std::min(sw * 100 / dw, sh * 100 / dh);
    crop->w = dw * k / 100;
    crop->h = dh * k / 100;
    crop->x = ((sw - crop->w) / 2) & ~1;
    crop->y = ((sh - crop->h) / 2) & ~1;
    return 0;
}

namespace {

// Where each window column reads: the left neighbour (in pixels or in chroma
// pairs) and the two weights; for the vector code also the weight as 16-bit
// lanes (one per output byte: twice per chroma pair) with a mask of the
// lanes whose weight has its top bit set.
struct Columns {
    uint32_t left[CAMERA_SCALE_MAX_WIDTH];
    uint32_t wl[CAMERA_SCALE_MAX_WIDTH];
    uint32_t wr[CAMERA_SCALE_MAX_WIDTH];
    uint16_t w16[CAMERA_SCALE_MAX_WIDTH];
    uint16_t top16[CAMERA_SCALE_MAX_WIDTH];
};

// The clamped integer part of a 16.16 position over n samples.
inline uint32_t clamped(uint32_t f, int n)
{
    uint32_t i = f >> 16;
    return i >= static_cast<uint32_t>(n - 1) ? static_cast<uint32_t>(n - 2) : i;
}

// lanes: output bytes per column (1 for luma, 2 for a chroma pair).
void plan_columns(Columns *c, int count, uint32_t step, int samples, int lanes)
{
    for (int i = 0; i < count; i++) {
        uint32_t f = static_cast<uint32_t>(i) * step;
        uint32_t w = f & 0xFFFF;
        c->left[i] = clamped(f, samples);
        c->wl[i] = 65535 - w;
        c->wr[i] = w;
        for (int k = 0; k < lanes; k++) {
            c->w16[lanes * i + k] = static_cast<uint16_t>(w);
            c->top16[lanes * i + k] = w & 0x8000 ? 0xFFFF : 0;
        }
    }
}

inline uint8_t lerp(uint32_t a, uint32_t b, uint32_t wl, uint32_t wr)
{
    return static_cast<uint8_t>((wl * a + wr * b) >> 16);
}

#if defined(__SSE2__)
// ((65535 - w) * a + w * b) >> 16 on eight 16-bit lanes of bytes a and b,
// exactly: that is a + floor((w * (b - a) - a) / 65536). The product w * d
// is put together from the signed 16-bit multiplies (w taken as signed, and
// d added to the high half where w's top bit is set); subtracting a borrows
// from the high half where the low half is below a.
inline __m128i lerp8(__m128i a, __m128i b, __m128i w, __m128i w_top)
{
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i d = _mm_sub_epi16(b, a);
    __m128i lo = _mm_mullo_epi16(d, w);
    __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(d, w), _mm_and_si128(d, w_top));
    __m128i borrow = _mm_cmplt_epi16(_mm_xor_si128(lo, sign), _mm_xor_si128(a, sign));
    return _mm_add_epi16(_mm_add_epi16(a, hi), borrow);
}

inline uint32_t load16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline int load32(const uint8_t *p)
{
    int v;
    memcpy(&v, p, sizeof v);
    return v;
}
#endif

void filter_luma_row(const uint8_t *row, const Columns *c, int n, uint8_t *out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    for (; i + 8 <= n; i += 8) {
        const uint32_t *l = c->left + i;
        __m128i v = _mm_setr_epi16(
            static_cast<short>(load16(row + l[0])), static_cast<short>(load16(row + l[1])),
            static_cast<short>(load16(row + l[2])), static_cast<short>(load16(row + l[3])),
            static_cast<short>(load16(row + l[4])), static_cast<short>(load16(row + l[5])),
            static_cast<short>(load16(row + l[6])), static_cast<short>(load16(row + l[7])));
        __m128i a = _mm_and_si128(v, low_byte);
        __m128i b = _mm_srli_epi16(v, 8);
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c->w16 + i));
        __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c->top16 + i));
        __m128i r = lerp8(a, b, w, top);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(r, r));
    }
#endif
    for (; i < n; i++) {
        const uint8_t *p = row + c->left[i];
        out[i] = lerp(p[0], p[1], c->wl[i], c->wr[i]);
    }
}

void filter_chroma_row(const uint8_t *row, const Columns *c, int pairs, uint8_t *out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= pairs; i += 4) {
        const uint32_t *l = c->left + i;
        // Each pair's two neighbours: u0 v0 u1 v1.
        __m128i v = _mm_setr_epi32(load32(row + 2 * l[0]), load32(row + 2 * l[1]), load32(row + 2 * l[2]),
                                   load32(row + 2 * l[3]));
        __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi8(v, zero));
        __m128 hi = _mm_castsi128_ps(_mm_unpackhi_epi8(v, zero));
        __m128i a = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        __m128i b = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c->w16 + 2 * i));
        __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c->top16 + 2 * i));
        __m128i r = lerp8(a, b, w, top);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * i), _mm_packus_epi16(r, r));
    }
#endif
    for (; i < pairs; i++) {
        const uint8_t *p = row + 2 * c->left[i];
        uint32_t wl = c->wl[i], wr = c->wr[i];
        out[2 * i] = lerp(p[0], p[2], wl, wr);
        out[2 * i + 1] = lerp(p[1], p[3], wl, wr);
    }
}

// The cross-row step over n bytes, one weight for the whole row.
void blend_rows(const uint8_t *__restrict top, const uint8_t *__restrict bottom, uint32_t w, int n,
                uint8_t *__restrict out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wtop = _mm_set1_epi16(w & 0x8000 ? static_cast<short>(0xFFFF) : 0);
    for (; i + 16 <= n; i += 16) {
        __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + i));
        __m128i r0 = lerp8(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero), wv, wtop);
        __m128i r1 = lerp8(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero), wv, wtop);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(r0, r1));
    }
#endif
    uint32_t wt = 65535 - w;
    for (; i < n; i++)
        out[i] = lerp(top[i], bottom[i], wt, w);
}

// One plane: rows of rows_out window rows from a source of `rows` rows (rows
// `stride` bytes apart), each source row filtered by filter into `width`
// bytes, each pair of filtered rows mixed by blend.
template <typename Filter, typename Blend>
void scale_plane(const uint8_t *src, int stride, int rows, uint32_t ystep, uint8_t *dst, int dst_stride,
                 int rows_out, int width, Filter filter, Blend blend)
{
    uint8_t lines[2][2 * CAMERA_SCALE_MAX_WIDTH];
    uint8_t *upper = lines[0], *lower = lines[1];
    long have_upper = -1, have_lower = -1;
    for (int r = 0; r < rows_out; r++) {
        uint32_t fy = static_cast<uint32_t>(r) * ystep;
        long iy = clamped(fy, rows);
        if (have_upper != iy) {
            if (have_lower == iy) {
                std::swap(upper, lower);
                std::swap(have_upper, have_lower);
            } else {
                filter(src + iy * stride, upper);
                have_upper = iy;
            }
        }
        if (have_lower != iy + 1) {
            filter(src + (iy + 1) * stride, lower);
            have_lower = iy + 1;
        }
        blend(upper, lower, fy & 0xFFFF, width, dst + static_cast<long>(r) * dst_stride);
    }
}


#if defined(__arm__)
// ---- The NEON row loops ------------------------------------------------------
//
// NEON has no 16 x 16-bit multiply that keeps the 32-bit products' high half
// the way the formula needs, but it multiplies bytes. With w = 256 H + L, the
// other weight 65535 - w is 256 (255 - H) + (255 - L), so
//     (65535 - w) a + w b = 256 [(255 - H) a + H b] + [(255 - L) a + L b],
// two sums of byte products that each fit 16 bits, and
//     (256 S + T) >> 16 == (S + (T >> 8)) >> 8
// exactly: every bit of both weights counts and both shifts truncate, as the
// formula does (NEON's rounding narrows would not).

// A filtered row of a plane, for the vector loop: output byte j mixes source
// bytes at[j] and at[j] + gap (1 for luma, 2 between the chroma pairs) with
// weight w[j]. In blocks of eight output bytes: the offset of 32 source bytes
// within the row (from the block's first source byte, or the row's last 32)
// and each output byte's two positions in them, where all of them fall in
// those 32 bytes; other blocks are done byte by byte.
//
// The 32 bytes are loaded with one de-interleaving load (vld4), which puts
// source byte s in lane s / 4 of register s % 4, so a table position is
// 8 (s % 4) + s / 4. The weights are stored interleaved the same way, so that
// one vld4 gives 255 - H, H, 255 - L and L of the eight bytes.
constexpr uint32_t kByteByByte = 0xFFFFFFFF;
constexpr int kTableBytes = 32;

struct TapBlock {
    uint8_t weight[32];
    uint8_t index[16];  // the eight table positions of a, then the eight of b
    uint32_t base;
};

inline uint8_t table_position(uint32_t s)
{
    return static_cast<uint8_t>(8 * (s % 4) + s / 4);
}

struct PlaneTaps {
    TapBlock blocks[CAMERA_SCALE_MAX_WIDTH / 4];
    uint32_t at[2 * CAMERA_SCALE_MAX_WIDTH];
    uint16_t w[2 * CAMERA_SCALE_MAX_WIDTH];
    int gap;
};

// The taps of both planes for one frame size and crop, made when either
// changes and reused for every frame after.
struct NeonPlan {
    int sw, crop_x, crop_w, dw;
    PlaneTaps luma, chroma;
};

// bytes: output bytes of a row; lanes: 1 for luma, 2 for the chroma pairs;
// readable: bytes of the source row from the crop's left edge on.
void plan_taps(PlaneTaps *p, int bytes, uint32_t step, int samples, int lanes, int readable)
{
    p->gap = lanes;
    for (int j = 0; j < bytes; j++) {
        uint32_t f = static_cast<uint32_t>(j / lanes) * step;
        p->at[j] = static_cast<uint32_t>(lanes) * clamped(f, samples) + static_cast<uint32_t>(j % lanes);
        p->w[j] = static_cast<uint16_t>(f & 0xFFFF);
    }
    for (int b = 0; b + 8 <= bytes; b += 8) {
        TapBlock *t = &p->blocks[b / 8];
        // The 32 bytes from the block's first source byte, or the row's last
        // 32 where those would reach past its end.
        uint32_t base = p->at[b];
        if (base + kTableBytes > static_cast<uint32_t>(readable) && readable >= kTableBytes)
            base = static_cast<uint32_t>(readable - kTableBytes);
        bool fits = base + kTableBytes <= static_cast<uint32_t>(readable);
        for (int k = 0; k < 8 && fits; k++)
            fits = p->at[b + k] >= base && p->at[b + k] + lanes - base < kTableBytes;
        t->base = fits ? base : kByteByByte;
        if (!fits)
            continue;
        for (int k = 0; k < 8; k++) {
            uint32_t w = p->w[b + k];
            t->index[k] = table_position(p->at[b + k] - base);
            t->index[8 + k] = table_position(p->at[b + k] + lanes - base);
            t->weight[4 * k] = static_cast<uint8_t>(255 - (w >> 8));
            t->weight[4 * k + 1] = static_cast<uint8_t>(w >> 8);
            t->weight[4 * k + 2] = static_cast<uint8_t>(255 - (w & 0xFF));
            t->weight[4 * k + 3] = static_cast<uint8_t>(w & 0xFF);
        }
    }
}

inline void filter_bytes(const uint8_t *row, const PlaneTaps *p, int from, int to, uint8_t *out)
{
    for (int j = from; j < to; j++) {
        const uint8_t *s = row + p->at[j];
        out[j] = lerp(s[0], s[p->gap], 65535u - p->w[j], p->w[j]);
    }
}

#pragma GCC push_options
#pragma GCC target("fpu=neon")

// ((65535 - w) a + w b) >> 16 on eight bytes, the weights' bytes given as
// 255 - H, H, 255 - L, L.
inline uint8x8_t lerp8_neon(uint8x8_t a, uint8x8_t b, uint8x8_t hc, uint8x8_t h, uint8x8_t lc, uint8x8_t l)
{
    uint16x8_t high = vmlal_u8(vmull_u8(a, hc), b, h);
    uint16x8_t low = vmlal_u8(vmull_u8(a, lc), b, l);
    return vshrn_n_u16(vsraq_n_u16(high, low, 8), 8);
}

void filter_row_neon(const uint8_t *row, const PlaneTaps *p, int bytes, uint8_t *out)
{
    const TapBlock *t = p->blocks;
    int b = 0;
    for (; b + 8 <= bytes; b += 8, t++) {
        if (t->base == kByteByByte) {
            filter_bytes(row, p, b, b + 8, out);
            continue;
        }
        uint8x8x4_t table = vld4_u8(row + t->base);
        uint8x8x4_t weight = vld4_u8(t->weight);
        uint8x16_t index = vld1q_u8(t->index);
        uint8x8_t a = vtbl4_u8(table, vget_low_u8(index));
        uint8x8_t c = vtbl4_u8(table, vget_high_u8(index));
        vst1_u8(out + b, lerp8_neon(a, c, weight.val[0], weight.val[1], weight.val[2], weight.val[3]));
    }
    filter_bytes(row, p, b, bytes, out);
}

void blend_rows_neon(const uint8_t *__restrict top, const uint8_t *__restrict bottom, uint32_t w, int n,
                     uint8_t *__restrict out)
{
    uint8x8_t hc = vdup_n_u8(static_cast<uint8_t>(255 - (w >> 8))), h = vdup_n_u8(static_cast<uint8_t>(w >> 8));
    uint8x8_t lc = vdup_n_u8(static_cast<uint8_t>(255 - (w & 0xFF))), l = vdup_n_u8(static_cast<uint8_t>(w & 0xFF));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8x16_t t = vld1q_u8(top + i), b = vld1q_u8(bottom + i);
        uint8x8_t r0 = lerp8_neon(vget_low_u8(t), vget_low_u8(b), hc, h, lc, l);
        uint8x8_t r1 = lerp8_neon(vget_high_u8(t), vget_high_u8(b), hc, h, lc, l);
        vst1q_u8(out + i, vcombine_u8(r0, r1));
    }
    for (; i + 8 <= n; i += 8)
        vst1_u8(out + i, lerp8_neon(vld1_u8(top + i), vld1_u8(bottom + i), hc, h, lc, l));
    uint32_t wt = 65535 - w;
    for (; i < n; i++)
        out[i] = lerp(top[i], bottom[i], wt, w);
}
#pragma GCC pop_options

// The plan of the thread that scales, made at its first NEON frame.
NeonPlan *neon_plan()
{
    static thread_local std::unique_ptr<NeonPlan> plan;
    if (!plan) {
        plan.reset(new (std::nothrow) NeonPlan);
        if (plan)
            plan->sw = -1;
    }
    return plan.get();
}

int scale_neon(const uint8_t *src, int sw, int sh, const CameraCrop *crop, uint32_t xstep, uint32_t ystep,
               uint8_t *dst, int dw, int dh)
{
    NeonPlan *plan = neon_plan();
    if (!plan)
        return -1;
    int pairs = dw / 2;
    if (plan->sw != sw || plan->crop_x != crop->x || plan->crop_w != crop->w || plan->dw != dw) {
        plan_taps(&plan->luma, dw, xstep, sw, 1, sw - crop->x);
        plan_taps(&plan->chroma, 2 * pairs, xstep, sw / 2, 2, sw - crop->x);
        plan->sw = sw;
        plan->crop_x = crop->x;
        plan->crop_w = crop->w;
        plan->dw = dw;
    }
    const uint8_t *luma = src + static_cast<long>(sw) * crop->y + crop->x;
    scale_plane(luma, sw, sh, ystep, dst, dw, dh, dw,
                [&](const uint8_t *row, uint8_t *out) { filter_row_neon(row, &plan->luma, dw, out); },
                blend_rows_neon);
    const uint8_t *chroma = src + static_cast<long>(sw) * sh + crop->x + static_cast<long>(sw) * crop->y / 2;
    scale_plane(chroma, sw, sh / 2, ystep, dst + static_cast<long>(dw) * dh, dw, dh / 2, 2 * pairs,
                [&](const uint8_t *row, uint8_t *out) { filter_row_neon(row, &plan->chroma, 2 * pairs, out); },
                blend_rows_neon);
    return 0;
}
#endif

// The row loops in use: -1 until the first frame chooses them from what the
// kernel reports, or a test sets them.
std::atomic<int> path_in_use{-1};

}  // namespace

int camera_scale_nv12(const uint8_t *src, int sw, int sh, const CameraCrop *crop, uint8_t *dst, int dw, int dh)
{
    if (!src || !dst || !crop || sw < 4 || sh < 4 || sw > 32767 || sh > 32767 || dw < 2 || dh < 2 ||
        dw > CAMERA_SCALE_MAX_WIDTH || dh > 32767)
        return -1;
    if (crop->x < 0 || crop->y < 0 || crop->w < 1 || crop->h < 1 || crop->x + crop->w > sw ||
        crop->y + crop->h > sh)
        return -1;
    uint32_t ystep = (static_cast<uint32_t>(crop->h) * 65536u) / static_cast<uint32_t>(dh) + 1;
    uint32_t xstep = (static_cast<uint32_t>(crop->w) * 65536u) / static_cast<uint32_t>(dw) + 1;

    // The positions only grow, so the last window row and column read the
    // farthest; refuse a crop whose reads would leave the frame.
    long luma_last_row = crop->y + clamped((dh - 1) * ystep, sh) + 1;
    long luma_last_col = crop->x + clamped((dw - 1) * xstep, sw) + 1;
    long chroma_last = static_cast<long>(sw) * crop->y / 2 + (clamped((dh / 2 - 1) * ystep, sh / 2) + 1L) * sw +
                       crop->x + 2L * clamped((dw / 2 - 1) * xstep, sw / 2) + 3;
    if (luma_last_row >= sh || luma_last_col >= sw || chroma_last >= static_cast<long>(sw) * sh / 2)
        return -1;

#if defined(__arm__)
    if (camera_scale_path() == CAMERA_SCALE_NEON)
        return scale_neon(src, sw, sh, crop, xstep, ystep, dst, dw, dh);
#endif
    static thread_local Columns columns;
    const uint8_t *luma = src + static_cast<long>(sw) * crop->y + crop->x;
    plan_columns(&columns, dw, xstep, sw, 1);
    scale_plane(luma, sw, sh, ystep, dst, dw, dh, dw,
                [&](const uint8_t *row, uint8_t *out) { filter_luma_row(row, &columns, dw, out); }, blend_rows);

    const uint8_t *chroma = src + static_cast<long>(sw) * sh + crop->x + static_cast<long>(sw) * crop->y / 2;
    int pairs = dw / 2;
    plan_columns(&columns, pairs, xstep, sw / 2, 2);
    scale_plane(chroma, sw, sh / 2, ystep, dst + static_cast<long>(dw) * dh, dw, dh / 2, 2 * pairs,
                [&](const uint8_t *row, uint8_t *out) { filter_chroma_row(row, &columns, pairs, out); },
                blend_rows);
    return 0;
}

CameraScalePath camera_scale_path_for(unsigned long hwcap)
{
#if defined(__arm__)
    if (hwcap & HWCAP_ARM_NEON)
        return CAMERA_SCALE_NEON;
#endif
    (void)hwcap;
    return CAMERA_SCALE_PORTABLE;
}

CameraScalePath camera_scale_path()
{
    int path = path_in_use.load();
    if (path < 0) {
#if defined(__arm__)
        path = camera_scale_path_for(getauxval(AT_HWCAP));
#else
        path = CAMERA_SCALE_PORTABLE;
#endif
        path_in_use.store(path);
    }
    return static_cast<CameraScalePath>(path);
}

int camera_scale_set_path(CameraScalePath path)
{
#if !defined(__arm__)
    if (path == CAMERA_SCALE_NEON)
        return -1;
#endif
    path_in_use.store(path);
    return 0;
}

void camera_window_settings(fb_var_screeninfo *var, int platform_new, int x, int y, int w, int h)
{
    uint32_t format = platform_new ? 0x20 : 0x02;
    var->nonstd = format + ((static_cast<uint32_t>(x) & 0xFFF) << 8) + (static_cast<uint32_t>(y) << 20);
    var->grayscale = ((static_cast<uint32_t>(w) & 0xFFF) << 8) + (static_cast<uint32_t>(h) << 20);
    var->xres = var->xres_virtual = static_cast<uint32_t>(w);
    var->yres = var->yres_virtual = static_cast<uint32_t>(h);
    var->xoffset = var->yoffset = 0;
    var->bits_per_pixel = 16;
    var->activate = FB_ACTIVATE_FORCE;
}
