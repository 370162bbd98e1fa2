// pcba-camera-check: checks what the camera preview showed on the emulated
// board against the program's own scaler.
//
//   pcba-camera-check [--camera N] NAME.overlay [NAME.png]
//
// NAME.overlay is what a snapshot saved of the overlay layer: a header line
// "PCBAOVL on X Y W H CAMERA SEQUENCE SW SH", the W x H NV12 frame on show
// and the SW x SH NV12 capture frame it was made from. The check scales the
// capture frame with the preview's crop and scaler and compares the result
// with the frame on show byte for byte. With --camera, the frame must come
// from that camera. With NAME.png, the screen must show the window at X, Y:
// each pixel the frame's colour in RGB 565 (BT.601 studio range, as the
// display controller converts).
//
// Prints one line per check; exits 0 when all hold, 1 when one fails, 2 on
// bad input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/driver/nv12_display.h"
#include "camera/camera.h"
#include "tools/surface_png.h"

namespace {

struct Dump {
    unsigned x, y, w, h, sw, sh, sequence;
    int camera;
    std::vector<uint8_t> shown, source;
};

bool read_dump(const char *path, Dump *d)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "pcba-camera-check: cannot open %s\n", path);
        return false;
    }
    char head[128];
    bool ok = fgets(head, sizeof head, f) &&
              sscanf(head, "PCBAOVL on %u %u %u %u %d %u %u %u", &d->x, &d->y, &d->w, &d->h, &d->camera,
                     &d->sequence, &d->sw, &d->sh) == 8 &&
              d->w >= 2 && d->h >= 2 && d->w <= 4096 && d->h <= 4096 && d->sw <= 8192 && d->sh <= 8192;
    if (ok) {
        d->shown.resize(static_cast<size_t>(d->w) * d->h * 3 / 2);
        d->source.resize(static_cast<size_t>(d->sw) * d->sh * 3 / 2);
        ok = fread(d->shown.data(), 1, d->shown.size(), f) == d->shown.size() &&
             fread(d->source.data(), 1, d->source.size(), f) == d->source.size();
    }
    fclose(f);
    if (!ok)
        fprintf(stderr, "pcba-camera-check: %s is not an overlay dump with the layer on\n", path);
    return ok;
}

bool check_scaling(const Dump &d)
{
    CameraCrop crop;
    std::vector<uint8_t> want(d.shown.size());
    if (camera_crop(static_cast<int>(d.sw), static_cast<int>(d.sh), static_cast<int>(d.w), static_cast<int>(d.h),
                    &crop) != 0 ||
        camera_scale_nv12(d.source.data(), static_cast<int>(d.sw), static_cast<int>(d.sh), &crop, want.data(),
                          static_cast<int>(d.w), static_cast<int>(d.h)) != 0) {
        printf("FAIL: the scaler refuses %ux%u into %ux%u\n", d.sw, d.sh, d.w, d.h);
        return false;
    }
    for (size_t i = 0; i < want.size(); i++) {
        if (want[i] != d.shown[i]) {
            printf("FAIL: scaled frame differs at byte %zu (%s), shown %u, scaler %u\n", i,
                   i < static_cast<size_t>(d.w) * d.h ? "luma" : "chroma", d.shown[i], want[i]);
            return false;
        }
    }
    printf("ok: camera %d frame %u, %ux%u cropped at %d,%d to %dx%d, scaled into %ux%u bit for bit\n", d.camera,
           d.sequence, d.sw, d.sh, crop.x, crop.y, crop.w, crop.h, d.w, d.h);
    return true;
}

bool check_screen(const Dump &d, const char *png)
{
    Rgb565Image img;
    if (surface_png_read(png, &img) != 0)
        return false;
    if (d.x + d.w > static_cast<unsigned>(img.width) || d.y + d.h > static_cast<unsigned>(img.height)) {
        printf("FAIL: the window %ux%u at %u,%u leaves the %dx%d screen\n", d.w, d.h, d.x, d.y, img.width,
               img.height);
        return false;
    }
    for (unsigned y = 0; y < d.h; y++) {
        for (unsigned x = 0; x < d.w; x++) {
            uint16_t want = nv12_pixel_rgb565(d.shown.data(), d.w, d.h, x, y);
            uint16_t got = img.pixels[static_cast<size_t>(d.y + y) * img.width + d.x + x];
            if (got != want) {
                printf("FAIL: screen pixel %u,%u is 0x%04x, the window's frame gives 0x%04x\n", d.x + x, d.y + y,
                       got, want);
                return false;
            }
        }
    }
    printf("ok: %s shows the frame in the window %ux%u at %u,%u\n", png, d.w, d.h, d.x, d.y);
    return true;
}

}  // namespace

static const char help_text[] =
    "usage: pcba-camera-check [--camera N] NAME.overlay [NAME.png]\n"
    "       pcba-camera-check --help\n"
    "Checks what the camera preview showed on the emulated board against the\n"
    "program's own scaler: the frame on show in NAME.overlay must be its capture\n"
    "frame scaled with the preview's crop, from camera N when --camera is given;\n"
    "with NAME.png, the screen must show that window. One line per check.\n"
    "exit status: 0 all checks hold, 1 one fails, 2 a usage error or bad input\n";

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    int want_camera = -1;
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--camera") == 0) {
        want_camera = atoi(argv[i + 1]);
        i += 2;
    }
    if (argc - i < 1 || argc - i > 2) {
        fprintf(stderr, "usage: pcba-camera-check [--camera N] NAME.overlay [NAME.png]\n");
        return 2;
    }
    Dump d;
    if (!read_dump(argv[i], &d))
        return 2;
    bool ok = true;
    if (want_camera >= 0) {
        bool same = d.camera == want_camera;
        printf("%s: the frame comes from camera %d%s\n", same ? "ok" : "FAIL", d.camera,
               same ? "" : (want_camera ? ", not camera 1" : ", not camera 0"));
        ok = same;
    }
    ok = check_scaling(d) && ok;
    if (argc - i == 2)
        ok = check_screen(d, argv[i + 1]) && ok;
    return ok ? 0 : 1;
}
