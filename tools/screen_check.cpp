// pcba-screen-check: compares a screen captured on the emulated board with
// what the program's own drawing code makes of the expected content.
//
//   pcba-screen-check [--diff OUT.png] SCREEN.png CHECKS
//
// CHECKS describes the screen as the program would draw it, one item a line,
// applied in order to a fresh screen manager of the captured size:
//   text COL ROW R G B TEXT   screen_printf(COL, ROW, R, G, B, 255, "%s\n", TEXT)
//   texts COL ROW R G B A || B ...
//                             one of the texts A, B, ... (a clock's line read
//                             at a second that is known only within a few):
//                             passes when the screen shows any of them, and
//                             the first one shown stands in the expected frame
//                             In both, ROW may be a range FIRST-LAST: a line
//                             that takes one of those rows (automatic items
//                             take their rows in the order their threads run).
//   frame R G B X Y W H T     screen_add_frame(R, G, B, 255, X, Y, W, H, T)
//   rect R G B X Y W H        screen_add_rect(R, G, B, 255, X, Y, W, H)
//   stroke X Y [X Y ...]      a touch through the points, lifted at the end
//                             (one point: a tap), as the input thread paints it
//   blank X Y W H             nothing drawn there: black in the capture
//   whole                     the whole capture must equal the expected frame
// Each text, frame and stroke is checked over the box that it inks when drawn
// alone: every pixel of the box, ink and background, must equal the expected
// frame there. Lines starting with '#' are comments.
//
// Prints one line per check and exits 0 when all match, 1 when any differs,
// 2 on bad input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/surface_png.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

enum ItemKind { ITEM_TEXT, ITEM_FRAME, ITEM_STROKE, ITEM_BLANK, ITEM_WHOLE, ITEM_RECT };

struct Item {
    ItemKind kind;
    int line;
    std::vector<int> n;   // the numbers, in the order written
    std::string text;
    std::vector<std::string> choices;   // of a "texts" line; text is the one chosen
    std::vector<int> rows;              // of a row range; n[1] is the one chosen
};


// Splits "A || B || C" into its texts.
std::vector<std::string> split_choices(const std::string &all)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t at = all.find(" || ", from);
        out.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 4;
    }
}

struct Box {
    int x0, y0, x1, y1;   // x1, y1 exclusive; empty when x0 >= x1
};

bool parse_numbers(const char *p, int count_min, int count_max, bool pairs, std::vector<int> *out,
                   const char **rest)
{
    out->clear();
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (static_cast<int>(out->size()) == count_max || *p == 0)
            break;
        char *end;
        long v = strtol(p, &end, 10);
        if (end == p || (*end != 0 && *end != ' ' && *end != '\t'))
            break;
        out->push_back(static_cast<int>(v));
        p = end;
    }
    if (rest)
        *rest = p;
    int n = static_cast<int>(out->size());
    return n >= count_min && n <= count_max && (!pairs || n % 2 == 0);
}

// A text line's numbers: COL ROW R G B, where ROW may be FIRST-LAST. Fills
// n (with FIRST for ROW) and rows (the range; empty for one row); rest is
// the text after them.
bool parse_text_numbers(const char *p, Item *it, const char **rest)
{
    long v[2];
    for (int i = 0; i < 2; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        char *end;
        v[i] = strtol(p, &end, 10);
        if (end == p)
            return false;
        p = end;
    }
    long last = v[1];
    if (*p == '-') {
        char *end;
        last = strtol(p + 1, &end, 10);
        if (end == p + 1 || last < v[1] || last - v[1] > 100)
            return false;
        p = end;
    }
    if (*p != ' ' && *p != '\t')
        return false;
    std::vector<int> rgb;
    if (!parse_numbers(p, 3, 3, false, &rgb, rest) || !**rest)
        return false;
    it->n = {static_cast<int>(v[0]), static_cast<int>(v[1]), rgb[0], rgb[1], rgb[2]};
    it->rows.clear();
    if (last > v[1])
        for (long r = v[1]; r <= last; r++)
            it->rows.push_back(static_cast<int>(r));
    return true;
}

