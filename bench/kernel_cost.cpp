// Runs one of the library's kernels straight on the host OpenCL (PoCL) for a few frames, for
// counting its instructions under callgrind (scripts/bench-table.sh restricts the count to the
// kernel's own functions and divides by the output pixels): a figure that, unlike a time, does
// not depend on what else the machine is doing.
//
//   kernel_cost dewarp8|dewarp16|wide8|wide16|floor8|fusion8|widefusion8 WIDTH HEIGHT
//               [NODES_X NODES_Y | MASK_W MASK_H] [FRAMES]
//
// Dewarp runs the whole WIDTH x HEIGHT frame as the region (no crop) through a barrel mesh, with
// the four-pixel kernels (dewarp8, dewarp16: 4 pixels per work item, work-group size 32 x 16) or
// the wide ones ZMCDeWarpProcess launches (wide8, wide16: 32 pixels per work item, 8 x 16);
// floor8 is a lean bilinear remap with the same input and output (bench/bilinear_floor.cl), the
// floor beside them; fusion8 blends two WIDTH x HEIGHT frames through a mask (one 2x2 block per
// work item, 32 x 16), widefusion8 the same with the wide kernel the processing call launches
// (two blocks per work item, 8 x 16, one launch rounded up to whole groups). Partial groups are
// launched as uniform pieces, as the launchers do. Prints the output pixels per frame
// and the median wall time of a frame after the first (launch and wait), and a checksum of the last
// output frame (for comparing OpenCL implementations, e.g. PoCL against Oclgrind).
// VERUZ_BENCH_KERNEL_FILE overrides the program file.
#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VERUZLib/DewarpWideShape.h"
#include "VERUZLib/FusionWideShape.h"
#include "VERUZLib/KernelArgs.h"
#include "VERUZLib/WarpFusionLaunch.h"
#include "bench/bench_common.h"
#include "bench/cl_split.h"
#include "devicesim/fp16_lower.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#endif

namespace {

struct Cl {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
};

bool Open(Cl& cl) {
    const char* path = std::getenv("VERUZ_BENCH_KERNEL_FILE");
    std::ifstream in(path != nullptr ? path : VERUZ_BENCH_KERNEL_CL);
    std::ifstream floor(VERUZ_BENCH_FLOOR_CL);
    std::stringstream text;
    text << in.rdbuf() << "\n" << floor.rdbuf();
    const std::string source = devicesim::LowerFp16(text.str()).text;
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    if (status == CL_SUCCESS)
        status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
    if (status != CL_SUCCESS) return false;
    cl.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    cl.queue = clCreateCommandQueueWithProperties(cl.context, device, nullptr, &status);
    const char* s = source.c_str();
    cl.program = clCreateProgramWithSource(cl.context, 1, &s, nullptr, &status);
    if (clBuildProgram(cl.program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
        char log[4096] = {};
        clGetProgramBuildInfo(cl.program, device, CL_PROGRAM_BUILD_LOG, sizeof(log) - 1, log,
                              nullptr);
        std::fprintf(stderr, "build failed: %s\n", log);
        return false;
    }
    return true;
}

cl_mem Buffer(Cl& cl, size_t bytes, uint32_t seed) {
    std::vector<unsigned char> data(bytes);
    bench::FillFrame(data.data(), bytes, seed);
    cl_int status = 0;
    return clCreateBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, data.data(),
                          &status);
}

// A barrel mesh with a per-frame shift, as the benchmark's, for any frame and node count.
std::vector<float> BarrelMesh(int w, int h, int nx, int ny, int frame) {
    std::vector<float> m(2 * static_cast<size_t>(nx) * static_cast<size_t>(ny));
    const double cx = w / 2.0, cy = h / 2.0, scale = std::sqrt(cx * cx + cy * cy);
    const double shift = 1.5 * ((frame % 5) - 2);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const double gx = i * (w / double(nx - 1)), gy = j * (h / double(ny - 1));
            const double ux = (gx + shift - cx) / scale, uy = (gy - shift - cy) / scale;
            const double f = 1.0 - 0.06 * (ux * ux + uy * uy);
            const auto node = static_cast<size_t>(j * nx + i);
            m[node] = static_cast<float>(gx - (cx + scale * ux * f));
            m[static_cast<size_t>(nx * ny) + node] = static_cast<float>(gy - (cy + scale * uy * f));
        }
    }
    return m;
}

