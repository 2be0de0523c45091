/*
 * Builds dewarp jobs and runs them by three routes: the library's launchers, the wide kernels
 * bound directly, and the reference model on the CPU. Each runner takes the job as const and works
 * on converted copies of its samples, so one job can go through several routes and the results be
 * compared element by element. Output buffers start with the job's random previous contents, which
 * makes pixels that a route left alone or wrote by mistake visible in the comparison. A job's
 * geometry and variant must be set before its frames are filled, because they decide the buffer
 * sizes and the sample range.
 */
#include "tests/dewarp_kernels/buffer_job.h"

#include "VERUZLib/DewarpWideShape.h"
#include "VERUZLib/KernelArgs.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "reference/dewarp_reference.h"

namespace dewarp_test {

const char* VariantName(Variant v) {
    switch (v) {
        case Variant::k8bit:
            return "8bit";
        case Variant::k16bit:
            return "16bit";
        case Variant::kSamsung:
            return "samsung";
    }
    return "?";
}

namespace {

// Narrowing to uint8_t keeps the low eight bits. Nothing is lost for the 8-bit variants because
// FillRandom limits their samples to 255.
template <typename T>
std::vector<T> As(const std::vector<uint16_t>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// The way back from As, so that results of all variants are compared as uint16_t.
template <typename T>
std::vector<uint16_t> Widen(const std::vector<T>& v) {
    return std::vector<uint16_t>(v.begin(), v.end());
}

// Luma plus half as much chroma, in elements and not bytes: stride 64 and scanline 48 give 3072 +
// 1536 = 4608.
size_t FrameElements(int stride, int scanline) {
    return static_cast<size_t>(stride) * static_cast<size_t>(scanline) * 3 / 2;
}

// The launchers take sizes, strides, offsets and the region as unsigned; the job's are never
// negative.
unsigned U(int v) {
    return static_cast<unsigned>(v);
}

}  // namespace

// Gives the reference model the same geometry, region, mesh size and crop that RunOnDevice passes
// to the launchers one by one. A new job field that affects the output has to be added in both
// places, or the two will disagree.
veruz::DewarpLaunch BufferJob::Launch() const {
    veruz::DewarpLaunch launch{};
    launch.geometry.width = U(width);
    launch.geometry.height = U(height);
    launch.geometry.inStride = U(inStride);
    launch.geometry.outStride = U(outStride);
    launch.geometry.uvIn = U(InUVOffset());
    launch.geometry.uvOut = U(OutUVOffset());
    launch.window.top = U(roiTop);
    launch.window.bottom = U(roiBottom);
    launch.window.left = U(roiLeft);
    launch.window.right = U(roiRight);
    launch.window.cropX = cropX;
    launch.window.cropY = cropY;
    launch.mesh = mesh.size;
    // The 16-bit launcher has no swap parameter, so the reference must not swap either; job.swap
    // has no effect on that comparison.
    launch.uvExchange = variant == Variant::k16bit ? 0 : swap;
    return launch;
}

// Sizes come from the strides and scanlines, so call this again after changing any of them. The
// buffers are drawn in a fixed order from one generator, and changing that order changes the data
// a given seed produces.
void FillRandom(BufferJob& job, std::mt19937& rng) {
    const int maxValue = job.variant == Variant::k16bit ? 65535 : 255;
    if (job.variant == Variant::kSamsung) {
        const size_t inLuma =
            static_cast<size_t>(job.inStride) * static_cast<size_t>(job.inScanline);
        const size_t outLuma =
            static_cast<size_t>(job.outStride) * static_cast<size_t>(job.outScanline);
        job.in = RandomSamples<uint16_t>(inLuma, maxValue, rng);
        // Separate chroma planes hold half as many elements as luma, the same share as in a
        // one-buffer frame.
        job.inUVPlane = RandomSamples<uint16_t>(inLuma / 2, maxValue, rng);
        job.out = RandomSamples<uint16_t>(outLuma, maxValue, rng);
        job.outUVPlane = RandomSamples<uint16_t>(outLuma / 2, maxValue, rng);
    } else {
        job.in =
            RandomSamples<uint16_t>(FrameElements(job.inStride, job.inScanline), maxValue, rng);
        job.out =
            RandomSamples<uint16_t>(FrameElements(job.outStride, job.outScanline), maxValue, rng);
        // Empties planes that an earlier fill for the separate-plane variant may have left in the
        // job.
        job.inUVPlane.clear();
        job.outUVPlane.clear();
    }
}

// Input and output share one stride and scanline here. The region's left and top keep their
// default of 0, so setting right and bottom makes it the whole frame. The fill comes last because
// it needs the geometry, and it advances the caller's generator.
BufferJob MakeJob(Variant variant, int width, int height, int stride, int scanline,
                  const Mesh& mesh, std::mt19937& rng) {
    BufferJob job;
    job.variant = variant;
    job.width = width;
    job.height = height;
    job.inStride = job.outStride = stride;
    job.inScanline = job.outScanline = scanline;
    job.mesh = mesh;
    job.roiRight = width;
    job.roiBottom = height;
    FillRandom(job, rng);
    return job;
}

// Picks the launcher by variant and uploads the previous output contents along with the input. The
// output is read back whatever the launcher returned, so check status before trusting the samples.
BufferResult RunOnDevice(const BufferJob& job, gpu_platform_type_t platform) {
    BufferResult result;
    OpenCLEngine* engine = KernelEngine();
    DeviceBuffer mesh(job.mesh.values.data(), job.mesh.values.size() * sizeof(float));
    const unsigned W = U(job.width), H = U(job.height);
    const unsigned T = U(job.roiTop), B = U(job.roiBottom), L = U(job.roiLeft), R = U(job.roiRight);
    const unsigned inStride = U(job.inStride), outStride = U(job.outStride);
    if (job.variant == Variant::k16bit) {
        const auto in = As<uint16_t>(job.in);
        const auto out = As<uint16_t>(job.out);
        // Buffer sizes are in bytes, hence two per 16-bit element. Strides and chroma offsets are
        // still passed in elements.
        DeviceBuffer src(in.data(), in.size() * 2), dst(out.data(), out.size() * 2);
        // This launcher takes neither the platform nor the swap flag, so both are ignored for
        // 16-bit jobs.
        result.status = ZMCDeWarp_16bitIon(engine, src.get(), mesh.get(), dst.get(),
                                           U(job.InUVOffset()), U(job.OutUVOffset()), W, H,
                                           inStride, outStride, T, B, L, R, job.mesh.size.nodesX,
                                           job.mesh.size.nodesY, job.cropX, job.cropY, nullptr);
        result.out = dst.Read<uint16_t>();
    } else if (job.variant == Variant::k8bit) {
        const auto in = As<uint8_t>(job.in);
        const auto out = As<uint8_t>(job.out);
        DeviceBuffer src(in.data(), in.size()), dst(out.data(), out.size());
        result.status = ZMCDeWarp_8bitIon(
            engine, src.get(), mesh.get(), dst.get(), U(job.InUVOffset()), U(job.OutUVOffset()), W,
            H, inStride, outStride, T, B, L, R, job.mesh.size.nodesX, job.mesh.size.nodesY,
            job.cropX, job.cropY, platform, job.swap, nullptr);
        result.out = Widen(dst.Read<uint8_t>());
    } else {
        const auto in = As<uint8_t>(job.in), inUVPlane = As<uint8_t>(job.inUVPlane);
        const auto out = As<uint8_t>(job.out), outUVPlane = As<uint8_t>(job.outUVPlane);
        DeviceBuffer src(in.data(), in.size()), srcUV(inUVPlane.data(), inUVPlane.size());
        DeviceBuffer dst(out.data(), out.size()), dstUV(outUVPlane.data(), outUVPlane.size());
        // The two offsets are ignored by this launcher: pass values that would break any use.
        result.status = ZMCDeWarpIon_Samsung(
            engine, src.get(), srcUV.get(), mesh.get(), dst.get(), dstUV.get(), 0x7fff0000u,
            0x7fff0000u, W, H, inStride, outStride, T, B, L, R, job.mesh.size.nodesX,
            job.mesh.size.nodesY, job.cropX, job.cropY, platform, job.swap, nullptr);
        result.out = Widen(dst.Read<uint8_t>());
        result.outUVPlane = Widen(dstUV.Read<uint8_t>());
    }
    return result;
}

BufferResult RunWideOnDevice(const BufferJob& job) {
    BufferResult result;
    OpenCLEngine* engine = KernelEngine();
    const bool sixteen = job.variant == Variant::k16bit;
    cl_kernel kernel =
        engine->FindKernel(sixteen ? "dewarp_wide_16bit_ION" : "dewarp_wide_8bit_ION");
    // The name lookup above falls back to the 8-bit kernel for the separate-plane variant, so that
    // variant has to be refused here by itself. The result then carries an error status and empty
    // sample vectors.
    if (kernel == nullptr || job.variant == Variant::kSamsung) {
        result.status = CL_INVALID_KERNEL;
        return result;
    }
    const size_t elementSize = sixteen ? 2 : 1;
    // Both widths are converted and just one pair is uploaded. For a 16-bit job the 8-bit copies
    // are cut off and go unused.
    const auto in8 = As<uint8_t>(job.in);
    const auto out8 = As<uint8_t>(job.out);
    const auto in16 = As<uint16_t>(job.in);
    const auto out16 = As<uint16_t>(job.out);
    DeviceBuffer mesh(job.mesh.values.data(), job.mesh.values.size() * sizeof(float));
    // The cast gives both branches the common type const void*; pointers to uint16_t and uint8_t
    // have none of their own.
    DeviceBuffer src(sixteen ? static_cast<const void*>(in16.data()) : in8.data(),
                     job.in.size() * elementSize);
    DeviceBuffer dst(sixteen ? static_cast<const void*>(out16.data()) : out8.data(),
                     job.out.size() * elementSize);
    cl_mem s = src.get(), m = mesh.get(), d = dst.get();
    const int xBegin = 0;
    // The arguments are bound by position, so their order must follow the kernel's parameter list,
    // which differs from the launchers' order: the input stride comes right after the source
    // buffer.
    result.status = veruz::BindArgs(
        kernel, s, job.inStride, m, d, job.InUVOffset(), job.OutUVOffset(), job.width, job.height,
        job.outStride, job.roiLeft, job.roiRight, job.roiTop, job.roiBottom, job.mesh.size.nodesX,
        job.mesh.size.nodesY, job.cropX, job.cropY, job.swap, xBegin);
    // One item stands for four pixels of a row, so width 1920 gives 480 before WideItems turns it
    // into the launch size. The rows are those of the whole frame, not of the region.
    const size_t global[2] = {veruz::WideItems(static_cast<size_t>(job.width) >> 2),
                              static_cast<size_t>(job.height)};
    // Launches only if all arguments were bound, so a binding error stays in status and is not
    // overwritten.
    if (result.status == CL_SUCCESS)
        result.status = clEnqueueNDRangeKernel(engine->queue, kernel, 2, nullptr, global, nullptr,
                                               0, nullptr, nullptr);
    result.out = sixteen ? dst.Read<uint16_t>() : Widen(dst.Read<uint8_t>());
    return result;
}

// The model writes into a copy of the previous output contents, as the device does, so pixels it
// leaves alone keep the same values on both sides. Status stays 0, which equals CL_SUCCESS.
BufferResult RunReference(const BufferJob& job) {
    BufferResult result;
    const veruz::DewarpLaunch launch = job.Launch();
    const float* mesh = job.mesh.values.data();
    if (job.variant == Variant::k16bit) {
        const auto in = As<uint16_t>(job.in);
        auto out = As<uint16_t>(job.out);
        veruz::reference::dewarp_filter_16bit_ION(in.data(), mesh, out.data(), launch);
        result.out = Widen(out);
    } else if (job.variant == Variant::k8bit) {
        const auto in = As<uint8_t>(job.in);
        auto out = As<uint8_t>(job.out);
        veruz::reference::dewarp_filter_8bit_ION(in.data(), mesh, out.data(), launch);
        result.out = Widen(out);
    } else {
        const auto in = As<uint8_t>(job.in), inUVPlane = As<uint8_t>(job.inUVPlane);
        auto out = As<uint8_t>(job.out), outUVPlane = As<uint8_t>(job.outUVPlane);
        veruz::reference::dewarp_filter_SamsungION(in.data(), inUVPlane.data(), mesh, out.data(),
                                                   outUVPlane.data(), launch);
        result.out = Widen(out);
        result.outUVPlane = Widen(outUVPlane);
    }
    return result;
}

// The seed comes from the row's name, so a row gives the same data in each run, and renaming it
// changes the data. Mesh and frames draw from the same generator in turn, so an amplitude of 0,
// which draws no mesh, also changes the frames that follow.
BufferJob JobForCase(const BufferCase& c) {
    std::mt19937 rng(SeedOf(c.name));
    Mesh mesh = c.amplitude == 0.f ? ZeroMesh({c.blockNumX, c.blockNumY})
                                   : RandomMesh({c.blockNumX, c.blockNumY}, c.amplitude, rng);
    // The zoom mesh has the same node counts as the first one, so the two can be added value by
    // value.
    if (c.zoom != 0.f) {
        const Mesh zoom = ZoomMesh({c.blockNumX, c.blockNumY}, c.width, c.height, c.zoom);
        for (size_t i = 0; i < mesh.values.size(); ++i) mesh.values[i] += zoom.values[i];
    }
    BufferJob job = MakeJob(c.variant, c.width, c.height, c.inStride, c.inScanline, mesh, rng);
    job.outStride = c.outStride;
    job.outScanline = c.outScanline;
    job.roiLeft = c.left;
    job.roiTop = c.top;
    job.roiRight = c.right;
    job.roiBottom = c.bottom;
    job.cropX = c.cropX;
    job.cropY = c.cropY;
    job.swap = c.swap;
    // MakeJob sized the output by the input's stride and scanline, so the frames are filled again
    // for the real output geometry. With scanline 48, going from stride 64 to 80 raises the
    // one-buffer output from 4608 to 5760 elements. The input samples are redrawn too.
    FillRandom(job, rng);
    return job;
}

}  // namespace dewarp_test
