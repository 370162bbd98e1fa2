// pcba-font-sheet OUT.png: draws the built-in font with the program's own
// drawing code (graphics_init_memory, graphics_set_color, graphics_fill,
// graphics_text) so a person can judge it: the banner, the headings, every
// status word and item label in their screen colours, ASCII, digits, symbols
// and rows of hanzi at 1:1, then the screen's words again three times
// enlarged.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/surface_png.h"
#include "tools/utf8.h"
#include "ui/graphics.h"

namespace {

constexpr int sheet_width = 1200;
constexpr int row_height = 32;
constexpr int scale = 3;

struct Line {
    const char *text;
    int r, g, b;
};

constexpr Line screen_words[] = {
    {"QUIVEX PCBA TEST V2.3", 255, 255, 255},
    {"手动测试    自动测试", 255, 255, 255},
    {"测试中..  通过  失败", 255, 255, 0},
    {"时钟 按键 网络 蓝牙", 0, 255, 0},
    {"SD卡 U盘 重力传感器", 0, 255, 0},
    {"SIM卡 电池 内存 录音", 255, 0, 0},
    {"电池:[通过] { 4123 mV }", 0, 255, 0},
};

// count glyphs of the font from glyph first on, as one text.
std::string glyph_run(int first, int count)
{
    const BuiltinFont *font = graphics_font();
    std::string s;
    for (int i = first; i < first + count && i < font->count; i++)
        s += utf8(font->code_points[i]);
    return s;
}

void text(int x, int row, const Line &line)
{
    graphics_set_color(line.r, line.g, line.b, 255);
    graphics_text(x, row * row_height, line.text);
}

void text(int x, int row, const std::string &s, int r, int g, int b)
{
    graphics_set_color(r, g, b, 255);
    graphics_text(x, row * row_height, s.c_str());
}

}  // namespace

static const char help_text[] =
    "usage: pcba-font-sheet OUT.png\n"
    "       pcba-font-sheet --help\n"
    "Draws the built-in font with the program's own drawing code into OUT.png so a\n"
    "person can judge it: the banner, headings, status words and item labels in\n"
    "their screen colours, ASCII, digits, symbols and hanzi at 1:1, then the\n"
    "screen's words three times enlarged.\n"
    "exit status: 0 written, 1 the PNG could not be written, 2 a usage error\n";

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }

    // The words at 1:1, as the screen shows them, then the repertoire.
    const int plain_rows = 16;
    const int plain_height = plain_rows * row_height;
    if (graphics_init_memory(sheet_width, plain_height) != 0)
        return 1;
    graphics_set_color(0, 0, 0, 255);
    graphics_fill(0, 0, sheet_width, plain_height);
    text(55, 0, screen_words[0]);
    text(55, 1, "手动测试", 255, 255, 255);
    text(400, 1, "自动测试", 255, 255, 255);
    text(55, 2, "时钟:[测试中..] ", 255, 255, 0);
    text(400, 2, "按键:[通过] ", 0, 255, 0);
    text(700, 2, "网络:[失败] ", 255, 0, 0);
    text(55, 3, "蓝牙:[通过] SD卡:[通过] U盘:[失败] 重力传感器:[测试中..] SIM卡:[通过] ", 0, 255, 0);
    text(55, 4, "电池:[通过] { 4123 mV }  内存:[通过] { 1024 MB }  录音:[测试中..] ", 0, 255, 0);
    text(10, 5, glyph_run(0, 95), 255, 255, 255);
    text(10, 6, "0123456789  2026-12-20 22:33:54  -12.5 mV  100%", 255, 255, 255);
    // Symbols of GB 2312 rows 1 to 9, then hanzi from the start, middle and end
    // of the 6,763 (level 1 from glyph 777, level 2 from 4532).
    text(10, 7, glyph_run(95, 58), 255, 255, 255);
    text(10, 8, glyph_run(95 + 300, 58), 255, 255, 255);
    text(10, 9, glyph_run(777, 58), 255, 255, 255);
    text(10, 10, glyph_run(777 + 58, 58), 255, 255, 255);
    text(10, 11, glyph_run(2000, 58), 255, 255, 255);
    text(10, 12, glyph_run(3500, 58), 255, 255, 255);
    text(10, 13, glyph_run(4532, 58), 255, 255, 255);
    text(10, 14, glyph_run(6000, 58), 255, 255, 255);
    text(10, 15, glyph_run(7540 - 58, 58), 255, 255, 255);
    const Surface *plain = graphics_memory_surface();
    std::vector<uint16_t> top(static_cast<size_t>(sheet_width) * plain_height);
    for (int y = 0; y < plain_height; y++)
        memcpy(&top[static_cast<size_t>(y) * sheet_width],
               static_cast<const uint16_t *>(plain->pixels) + static_cast<size_t>(y) * plain->stride,
               sheet_width * 2);

    // The screen's words again, drawn at 1:1 and enlarged pixel by pixel.
    const int big_rows = sizeof(screen_words) / sizeof(screen_words[0]);
    const int small_width = sheet_width / scale, small_height = big_rows * row_height;
    if (graphics_init_memory(small_width, small_height) != 0)
        return 1;
    graphics_set_color(0, 0, 0, 255);
    graphics_fill(0, 0, small_width, small_height);
    for (int i = 0; i < big_rows; i++)
        text(10, i, screen_words[i]);
    const Surface *small = graphics_memory_surface();

    const int gap = 8;
    const int height = plain_height + gap + small_height * scale;
    std::vector<uint16_t> sheet(static_cast<size_t>(sheet_width) * height, 0);
    memcpy(sheet.data(), top.data(), top.size() * 2);
    for (int x = 0; x < sheet_width; x++)
        sheet[static_cast<size_t>(plain_height + gap / 2) * sheet_width + x] = 0x8410;
    for (int y = 0; y < small_height * scale; y++)
        for (int x = 0; x < small_width * scale; x++)
            sheet[static_cast<size_t>(plain_height + gap + y) * sheet_width + x] =
                static_cast<const uint16_t *>(small->pixels)[static_cast<size_t>(y / scale) * small->stride +
                                                             x / scale];
    Surface out{sheet_width, height, sheet_width, sheet.data(), SURFACE_RGB_565};
    if (surface_png_write(argv[1], &out) != 0)
        return 1;
    printf("%s: %d x %d\n", argv[1], sheet_width, height);
    return 0;
}
