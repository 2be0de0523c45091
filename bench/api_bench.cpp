// The library's hot paths through its exported API, as a camera process calls them, on the
// emulated phone runtime named by VERUZ_SIM_PROFILE (qualcomm or mali; the script runs this
// binary once per profile). Frames are memfd descriptors mapped by the caller.
//
//   first_frame/*   a fresh instance: creation and the first frame (the runtime's lazy kernel
//                   compilation included), timed apart from the steady frames
//   dewarp8/16      ZMCDeWarpProcess, 4000x3000 -> 3840x2160, a new 33x25 mesh every frame
//   fusion8/p10     ZMCWarpFusionProcess of two 4000x3000 frames with a 1000x750 mask
//                   (packed-10 is served on MediaTek only, so it runs in the mali profile)
//   p10_unpack/pack the packed-10 launchers alone on an imported 4000x3000 packed frame
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "VERUZLib/GPUParam.h"
#include "VERUZLib/VERUZLib.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "VERUZLib/VERUZResourceManager.h"
#include "bench/bench_common.h"
#include "bench/bench_frame.h"
#include "support/frames.h"
#include "support/image_desc.h"

namespace {

using Clock = std::chrono::steady_clock;

bool MaliProfile() {
    const char* p = std::getenv("VERUZ_SIM_PROFILE");
    return p != nullptr && std::string(p) == "mali";
}

// Qualcomm imports by descriptor and host address, Mali-like devices by descriptor (MediaTek).
gpu_platform_type_t Platform() {
    return MaliProfile() ? GPU_PLATFORM_MTK : GPU_PLATFORM_QUALCOMM;
}

using Frame = bench::FilledFrame;

VImageEx Describe(VImageFormat format, int width, int height, int stride, const Frame& frame) {
    return veruz::DescribeImage(format, width, height, stride, height, frame.f.data(),
                                frame.f.fd());
}

// One dewarp set-up: an initialised instance and its two frames.
struct DewarpJob {
    explicit DewarpJob(bool sixteen)
        : bytesPerSample(sixteen ? 2 : 1),
          format(sixteen ? VIMAGE_FORMAT_P010 : VIMAGE_FORMAT_YUV420SP),
          in(bench::FrameBytes(bench::kInWidth * bytesPerSample, bench::kInHeight), 1),
          out(bench::FrameBytes(bench::kOutWidth * bytesPerSample, bench::kOutHeight), 2),
          meshes(bench::MakeMeshes()) {
        handle = ZMCDeWarpCreate();
        if (handle != nullptr)
            ZMCDeWarpInit(handle, bench::kInWidth, bench::kInHeight, bench::kOutWidth,
                          bench::kOutHeight, format, bench::kNodesX, bench::kNodesY);
        inDesc = Describe(format, bench::kInWidth, bench::kInHeight,
                          bench::kInWidth * bytesPerSample, in);
        outDesc = Describe(format, bench::kOutWidth, bench::kOutHeight,
                           bench::kOutWidth * bytesPerSample, out);
    }
    ~DewarpJob() {
        if (handle != nullptr) {
            ZMCDeWarpUnInit(handle);
            ZMCDeWarpDestroy(handle);
        }
    }
    bool Ok() const { return handle != nullptr && in.f.ok() && out.f.ok(); }
    int Run(long frame) {
        bench::Mesh& m = meshes[static_cast<size_t>(frame) % meshes.size()];
        return ZMCDeWarpProcess(handle, &inDesc, &outDesc, m.x.data(), m.y.data(), 0, nullptr,
                                nullptr, Platform());
    }
    // True when the frame was written: the output frame was filled with other bytes.
    bool Wrote() const {
        const unsigned char* o = out.f.data();
        size_t changed = 0;
        for (size_t i = 0; i < out.f.size(); i += 4099) changed += o[i] != 0xA5;
        return changed > out.f.size() / 4099 / 2;
    }
    void Poison() { std::memset(out.f.data(), 0xA5, out.f.size()); }

