// surface_png: the libpng calls behind surface_png.h.
#include "tools/surface_png.h"

#include <cstdio>
#include <png.h>

#include "ui/raster.h"

int surface_png_write(const char *path, const Surface *surface)
{
    if (!surface || !surface->pixels || surface->format != SURFACE_RGB_565 || surface->width <= 0 ||
        surface->height <= 0) {
        fprintf(stderr, "%s: not an RGB 565 surface with pixels\n", path);
        return -1;
    }
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(surface->width) * 3);
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        fprintf(stderr, "%s: cannot write PNG\n", path);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface->width),
                 static_cast<png_uint_32>(surface->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const uint16_t *pixels = static_cast<const uint16_t *>(surface->pixels);
    for (int y = 0; y < surface->height; y++) {
        const uint16_t *src = pixels + static_cast<size_t>(y) * surface->stride;
        for (int x = 0; x < surface->width; x++) {
            unsigned r = src[x] >> 11, g = (src[x] >> 5) & 63, b = src[x] & 31;
            row[3 * x] = static_cast<png_byte>(r << 3 | r >> 2);
            row[3 * x + 1] = static_cast<png_byte>(g << 2 | g >> 4);
            row[3 * x + 2] = static_cast<png_byte>(b << 3 | b >> 2);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0) {
        perror(path);
        return -1;
    }
    return 0;
}

int surface_png_read(const char *path, Rgb565Image *image)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        fprintf(stderr, "%s: %s\n", path, img.message);
        return -1;
    }
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
        fprintf(stderr, "%s: %s\n", path, img.message);
        png_image_free(&img);
        return -1;
    }
    image->width = static_cast<int>(img.width);
    image->height = static_cast<int>(img.height);
    image->pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (size_t i = 0; i < image->pixels.size(); i++)
        image->pixels[i] = raster_rgb565(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    return 0;
}
