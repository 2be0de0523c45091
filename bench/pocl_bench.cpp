// The library's kernels run straight on the host OpenCL (PoCL through the ICD loader), without
// the library and without the emulated phone runtime: the same program text (lowered for a host
// without cl_khr_fp16, as the emulated runtime does), the same arguments, work sizes and frames
// (memfd mappings as CL_MEM_USE_HOST_PTR buffers). Set beside the API benchmark it shows what the
// library and the emulated runtime add per frame. Kernel-only times come from profiling events.
//
// VERUZ_BENCH_KERNEL_FILE overrides the program file (for trying kernel variants).
#include <CL/cl.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VERUZLib/FusionWideShape.h"
#include "VERUZLib/KernelArgs.h"
#include "bench/bench_common.h"
#include "bench/bench_frame.h"
#include "bench/cl_split.h"
#include "devicesim/fp16_lower.h"
#include "support/frames.h"

namespace {

struct Runtime {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    std::string error;

    Runtime() {
        const char* path = std::getenv("VERUZ_BENCH_KERNEL_FILE");
        std::ifstream in(path != nullptr ? path : VERUZ_BENCH_KERNEL_CL);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = devicesim::LowerFp16(text.str()).text;
        cl_int status = clGetPlatformIDs(1, &platform, nullptr);
        if (status == CL_SUCCESS)
            status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
        if (status != CL_SUCCESS) {
            error = "no OpenCL device";
            return;
        }
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        const cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE, 0};
        queue = clCreateCommandQueueWithProperties(context, device, props, &status);
        const char* s = source.c_str();
        program = clCreateProgramWithSource(context, 1, &s, nullptr, &status);
        if (clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
            char log[4096] = {};
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof(log) - 1, log,
                                  nullptr);
            error = std::string("build failed: ") + log;
        }
    }
    ~Runtime() {
        if (program != nullptr) clReleaseProgram(program);
        if (queue != nullptr) clReleaseCommandQueue(queue);
        if (context != nullptr) clReleaseContext(context);
    }
};

Runtime& GetRuntime() {
    static Runtime runtime;
    return runtime;
}

using Frame = bench::FilledFrame;

// A memfd frame as the runtime sees an imported one: a buffer over the caller's mapping.
cl_mem Wrap(Runtime& rt, const Frame& frame) {
    cl_int status = 0;
    return clCreateBuffer(rt.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, frame.f.size(),
                          frame.f.data(), &status);
}

// Kernel time of the events (first start to last end), released afterwards.
double KernelSeconds(std::vector<cl_event>& events) {
    cl_ulong start = ~0ull, end = 0;
    for (cl_event e : events) {
        cl_ulong s = 0, t = 0;
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_START, sizeof(s), &s, nullptr);
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof(t), &t, nullptr);
        start = s < start ? s : start;
        end = t > end ? t : end;
        clReleaseEvent(e);
    }
    events.clear();
    return end > start ? static_cast<double>(end - start) * 1e-9 : 0;
}

// A memfd frame as the Mali-like runtime imports a dma-buf: a fresh shared mapping of the
// descriptor per import, unmapped when the buffer is released.
struct Mapped {
    Mapped(const Frame& frame) : size(frame.f.size()) {
        addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, frame.f.fd(), 0);
    }
    ~Mapped() {
        if (addr != MAP_FAILED) munmap(addr, size);
    }
    size_t size;
    void* addr;
};

// How a dewarp frame is launched: the work-group size, and whether the frames are mapped afresh
// per frame (as the Mali-like runtime's dma-buf import does) or used through the caller's
// mapping (as an ION host-pointer import does).
struct DewarpShape {
    size_t local[2];
    bool mapPerFrame;
};
constexpr DewarpShape kQualcommShape = {{32, 16}, false};