    int bytesPerSample;
    VImageFormat format;
    Frame in, out;
    std::vector<bench::Mesh> meshes;
    void* handle = nullptr;
    VImageEx inDesc{}, outDesc{};
};

// Input bytes per second and the process's CPU time per iteration since `cpu0`.
void Report(benchmark::State& state, size_t inBytes, double cpu0) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(inBytes));
    state.counters["cpu_ms"] =
        (bench::ProcessCpuSeconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
}

// Creation and first frame of a fresh instance, each timed once: the creation as a counter, the
// first frame as the iteration time.
void FirstFrame(benchmark::State& state, bool sixteen) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        DewarpJob job(sixteen);
        const auto t1 = Clock::now();
        if (!job.Ok()) {
            state.SkipWithError("instance or frames could not be made");
            return;
        }
        job.Poison();  // not timed: it writes every output page, a cost of the fresh buffer
        const auto t2 = Clock::now();
        const int result = job.Run(0);
        const auto t3 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
        state.counters["create_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (result != 1 || !job.Wrote()) state.SkipWithError("the first frame was not written");
    }
}

// The 16-bit path imports by ION host pointer on every platform, which only the Qualcomm-like
// runtime serves.
bool SixteenBitServed(benchmark::State& state) {
    if (!MaliProfile()) return true;
    state.SkipWithError("16-bit dewarp imports by ION host pointer: Qualcomm-like runtime only");
    return false;
}

void BM_FirstFrameDewarp8(benchmark::State& state) {
    FirstFrame(state, false);
}
void BM_FirstFrameDewarp16(benchmark::State& state) {
    if (SixteenBitServed(state)) FirstFrame(state, true);
}

void Dewarp(benchmark::State& state, bool sixteen) {
    DewarpJob job(sixteen);
    if (!job.Ok()) {
        state.SkipWithError("instance or frames could not be made");
        return;
    }
    job.Poison();
    if (job.Run(0) != 1 || !job.Wrote()) {
        state.SkipWithError("the frame was not written");
        return;
    }
    long frame = 1;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(job.Run(frame++));
    Report(state, job.in.f.size(), cpu0);
}

void BM_Dewarp8(benchmark::State& state) {
    Dewarp(state, false);
}
void BM_Dewarp16(benchmark::State& state) {
    if (SixteenBitServed(state)) Dewarp(state, true);
}

// Warp fusion of two frames into a third, through the whole API.
void Fusion(benchmark::State& state, bool packed10) {
    const VImageFormat format = packed10 ? VIMAGE_FORMAT_PACKED10 : VIMAGE_FORMAT_YUV420SP;
    const int stride = packed10 ? bench::kPacked10Stride : bench::kInWidth;
    const size_t bytes = bench::FrameBytes(stride, bench::kInHeight);
    Frame left(bytes, 11), right(bytes, 12), out(bytes, 13);
    std::vector<unsigned char> maskBytes(static_cast<size_t>(bench::kMaskWidth) *
                                         bench::kMaskHeight);
    for (int y = 0; y < bench::kMaskHeight; ++y)
        for (int x = 0; x < bench::kMaskWidth; ++x)
            maskBytes[static_cast<size_t>(y * bench::kMaskWidth + x)] =
                static_cast<unsigned char>(255 * x / (bench::kMaskWidth - 1));
    void* handle = ZMCDeWarpCreate();
    if (handle == nullptr || !left.f.ok() || !right.f.ok() || !out.f.ok()) {
        state.SkipWithError("instance or frames could not be made");
        if (handle != nullptr) ZMCDeWarpDestroy(handle);
        return;
    }
    VImageEx l = Describe(format, bench::kInWidth, bench::kInHeight, stride, left);
    VImageEx r = Describe(format, bench::kInWidth, bench::kInHeight, stride, right);
    VImageEx o = Describe(format, bench::kInWidth, bench::kInHeight, stride, out);
    VImage mask{};
    mask.format = VIMAGE_FORMAT_YUV420SP;
    mask.width = bench::kMaskWidth;
    mask.height = bench::kMaskHeight;
    mask.stride[0] = bench::kMaskWidth;
    mask.plane[0] = maskBytes.data();
    const veruz::FusionTransforms t = bench::FusionCase();
    veruz::CallerAffine cl = veruz::CallerFromAffine(t.left), cr = veruz::CallerFromAffine(t.right);
    auto run = [&]() {
        return ZMCWarpFusionProcess(handle, &l, &r, &mask, &o, cl.a, cl.b, cr.a, cr.b, t.leftWeight,
                                    cl.startX, cl.startY, cr.startX, cr.startY, Platform());
    };
    std::memset(out.f.data(), 0xA5, bytes);
    const int first = run();
    size_t changed = 0;
    for (size_t i = 0; i < bytes; i += 4099) changed += out.f.data()[i] != 0xA5;
    if (first != 0 || changed < bytes / 4099 / 2) {
        state.SkipWithError(
            ("the fused frame was not written, status " + std::to_string(first)).c_str());
    } else {
        const double cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) benchmark::DoNotOptimize(run());
        Report(state, 2 * bytes, cpu0);
    }
    ZMCDeWarpDestroy(handle);
}

