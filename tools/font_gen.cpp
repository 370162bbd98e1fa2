// pcba-font-gen: builds the program's built-in font blob (ui/font_data.bin)
// and the source that embeds it (ui/font_data.cpp) from bitmap and outline
// fonts of Debian's font packages, rendered with FreeType.
//
// The repertoire: the 95 printable ASCII characters in 10 x 20 cells, then
// the 7,445 characters of GB 2312 in code order (rows 0xA1..0xF7, cells
// 0xA1..0xFE) in 20 x 20 cells. Each GB 2312 code is turned into Unicode by
// the C library's EUC-CN converter, with the four codes whose usual mapping
// differs from the converter's fixed up. The blob:
//   u32 count, narrow width, narrow height, wide width, wide height
//   u32 code point of every glyph
//   run bytes (bit 7 ink, bits 6-0 length 1..127) over all pixels, glyph
//   after glyph, row by row; then a 0 byte.
//
// Usage: pcba-font-gen [options] OUT_DIR     writes OUT_DIR/font_data.bin and
//                                            OUT_DIR/font_data.cpp
//   --ascii FILE[#face]   narrow glyph source    (default: xfonts-base 10x20)
//   --wide FILE[#face]    wide glyph source      (default: fonts-noto-cjk,
//                         Noto Sans CJK SC)
//   --wide-px N           pixel size to render wide glyphs at
//   --wide-baseline N     baseline row of the wide cell
//   --wide-dx N           extra shift right of wide glyphs
//   --threshold N         render outlines in grey and keep pixels >= N
//                         (0: FreeType's monochrome hinted rendering)
//   --preview FILE.png    also writes a picture of some sample text
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "tools/surface_png.h"

namespace {

constexpr int narrow_w = 10, narrow_h = 20, wide_w = 20, wide_h = 20;
constexpr int gb_count = 7445;

// Codes whose usual GB 2312 to Unicode mapping is not the converter's.
struct GbException {
    uint32_t gb;
    uint32_t code_point;
};
constexpr GbException gb_exceptions[] = {
    {0xA1A4, 0x30FB},
    {0xA1AA, 0x2015},
    {0xA1AB, 0xFF5E},
    {0xA3A4, 0xFFE5},
};

struct Source {
    std::string file;
    int face_index = 0;
    int px = 20;           // pixel size (a bitmap font picks its nearest strike)
    int baseline = 16;     // baseline row in the cell
    int dx = 0;            // shift right in the cell
    int threshold = 0;     // 0: monochrome hinted, else grey >= threshold
    bool centre = false;   // centre the advance box in the cell
};

struct Options {
    Source ascii{"/usr/share/fonts/X11/misc/10x20.pcf.gz", 0, 20, 16, 0, 0, false};
    // Noto Sans CJK SC (face 2 of the collection), hinted monochrome at 20 px.
    Source wide{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, 20, 18, 0, 0, true};
    std::string out_dir;
    std::string preview;
};

struct Glyph {
    uint32_t code_point;
    uint32_t render_as;    // code point looked up in the source font
    std::vector<uint8_t> cell;
};

uint32_t gb_to_unicode(iconv_t cd, uint32_t gb, bool *ok)
{
    char in[2] = {static_cast<char>(gb >> 8), static_cast<char>(gb & 0xFF)};
    unsigned char out[8];
    char *ip = in, *op = reinterpret_cast<char *>(out);
    size_t il = 2, ol = sizeof(out);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 4 || il != 0) {
        *ok = false;
        return 0;
    }
    *ok = true;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
}

bool parse_source(const char *arg, Source *s)
{
    std::string a = arg;
    size_t hash = a.rfind('#');
    if (hash != std::string::npos) {
        s->face_index = atoi(a.c_str() + hash + 1);
        a.resize(hash);
    }
    s->file = a;
    return !a.empty();
}

struct Face {
    FT_Face face = nullptr;
    bool bitmap_only = false;
};