// Dewarp with the 8- or 16-bit buffer kernel, per frame: mesh upload by map and unmap, the
// launch, and the wait.
void Dewarp(benchmark::State& state, bool sixteen, DewarpShape shape = kQualcommShape) {
    Runtime& rt = GetRuntime();
    if (!rt.error.empty()) {
        state.SkipWithError(rt.error.c_str());
        return;
    }
    const int bps = sixteen ? 2 : 1;
    Frame in(bench::FrameBytes(bench::kInWidth * bps, bench::kInHeight), 1);
    Frame out(bench::FrameBytes(bench::kOutWidth * bps, bench::kOutHeight), 2);
    std::vector<bench::Mesh> meshes = bench::MakeMeshes();
    cl_int status = 0;
    cl_mem coord = clCreateBuffer(rt.context, CL_MEM_READ_WRITE,
                                  bench::kNodesX * bench::kNodesY * 8, nullptr, &status);
    cl_kernel kernel = clCreateKernel(
        rt.program, sixteen ? "dewarp_filter_16bit_ION" : "dewarp_filter_8bit_ION", &status);
    const size_t n = static_cast<size_t>(bench::kNodesX) * bench::kNodesY;
    const int inStride = bench::kInWidth, outStride = bench::kOutWidth;
    const int uvIn = inStride * bench::kInHeight, uvOut = outStride * bench::kOutHeight;
    const int w = bench::kInWidth, h = bench::kInHeight;
    const int left = bench::kCropX, top = bench::kCropY;
    const int right = bench::kCropX + bench::kOutWidth, bottom = bench::kCropY + bench::kOutHeight;
    const float xfStep = w / 65535.0f, yfStep = h / 65535.0f;
    const int uvExchange = 0;
    const size_t global[2] = {static_cast<size_t>(w) >> 2, static_cast<size_t>(h)};
    const size_t* local = shape.local;
    std::vector<cl_event> events;
    double kernelSeconds = 0;
    long frame = 0;
    auto runFrame = [&]() {
        cl_mem src = nullptr, dst = nullptr;
        std::unique_ptr<Mapped> inMap, outMap;
        if (shape.mapPerFrame) {
            inMap = std::make_unique<Mapped>(in);
            outMap = std::make_unique<Mapped>(out);
            src = clCreateBuffer(rt.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, inMap->size,
                                 inMap->addr, &status);
            dst = clCreateBuffer(rt.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, outMap->size,
                                 outMap->addr, &status);
        } else {
            src = Wrap(rt, in);
            dst = Wrap(rt, out);
        }
        const bench::Mesh& m = meshes[static_cast<size_t>(frame++) % meshes.size()];
        void* mapped = clEnqueueMapBuffer(rt.queue, coord, CL_TRUE, CL_MAP_WRITE, 0, 8 * n, 0,
                                          nullptr, nullptr, &status);
        std::memcpy(mapped, m.x.data(), 4 * n);
        std::memcpy(static_cast<char*>(mapped) + 4 * n, m.y.data(), 4 * n);
        clEnqueueUnmapMemObject(rt.queue, coord, mapped, 0, nullptr, nullptr);
        if (sixteen)
            veruz::BindArgs(kernel, src, inStride, coord, dst, uvIn, uvOut, xfStep, yfStep, w, h,
                            outStride, left, right, top, bottom, bench::kNodesX, bench::kNodesY,
                            bench::kCropX, bench::kCropY);
        else
            veruz::BindArgs(kernel, src, inStride, coord, dst, uvIn, uvOut, xfStep, yfStep, w, h,
                            outStride, left, right, top, bottom, bench::kNodesX, bench::kNodesY,
                            bench::kCropX, bench::kCropY, uvExchange);
        status = bench::EnqueueSplit(rt.queue, kernel, global, local, &events);
        clFinish(rt.queue);
        kernelSeconds += KernelSeconds(events);
        clReleaseMemObject(src);
        clReleaseMemObject(dst);
        return status;
    };
    // Warm-up: PoCL compiles the kernel for the work-group sizes on the first launch.
    if (runFrame() != CL_SUCCESS) {
        state.SkipWithError("launch failed");
        return;
    }
    kernelSeconds = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) runFrame();
    state.counters["cpu_ms"] = benchmark::Counter((bench::ProcessCpuSeconds() - cpu0) * 1e3 /
                                                  static_cast<double>(state.iterations()));
    state.counters["kernel_ms"] =
        benchmark::Counter(kernelSeconds * 1e3 / static_cast<double>(state.iterations()));
    clReleaseKernel(kernel);
    clReleaseMemObject(coord);
}