bool load_checks(const char *path, std::vector<Item> *items)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        perror(path);
        return false;
    }
    // A row of a clock read at a second known only within minutes lists
    // over a hundred texts.
    char line[8192];
    int line_no = 0;
    bool ok = true;
    while (fgets(line, sizeof line, f)) {
        line_no++;
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(f)) {
            fprintf(stderr, "%s:%d: a line longer than %zu characters\n", path, line_no, sizeof line - 2);
            ok = false;
            break;
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = 0;
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == 0 || *p == '#')
            continue;
        char word[16] = {};
        int wlen = 0;
        while (p[wlen] && p[wlen] != ' ' && p[wlen] != '\t' && wlen < 15) {
            word[wlen] = p[wlen];
            wlen++;
        }
        p += wlen;
        Item it{};
        it.line = line_no;
        const char *rest = nullptr;
        bool good;
        if (!strcmp(word, "text")) {
            it.kind = ITEM_TEXT;
            good = parse_text_numbers(p, &it, &rest);
            if (good)
                it.text = rest;
        } else if (!strcmp(word, "texts")) {
            it.kind = ITEM_TEXT;
            good = parse_text_numbers(p, &it, &rest);
            if (good) {
                it.choices = split_choices(rest);
                it.text = it.choices[0];
                for (const std::string &c : it.choices)
                    good = good && !c.empty();
            }
        } else if (!strcmp(word, "rect")) {
            it.kind = ITEM_RECT;
            good = parse_numbers(p, 7, 7, false, &it.n, &rest) && !*rest;
        } else if (!strcmp(word, "frame")) {
            it.kind = ITEM_FRAME;
            good = parse_numbers(p, 8, 8, false, &it.n, &rest) && !*rest;
        } else if (!strcmp(word, "stroke")) {
            it.kind = ITEM_STROKE;
            good = parse_numbers(p, 2, 512, true, &it.n, &rest) && !*rest;
        } else if (!strcmp(word, "blank")) {
            it.kind = ITEM_BLANK;
            good = parse_numbers(p, 4, 4, false, &it.n, &rest) && !*rest;
        } else if (!strcmp(word, "whole")) {
            it.kind = ITEM_WHOLE;
            good = !*p;
        } else {
            good = false;
        }
        if (!good) {
            fprintf(stderr, "%s:%d: cannot read \"%s\"\n", path, line_no, line);
            ok = false;
            continue;
        }
        items->push_back(it);
    }
    fclose(f);
    return ok;
}

// Draws one item the way the program does.
void draw(const Item &it)
{
    const std::vector<int> &n = it.n;
    switch (it.kind) {
    case ITEM_TEXT:
        screen_printf(n[0], n[1], n[2], n[3], n[4], 255, "%s\n", it.text.c_str());
        break;
    case ITEM_FRAME:
        screen_add_frame(n[0], n[1], n[2], 255, n[3], n[4], n[5], n[6], n[7]);
        break;
    case ITEM_RECT:
        screen_add_rect(n[0], n[1], n[2], 255, n[3], n[4], n[5], n[6]);
        break;
    case ITEM_STROKE:
        screen_touch_draw(0, n[0], n[1]);
        for (size_t i = 2; i + 1 < n.size(); i += 2)
            screen_touch_draw(1, n[i], n[i + 1]);
        screen_touch_draw(2, n[n.size() - 2], n[n.size() - 1]);
        break;
    default:
        break;
    }
}

// A fresh screen of the capture's size with the given items drawn; returns
// the page on show, as a tight copy.
std::vector<uint16_t> render(int width, int height, const std::vector<const Item *> &items)
{
    screen_reset();
    graphics_init_memory(width, height);
    screen_init();
    // A first full redraw, as the program's banner brings: black behind
    // everything, also behind a stroke checked alone.
    {
        std::lock_guard<std::mutex> hold(screen_lock);
        screen_update();
    }
    for (const Item *it : items)
        draw(*it);
    std::vector<uint16_t> out(static_cast<size_t>(width) * height, 0);
    const Surface *page = graphics_page(graphics_active_page());
    if (!page || !page->pixels)
        return out;
    const uint16_t *px = static_cast<const uint16_t *>(page->pixels);
    for (int y = 0; y < height; y++)
        memcpy(&out[static_cast<size_t>(y) * width], px + static_cast<size_t>(y) * page->stride,
               static_cast<size_t>(width) * 2);
    return out;
}

Box ink_box(const std::vector<uint16_t> &img, int width, int height)
{
    Box b{width, height, 0, 0};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (img[static_cast<size_t>(y) * width + x] != 0) {
                if (x < b.x0) b.x0 = x;
                if (y < b.y0) b.y0 = y;
                if (x + 1 > b.x1) b.x1 = x + 1;
                if (y + 1 > b.y1) b.y1 = y + 1;
            }
    return b;
}

Box clip(Box b, int width, int height)
{
    if (b.x0 < 0) b.x0 = 0;
    if (b.y0 < 0) b.y0 = 0;
    if (b.x1 > width) b.x1 = width;
    if (b.y1 > height) b.y1 = height;
    return b;
}

void describe(const Item &it, char *out, size_t size)
{
    static constexpr const char *words[] = {"text", "frame", "stroke", "blank", "whole", "rect"};
    int len = snprintf(out, size, "%s", words[it.kind]);
    for (size_t i = 0; i < it.n.size() && i < 8 && len > 0 && static_cast<size_t>(len) < size; i++)
        len += snprintf(out + len, size - len, " %d", it.n[i]);
    if (it.n.size() > 8 && len > 0 && static_cast<size_t>(len) < size)
        len += snprintf(out + len, size - len, " ...");
    if (!it.text.empty() && len > 0 && static_cast<size_t>(len) < size)
        snprintf(out + len, size - len, " \"%s\"", it.text.c_str());
}

}  // namespace

