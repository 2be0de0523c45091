// Host instruction counts, for running under valgrind --tool=callgrind (see
// scripts/bench-table.sh, which reads the dumps). Each measured region is bracketed by
// CALLGRIND_ZERO_STATS and CALLGRIND_DUMP_STATS_AT, so a dump holds exactly that region.
//
//   host_cost forward N     N calls of clGetPlatformInfo through the library's exported
//                           forwarder, then N through the host ICD loader's own entry point,
//                           both called through a pointer, so the difference is the forwarder's
//                           work. Run it without the emulated runtime on the library path, so
//                           that the library forwards to the ICD loader itself.
//   host_cost dewarp W H w h K
//                           K steady ZMCDeWarpProcess calls (8-bit, 33 x 25 mesh) from a W x H
//                           frame to a w x h frame; the script separates the library's own
//                           instructions from those of the runtime it calls.
#include <CL/cl.h>
#include <dlfcn.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VERUZLib/VERUZLib.h"
#include "bench/bench_common.h"
#include "support/frames.h"
#include "support/image_desc.h"

namespace {

using GetPlatformInfoFn = cl_int (*)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);

__attribute__((noinline)) size_t CallMany(GetPlatformInfoFn fn, cl_platform_id platform, int n) {
    size_t total = 0;
    for (int i = 0; i < n; ++i) {
        size_t size = 0;
        fn(platform, CL_PLATFORM_PROFILE, 0, nullptr, &size);
        total += size;
    }
    return total;
}

int Forward(int n) {
    cl_platform_id platform = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) {  // through the library
        std::fprintf(stderr, "no OpenCL platform\n");
        return 1;
    }
    void* self = dlopen("libVERUZLib.so", RTLD_NOW | RTLD_NOLOAD);
    void* icd = dlopen("libOpenCL.so.1", RTLD_NOW);
    auto forwarded =
        self ? reinterpret_cast<GetPlatformInfoFn>(dlsym(self, "clGetPlatformInfo")) : nullptr;
    auto direct =
        icd ? reinterpret_cast<GetPlatformInfoFn>(dlsym(icd, "clGetPlatformInfo")) : nullptr;
    if (forwarded == nullptr || direct == nullptr || forwarded == direct) {
        std::fprintf(stderr, "cannot find both entry points\n");
        return 1;
    }
    CallMany(forwarded, platform, 10);  // warm both paths (lazy binding, caches)
    CallMany(direct, platform, 10);
    CALLGRIND_ZERO_STATS;
    const size_t a = CallMany(forwarded, platform, n);
    CALLGRIND_DUMP_STATS_AT("forwarded");
    const size_t b = CallMany(direct, platform, n);
    CALLGRIND_DUMP_STATS_AT("direct");
    std::printf("calls %d, sizes %zu %zu\n", n, a, b);
    return a == b ? 0 : 1;
}

int Dewarp(int W, int H, int w, int h, int k) {
    veruz::Frame in(bench::FrameBytes(W, H)), out(bench::FrameBytes(w, h));
    if (!in.ok() || !out.ok()) return 1;
    bench::FillFrame(in.data(), in.size(), 1);
    void* handle = ZMCDeWarpCreate();
    if (handle == nullptr) {
        std::fprintf(stderr, "no instance\n");
        return 1;
    }
    ZMCDeWarpInit(handle, W, H, w, h, VIMAGE_FORMAT_YUV420SP, bench::kNodesX, bench::kNodesY);
    auto describe = [](const veruz::Frame& f, int width, int height) {
        return veruz::DescribeImage(VIMAGE_FORMAT_YUV420SP, width, height, width, height, f.data(),
                                    f.fd());
    };
    VImageEx din = describe(in, W, H), dout = describe(out, w, h);
    const char* profile = std::getenv("VERUZ_SIM_PROFILE");
    const gpu_platform_type_t platform = profile != nullptr && std::string(profile) == "mali"
                                             ? GPU_PLATFORM_MTK
                                             : GPU_PLATFORM_QUALCOMM;
    std::vector<bench::Mesh> meshes = bench::MakeMeshes();
    int ok = ZMCDeWarpProcess(handle, &din, &dout, meshes[0].x.data(), meshes[0].y.data(), 0,
                              nullptr, nullptr, platform);  // first frame: lazy compilation
    CALLGRIND_ZERO_STATS;
    for (int i = 1; i <= k; ++i) {
        bench::Mesh& m = meshes[static_cast<size_t>(i) % meshes.size()];
        ok &= ZMCDeWarpProcess(handle, &din, &dout, m.x.data(), m.y.data(), 0, nullptr, nullptr,
                               platform);
    }
    CALLGRIND_DUMP_STATS_AT("dewarp");
    ZMCDeWarpUnInit(handle);
    ZMCDeWarpDestroy(handle);
    std::printf("dewarp %dx%d -> %dx%d, %d calls, result %d\n", W, H, w, h, k, ok);
    return ok == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "forward" && argc == 3) return Forward(std::atoi(argv[2]));
    if (mode == "dewarp" && argc == 7)
        return Dewarp(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                      std::atoi(argv[5]), std::atoi(argv[6]));
    std::fprintf(stderr, "usage: host_cost forward N | host_cost dewarp W H w h K\n");
    return 2;
}