bool face_open(FT_Library lib, const Source &src, Face *f)
{
    if (FT_New_Face(lib, src.file.c_str(), src.face_index, &f->face) != 0) {
        fprintf(stderr, "cannot open font %s\n", src.file.c_str());
        return false;
    }
    FT_Face face = f->face;
    f->bitmap_only = !FT_IS_SCALABLE(face);
    if (f->bitmap_only) {
        int best = 0;
        for (int i = 0; i < face->num_fixed_sizes; i++)
            if (abs(face->available_sizes[i].height - src.px) <
                abs(face->available_sizes[best].height - src.px))
                best = i;
        if (face->num_fixed_sizes == 0 || FT_Select_Size(face, best) != 0) {
            fprintf(stderr, "%s: no usable bitmap size\n", src.file.c_str());
            return false;
        }
    } else if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(src.px)) != 0) {
        fprintf(stderr, "%s: cannot set %d px\n", src.file.c_str(), src.px);
        return false;
    }
    return true;
}

// Renders one character into a cell; false when the font lacks it.
bool render(const Face &f, const Source &src, uint32_t cp, int cw, int ch, std::vector<uint8_t> *cell,
            int *clipped)
{
    cell->assign(static_cast<size_t>(cw) * ch, 0);
    FT_Face face = f.face;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0)
        return false;
    FT_Int32 flags = FT_LOAD_RENDER;
    if (!f.bitmap_only)
        flags |= src.threshold ? FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP
                               : FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME | FT_LOAD_NO_BITMAP;
    if (FT_Load_Glyph(face, index, flags) != 0)
        return false;
    FT_GlyphSlot g = face->glyph;
    const FT_Bitmap &bm = g->bitmap;
    int ox = g->bitmap_left + src.dx;
    if (src.centre)
        ox += (cw - static_cast<int>(g->advance.x >> 6)) / 2;
    int oy = src.baseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; r++) {
        const unsigned char *row = bm.buffer + static_cast<long>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; c++) {
            bool ink;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                ink = row[c >> 3] & (0x80 >> (c & 7));
            else
                ink = row[c] >= (src.threshold ? src.threshold : 128);
            if (!ink)
                continue;
            int x = ox + static_cast<int>(c), y = oy + static_cast<int>(r);
            if (x < 0 || y < 0 || x >= cw || y >= ch) {
                ++*clipped;
                continue;
            }
            (*cell)[static_cast<size_t>(y) * cw + x] = 255;
        }
    }
    return true;
}

void put_u32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> encode(const std::vector<Glyph> &glyphs)
{
    std::vector<uint8_t> blob;
    put_u32(&blob, static_cast<uint32_t>(glyphs.size()));
    for (int v : {narrow_w, narrow_h, wide_w, wide_h})
        put_u32(&blob, static_cast<uint32_t>(v));
    for (const Glyph &g : glyphs)
        put_u32(&blob, g.code_point);
    int colour = -1, len = 0;
    auto flush = [&] {
        if (len > 0)
            blob.push_back(static_cast<uint8_t>((colour ? 0x80 : 0) | len));
        len = 0;
    };
    for (const Glyph &g : glyphs)
        for (uint8_t px : g.cell) {
            int c = px ? 1 : 0;
            if (c != colour || len == 127) {
                flush();
                colour = c;
            }
            len++;
        }
    flush();
    blob.push_back(0);
    return blob;
}

uint32_t fnv1a(const std::vector<uint8_t> &data)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : data)
        h = (h ^ b) * 16777619u;
    return h;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        perror(path.c_str());
        return false;
    }
    return true;
}

