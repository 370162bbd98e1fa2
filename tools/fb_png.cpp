// pcba-fb-png: turns a framebuffer page saved on the emulated board into a
// PNG. The board's scenario driver saves the page on show as a line
// "PCBAFB <width> <height> <bits>" followed by the rows of pixels, RGB 565,
// little-endian, without padding.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/surface_png.h"

static const char help_text[] =
    "usage: pcba-fb-png PAGE.fb OUT.png\n"
    "       pcba-fb-png --help\n"
    "Turns a framebuffer page saved on the emulated board (a line\n"
    "\"PCBAFB <width> <height> <bits>\" and the rows of RGB 565 pixels) into a PNG.\n"
    "exit status: 0 written, 1 the page could not be read or the PNG not written,\n"
    "             2 a usage error\n";

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: pcba-fb-png PAGE.fb OUT.png\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    int width = 0, height = 0, bits = 0;
    if (fscanf(f, "PCBAFB %d %d %d", &width, &height, &bits) != 3 || fgetc(f) != '\n' || width <= 0 ||
        height <= 0 || width > 8192 || height > 8192) {
        fprintf(stderr, "%s: not a saved framebuffer page\n", argv[1]);
        fclose(f);
        return 1;
    }
    if (bits != 16) {
        fprintf(stderr, "%s: %d bits per pixel; only RGB 565 pages are converted\n", argv[1], bits);
        fclose(f);
        return 1;
    }
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    size_t got = fread(pixels.data(), sizeof pixels[0], pixels.size(), f);
    fclose(f);
    if (got != pixels.size()) {
        fprintf(stderr, "%s: short page (%zu of %zu pixels)\n", argv[1], got, pixels.size());
        return 1;
    }
    Surface s{width, height, width, pixels.data(), SURFACE_RGB_565};
    return surface_png_write(argv[2], &s) == 0 ? 0 : 1;
}
