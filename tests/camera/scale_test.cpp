// Scaler: the crop, the overlay window words, and the scaled frames bit for
// bit against a plain per-pixel rendering of the interpolation formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "camera/camera.h"

namespace {

// The formula, one target byte at a time, with nothing shared between
// pixels: luma first, then the chroma pairs.
std::vector<uint8_t> reference_scale(const std::vector<uint8_t> &frame, int sw, int sh, CameraCrop c, int dw, int dh)
{
    // Bytes the formula gives nothing for (the last chroma byte of a row of
    // odd width) keep the fill the tests give the scaler's output.
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3 / 2, 0xA5);
    uint32_t ystep = (static_cast<uint32_t>(c.h) * 65536u) / static_cast<uint32_t>(dh) + 1;
    uint32_t xstep = (static_cast<uint32_t>(c.w) * 65536u) / static_cast<uint32_t>(dw) + 1;
    auto lerp = [](uint32_t a, uint32_t b, uint32_t w) { return ((65535 - w) * a + w * b) >> 16; };

    const uint8_t *y0 = frame.data() + sw * c.y + c.x;
    for (int r = 0; r < dh; r++) {
        uint32_t fy = r * ystep;
        int iy = fy >> 16;
        if (iy >= sh - 1)
            iy = sh - 2;
        uint32_t wy = fy & 0xFFFF;
        for (int col = 0; col < dw; col++) {
            uint32_t fx = col * xstep;
            int ix = fx >> 16;
            if (ix >= sw - 1)
                ix = sw - 2;
            uint32_t wx = fx & 0xFFFF;
            uint32_t top = lerp(y0[iy * sw + ix], y0[iy * sw + ix + 1], wx);
            uint32_t bottom = lerp(y0[(iy + 1) * sw + ix], y0[(iy + 1) * sw + ix + 1], wx);
            out[r * dw + col] = static_cast<uint8_t>(lerp(top, bottom, wy));
        }
    }

    const uint8_t *c0 = frame.data() + sw * sh + c.x + (sw * c.y) / 2;
    uint8_t *cout = out.data() + dw * dh;
    for (int r = 0; r < dh / 2; r++) {
        uint32_t fy = r * ystep;
        int iy = fy >> 16;
        if (iy >= sh / 2 - 1)
            iy = sh / 2 - 2;
        uint32_t wy = fy & 0xFFFF;
        for (int pair = 0; pair < dw / 2; pair++) {
            uint32_t fx = pair * xstep;
            int ix = fx >> 16;
            if (ix >= sw / 2 - 1)
                ix = sw / 2 - 2;
            uint32_t wx = fx & 0xFFFF;
            for (int k = 0; k < 2; k++) {
                const uint8_t *p = c0 + iy * sw + 2 * ix + k;
                uint32_t top = lerp(p[0], p[2], wx);
                uint32_t bottom = lerp(p[sw], p[sw + 2], wx);
                cout[r * dw + 2 * pair + k] = static_cast<uint8_t>(lerp(top, bottom, wy));
            }
        }
    }
    return out;
}

std::vector<uint8_t> random_frame(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (uint8_t &b : f)
        b = static_cast<uint8_t>(rng());
    return f;
}

struct CropCase {
    int sw, sh, dw, dh;
    CameraCrop want;
};

TEST(CameraScale, CropKeepsTheWindowRatioCentredAtEvenPositions)
{
    const CropCase cases[] = {
        {1280, 960, 640, 480, {0, 0, 1280, 960}},   // equal ratios: the whole frame
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {1280, 720, 640, 480, {160, 0, 960, 720}},  // k = min(200, 150)
        {640, 480, 640, 320, {0, 80, 640, 320}},    // k = min(100, 150)
        {640, 480, 512, 400, {12, 0, 614, 480}},    // x = 13 with its low bit cleared
        {176, 144, 512, 400, {0, 4, 174, 136}},     // k = min(34, 36): upscaling
        {352, 288, 640, 300, {0, 60, 352, 165}},    // y = 61 with its low bit cleared
    };
    for (const CropCase &c : cases) {
        CameraCrop got;
        ASSERT_EQ(camera_crop(c.sw, c.sh, c.dw, c.dh, &got), 0);
        EXPECT_EQ(got.x, c.want.x) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
        EXPECT_EQ(got.y, c.want.y) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
        EXPECT_EQ(got.w, c.want.w) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
        EXPECT_EQ(got.h, c.want.h) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
    }
    CameraCrop got = {1, 2, 3, 4};
    EXPECT_EQ(camera_crop(640, 480, 0, 400, &got), -1);
    EXPECT_EQ(got.w, 0);
    EXPECT_EQ(camera_crop(640, 0, 512, 400, &got), -1);
}