static const char help_text[] =
    "usage: pcba-screen-check [--diff OUT.png] SCREEN.png CHECKS\n"
    "       pcba-screen-check --help\n"
    "Compares a screen captured on the emulated board with what the program's own\n"
    "drawing code makes of CHECKS, one item a line (text, texts, frame, rect,\n"
    "stroke; see the source's header). --diff also writes a picture of the\n"
    "pixels that differ.\n"
    "exit status: 0 the screen matches, 1 it does not, 2 a usage error or bad input\n";

int main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "--help")) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 2;
    }
    const char *diff_path = nullptr;
    int a = 1;
    if (a + 1 < argc && !strcmp(argv[a], "--diff")) {
        diff_path = argv[a + 1];
        a += 2;
    }
    if (argc - a != 2) {
        fprintf(stderr, "usage: pcba-screen-check [--diff OUT.png] SCREEN.png CHECKS\n");
        return 2;
    }
    Rgb565Image shot;
    if (surface_png_read(argv[a], &shot) != 0)
        return 2;
    std::vector<Item> items;
    if (!load_checks(argv[a + 1], &items))
        return 2;
    int w = shot.width, h = shot.height;

    std::vector<const Item *> drawn;
    for (const Item &it : items)
        if (it.kind == ITEM_TEXT || it.kind == ITEM_FRAME || it.kind == ITEM_STROKE || it.kind == ITEM_RECT)
            drawn.push_back(&it);
    // Each line with several texts or rows takes the first text and row that
    // the screen shows over that line's box, drawn with the lines of one
    // text and row and those already chosen; it keeps its first text and row
    // when the screen shows none of them.
    std::vector<const Item *> settled;
    for (const Item *it : drawn)
        if (it->choices.size() < 2 && it->rows.size() < 2)
            settled.push_back(it);
    for (Item &it : items) {
        if (it.choices.size() < 2 && it.rows.size() < 2)
            continue;
        std::vector<std::string> texts = it.choices.empty() ? std::vector<std::string>{it.text} : it.choices;
        std::vector<int> rows = it.rows.empty() ? std::vector<int>{it.n[1]} : it.rows;
        bool found = false;
        for (size_t r = 0; !found && r < rows.size(); r++)
            for (size_t t = 0; !found && t < texts.size(); t++) {
                it.n[1] = rows[r];
                it.text = texts[t];
                std::vector<const Item *> with = settled;
                with.push_back(&it);
                std::vector<uint16_t> want = render(w, h, with);
                Box box = ink_box(render(w, h, {&it}), w, h);
                bool same = box.x0 < box.x1 && box.y0 < box.y1;
                for (int y = box.y0; same && y < box.y1; y++)
                    for (int x = box.x0; same && x < box.x1; x++)
                        same = shot.pixels[static_cast<size_t>(y) * w + x] == want[static_cast<size_t>(y) * w + x];
                found = same;
            }
        if (!found) {
            it.n[1] = rows[0];
            it.text = texts[0];
        }
        settled.push_back(&it);
    }
    std::vector<uint16_t> expected = render(w, h, drawn);
    std::vector<uint8_t> bad(static_cast<size_t>(w) * h, 0);

    int failures = 0;
    for (const Item &it : items) {
        Box box{0, 0, w, h};
        if (it.kind == ITEM_BLANK) {
            box = clip(Box{it.n[0], it.n[1], it.n[0] + it.n[2], it.n[1] + it.n[3]}, w, h);
        } else if (it.kind != ITEM_WHOLE) {
            box = ink_box(render(w, h, {&it}), w, h);
        }
        char what[256];
        describe(it, what, sizeof what);
        if (box.x0 >= box.x1 || box.y0 >= box.y1) {
            printf("line %d: %s: %s a %dx%d screen\n", it.line, what,
                   it.kind == ITEM_BLANK ? "lies outside" : "draws nothing on", w, h);
            failures++;
            continue;
        }
        long differ = 0, total = 0;
        for (int y = box.y0; y < box.y1; y++)
            for (int x = box.x0; x < box.x1; x++) {
                size_t i = static_cast<size_t>(y) * w + x;
                uint16_t want = it.kind == ITEM_BLANK ? 0 : expected[i];
                total++;
                if (shot.pixels[i] != want) {
                    differ++;
                    bad[i] = 1;
                }
            }
        printf("line %d: %s: %s (%ld of %ld pixels differ in %d,%d %dx%d)\n", it.line, what,
               differ ? "DIFFERS" : "ok", differ, total, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        if (differ)
            failures++;
    }

    if (diff_path) {
        // The capture dimmed, the expected frame's ink faint green, the
        // differing pixels magenta.
        std::vector<uint16_t> out(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < out.size(); i++) {
            uint16_t p = shot.pixels[i];
            uint16_t dim = static_cast<uint16_t>((p >> 1) & 0x7bef);
            out[i] = bad[i] ? 0xf81f : expected[i] && !p ? 0x0200 : dim;
        }
        Surface s{w, h, w, out.data(), SURFACE_RGB_565};
        surface_png_write(diff_path, &s);
    }
    return failures ? 1 : 0;
}
