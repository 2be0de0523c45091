// The kernels' arithmetic on a phone: without cl_khr_fp64 their unsuffixed double constants are
// float, and OpenCL lets float division be off by 2.5 ulp (phone compilers multiply by a
// reciprocal). The reference models run each case with the host's arithmetic and with those
// variants; the counts of differing samples are printed (they are the figures the documentation
// quotes) and the properties that make results portable are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reference/device_arithmetic.h"
#include "reference/dewarp_reference.h"
#include "reference/warpfusion_reference.h"
#include "tests/support/dewarp_records.h"

namespace {

using veruz::reference::DeviceArithmetic;
using veruz::reference::ScopedArithmetic;

const DeviceArithmetic kHost{true, false};
const DeviceArithmetic kNoFp64{false, false};
const DeviceArithmetic kNoFp64ApproxDivision{false, true};

struct Geometry {
    std::string name;
    int width, height, blockNumX, blockNumY;
    float amplitude;
};

// The end-to-end geometries (the main job among them), then random ones.
std::vector<Geometry> Geometries() {
    std::vector<Geometry> g = {
        {"640x480 9x7", 640, 480, 9, 7, 6.f},   {"322x243 5x4", 322, 243, 5, 4, 6.f},
        {"1282x722 9x7", 1282, 722, 9, 7, 6.f}, {"4000x3000 33x25", 4000, 3000, 33, 25, 6.f},
        {"320x240 5x5", 320, 240, 5, 5, 6.f},   {"256x128 3x3", 256, 128, 3, 3, 6.f},
    };
    std::mt19937 rng(2024);
    for (int i = 0; i < 8; ++i) {
        const int w = 2 * std::uniform_int_distribution<int>(32, 1000)(rng);
        const int h = 2 * std::uniform_int_distribution<int>(24, 750)(rng);
        const int bx = std::uniform_int_distribution<int>(3, 33)(rng);
        const int by = std::uniform_int_distribution<int>(3, 25)(rng);
        const float amp = std::uniform_real_distribution<float>(0.f, 40.f)(rng);
        g.push_back({"random " + std::to_string(w) + "x" + std::to_string(h) + " " +
                         std::to_string(bx) + "x" + std::to_string(by),
                     w, h, bx, by, amp});
    }
    return g;
}

struct Frames {
    std::vector<uint8_t> in, out;
    std::vector<float> mesh;
};

Frames MakeFrames(const Geometry& g, unsigned seed) {
    std::mt19937 rng(seed);
    Frames f;
    f.in.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height + 2) * 2);
    for (auto& v : f.in) v = static_cast<uint8_t>(rng());
    f.out.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height + 2) * 2, 0);
    std::uniform_real_distribution<float> d(-g.amplitude, g.amplitude);
    f.mesh.resize(static_cast<size_t>(2 * g.blockNumX * g.blockNumY));
    for (auto& v : f.mesh) v = d(rng);
    return f;
}

std::vector<uint8_t> Dewarp8(const Geometry& g, const Frames& f, DeviceArithmetic a) {
    ScopedArithmetic scope(a);
    std::vector<uint8_t> out = f.out;
    veruz::reference::dewarp_filter_8bit_ION(
        f.in.data(), f.mesh.data(), out.data(),
        veruz::test::WholeFrameDewarp(g.width, g.height, g.width, {g.blockNumX, g.blockNumY}));
    return out;
}

std::vector<uint8_t> DewarpImage8(const Geometry& g, const Frames& f, DeviceArithmetic a) {
    ScopedArithmetic scope(a);
    std::vector<uint8_t> out = f.out;
    // The chroma image: (width/2) x (height/2) texels of four channels from the input bytes.
    const veruz::reference::NormImage luma{
        f.in.data(), g.width, g.height, static_cast<size_t>(g.width), 1, 1};
    const veruz::reference::NormImage chroma{
        f.in.data(), g.width / 2, g.height / 2, static_cast<size_t>(g.width / 2) * 4, 4, 1};
    veruz::reference::dewarp_filterV1(
        luma, chroma, f.mesh.data(), out.data(),
        veruz::test::WholeFrameDewarp(g.width, g.height, g.width, {g.blockNumX, g.blockNumY}));
    return out;
}