// Median of the frame times after the first (which includes PoCL's compilation), in ms.
double MedianMs(std::vector<double> ms) {
    if (ms.size() > 1) ms.erase(ms.begin());
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
}

// FNV-1a of a buffer's contents.
unsigned long long Checksum(Cl& cl, cl_mem mem, size_t bytes) {
    std::vector<unsigned char> data(bytes);
    clEnqueueReadBuffer(cl.queue, mem, CL_TRUE, 0, bytes, data.data(), 0, nullptr, nullptr);
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return h;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class DewarpKernel { kFourPixel, kWide, kFloor };

int Dewarp(Cl& cl, bool sixteen, DewarpKernel which, int w, int h, int nx, int ny, int frames) {
    const int bps = sixteen ? 2 : 1;
    const size_t bytes = bench::FrameBytes(w * bps, h);
    cl_mem src = Buffer(cl, bytes, 1), dst = Buffer(cl, bytes, 2);
    cl_int status = 0;
    const size_t meshBytes = 8 * static_cast<size_t>(nx) * static_cast<size_t>(ny);
    cl_mem coord = clCreateBuffer(cl.context, CL_MEM_READ_WRITE, meshBytes, nullptr, &status);
    const char* name = which == DewarpKernel::kFloor ? "bilinear_floor_8bit"
                       : which == DewarpKernel::kWide
                           ? (sixteen ? "dewarp_wide_16bit_ION" : "dewarp_wide_8bit_ION")
                           : (sixteen ? "dewarp_filter_16bit_ION" : "dewarp_filter_8bit_ION");
    cl_kernel kernel = clCreateKernel(cl.program, name, &status);
    const int uv = w * h, zero = 0;
    const float xfStep = static_cast<float>(w) / 65535.0f,
                yfStep = static_cast<float>(h) / 65535.0f;
    const bool wide = which == DewarpKernel::kWide;
    const size_t items = static_cast<size_t>(w) >> 2;
    const size_t global[2] = {wide ? veruz::WideItems(items) : items, static_cast<size_t>(h)};
    const size_t local[2] = {wide ? veruz::kWideLocalX : size_t{32},
                             wide ? veruz::kWideLocalY : size_t{16}};
    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
        const double t0 = NowMs();
        const std::vector<float> mesh = BarrelMesh(w, h, nx, ny, f);
        clEnqueueWriteBuffer(cl.queue, coord, CL_TRUE, 0, meshBytes, mesh.data(), 0, nullptr,
                             nullptr);
        if (which == DewarpKernel::kFloor)
            veruz::BindArgs(kernel, src, w, dst, w, uv, uv, w, h, 0.97f,
                            11.3f + 1.5f * float(f % 5), 9.1f);
        else if (wide)
            veruz::BindArgs(kernel, src, w, coord, dst, uv, uv, w, h, w, zero, w, zero, h, nx, ny,
                            zero, zero, zero, zero);
        else if (sixteen)
            veruz::BindArgs(kernel, src, w, coord, dst, uv, uv, xfStep, yfStep, w, h, w, zero, w,
                            zero, h, nx, ny, zero, zero);
        else
            veruz::BindArgs(kernel, src, w, coord, dst, uv, uv, xfStep, yfStep, w, h, w, zero, w,
                            zero, h, nx, ny, zero, zero, zero);
        status |= bench::EnqueueSplit(cl.queue, kernel, global, local);
        clFinish(cl.queue);
        ms.push_back(NowMs() - t0);
    }
    std::printf("pixels %ld\nms %.3f\nchecksum %016llx\n", static_cast<long>(w / 4 * 4) * h,
                MedianMs(ms), Checksum(cl, dst, bytes));
    return status == CL_SUCCESS ? 0 : 1;
}