bool write_source(const std::string &path, size_t size, uint32_t hash)
{
    char text[2048];
    int n = snprintf(text, sizeof(text),
        "// font_data: embeds ui/font_data.bin, the built-in font (%zu bytes,\n"
        "// FNV-1a 0x%08x). Generated by pcba-font-gen with the blob; the size and\n"
        "// hash here make a new blob rebuild this file.\n"
        "#include \"ui/font_data.h\"\n"
        "\n"
        "asm(\".pushsection .rodata\\n\"\n"
        "    \".balign 4\\n\"\n"
        "    \"pcba_font_blob:\\n\"\n"
        "    \".incbin \\\"ui/font_data.bin\\\"\\n\"\n"
        "    \".popsection\\n\");\n"
        "\n"
        "extern \"C\" const unsigned char pcba_font_blob[];\n"
        "\n"
        "const unsigned char *const font_data = pcba_font_blob;\n"
        "const size_t font_data_size = %zu;\n",
        size, hash, size);
    return n > 0 && static_cast<size_t>(n) < sizeof(text) && write_file(path, text, static_cast<size_t>(n));
}

// Sample lines for --preview, drawn straight from the cells.
void preview(const std::string &path, const std::vector<Glyph> &glyphs)
{
    static const uint32_t lines[][24] = {
        {0x6D4B, 0x8BD5, 0x4E2D, 0x20, 0x901A, 0x8FC7, 0x20, 0x5931, 0x8D25, 0x20, 0x65F6, 0x949F,
         0x20, 0x6309, 0x952E, 0x20, 0x7F51, 0x7EDC, 0x20, 0x84DD, 0x7259, 0},
        {0x53, 0x44, 0x5361, 0x20, 0x55, 0x76D8, 0x20, 0x91CD, 0x529B, 0x4F20, 0x611F, 0x5668, 0x20,
         0x53, 0x49, 0x4D, 0x5361, 0x20, 0x7535, 0x6C60, 0x20, 0x5185, 0x5B58, 0},
        {0x5F55, 0x97F3, 0x20, 0x624B, 0x52A8, 0x6D4B, 0x8BD5, 0x20, 0x81EA, 0x52A8, 0x6D4B, 0x8BD5,
         0x20, 0x51, 0x55, 0x49, 0x56, 0x45, 0x58, 0x20, 0x56, 0x32, 0x2E, 0x33},
    };
    const int scale = 3, w = 24 * wide_w * scale, h = 3 * 24 * scale;
    std::vector<uint16_t> px(static_cast<size_t>(w) * h, 0);
    for (int l = 0; l < 3; l++) {
        int x = 0;
        for (uint32_t cp : lines[l]) {
            if (!cp)
                break;
            const Glyph *g = &glyphs[0];
            for (const Glyph &c : glyphs)
                if (c.code_point == cp) {
                    g = &c;
                    break;
                }
            int gw = &glyphs[0] <= g && g < &glyphs[95] ? narrow_w : wide_w;
            for (int y = 0; y < 20; y++)
                for (int xx = 0; xx < gw; xx++)
                    if (g->cell[static_cast<size_t>(y) * gw + xx])
                        for (int sy = 0; sy < scale; sy++)
                            for (int sx = 0; sx < scale; sx++)
                                px[static_cast<size_t>((l * 24 + y) * scale + sy) * w +
                                   (x + xx) * scale + sx] = 0xFFFF;
            x += gw;
        }
    }
    Surface s{w, h, w, px.data(), SURFACE_RGB_565};
    surface_png_write(path.c_str(), &s);
}

}  // namespace

