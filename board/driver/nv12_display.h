// What the display shows of an NV12 frame in the overlay window: each
// pixel's luma with the chroma pair of its 2 x 2 block, converted to
// RGB 565 with BT.601 studio range, as the boards' display controllers
// convert. The snapshots lay the overlay over the page with it and the
// camera check (tools/camera_check.cpp) compares a screen against it, so
// the two cannot disagree. Header only, standard C++ only: the scenario
// driver and the host's tools both build it.
#pragma once

#include <cstddef>
#include <cstdint>

inline int nv12_clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline uint16_t nv12_to_rgb565(int y, int u, int v)
{
    int c = y - 16, d = u - 128, e = v - 128;
    int r = nv12_clamp_byte((298 * c + 409 * e + 128) >> 8);
    int g = nv12_clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
    int b = nv12_clamp_byte((298 * c + 516 * d + 128) >> 8);
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The pixel at x, y of a w x h NV12 frame (its w * h luma bytes, then the
// interleaved U V pairs of half its rows), as the display shows it.
inline uint16_t nv12_pixel_rgb565(const unsigned char *frame, unsigned w, unsigned h, unsigned x, unsigned y)
{
    const unsigned char *c = frame + static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x & ~1u);
    return nv12_to_rgb565(frame[static_cast<size_t>(y) * w + x], c[0], c[1]);
}
