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
#include "camera/camera.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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
// bytes.
template <typename Filter>
void scale_plane(const uint8_t *src, int stride, int rows, uint32_t ystep, uint8_t *dst, int dst_stride,
                 int rows_out, int width, Filter filter)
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
        blend_rows(upper, lower, fy & 0xFFFF, width, dst + static_cast<long>(r) * dst_stride);
    }
}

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

    static thread_local Columns columns;
    const uint8_t *luma = src + static_cast<long>(sw) * crop->y + crop->x;
    plan_columns(&columns, dw, xstep, sw, 1);
    scale_plane(luma, sw, sh, ystep, dst, dw, dh, dw,
                [&](const uint8_t *row, uint8_t *out) { filter_luma_row(row, &columns, dw, out); });

    const uint8_t *chroma = src + static_cast<long>(sw) * sh + crop->x + static_cast<long>(sw) * crop->y / 2;
    int pairs = dw / 2;
    plan_columns(&columns, pairs, xstep, sw / 2, 2);
    scale_plane(chroma, sw, sh / 2, ystep, dst + static_cast<long>(dw) * dh, dw, dh / 2, 2 * pairs,
                [&](const uint8_t *row, uint8_t *out) { filter_chroma_row(row, &columns, pairs, out); });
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
