// Fuzz target for UTF-8 decoding and text drawing: any bytes are decoded
// sequence by sequence, looked up in the built-in font and drawn at a place
// the input chooses (also partly or wholly off the surface).
#include "tests/fuzz/fuzz_util.h"
#include "ui/graphics.h"

static constexpr int surface_width = 96;
static constexpr int surface_height = 40;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    if (graphics_init_memory(surface_width, surface_height) != 0)
        abort();
    return 0;
}

// Every result stays within what it was given: a length consumed, 0 for a
// text that ends inside a sequence, -(bytes examined) for a malformed one.
static void decode_all(const unsigned char *bytes, size_t size)
{
    size_t at = 0;
    while (at < size) {
        uint32_t code_point = 0xFFFFFFFFu;
        int n = utf8_decode(&code_point, bytes + at, size - at);
        if (n == 0) {
            CHECK(size - at <= 6);
            break;
        }
        int used = n > 0 ? n : -n;
        CHECK(used >= 1 && used <= 6 && static_cast<size_t>(used) <= size - at);
        if (n > 0) {
            CHECK(code_point != 0xFFFFFFFFu);
            CHECK(code_point <= 0x7FFFFFFFu);
            at += static_cast<size_t>(n);
        } else {
            at++;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Two bytes place the text, from well off the left and top edges to
    // beyond the right and bottom ones.
    int x = static_cast<int8_t>(data[0]);
    int y = static_cast<int8_t>(data[1]) / 2;
    data += 2;
    size -= 2;

    unsigned char *exact = static_cast<unsigned char *>(malloc(size ? size : 1));
    memcpy(exact, data, size);
    decode_all(exact, size);
    free(exact);

    char *text = fuzz_cstr(std::string(reinterpret_cast<const char *>(data), size));
    const BuiltinFont *font = graphics_font();
    int glyph = font_glyph_index(text, nullptr);
    CHECK(glyph >= 0 && glyph < font->count);
    graphics_set_color(255, 255, 255, 255);
    int right = graphics_text(x, y, text);
    // Glyphs are 10 or 20 pixels wide; at most one glyph per byte.
    CHECK(right >= x);
    CHECK(right - x <= 20 * static_cast<int>(strlen(text)));
    free(text);
    return 0;
}
