// PNG helper: RGB 565 surfaces survive a write and a read unchanged.
#include <gtest/gtest.h>

#ifndef PCBA_NO_PNG

#include <cstdio>
#include <png.h>
#include <vector>

#include "tests/test_root.h"
#include "tools/surface_png.h"

// Every 565 value once (256 x 256), in a surface with row padding that must
// not reach the file.
TEST(SurfacePng, EveryRgb565ValueRoundTrips)
{
    TestRoot root = test_root_make();
    const int w = 256, h = 256, stride = 260;
    std::vector<uint16_t> px(static_cast<size_t>(stride) * h, 0xDEAD);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>(y << 8 | x);
    Surface s{w, h, stride, px.data(), SURFACE_RGB_565};
    std::string path = test_root_path(root, "/all.png");
    ASSERT_EQ(surface_png_write(path.c_str(), &s), 0);
    Rgb565Image img;
    ASSERT_EQ(surface_png_read(path.c_str(), &img), 0);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(img.pixels[static_cast<size_t>(y) * w + x], y << 8 | x) << x << "," << y;
    test_root_remove(root);
}

// Components widen by repeating their top bits: white stays white.
TEST(SurfacePng, ComponentsWidenToFullRange)
{
    TestRoot root = test_root_make();
    uint16_t px[3] = {0xFFFF, 0x8410, 0x0000};
    Surface s{3, 1, 3, px, SURFACE_RGB_565};
    std::string path = test_root_path(root, "/three.png");
    ASSERT_EQ(surface_png_write(path.c_str(), &s), 0);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    const std::vector<png_byte> want = {255, 255, 255, 132, 130, 132, 0, 0, 0};
    EXPECT_EQ(rgb, want);
    test_root_remove(root);
}

TEST(SurfacePng, UnreadableFilesAndSurfacesFail)
{
    TestRoot root = test_root_make();
    Rgb565Image img;
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_png_read(test_root_path(root, "/missing.png").c_str(), &img), -1);
    ASSERT_EQ(test_root_write(root, "/text.png", "not a picture"), 0);
    EXPECT_EQ(surface_png_read(test_root_path(root, "/text.png").c_str(), &img), -1);
    uint8_t alpha[4] = {};
    Surface not_rgb{2, 2, 2, alpha, SURFACE_ALPHA_8};
    EXPECT_EQ(surface_png_write(test_root_path(root, "/a.png").c_str(), &not_rgb), -1);
    uint16_t one = 0;
    Surface s{1, 1, 1, &one, SURFACE_RGB_565};
    EXPECT_EQ(surface_png_write(test_root_path(root, "/no/such/dir/a.png").c_str(), &s), -1);
    testing::internal::GetCapturedStderr();
    test_root_remove(root);
}

#endif
