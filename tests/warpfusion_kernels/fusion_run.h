// Runs one warp-fusion launch on the device and the same launch through the host model, on frames
// filled with random samples and a result buffer pre-filled with random "untouched" values.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VERUZLib/FusionWideShape.h"
#include "VERUZLib/KernelArgs.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "reference/warpfusion_reference.h"
#include "tests/support/device_buffer.h"
#include "tests/support/kernel_engine.h"

namespace warpfusion_test {

using veruz::FusionAffine;
using veruz::test::DeviceBuffer;
using veruz::test::Download;
using veruz::test::KernelEngine;
using veruz::test::Upload;

// A transform from its row-major 2 x 2 part and its translation, with the start point at the
// origin.
inline FusionAffine Affine(float a00, float a01, float a10, float a11, float b0, float b1) {
    return FusionAffine{{a00, a01, a10, a11}, {b0, b1}, 0, 0};
}
const FusionAffine kIdentity = Affine(1, 0, 0, 1, 0, 0);

enum class MaskFill { kZero, kFull, kRandom };

struct FusionSetup {
    int width = 64;
    int height = 32;
    int inPad = 0;                  // extra elements per input row
    int outPad = 0;                 // extra elements per result row
    FusionAffine left = kIdentity;  // start points in the transforms
    FusionAffine right = kIdentity;
    int leftWeight = 128;
    int maskWidth = 0;   // 0: the frame's width
    int maskHeight = 0;  // 0: the frame's height
    int maskPad = 0;
    MaskFill mask = MaskFill::kZero;
    gpu_platform_type_t platform = GPU_PLATFORM_MTK;
    unsigned seed = 1;
    bool wide = false;  // 8-bit: warpfusion_wide_8bit_ION over its range instead of the launcher
};

// Frames of one launch. Strides and offsets in elements; both planes share a stride; the luma
// plane has an even number of rows so that every chroma row the kernel can read exists.
template <typename T>
struct FusionRun {
    FusionSetup setup;
    int inStride, outStride, scanline, uvIn, uvOut, maskWidth, maskHeight, maskStride;
    std::vector<T> left, right, result, expected;
    std::vector<uint8_t> mask;
    int status = 1;