struct ScaleCase {
    int sw, sh, dw, dh;
};

TEST(CameraScale, MatchesTheFormulaBitForBitOnRandomFrames)
{
    const ScaleCase cases[] = {
        {640, 480, 512, 400},  {1280, 720, 640, 480}, {1280, 960, 640, 480}, {640, 480, 640, 480},
        {640, 480, 640, 320},  {176, 144, 512, 400},  {352, 288, 640, 300},  {800, 600, 512, 400},
        {720, 480, 100, 62},   {4, 4, 2, 2},          {8, 6, 640, 480},      {2592, 1944, 640, 480},
    };
    unsigned seed = 1;
    for (const ScaleCase &c : cases) {
        std::vector<uint8_t> frame = random_frame(c.sw, c.sh, seed++);
        CameraCrop crop;
        ASSERT_EQ(camera_crop(c.sw, c.sh, c.dw, c.dh, &crop), 0);
        std::vector<uint8_t> want = reference_scale(frame, c.sw, c.sh, crop, c.dw, c.dh);
        std::vector<uint8_t> got(want.size(), 0xA5);
        ASSERT_EQ(camera_scale_nv12(frame.data(), c.sw, c.sh, &crop, got.data(), c.dw, c.dh), 0);
        size_t first = 0;
        while (first < want.size() && want[first] == got[first])
            first++;
        EXPECT_EQ(first, want.size()) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh
                                      << ": first difference at byte " << first;
    }
}

// Each build's row loops (the portable ones, and NEON's on ARM) give the
// formula's bytes for every size and crop: odd sizes, the blocks that reach
// past a row's end, a 1:1 copy, upscales, the largest window and crop.
TEST(CameraScale, EveryPathMatchesTheFormula)
{
    const ScaleCase cases[] = {
        {640, 480, 512, 400},  {1280, 720, 640, 480},  {640, 480, 640, 480}, {641, 481, 513, 401},
        {643, 479, 511, 399},  {37, 29, 23, 17},       {5, 5, 3, 3},         {4, 4, 2, 2},
        {176, 144, 512, 400},  {8, 6, 640, 480},       {2048, 64, 4096, 32},    {2592, 1944, 640, 480},
        {2592, 1944, 100, 62}, {4096, 32, 4096, 32},   {1920, 1080, 63, 35}, {100, 100, 99, 101},
    };
    const CameraScalePath before = camera_scale_path();
    struct Restore {
        CameraScalePath path;
        ~Restore() { camera_scale_set_path(path); }
    } restore{before};
#if defined(__arm__)
    ASSERT_EQ(camera_scale_set_path(CAMERA_SCALE_NEON), 0) << "the ARM build has the NEON loops";
#endif
    unsigned seed = 100;
    for (CameraScalePath path : {CAMERA_SCALE_PORTABLE, CAMERA_SCALE_NEON}) {
        if (camera_scale_set_path(path) != 0)
            continue;
        for (const ScaleCase &c : cases) {
            std::vector<uint8_t> frame = random_frame(c.sw, c.sh, seed++);
            CameraCrop crop;
            ASSERT_EQ(camera_crop(c.sw, c.sh, c.dw, c.dh, &crop), 0);
            // A second, off-centre crop of the same frame sizes: the plan
            // made for one crop must not serve another.
            CameraCrop shifted = {crop.x / 2 & ~1, crop.y / 2 & ~1, crop.w, crop.h};
            for (const CameraCrop &k : {crop, shifted, crop}) {
                std::vector<uint8_t> want = reference_scale(frame, c.sw, c.sh, k, c.dw, c.dh);
                std::vector<uint8_t> got(want.size(), 0xA5);
                ASSERT_EQ(camera_scale_nv12(frame.data(), c.sw, c.sh, &k, got.data(), c.dw, c.dh), 0)
                    << c.sw << "x" << c.sh << " crop " << k.x << "," << k.y << " " << k.w << "x" << k.h;
                size_t first = 0;
                while (first < want.size() && want[first] == got[first])
                    first++;
                EXPECT_EQ(first, want.size()) << "path " << path << ": " << c.sw << "x" << c.sh << " crop " << k.x
                                              << "," << k.y << " " << k.w << "x" << k.h << " into " << c.dw << "x"
                                              << c.dh << ": first difference at byte " << first;
            }
        }
    }
}

