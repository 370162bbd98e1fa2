// Graphics: a whole 1024 x 600 frame as the screen manager draws it, against
// the floor of one memset and one memcpy of the same frame; decoding the font
// at start-up; drawing one wide glyph.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "ui/font_data.h"
#include "ui/graphics.h"

namespace {

constexpr int frame_width = 1024, frame_height = 600;

struct Row {
    const char *text;
    int r, g, b;
};

// Result lines of the kind the items write, 20 to 40 bytes each.
constexpr Row rows[18] = {
    {"QUIVEX PCBA TEST V2.3", 255, 255, 255},
    {"手动测试", 255, 255, 255},
    {"按键:[通过] { KEY_VOLUMEUP }", 0, 255, 0},
    {"LCD:[测试中..] ", 255, 255, 0},
    {"录音:[测试中..] { 56 }", 255, 255, 0},
    {"自动测试", 255, 255, 255},
    {"时钟:[通过] { 2026-12-20 22:33:54 }", 0, 255, 0},
    {"电池:[通过] { 4123 mV }", 0, 255, 0},
    {"网络:[通过] { QUIVEX-LAB -41 }", 0, 255, 0},
    {"蓝牙:[失败] ", 255, 0, 0},
    {"SD卡:[通过] { 7.4 G }", 0, 255, 0},
    {"U盘:[测试中..] ", 255, 255, 0},
    {"重力传感器:[通过] { x:0.12 y:9.81 }", 0, 255, 0},
    {"SIM卡:[通过] { 460001234567890 }", 0, 255, 0},
    {"内存:[通过] { 1024 MB }", 0, 255, 0},
    {"CPU:[通过] { 1608 MHz 35% }", 0, 255, 0},
    {"HDMI:[失败] { no cable }", 255, 0, 0},
    {"DDR:[通过] { 0x3F2A }", 0, 255, 0},
};

void setup()
{
    static bool done;
    if (!done) {
        graphics_init_memory(frame_width, frame_height);
        done = true;
    }
}

void frame()
{
    graphics_set_color(0, 0, 0, 255);
    graphics_fill(0, 0, display_width(), display_height());
    for (int r = 0; r < 18; r++) {
        graphics_set_color(rows[r].r, rows[r].g, rows[r].b, 255);
        graphics_text(55, 32 * r, rows[r].text);
    }
    // Two frames of line width 3 as screen_add_frame lays them out.
    struct Frame {
        int x, y, w, h;
    };
    for (Frame f : {Frame{600, 40, 380, 260}, Frame{20, 300, 500, 280}}) {
        const int t = 3;
        graphics_set_color(255, 255, 255, 255);
        graphics_fill(f.x, f.y, f.w, t);
        graphics_fill(f.x, f.y + f.h - t, f.w, t);
        graphics_fill(f.x, f.y, t, f.h);
        graphics_fill(f.x + f.w - t, f.y, t, f.h);
    }
    graphics_flip();
}

// The least any full redraw and present can cost.
// The least any full redraw and present can cost: clear the surface, copy
// it into the pages in turn as flips do.
void floor_frame()
{
    static int page;
    const Surface *s = graphics_memory_surface();
    size_t bytes = static_cast<size_t>(s->stride) * s->height * 2;
    memset(s->pixels, 0, bytes);
    benchmark::ClobberMemory();
    page = 1 - page;
    memcpy(graphics_page(page)->pixels, s->pixels, bytes);
    benchmark::ClobberMemory();
}

void BM_FrameFloor(benchmark::State &state)
{
    setup();
    for (auto _ : state)
        floor_frame();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame_width * frame_height * 2);
}
BENCHMARK(BM_FrameFloor);

void BM_Frame(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Frame);

// Both in the same run, in alternating blocks of a few frames each, so that
// a change of machine load hits both alike; the first of each block pays for
// the other's cache traces, the rest run as they would in steady use.
void BM_FrameOverFloor(benchmark::State &state)
{
    setup();
    using clock = std::chrono::steady_clock;
    constexpr int block = 8;
    clock::duration frame_time{}, floor_time{};
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < block; i++)
            floor_frame();
        auto t1 = clock::now();
        for (int i = 0; i < block; i++) {
            frame();
            benchmark::ClobberMemory();
        }
        auto t2 = clock::now();
        floor_time += t1 - t0;
        frame_time += t2 - t1;
    }
    double frames = static_cast<double>(state.iterations()) * block;
    state.counters["ratio"] = static_cast<double>(frame_time.count()) / static_cast<double>(floor_time.count());
    state.counters["frame_us"] = std::chrono::duration<double, std::micro>(frame_time).count() / frames;
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor_time).count() / frames;
}
BENCHMARK(BM_FrameOverFloor);

void BM_FontDecode(benchmark::State &state)
{
    for (auto _ : state) {
        BuiltinFont font;
        benchmark::DoNotOptimize(font_decode(font_data, font_data_size, &font));
        font_release(&font);
    }
}
BENCHMARK(BM_FontDecode);

void BM_WideGlyph(benchmark::State &state)
{
    setup();
    graphics_set_color(0, 255, 0, 255);
    for (auto _ : state) {
        benchmark::DoNotOptimize(graphics_text(300, 200, "通"));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WideGlyph);

}  // namespace
