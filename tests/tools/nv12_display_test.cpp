// What the display shows of an NV12 frame, the one conversion that the
// board's snapshots and pcba-camera-check share: the colours of BT.601
// studio range, the clamping of values outside it, and which chroma pair a
// pixel takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/driver/nv12_display.h"

namespace {

struct Colour {
    const char *what;
    int y, u, v;
    uint16_t rgb565;
};

// Studio range: luma 16 is black, 235 white; the primaries at their
// BT.601 coordinates come out at the full of their own bits.
constexpr Colour colours[] = {
    {"black", 16, 128, 128, 0x0000},
    {"white", 235, 128, 128, 0xFFFF},
    {"red", 81, 90, 240, 0xF800},
    {"green", 145, 54, 34, 0x07E0},
    {"blue", 41, 240, 110, 0x001F},
    {"below black clamps to black", 0, 128, 128, 0x0000},
    {"above white clamps to white", 255, 128, 128, 0xFFFF},
};

TEST(Nv12Display, StudioRangeColoursAndClamping)
{
    for (const Colour &c : colours)
        EXPECT_EQ(nv12_to_rgb565(c.y, c.u, c.v), c.rgb565) << c.what;
}

// A 4 x 4 frame: every pixel takes the U V pair of its 2 x 2 block, found
// after the frame's luma.
TEST(Nv12Display, PixelTakesTheChromaPairOfItsBlock)
{
    const unsigned w = 4, h = 4;
    std::vector<unsigned char> frame(w * h * 3 / 2, 128);
    for (unsigned i = 0; i < w * h; i++)
        frame[i] = static_cast<unsigned char>(40 + 10 * i);
    // Chroma rows 0 and 1 (frame rows 0-1 and 2-3), pairs for x 0-1, 2-3.
    const unsigned char pairs[2][2][2] = {{{90, 240}, {54, 34}}, {{240, 110}, {128, 128}}};
    for (unsigned row = 0; row < 2; row++)
        for (unsigned pair = 0; pair < 2; pair++)
            for (unsigned k = 0; k < 2; k++)
                frame[w * h + row * w + pair * 2 + k] = pairs[row][pair][k];
    for (unsigned y = 0; y < h; y++) {
        for (unsigned x = 0; x < w; x++) {
            const unsigned char *p = pairs[y / 2][x / 2];
            EXPECT_EQ(nv12_pixel_rgb565(frame.data(), w, h, x, y), nv12_to_rgb565(frame[y * w + x], p[0], p[1]))
                << "pixel " << x << "," << y;
        }
    }
}

} // namespace