// The frame's last byte right before a page the process may not read: no
// path reads past the frame, however far right the crop lies (the vector
// loops read whole blocks of the row).
TEST(CameraScale, NoPathReadsPastTheFrame)
{
    const ScaleCase cases[] = {{640, 480, 512, 400}, {641, 481, 513, 401}, {1280, 720, 640, 480}, {64, 32, 64, 32}};
    const CameraScalePath before = camera_scale_path();
    struct Restore {
        CameraScalePath path;
        ~Restore() { camera_scale_set_path(path); }
    } restore{before};
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (CameraScalePath path : {CAMERA_SCALE_PORTABLE, CAMERA_SCALE_NEON}) {
        if (camera_scale_set_path(path) != 0)
            continue;
        for (const ScaleCase &c : cases) {
            size_t bytes = static_cast<size_t>(c.sw) * c.sh * 3 / 2;
            size_t span = (bytes + page - 1) / page * page + page;
            void *map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(map, MAP_FAILED);
            uint8_t *guard = static_cast<uint8_t *>(map) + span - page;
            ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
            uint8_t *frame = guard - bytes;
            std::vector<uint8_t> random = random_frame(c.sw, c.sh, 9);
            memcpy(frame, random.data(), bytes);
            CameraCrop crop;
            ASSERT_EQ(camera_crop(c.sw, c.sh, c.dw, c.dh, &crop), 0);
            // The crop moved as far right and down as the frame allows.
            crop.x = (c.sw - crop.w) & ~1;
            crop.y = (c.sh - crop.h) & ~1;
            std::vector<uint8_t> want = reference_scale(random, c.sw, c.sh, crop, c.dw, c.dh);
            std::vector<uint8_t> got(want.size(), 0xA5);
            EXPECT_EQ(camera_scale_nv12(frame, c.sw, c.sh, &crop, got.data(), c.dw, c.dh), 0);
            EXPECT_EQ(got, want) << "path " << path << ": " << c.sw << "x" << c.sh;
            munmap(map, span);
        }
    }
}

// NEON's loops only where the build has them and the kernel reports NEON
// (bit 12 of the ARM hardware capabilities).
TEST(CameraScale, PathFollowsTheKernelsReport)
{
    const unsigned long neon = 1ul << 12;
    EXPECT_EQ(camera_scale_path_for(0), CAMERA_SCALE_PORTABLE);
    EXPECT_EQ(camera_scale_path_for(~neon), CAMERA_SCALE_PORTABLE);
#if defined(__arm__)
    EXPECT_EQ(camera_scale_path_for(neon), CAMERA_SCALE_NEON);
    EXPECT_EQ(camera_scale_path_for(neon | 0xFFF), CAMERA_SCALE_NEON);
#else
    EXPECT_EQ(camera_scale_path_for(neon), CAMERA_SCALE_PORTABLE);
    EXPECT_EQ(camera_scale_set_path(CAMERA_SCALE_NEON), -1);
    EXPECT_EQ(camera_scale_path(), CAMERA_SCALE_PORTABLE);
#endif
}

// A flat frame shows what the 65535 weights do: each of the two passes takes
// one off any non-zero value, even where a sample is hit exactly.
TEST(CameraScale, FlatFrameLosesOneStepPerPass)
{
    const int values[][2] = {{200, 198}, {1, 0}, {0, 0}, {255, 253}};
    for (const auto &v : values) {
        std::vector<uint8_t> frame(640 * 480 * 3 / 2, static_cast<uint8_t>(v[0]));
        std::vector<uint8_t> out(512 * 400 * 3 / 2, 0xA5);
        CameraCrop crop;
        camera_crop(640, 480, 512, 400, &crop);
        ASSERT_EQ(camera_scale_nv12(frame.data(), 640, 480, &crop, out.data(), 512, 400), 0);
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_EQ(out[i], v[1]) << "byte " << i << " from " << v[0];
    }
}

