// surface_png: RGB 565 surfaces to and from PNG files, for the host tools and
// the tests (screenshots, font sheets, picture comparisons).
#pragma once

#include <cstdint>
#include <vector>

#include "ui/graphics.h"

// Writes the surface's width x height pixels as an 8-bit RGB PNG, each 565
// component widened by repeating its top bits. Returns 0, or -1 with a line
// on standard error.
int surface_png_write(const char *path, const Surface *surface);

// An RGB 565 picture read back from a file; pixels are tightly packed.
struct Rgb565Image {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
};

// Reads any PNG that libpng can turn into 8-bit RGB and narrows each pixel
// to RGB 565 (dropping the low bits). Returns 0, or -1 with a line on
// standard error.
int surface_png_read(const char *path, Rgb565Image *image);