// The 8-bit warp-fusion kernel the processing call launches, per frame: mask upload, the wide
// kernel's one launch (two blocks per work item), and the wait.
void Fusion8(benchmark::State& state) {
    Runtime& rt = GetRuntime();
    if (!rt.error.empty()) {
        state.SkipWithError(rt.error.c_str());
        return;
    }
    const size_t bytes = bench::FrameBytes(bench::kInWidth, bench::kInHeight);
    Frame left(bytes, 11), right(bytes, 12), out(bytes, 13);
    std::vector<unsigned char> mask(static_cast<size_t>(bench::kMaskWidth) * bench::kMaskHeight);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] =
            static_cast<unsigned char>(255 * (i % bench::kMaskWidth) / (bench::kMaskWidth - 1));
    cl_int status = 0;
    cl_kernel kernel = clCreateKernel(rt.program, "warpfusion_wide_8bit_ION", &status);
    const veruz::FusionTransforms t = bench::FusionCase();
    const veruz::FusionAffine &a = t.left, &b = t.right;
    const int w = bench::kInWidth, h = bench::kInHeight, stride = bench::kInWidth;
    const int uv = stride * h, lw = t.leftWeight;
    const int mw = bench::kMaskWidth, mh = bench::kMaskHeight, ms = bench::kMaskWidth;
    const float zero = 0.0f;
    const float m[12] = {a.a[0], a.a[1], a.a[2], a.a[3], a.b[0], a.b[1],
                         b.a[0], b.a[1], b.a[2], b.a[3], b.b[0], b.b[1]};
    const veruz::FusionWideRange range =
        veruz::FusionWideRangeFor(static_cast<size_t>(w), static_cast<size_t>(h));
    const size_t local[2] = {veruz::kFusionWideLocalX, veruz::kFusionWideLocalY};
    std::vector<cl_event> events;
    double kernelSeconds = 0;
    auto runFrame = [&]() {
        cl_mem l = Wrap(rt, left), r = Wrap(rt, right), o = Wrap(rt, out);
        cl_mem mk = clCreateBuffer(rt.context, CL_MEM_READ_WRITE, mask.size(), nullptr, &status);
        clEnqueueWriteBuffer(rt.queue, mk, CL_TRUE, 0, mask.size(), mask.data(), 0, nullptr,
                             nullptr);
        veruz::BindArgs(kernel, l, r, o, w, h, stride, stride, m[0], m[1], m[2], m[3], m[4], m[5],
                        m[6], m[7], m[8], m[9], m[10], m[11], lw, zero, zero, zero, zero, uv, uv,
                        mk, mw, mh, ms);
        status = bench::EnqueueSplit(rt.queue, kernel, range.global, local, &events);
        clFinish(rt.queue);
        kernelSeconds += KernelSeconds(events);
        for (cl_mem mem : {l, r, o, mk}) clReleaseMemObject(mem);
        return status;
    };
    if (runFrame() != CL_SUCCESS) {  // warm-up, as above
        state.SkipWithError("launch failed");
        return;
    }
    kernelSeconds = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) runFrame();
    state.counters["cpu_ms"] = benchmark::Counter((bench::ProcessCpuSeconds() - cpu0) * 1e3 /
                                                  static_cast<double>(state.iterations()));
    state.counters["kernel_ms"] =
        benchmark::Counter(kernelSeconds * 1e3 / static_cast<double>(state.iterations()));
    clReleaseKernel(kernel);
}

void BM_Dewarp8(benchmark::State& state) {
    Dewarp(state, false);
}
void BM_Dewarp16(benchmark::State& state) {
    Dewarp(state, true);
}
// The MediaTek launch's 2 x 2 work-groups, through the caller's mapping and mapped per frame:
// beside the Mali-like API figure they part what PoCL's launch shape costs from what the
// emulated import adds.
void BM_Dewarp8Groups2x2(benchmark::State& state) {
    Dewarp(state, false, {{2, 2}, false});
}
void BM_Dewarp8Mapped2x2(benchmark::State& state) {
    Dewarp(state, false, {{2, 2}, true});
}

BENCHMARK(BM_Dewarp8)->Name("pocl/dewarp8")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dewarp8Groups2x2)
    ->Name("pocl/dewarp8_2x2")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dewarp8Mapped2x2)
    ->Name("pocl/dewarp8_2x2_mapped")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dewarp16)->Name("pocl/dewarp16")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Fusion8)->Name("pocl/fusion8")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