// One to one, the last window column sits past the last source column and is
// clamped to the pair size - 2, size - 1; the same for the last row.
TEST(CameraScale, LastRowAndColumnReadTheClampedPair)
{
    const int w = 64, h = 32;
    std::vector<uint8_t> frame(w * h * 3 / 2, 0);
    for (int y = 0; y < h; y++)
        frame[y * w + (w - 1)] = 255;              // last luma column
    for (int x = 0; x < w; x++)
        frame[(h - 1) * w + x] = 255;              // last luma row
    uint8_t *chroma = frame.data() + w * h;
    for (int y = 0; y < h / 2; y++) {
        chroma[y * w + w - 2] = 255;               // last pair, first byte
        chroma[y * w + w - 1] = 128;               // last pair, second byte
    }
    CameraCrop crop = {0, 0, w, h};
    std::vector<uint8_t> out(frame.size());
    ASSERT_EQ(camera_scale_nv12(frame.data(), w, h, &crop, out.data(), w, h), 0);
    // xstep = 65537: column 63 lies at 63 + 63/65536; clamped, it mixes
    // columns 62 and 63 with weight 63/65536 towards the bright one and stays
    // dark. Unclamped it would read 63 and the next row's first byte: 254.
    EXPECT_EQ(out[20 * w + (w - 1)], 0);
    // Likewise the last row mixes rows 30 and 31 (not 31 and the chroma).
    EXPECT_EQ(out[(h - 1) * w + 5], 0);
    std::vector<uint8_t> want = reference_scale(frame, w, h, crop, w, h);
    EXPECT_EQ(out, want);
    // The last chroma pair is clamped too: pairs 30 and 31, not 31 and the
    // next row's first.
    EXPECT_EQ(out[w * h + 3 * w + w - 2], 0);
    EXPECT_EQ(out[w * h + 3 * w + w - 1], 0);
}

TEST(CameraScale, RefusesSizesItCannotScaleAndWritesNothing)
{
    std::vector<uint8_t> frame(640 * 480 * 3 / 2, 7);
    std::vector<uint8_t> out(640 * 480 * 3 / 2, 0xA5);
    CameraCrop whole = {0, 0, 640, 480};
    CameraCrop outside = {100, 0, 640, 480};
    CameraCrop negative = {-2, 0, 100, 100};
    EXPECT_EQ(camera_scale_nv12(frame.data(), 640, 480, &whole, out.data(), 1, 400), -1);
    EXPECT_EQ(camera_scale_nv12(frame.data(), 640, 480, &whole, out.data(), 512, 1), -1);
    EXPECT_EQ(camera_scale_nv12(frame.data(), 2, 480, &whole, out.data(), 512, 400), -1);
    EXPECT_EQ(camera_scale_nv12(frame.data(), 640, 480, &outside, out.data(), 512, 400), -1);
    EXPECT_EQ(camera_scale_nv12(frame.data(), 640, 480, &negative, out.data(), 512, 400), -1);
    EXPECT_EQ(camera_scale_nv12(frame.data(), 640, 480, &whole, out.data(), CAMERA_SCALE_MAX_WIDTH + 2, 2), -1);
    EXPECT_EQ(camera_scale_nv12(nullptr, 640, 480, &whole, out.data(), 512, 400), -1);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xA5);
}

struct WindowCase {
    int platform_new, x, y, w, h;
    uint32_t nonstd, grayscale;
};

TEST(CameraScale, WindowWordsCarryFormatPositionAndSize)
{
    const WindowCase cases[] = {
        {1, 512, 0, 512, 400, 0x00020020, 0x19020000},
        {0, 512, 0, 512, 400, 0x00020002, 0x19020000},
        {1, 640, 0, 640, 480, 0x00028020, 0x1E028000},
        {0, 300, 0, 640, 300, 0x00012C02, 0x12C28000},
        {1, 0x1234, 3, 0x1010, 2, 0x00323420, 0x00201000},  // x and width keep 12 bits
    };
    for (const WindowCase &c : cases) {
        fb_var_screeninfo var = {};
        var.xres = 1024;
        var.yoffset = 600;
        camera_window_settings(&var, c.platform_new, c.x, c.y, c.w, c.h);
        EXPECT_EQ(var.nonstd, c.nonstd) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(var.grayscale, c.grayscale) << c.w << "x" << c.h;
        EXPECT_EQ(var.xres, static_cast<uint32_t>(c.w));
        EXPECT_EQ(var.xres_virtual, static_cast<uint32_t>(c.w));
        EXPECT_EQ(var.yres, static_cast<uint32_t>(c.h));
        EXPECT_EQ(var.yres_virtual, static_cast<uint32_t>(c.h));
        EXPECT_EQ(var.xoffset, 0u);
        EXPECT_EQ(var.yoffset, 0u);
        EXPECT_EQ(var.bits_per_pixel, 16u);
        EXPECT_EQ(var.activate, 0x80u);
    }
}

}  // namespace
