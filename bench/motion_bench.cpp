// The motion library's mesh generation per frame, single thread, as a camera process calls it:
// VzMotionGetMesh of a 1920 x 1080 frame with the rolling-shutter iteration on (30 ms readout),
// an 8-term pinhole lens, hand shake about a degree. Offline handle (every frame's path is
// ready), so each iteration times one frame's limit search, row table and mesh.
//
//   mesh/<nodes_x>/<gyro Hz>/<readout 0|1>   cost against node count, gyro rate and the readout
//   causal/<nodes_x>/<lookahead>             the causal handle, samples and frame fed each time
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "motion/include/VERUZMotion.h"

namespace {

constexpr int kW = 1920, kH = 1080;

VzLens PhoneLens() {
    VzLens l{};
    l.model = VZ_LENS_PINHOLE;
    const double k[9] = {1500, 0, 965, 0, 1500, 538, 0, 0, 1};
    const double d[8] = {-0.12, 0.05, 0.0004, -0.0003, -0.01, 0.02, -0.01, 0.002};
    for (int i = 0; i < 9; ++i) l.camera[i] = k[i];
    for (int i = 0; i < 8; ++i) l.distortion[i] = d[i];
    l.distortion_count = 8;
    l.calib_width = kW;
    l.calib_height = kH;
    return l;
}

int64_t Ns(double s) {
    return int64_t(std::llround(s * 1e9));
}

// Shake of about a degree at 1.5, 4 and 9 Hz on the three axes (body rates).
VzGyroSample ShakeAt(double t) {
    const double d = M_PI / 180;
    VzGyroSample s{};
    s.t_ns = Ns(t);
    s.w[0] = 0.8 * d * 2 * M_PI * 1.5 * std::cos(2 * M_PI * 1.5 * t);
    s.w[1] = 0.6 * d * 2 * M_PI * 4.0 * std::cos(2 * M_PI * 4.0 * t + 1);
    s.w[2] = 0.3 * d * 2 * M_PI * 9.0 * std::cos(2 * M_PI * 9.0 * t + 2);
    return s;
}

VzMotionConfig Config(int nx, int64_t readoutNs, int32_t mode) {
    VzMotionConfig c;
    VzMotionDefaultConfig(&c);
    c.lens = PhoneLens();
    c.in_width = c.out_width = kW;
    c.in_height = c.out_height = kH;
    c.nodes_x = nx;
    c.nodes_y = (nx - 1) * 3 / 4 + 1;  // 33 x 25, 65 x 49
    c.readout_ns = readoutNs;
    c.margin = 0.1;
    c.mode = mode;
    c.gyro_capacity = 1 << 18;
    return c;
}

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
void mesh(benchmark::State& state) {
    const int nx = int(state.range(0));
    const double hz = double(state.range(1));
    VzMotionConfig c = Config(nx, state.range(2) ? 30000000 : 0, VZ_MODE_OFFLINE);
    VzMotion* m = nullptr;
    if (VzMotionCreate(&c, &m) != VZ_MOTION_OK) return state.SkipWithError("create");
    std::vector<VzGyroSample> log;
    for (double t = 0; t < 11.0; t += 1 / hz) log.push_back(ShakeAt(t));
    VzMotionAddGyro(m, log.data(), log.size(), nullptr);
    const int frames = 300;
    for (int k = 0; k < frames; ++k) VzMotionAddFrame(m, Ns(0.5 + k / 30.0), 0, nullptr);
    VzMotionFinish(m);
    const size_t n = size_t(c.nodes_x) * size_t(c.nodes_y);
    std::vector<float> mx(n), my(n);
    int64_t k = 0;
    int limited = 0;
    for (auto _ : state) {
        VzFrameResult r;
        if (VzMotionGetMesh(m, k, mx.data(), my.data(), n, &r) != VZ_MOTION_OK)
            return state.SkipWithError("mesh");
        limited += r.limited;
        benchmark::DoNotOptimize(mx.data());
        k = (k + 1) % frames;
    }
    state.counters["limited"] = double(limited) / double(state.iterations());
    VzMotionDestroy(m);
}

void Causal(benchmark::State& state) {
    const int nx = int(state.range(0));
    VzMotionConfig c = Config(nx, 30000000, VZ_MODE_CAUSAL);
    c.lookahead_frames = int32_t(state.range(1));
    VzMotion* m = nullptr;
    if (VzMotionCreate(&c, &m) != VZ_MOTION_OK) return state.SkipWithError("create");
    const size_t n = size_t(c.nodes_x) * size_t(c.nodes_y);
    std::vector<float> mx(n), my(n);
    std::vector<VzGyroSample> batch;
    double t = 0;
    int64_t k = 0;
    for (auto _ : state) {
        // One frame's worth of 1 kHz samples, the frame, and the mesh the lookahead allows.
        const double start = 0.5 + double(k) / 30.0;
        batch.clear();
        for (; t < start + 0.05; t += 0.001) batch.push_back(ShakeAt(t));
        VzMotionAddGyro(m, batch.data(), batch.size(), nullptr);
        VzMotionAddFrame(m, Ns(start), 0, nullptr);
        if (k >= c.lookahead_frames) {
            VzFrameResult r;
            if (VzMotionGetMesh(m, k - c.lookahead_frames, mx.data(), my.data(), n, &r) !=
                VZ_MOTION_OK)
                return state.SkipWithError("mesh");
        }
        ++k;
    }
    VzMotionDestroy(m);
}

}  // namespace

BENCHMARK(mesh)
    ->ArgsProduct({{33, 65}, {200, 1000, 8000}, {0, 1}})
    ->ArgNames({"nodes_x", "gyro_hz", "readout"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Causal)
    ->ArgsProduct({{33, 65}, {0, 4}})
    ->ArgNames({"nodes_x", "lookahead"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