void BM_Fusion8(benchmark::State& state) {
    Fusion(state, false);
}
void BM_FusionPacked10(benchmark::State& state) {
    if (!MaliProfile()) {
        state.SkipWithError("packed-10 warp fusion is served on MediaTek (mali profile) only");
        return;
    }
    Fusion(state, true);
}

// One packed-10 launcher and the wait for it, on an imported packed frame and a 16-bit buffer.
void Packed10(benchmark::State& state, bool pack) {
    const size_t bytes = bench::FrameBytes(bench::kPacked10Stride, bench::kInHeight);
    Frame packed(bytes, 21);
    void* handle = ZMCDeWarpCreate();
    if (handle == nullptr || !packed.f.ok()) {
        state.SkipWithError("instance or frame could not be made");
        if (handle != nullptr) ZMCDeWarpDestroy(handle);
        return;
    }
    GPUPARAM* p = static_cast<GPUPARAM*>(handle);
    cl_mem packedMem = nullptr, wideMem = nullptr;
    if (MaliProfile())
        CreateIONBuffer_MTK(p->context, &packedMem, packed.f.fd(), static_cast<int>(bytes));
    else
        CreateIONBuffer(p->context, &packedMem, packed.f.fd(), packed.f.data(),
                        static_cast<int>(bytes));
    cl_int status = 0;
    wideMem = clCreateBuffer(p->context, CL_MEM_READ_WRITE,
                             static_cast<size_t>(bench::kInWidth) * bench::kInHeight * 3, nullptr,
                             &status);
    auto run = [&]() {
        const int s = pack ? ZMCSavePacked10Data(&p->engine, packedMem, wideMem, bench::kInWidth,
                                                 bench::kInHeight, bench::kPacked10Stride,
                                                 2 * bench::kInWidth, Platform(), nullptr)
                           : ZMCParsePacked10Data(&p->engine, packedMem, wideMem, bench::kInWidth,
                                                  bench::kInHeight, bench::kPacked10Stride,
                                                  2 * bench::kInWidth, Platform(), nullptr);
        return s | clFinish(p->queue);
    };
    if (packedMem == nullptr || wideMem == nullptr || run() != 0) {
        state.SkipWithError("packed-10 launch failed");
    } else {
        const double cpu0 = bench::ProcessCpuSeconds();
        for (auto _ : state) benchmark::DoNotOptimize(run());
        Report(state, bytes, cpu0);
    }
    ZMCReleaseResource(packedMem);
    ZMCReleaseResource(wideMem);
    ZMCDeWarpDestroy(handle);
}

void BM_Packed10Unpack(benchmark::State& state) {
    Packed10(state, false);
}
void BM_Packed10Pack(benchmark::State& state) {
    Packed10(state, true);
}

// First frames run first, so that they meet a cold runtime (the script gives PoCL an empty cache).
BENCHMARK(BM_FirstFrameDewarp8)
    ->Name("first_frame/dewarp8")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameDewarp16)
    ->Name("first_frame/dewarp16")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dewarp8)->Name("dewarp8")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dewarp16)->Name("dewarp16")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fusion8)->Name("fusion8")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusionPacked10)->Name("fusion_p10")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packed10Unpack)->Name("p10_unpack")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packed10Pack)->Name("p10_pack")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