// Warp fusion of two frames under a slight rotation and zoom, with a mask of a quarter size.
std::vector<uint8_t> Fuse8(const Geometry& g, const Frames& f, DeviceArithmetic a) {
    ScopedArithmetic scope(a);
    std::vector<uint8_t> out = f.out;
    const int mw = std::max(2, g.width / 4), mh = std::max(2, g.height / 4);
    std::vector<uint8_t> mask(static_cast<size_t>(mw) * static_cast<size_t>(mh + 1) + 2);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = f.in[i % f.in.size()];
    const int luma = g.width * g.height;
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    const veruz::FusionLaunch launch{
        {u(g.width), u(g.height), u(g.width), u(g.width), luma, luma, u(mw), u(mh), u(mw)},
        {{{0.998f, 0.031f, -0.029f, 1.002f}, {3.25f, -2.5f}, 0.f, 0.f},
         {{1.01f, -0.02f, 0.02f, 0.99f}, {-4.75f, 1.5f}, 1.f, 2.f},
         96}};
    veruz::reference::warpfusion_8bit_ION(f.in.data(), f.in.data() + 7, out.data(), mask.data(),
                                          launch, static_cast<size_t>(g.width) >> 1,
                                          static_cast<size_t>(g.height) >> 1);
    return out;
}

struct Tally {
    size_t samples = 0, differing = 0;
    int maxDiff = 0;
    void Add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        samples += a.size();
        for (size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            differing += d != 0;
            maxDiff = std::max(maxDiff, d);
        }
    }
    std::string Text() const {
        char buf[128];
        std::snprintf(
            buf, sizeof buf, "%zu of %zu samples (%.4f %%), largest difference %d", differing,
            samples,
            samples ? 100.0 * static_cast<double>(differing) / static_cast<double>(samples) : 0.0,
            maxDiff);
        return buf;
    }
};

using Kernel = std::vector<uint8_t> (*)(const Geometry&, const Frames&, DeviceArithmetic);

struct Figures {
    Tally noFp64, approx;
};

Figures Measure(Kernel kernel, const char* what) {
    Figures fig;
    unsigned seed = 1;
    for (const Geometry& g : Geometries()) {
        const Frames f = MakeFrames(g, seed++);
        const auto host = kernel(g, f, kHost);
        const auto noFp64 = kernel(g, f, kNoFp64);
        const auto approx = kernel(g, f, kNoFp64ApproxDivision);
        Tally one;
        one.Add(host, approx);
        fig.noFp64.Add(host, noFp64);
        fig.approx.Add(host, approx);
        if (one.differing)
            std::printf("%s %s: approximate division: %s\n", what, g.name.c_str(),
                        one.Text().c_str());
    }
    std::printf("%s without fp64: %s\n", what, fig.noFp64.Text().c_str());
    std::printf("%s without fp64, reciprocal division: %s\n", what, fig.approx.Text().c_str());
    return fig;
}

// The double constants divide integers; float division, correctly rounded, gives the same
// float, so a device without fp64 computes the same results.
TEST(ArithmeticVariants, NoFp64ChangesNoSampleWhileDivisionIsCorrectlyRounded) {
    EXPECT_EQ(Measure(Dewarp8, "dewarp buffer kernel").noFp64.differing, 0u);
    EXPECT_EQ(Measure(DewarpImage8, "dewarp image kernel").noFp64.differing, 0u);
    EXPECT_EQ(Measure(Fuse8, "warp fusion").noFp64.differing, 0u);
}

// The block sizes themselves: W * 1.0 / (n - 1) in double, then float, equals the float
// quotient for every frame and grid size the library accepts.
TEST(ArithmeticVariants, BlockSizesAreTheSameFloatWithAndWithoutFp64) {
    size_t differing = 0;
    for (int w = 2; w <= 8192; ++w)
        for (int n = 2; n <= 65; ++n)
            differing += static_cast<float>(w * 1.0 / (n - 1)) !=
                         static_cast<float>(w) / static_cast<float>(n - 1);
    EXPECT_EQ(differing, 0u);
}

}  // namespace