    // Element offsets are computed in int (the frames are small) and never negative.
    static size_t Index(int i) { return static_cast<size_t>(i); }
    T LumaOf(const std::vector<T>& frame, int stride, int x, int y) const {
        return frame[Index(x + y * stride)];
    }
    T Left(int x, int y) const { return LumaOf(left, inStride, x, y); }
    T Right(int x, int y) const { return LumaOf(right, inStride, x, y); }
    T Result(int x, int y) const { return LumaOf(result, outStride, x, y); }
    // Chroma element k (0 or 1) of the pair of chroma column c, chroma row r.
    T LeftUV(int c, int r, int k) const { return left[Index(uvIn + 2 * c + k + r * inStride)]; }
    T RightUV(int c, int r, int k) const { return right[Index(uvIn + 2 * c + k + r * inStride)]; }
    T ResultUV(int c, int r, int k) const {
        return result[Index(uvOut + 2 * c + k + r * outStride)];
    }
    T ExpectedUV(int c, int r, int k) const {
        return expected[Index(uvOut + 2 * c + k + r * outStride)];
    }
};

template <typename T>
FusionRun<T> Prepare(const FusionSetup& s) {
    FusionRun<T> run;
    run.setup = s;
    run.inStride = s.width + s.inPad;
    run.outStride = s.width + s.outPad;
    run.scanline = s.height + (s.height & 1);
    run.uvIn = run.inStride * run.scanline;
    run.uvOut = run.outStride * run.scanline;
    run.maskWidth = s.maskWidth ? s.maskWidth : s.width;
    run.maskHeight = s.maskHeight ? s.maskHeight : s.height;
    run.maskStride = run.maskWidth + s.maskPad;

    std::mt19937 rng(s.seed);
    std::uniform_int_distribution<int> sample(0, static_cast<int>(T(~T(0))));
    auto fill = [&](std::vector<T>& v, size_t n) {
        v.resize(n);
        for (T& e : v) e = static_cast<T>(sample(rng));
    };
    fill(run.left, static_cast<size_t>(run.uvIn) * 3 / 2);
    fill(run.right, static_cast<size_t>(run.uvIn) * 3 / 2);
    fill(run.result, static_cast<size_t>(run.uvOut) * 3 / 2);
    std::uniform_int_distribution<int> byte(0, 255);
    run.mask.resize(static_cast<size_t>(run.maskStride) * static_cast<size_t>(run.maskHeight));
    for (uint8_t& m : run.mask)
        m = s.mask == MaskFill::kZero   ? 0
            : s.mask == MaskFill::kFull ? 255
                                        : static_cast<uint8_t>(byte(rng));
    return run;
}

// warpfusion_wide_8bit_ION with the arguments of ZMCWarpFusion_8bitIon, over the range the
// processing call launches it with (FusionWideRangeFor, one uniform launch).
template <typename T>
cl_int LaunchWide(const FusionRun<T>& run, cl_mem left, cl_mem right, cl_mem mask, cl_mem result) {
    const FusionSetup& s = run.setup;
    cl_kernel kernel = KernelEngine()->FindKernel("warpfusion_wide_8bit_ION");
    if (kernel == nullptr) return CL_INVALID_KERNEL;
    const cl_int bound = veruz::BindArgs(
        kernel, left, right, result, s.width, s.height, run.inStride, run.outStride, s.left.a[0],
        s.left.a[1], s.left.a[2], s.left.a[3], s.left.b[0], s.left.b[1], s.right.a[0], s.right.a[1],
        s.right.a[2], s.right.a[3], s.right.b[0], s.right.b[1], s.leftWeight, s.left.startX,
        s.left.startY, s.right.startX, s.right.startY, run.uvIn, run.uvOut, mask, run.maskWidth,
        run.maskHeight, run.maskStride);
    if (bound != CL_SUCCESS) return bound;
    const veruz::FusionWideRange r =
        veruz::FusionWideRangeFor(static_cast<size_t>(s.width), static_cast<size_t>(s.height));
    const size_t local[2] = {veruz::kFusionWideLocalX, veruz::kFusionWideLocalY};
    return clEnqueueNDRangeKernel(KernelEngine()->queue, kernel, 2, nullptr, r.global, local, 0,
                                  nullptr, nullptr);
}

// Launches the kernel for T (8- or 16-bit) through its launcher (or the wide 8-bit kernel) and
// computes `expected` from the same inputs and the same pre-filled result with the host model.
template <typename T>
void Execute(FusionRun<T>& run) {
    const FusionSetup& s = run.setup;
    run.expected = run.result;
    DeviceBuffer left, right, mask, result;
    Upload(run.left, left);
    Upload(run.right, right);
    Upload(run.mask, mask);
    Upload(run.result, result);
    const auto launch = sizeof(T) == 1 ? ZMCWarpFusion_8bitIon : ZMCWarpFusion_16bitIon;
    if (s.wide) {
        ASSERT_EQ(sizeof(T), 1u) << "the wide kernel is 8-bit";
        run.status = LaunchWide(run, left.get(), right.get(), mask.get(), result.get());
    } else {
        run.status = launch(
            KernelEngine(), left.get(), right.get(), mask.get(), result.get(),
            static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
            static_cast<unsigned>(run.inStride), static_cast<unsigned>(run.outStride), s.left.a[0],
            s.left.a[1], s.left.a[2], s.left.a[3], s.left.b[0], s.left.b[1], s.right.a[0],
            s.right.a[1], s.right.a[2], s.right.a[3], s.right.b[0], s.right.b[1], s.leftWeight,
            s.left.startX, s.left.startY, s.right.startX, s.right.startY,
            static_cast<unsigned>(run.maskWidth), static_cast<unsigned>(run.maskHeight),
            static_cast<unsigned>(run.maskStride), s.platform, run.uvIn, run.uvOut, nullptr);
    }
    ASSERT_EQ(run.status, CL_SUCCESS);
    Download(result, run.result);

    const size_t gx = static_cast<unsigned>(s.width) >> 1,
                 gy = static_cast<unsigned>(s.height) >> 1;
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    const veruz::FusionLaunch record{
        {u(s.width), u(s.height), u(run.inStride), u(run.outStride), run.uvIn, run.uvOut,
         u(run.maskWidth), u(run.maskHeight), u(run.maskStride)},
        {s.left, s.right, s.leftWeight}};
    if constexpr (sizeof(T) == 1) {
        veruz::reference::warpfusion_8bit_ION(run.left.data(), run.right.data(),
                                              run.expected.data(), run.mask.data(), record, gx, gy);
    } else {
        veruz::reference::warpfusion_16bit_ION(run.left.data(), run.right.data(),
                                               run.expected.data(), run.mask.data(), record, gx,
                                               gy);
    }
}

// Empty when the two buffers are equal; otherwise the number of differing elements and the first.
template <typename T>
std::string Mismatches(const std::vector<T>& actual, const std::vector<T>& expected) {
    if (actual.size() != expected.size()) return "sizes differ";
    size_t count = 0, first = 0;
    for (size_t i = 0; i < actual.size(); i++)
        if (actual[i] != expected[i] && count++ == 0) first = i;
    if (count == 0) return "";
    return std::to_string(count) + " elements differ, first at " + std::to_string(first) + ": " +
           std::to_string(+actual[first]) + " instead of " + std::to_string(+expected[first]);
}

}  // namespace warpfusion_test
