// scale_frames: scales the same NV12 frame N times with one of the row
// loops (the portable ones, NEON's) or with libyuv's bilinear NV12 scale,
// for counting the instructions a frame costs on the board's ARM.
// usage: scale_frames portable|neon|libyuv FRAMES SW SH DW DH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <libyuv/scale.h>

#include "camera/camera.h"

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: scale_frames portable|neon|libyuv FRAMES SW SH DW DH\n");
        return 2;
    }
    const char *variant = argv[1];
    int frames = atoi(argv[2]), sw = atoi(argv[3]), sh = atoi(argv[4]), dw = atoi(argv[5]), dh = atoi(argv[6]);
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 3 / 2), dst(static_cast<size_t>(dw) * dh * 3 / 2);
    std::mt19937 rng(7);
    for (uint8_t &b : src)
        b = static_cast<uint8_t>(rng());
    CameraCrop crop;
    if (camera_crop(sw, sh, dw, dh, &crop) != 0)
        return 2;
    bool yuv = strcmp(variant, "libyuv") == 0;
    if (!yuv) {
        CameraScalePath path = strcmp(variant, "neon") == 0 ? CAMERA_SCALE_NEON : CAMERA_SCALE_PORTABLE;
        if (camera_scale_set_path(path) != 0) {
            fprintf(stderr, "scale_frames: no %s loops in this build\n", variant);
            return 1;
        }
    }
    const uint8_t *y = src.data() + static_cast<size_t>(sw) * crop.y + crop.x;
    const uint8_t *uv = src.data() + static_cast<size_t>(sw) * sh + static_cast<size_t>(sw) * crop.y / 2 + crop.x;
    unsigned sum = 0;
    for (int i = 0; i < frames; i++) {
        if (yuv)
            libyuv::NV12Scale(y, sw, uv, sw, crop.w, crop.h, dst.data(), dw, dst.data() + static_cast<size_t>(dw) * dh,
                              dw, dw, dh, libyuv::kFilterBilinear);
        else if (camera_scale_nv12(src.data(), sw, sh, &crop, dst.data(), dw, dh) != 0)
            return 1;
        sum += dst[static_cast<size_t>(i) % dst.size()];
    }
    printf("%u\n", sum);
    return 0;
}
