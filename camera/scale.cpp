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
// pairs) and the two weights.
struct Columns {
    uint32_t left[CAMERA_SCALE_MAX_WIDTH];
    uint32_t wl[CAMERA_SCALE_MAX_WIDTH];
    uint32_t wr[CAMERA_SCALE_MAX_WIDTH];
};

// The clamped integer part of a 16.16 position over n samples.
inline uint32_t clamped(uint32_t f, int n)
{
    uint32_t i = f >> 16;
    return i >= static_cast<uint32_t>(n - 1) ? static_cast<uint32_t>(n - 2) : i;
}

void plan_columns(Columns *c, int count, uint32_t step, int samples)
{
    for (int i = 0; i < count; i++) {
        uint32_t f = static_cast<uint32_t>(i) * step;
        uint32_t w = f & 0xFFFF;
        c->left[i] = clamped(f, samples);
        c->wl[i] = 65535 - w;
        c->wr[i] = w;
    }
}

void filter_luma_row(const uint8_t *row, const Columns *c, int n, uint8_t *out)
{
    for (int i = 0; i < n; i++) {
        const uint8_t *p = row + c->left[i];
        out[i] = static_cast<uint8_t>((c->wl[i] * p[0] + c->wr[i] * p[1]) >> 16);
    }
}

void filter_chroma_row(const uint8_t *row, const Columns *c, int pairs, uint8_t *out)
{
    for (int i = 0; i < pairs; i++) {
        const uint8_t *p = row + 2 * c->left[i];
        uint32_t wl = c->wl[i], wr = c->wr[i];
        out[2 * i] = static_cast<uint8_t>((wl * p[0] + wr * p[2]) >> 16);
        out[2 * i + 1] = static_cast<uint8_t>((wl * p[1] + wr * p[3]) >> 16);
    }
}

// The cross-row step over n bytes; written so that the compiler can run it
// many bytes at a time.
void blend_rows(const uint8_t *__restrict top, const uint8_t *__restrict bottom, uint32_t w, int n,
                uint8_t *__restrict out)
{
    uint32_t wt = 65535 - w;
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>((wt * top[i] + w * bottom[i]) >> 16);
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
    plan_columns(&columns, dw, xstep, sw);
    scale_plane(luma, sw, sh, ystep, dst, dw, dh, dw,
                [&](const uint8_t *row, uint8_t *out) { filter_luma_row(row, &columns, dw, out); });

    const uint8_t *chroma = src + static_cast<long>(sw) * sh + crop->x + static_cast<long>(sw) * crop->y / 2;
    int pairs = dw / 2;
    plan_columns(&columns, pairs, xstep, sw / 2);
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