static const char help_text[] =
    "usage: pcba-font-gen [options] OUT_DIR\n"
    "       pcba-font-gen --help\n"
    "Builds the program's built-in font blob and the source that embeds it\n"
    "(OUT_DIR/font_data.bin, OUT_DIR/font_data.cpp) from Debian's font packages,\n"
    "rendered with FreeType.\n"
    "  --ascii FILE[#face]   narrow glyph source    (default: xfonts-base 10x20)\n"
    "  --wide FILE[#face]    wide glyph source      (default: fonts-noto-cjk,\n"
    "                        Noto Sans CJK SC)\n"
    "  --wide-px N           pixel size to render wide glyphs at\n"
    "  --wide-baseline N     baseline row of the wide cell\n"
    "  --wide-dx N           extra shift right of wide glyphs\n"
    "  --threshold N         render outlines in grey and keep pixels >= N\n"
    "                        (0: FreeType's monochrome hinted rendering)\n"
    "  --preview FILE.png    also writes a picture of some sample text\n";

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    Options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--ascii" && has_value)
            parse_source(argv[++i], &opt.ascii);
        else if (a == "--wide" && has_value)
            parse_source(argv[++i], &opt.wide);
        else if (a == "--wide-px" && has_value)
            opt.wide.px = atoi(argv[++i]);
        else if (a == "--wide-baseline" && has_value)
            opt.wide.baseline = atoi(argv[++i]);
        else if (a == "--wide-dx" && has_value)
            opt.wide.dx = atoi(argv[++i]);
        else if (a == "--threshold" && has_value)
            opt.wide.threshold = atoi(argv[++i]);
        else if (a == "--preview" && has_value)
            opt.preview = argv[++i];
        else if (a[0] != '-' && opt.out_dir.empty())
            opt.out_dir = a;
        else {
            fprintf(stderr, "usage: %s [options] OUT_DIR (see the source's header)\n", argv[0]);
            return 2;
        }
    }
    if (opt.out_dir.empty()) {
        fprintf(stderr, "usage: %s [options] OUT_DIR\n", argv[0]);
        return 2;
    }

    // The repertoire and its code points.
    std::vector<Glyph> glyphs;
    for (uint32_t c = 0x20; c <= 0x7E; c++)
        glyphs.push_back(Glyph{c, c, {}});
    iconv_t cd = iconv_open("UTF-32LE", "EUC-CN");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        perror("iconv_open EUC-CN");
        return 1;
    }
    for (uint32_t row = 0xA1; row <= 0xF7; row++)
        for (uint32_t cell = 0xA1; cell <= 0xFE; cell++) {
            uint32_t gb = row << 8 | cell;
            bool ok;
            uint32_t cp = gb_to_unicode(cd, gb, &ok);
            if (!ok)
                continue;
            Glyph g{cp, cp, {}};
            for (const GbException &e : gb_exceptions)
                if (e.gb == gb)
                    g.code_point = e.code_point;
            glyphs.push_back(g);
        }
    iconv_close(cd);
    if (glyphs.size() != 95 + gb_count) {
        fprintf(stderr, "the converter gave %zu GB 2312 characters, not %d\n", glyphs.size() - 95,
                gb_count);
        return 1;
    }

    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "cannot start FreeType\n");
        return 1;
    }
    Face narrow_face, wide_face;
    if (!face_open(lib, opt.ascii, &narrow_face) || !face_open(lib, opt.wide, &wide_face))
        return 1;
    int missing = 0, clipped = 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        Glyph &g = glyphs[i];
        bool narrow = i < 95;
        const Face &f = narrow ? narrow_face : wide_face;
        const Source &s = narrow ? opt.ascii : opt.wide;
        int cw = narrow ? narrow_w : wide_w, ch = narrow ? narrow_h : wide_h;
        // The source font may carry a character under either mapping.
        int cut = 0;
        if (!render(f, s, g.code_point, cw, ch, &g.cell, &cut) &&
            !render(f, s, g.render_as, cw, ch, &g.cell, &cut)) {
            missing++;
            fprintf(stderr, "no glyph for U+%04X\n", g.code_point);
        }
        if (cut > 0)
            fprintf(stderr, "U+%04X: %d ink pixels outside the cell\n", g.code_point, cut);
        clipped += cut;
    }
    fprintf(stderr, "%zu glyphs, %d missing, %d ink pixels clipped\n", glyphs.size(), missing, clipped);

    std::vector<uint8_t> blob = encode(glyphs);
    if (!write_file(opt.out_dir + "/font_data.bin", blob.data(), blob.size()) ||
        !write_source(opt.out_dir + "/font_data.cpp", blob.size(), fnv1a(blob)))
        return 1;
    printf("%s/font_data.bin: %zu bytes\n", opt.out_dir.c_str(), blob.size());
    if (!opt.preview.empty())
        preview(opt.preview, glyphs);
    return 0;
}