int Fusion8(Cl& cl, int w, int h, int mw, int mh, int frames, bool wide) {
    const size_t bytes = bench::FrameBytes(w, h);
    cl_mem left = Buffer(cl, bytes, 11), right = Buffer(cl, bytes, 12), out = Buffer(cl, bytes, 13);
    const auto maskW = static_cast<size_t>(mw);
    std::vector<unsigned char> mask(maskW * static_cast<size_t>(mh));
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = static_cast<unsigned char>(255 * (i % maskW) / (maskW - 1));
    cl_int status = 0;
    cl_mem mk = clCreateBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, mask.size(),
                               mask.data(), &status);
    cl_kernel kernel = clCreateKernel(
        cl.program, wide ? "warpfusion_wide_8bit_ION" : "warpfusion_8bit_ION", &status);
    const int uv = w * h;
    const veruz::FusionTransforms t = bench::FusionCase();
    const veruz::FusionAffine &l = t.left, &r = t.right;
    // The four-pixel kernel over the blocks in 32 x 16 groups, split into uniform pieces; the wide
    // one in the one uniform launch the processing call makes.
    const veruz::FusionWideRange wideRange =
        veruz::FusionWideRangeFor(static_cast<size_t>(w), static_cast<size_t>(h));
    const size_t narrowGlobal[2] = {static_cast<size_t>(w) >> 1, static_cast<size_t>(h) >> 1};
    const size_t narrowLocal[2] = {32, 16};
    const size_t wideLocal[2] = {veruz::kFusionWideLocalX, veruz::kFusionWideLocalY};
    const size_t* global = wide ? wideRange.global : narrowGlobal;
    const size_t* local = wide ? wideLocal : narrowLocal;
    veruz::BindArgs(kernel, left, right, out, w, h, w, w, l.a[0], l.a[1], l.a[2], l.a[3], l.b[0],
                    l.b[1], r.a[0], r.a[1], r.a[2], r.a[3], r.b[0], r.b[1], t.leftWeight, l.startX,
                    l.startY, r.startX, r.startY, uv, uv, mk, mw, mh, mw);
    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
        const double t0 = NowMs();
        status |= bench::EnqueueSplit(cl.queue, kernel, global, local);
        clFinish(cl.queue);
        ms.push_back(NowMs() - t0);
    }
    std::printf("pixels %ld\nms %.3f\nchecksum %016llx\n",
                static_cast<long>(w / 2 * 2) * (h / 2 * 2), MedianMs(ms), Checksum(cl, out, bytes));
    return status == CL_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: %s dewarp8|dewarp16|wide8|wide16|floor8|fusion8|widefusion8 WIDTH HEIGHT [A B] "
            "[FRAMES]\n",
            argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const bool fusion = what == "fusion8" || what == "widefusion8";
    const int a = argc > 5 ? std::atoi(argv[4]) : (fusion ? w / 4 : 33);
    const int b = argc > 5 ? std::atoi(argv[5]) : (fusion ? h / 4 : 25);
    const int frames = argc > 6 ? std::atoi(argv[6]) : 4;
    Cl cl;
    if (!Open(cl)) return 1;
    // Under callgrind --instr-atstart=no, only the launches are instrumented (not the build).
    CALLGRIND_START_INSTRUMENTATION;
    if (what == "dewarp8" || what == "dewarp16")
        return Dewarp(cl, what == "dewarp16", DewarpKernel::kFourPixel, w, h, a, b, frames);
    if (what == "wide8" || what == "wide16")
        return Dewarp(cl, what == "wide16", DewarpKernel::kWide, w, h, a, b, frames);
    if (what == "floor8") return Dewarp(cl, false, DewarpKernel::kFloor, w, h, a, b, frames);
    if (fusion) return Fusion8(cl, w, h, a, b, frames, what == "widefusion8");
    std::fprintf(stderr, "unknown kernel %s\n", what.c_str());
    return 2;
}
