// font_data: the built-in font blob, part of the program's data. Its layout:
// glyph count, narrow width and height, wide width and height (32-bit little
// endian each), the code point of every glyph, then the run stream ended by a
// 0 byte. ui/font_data.bin is made by tools/font_gen.cpp.
#pragma once

#include <cstddef>

extern const unsigned char *const font_data;
extern const size_t font_data_size;
