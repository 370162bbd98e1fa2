// The preview's scaler against libyuv's bilinear NV12 scaling, over the same
// frames in the same run: 640 x 480 into the 512 x 400 window of a 1024 x 600
// panel, and 1280 x 720 into a 640 x 480 window (the scaler's centred crop
// of 960 x 720, which libyuv is given as the same source rectangle). After
// the runs it prints, per size, the scaler's time over libyuv's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <libyuv/scale.h>

#include "camera/camera.h"

namespace {

struct Sizes {
    const char *name;
    int sw, sh, dw, dh;
};

constexpr Sizes sizes[] = {
    {"640x480_to_512x400", 640, 480, 512, 400},
    {"1280x720_to_640x480", 1280, 720, 640, 480},
};

struct Frames {
    std::vector<uint8_t> src, dst;
    CameraCrop crop;
};

Frames make_frames(const Sizes &s)
{
    Frames f;
    f.src.resize(static_cast<size_t>(s.sw) * s.sh * 3 / 2);
    std::mt19937 rng(7);
    for (uint8_t &b : f.src)
        b = static_cast<uint8_t>(rng());
    f.dst.resize(static_cast<size_t>(s.dw) * s.dh * 3 / 2);
    camera_crop(s.sw, s.sh, s.dw, s.dh, &f.crop);
    return f;
}

void bm_camera(benchmark::State &state, Sizes s)
{
    Frames f = make_frames(s);
    for (auto _ : state) {
        camera_scale_nv12(f.src.data(), s.sw, s.sh, &f.crop, f.dst.data(), s.dw, s.dh);
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
}

void bm_libyuv(benchmark::State &state, Sizes s)
{
    Frames f = make_frames(s);
    const uint8_t *y = f.src.data() + static_cast<size_t>(s.sw) * f.crop.y + f.crop.x;
    const uint8_t *uv = f.src.data() + static_cast<size_t>(s.sw) * s.sh + static_cast<size_t>(s.sw) * f.crop.y / 2 +
                        f.crop.x;
    uint8_t *dy = f.dst.data();
    uint8_t *duv = f.dst.data() + static_cast<size_t>(s.dw) * s.dh;
    for (auto _ : state) {
        libyuv::NV12Scale(y, s.sw, uv, s.sw, f.crop.w, f.crop.h, dy, s.dw, duv, s.dw, s.dw, s.dh,
                          libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
}

// Keeps the console output and remembers each benchmark's time per frame:
// the median where repetitions give one, else the run's own.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                ns[name] = r.GetAdjustedRealTime();
                medians.insert(name);
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians.count(name)) {
                ns[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    for (const Sizes &s : sizes) {
        benchmark::RegisterBenchmark((std::string("camera_scale/") + s.name).c_str(), bm_camera, s)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("libyuv_nv12_bilinear/") + s.name).c_str(), bm_libyuv, s)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Sizes &s : sizes) {
        auto ours = reporter.ns.find(std::string("camera_scale/") + s.name);
        auto theirs = reporter.ns.find(std::string("libyuv_nv12_bilinear/") + s.name);
        if (ours != reporter.ns.end() && theirs != reporter.ns.end() && theirs->second > 0)
            printf("ratio camera_scale / libyuv %s: %.2f\n", s.name, ours->second / theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
