// Kernel host interface: program set-up and kernel launchers. Launch failures are reported with
// this unit's error line on standard error.
#include "VERUZLib/VERUZLibInterface.h"

#include <algorithm>
#include <cstdio>

// ---- program set-up ----

#include <unistd.h>

#include <string>
#include <vector>

#include "GPUEng/ProgramCache.h"
#include "VERUZLib/DewarpLaunchers.h"
#include "VERUZLib/DewarpWideLaunch.h"
#include "VERUZLib/FusionLaunchers.h"
#include "VERUZLib/FusionWideShape.h"
#include "VERUZLib/KernelArgs.h"
#include "VERUZLib/UniformLaunch.h"

// Runs OpenCL image kernels for C callers: it fills an engine with a program, from the cache file
// or from source, and then launches dewarp, blend and packed-10 kernels from it. An exported
// dewarp or blend function packs its long argument list into a record, a veruz launcher picks the
// kernel name, the range and the binding order, and shared helpers bind and enqueue. Set-up has to
// come first, because launchers look kernels up by name in the engine. Arguments stay on a kernel
// between launches, so a failed binding stops a launch. Launchers enqueue without waiting; the
// caller's event tells when the work is done.
extern "C" VERUZ_API const char gkernelSource[];

using veruz::BindArgs;

namespace {

// VERUZ_CACHE_DIR is a build setting: the phone's directory in product builds, a directory in the
// build tree for tests.
const char kKernelCachePath[] = VERUZ_CACHE_DIR "GPUWarpKernel.bin";

}  // namespace

// Returns 0 even when the build fails or an exception is caught; a null engine alone gives
// CL_INVALID_VALUE. A caller therefore learns of a missing kernel from its first launch, as
// CL_INVALID_KERNEL or, from the two image dewarps, -1.
int ZMCGPUCVLIBInit(OpenCLEngine* engine) {
    if (engine == nullptr) return CL_INVALID_VALUE;
    // No exception leaves the set-up: an allocation failure leaves the engine without kernels,
    // as a failed build does (launchers then find none).
    try {
        // Zero-filled because the query's status is not checked: the text handed to the cache
        // check is then initialised memory whatever the query does.
        char deviceVersion[veruz::kCacheVersionFieldSize] = {};
        clGetDeviceInfo(engine->device, CL_DEVICE_VERSION, sizeof(deviceVersion), deviceVersion,
                        nullptr);
        // The same vector goes to the cache check and to the build, so a cached program is
        // compared with exactly the text that would be compiled. The copy needs gkernelSource to
        // end in a null character, and it can throw, which is why it sits inside the try.
        const std::vector<std::string> sources{std::string(gkernelSource)};
        // The cache file is used only when its digest file vouches for it (ProgramCache.h);
        // anything else is rebuilt from source and both files are rewritten.
        if (is_file_exist(kKernelCachePath) == 0 &&
            veruz::LoadProgramCache(*engine, kKernelCachePath, deviceVersion, sources)) {
            return 0;
        }
        // The cache path goes along with the source so that a successful build can renew the cache
        // for the next start.
        if (!engine->CompileSourceFromCode(sources, kKernelCachePath)) {
            // Written by length rather than as a format string, so percent signs or embedded nulls
            // in a build log come out unchanged. This goes to standard output, unlike the
            // launchers' error line, and is flushed at once because the process carries on.
            std::fwrite(engine->errorText.data(), 1, engine->errorText.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    } catch (...) {
    }
    return 0;
}

// Releases what the engine holds but does not delete the engine object, which stays with the
// caller.
int ZMCGPUCVUnInit(OpenCLEngine* engine) {
    if (engine == nullptr) return CL_INVALID_VALUE;
    engine->Release();
    return 0;
}

// The result is a status, not a truth value: 0 means the path exists and -1 means it does not, so
// callers must compare with 0. F_OK tests existence alone; a directory or an unreadable file also
// gives 0.
int is_file_exist(const char* path) {
    if (path == nullptr) return -1;
    return ::access(path, F_OK) == 0 ? 0 : -1;
}

// ---- dewarp launchers ----

namespace {

// Runs a launcher; an exception (an allocation failing in the kernel lookup) becomes
// CL_OUT_OF_HOST_MEMORY instead of crossing the C interface.
template <typename Body>
int Guarded(Body body) {
    try {
        // The body runs to its end before Guarded returns, so the launchers' lambdas can capture
        // their arguments by reference. Its status passes through unchanged.
        return body();
    } catch (...) {
        return CL_OUT_OF_HOST_MEMORY;
    }
}

}  // namespace

namespace {

// Both sizes count work items, not pixels, with x at index 0 and y at index 1, the order
// clEnqueueNDRangeKernel expects.
struct DewarpRange {
    size_t global[2];
    size_t local[2];
};

const size_t kNoOffset[2] = {0, 0};

// Enqueues the range as the uniform pieces of SplitUniform (one piece when it is uniform), so
// the launch is legal on drivers that require uniform work-groups. The caller's event is that of
// the last piece: on the engine's in-order queue it completes after every piece. Stops at the
// first failed enqueue and returns its status.
cl_int EnqueueUniform(cl_command_queue queue, cl_kernel kernel, const size_t origin[2],
                      const size_t global[2], const size_t local[2],
                      const veruz::ItemWindow& window, cl_event* event) {
    // Four entries leave room for one cut along each axis: a full-group body, a right edge, a
    // bottom edge and their corner.
    veruz::LaunchPiece pieces[4];
    const int count = veruz::SplitUniform(origin, global, local, window, pieces);
    // Pieces go out in array order, and the event hangs on index count - 1. With a count of 0
    // nothing is enqueued and the event is not written.
    for (int k = 0; k < count; ++k) {
        const veruz::LaunchPiece& p = pieces[k];
        // A null offset means the same to OpenCL as an offset of zero, so a single piece at the
        // origin is launched as a plain, unsplit range.
        const bool whole = count == 1 && p.offset[0] == 0 && p.offset[1] == 0;
        const cl_int status =
            clEnqueueNDRangeKernel(queue, kernel, 2, whole ? nullptr : p.offset, p.global, p.local,
                                   0, nullptr, k == count - 1 ? event : nullptr);
        // Pieces enqueued before the failure stay on the queue and still run, so the output may be
        // partly written when an error comes back. None of them carries the caller's event.
        if (status != CL_SUCCESS) return status;
    }
    return CL_SUCCESS;
}

// One work item per four pixels of a row; the range is not rounded up to the group size.
DewarpRange DewarpRangeFor(unsigned int uWidth, unsigned int uHeight, size_t localX,
                           size_t localY) {
    // The shift drops a remainder: 1920 x 1080 pixels give 480 x 1080 items, and a width of 1922
    // gives 480 items too.
    return DewarpRange{{uWidth >> 2, uHeight}, {localX, localY}};
}

// The platform changes the group size, not the global size. For 1920 x 1080 the range is 480 x
// 1080: groups of 4 x 4 or 2 x 2 divide it, but with 32 x 16 the width holds 15 groups while 1080
// rows are 67 groups and 8 rows over, so EnqueueUniform has to split it. Platforms without a case
// here, such as MTK, get 2 x 2.
DewarpRange DewarpRangeForPlatform(unsigned int uWidth, unsigned int uHeight,
                                   gpu_platform_type_t platform) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            return DewarpRangeFor(uWidth, uHeight, 32, 16);
        case GPU_PLATFORM_SAMSUNG:
            return DewarpRangeFor(uWidth, uHeight, 4, 4);
        default:
            return DewarpRangeFor(uWidth, uHeight, 2, 2);
    }
}

// The work items of the kernels' region test; the region arrives unsigned and the kernels read
// it as int.
veruz::ItemWindow RegionWindow(unsigned left, unsigned right, unsigned top, unsigned bottom) {
    // The casts repeat on the host the reading the kernels make of the same bits, so a border
    // above INT_MAX counts as negative on both sides and the two region tests agree.
    return veruz::DewarpItemWindow(static_cast<int>(left), static_cast<int>(right),
                                   static_cast<int>(top), static_cast<int>(bottom));
}

// Enqueues the kernel unless a binding failed: a failed binding keeps the kernel's previous value
// (possibly an earlier frame's released buffer), so the launch would use it.
int EnqueueDewarp(OpenCLEngine* engine, cl_kernel kernel, cl_int bindStatus,
                  const DewarpRange& range, const veruz::ItemWindow& window, cl_event* event) {
    // Binding and enqueue failures meet in one status and so share one report. A kernel that is
    // not found has already returned from RunDewarpKernel and prints nothing.
    const cl_int status = bindStatus != CL_SUCCESS
                              ? bindStatus
                              : EnqueueUniform(engine->queue, kernel, kNoOffset, range.global,
                                               range.local, window, event);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

// The kernels' step of the mesh grid: the frame size over 65535.
float GridStep(uint32_t size) {
    // Multiplying by this step turns a value in 0..65535 into a frame position: for a width of
    // 1920 the step is about 0.0293, and 65535 times it gives 1920 again.
    return static_cast<float>(size) / 65535.0f;
}

// The exported launchers' arguments, unpacked into the record once.
veruz::DewarpLaunch DewarpRecord(unsigned int uvInOffset, unsigned int uvOutOffset,
                                 unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                                 unsigned int uOutStride, unsigned int ROI_TOP,
                                 unsigned int ROI_BOT, unsigned int ROI_LEFT,
                                 unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY,
                                 int CropOffsetX, int CropOffsetY, int UVExChangeFlag) {
    // Value-initialised, so a field not set below is zero. Assigning by name matters here: the
    // region arrives as top, bottom, left, right but is bound as left, right, top, bottom, and all
    // four are unsigned, so the compiler would not notice a swap.
    veruz::DewarpLaunch launch{};
    launch.geometry.width = uWidth;
    launch.geometry.height = uHeight;
    launch.geometry.inStride = uInStride;
    launch.geometry.outStride = uOutStride;
    launch.geometry.uvIn = uvInOffset;
    launch.geometry.uvOut = uvOutOffset;
    launch.window.top = ROI_TOP;
    launch.window.bottom = ROI_BOT;
    launch.window.left = ROI_LEFT;
    launch.window.right = ROI_RIGHT;
    launch.window.cropX = CropOffsetX;
    launch.window.cropY = CropOffsetY;
    launch.mesh.nodesX = BlockNumX;
    launch.mesh.nodesY = BlockNumY;
    launch.uvExchange = UVExChangeFlag;
    return launch;
}

// Looks the kernel up, binds `args` to its parameters in order and enqueues it over `range` and
// the record's region. `missing` is returned when the program has no such kernel.
template <typename... Args>
int RunDewarpKernel(OpenCLEngine* engine, const char* name, int missing,
                    const veruz::DewarpLaunch& launch, const DewarpRange& range, cl_event* event,
                    const Args&... args) {
    // The lookup is inside Guarded because it may allocate; no exception from it or from the
    // binding reaches the C caller.
    return Guarded([&] {
        cl_kernel kernel = engine->FindKernel(name);
        // The launchers do not agree on this code, so each passes its own: CL_INVALID_KERNEL for
        // the buffer kernels, -1 for the image kernels.
        if (kernel == nullptr) return missing;
        const veruz::DewarpWindow& w = launch.window;
        // BindArgs finishes before EnqueueDewarp is entered, so its status is known when the
        // decision to launch is made. The window comes from the same record as the bound region
        // values, which keeps the range and the kernel's own test in step.
        return EnqueueDewarp(engine, kernel, BindArgs(kernel, args...), range,
                             RegionWindow(w.left, w.right, w.top, w.bottom), event);
    });
}

}  // namespace

namespace veruz {

// The order of the bound values is the kernel's parameter order. Most neighbours share a type, so
// a swapped pair compiles and fails only at run time. One source and one destination buffer are
// bound, with chroma found through uvIn and uvOut; srcUV and dstUV are not used.
int LaunchDewarp8(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                  gpu_platform_type_t platform, cl_event* event) {
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    const MeshSize& m = launch.mesh;
    return RunDewarpKernel(engine, "dewarp_filter_8bit_ION", CL_INVALID_KERNEL, launch,
                           DewarpRangeForPlatform(g.width, g.height, platform), event, b.src,
                           g.inStride, b.mesh, b.dst, g.uvIn, g.uvOut, GridStep(g.width),
                           GridStep(g.height), g.width, g.height, g.outStride, w.left, w.right,
                           w.top, w.bottom, m.nodesX, m.nodesY, w.cropX, w.cropY,
                           launch.uvExchange);
}

// Chroma has its own source and destination buffers here, so all five buffers are bound and the
// record's uvIn and uvOut do not reach the kernel. Both strides follow the frame size, whereas
// LaunchDewarp8 binds the input stride second; the lists cannot be copied from one to the other.
int LaunchDewarpSeparatePlanes(OpenCLEngine* engine, const DewarpBuffers& b,
                               const DewarpLaunch& launch, gpu_platform_type_t platform,
                               cl_event* event) {
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    const MeshSize& m = launch.mesh;
    return RunDewarpKernel(engine, "dewarp_filter_SamsungION", CL_INVALID_KERNEL, launch,
                           DewarpRangeForPlatform(g.width, g.height, platform), event, b.src,
                           b.srcUV, b.mesh, b.dst, b.dstUV, GridStep(g.width), GridStep(g.height),
                           g.width, g.height, g.inStride, g.outStride, w.left, w.right, w.top,
                           w.bottom, m.nodesX, m.nodesY, w.cropX, w.cropY, launch.uvExchange);
}

// Differs from the 8-bit launch in two ways: groups are 32 x 16 on every platform, which is why
// there is no platform parameter, and the argument list ends at cropY, without the chroma exchange
// flag.
int LaunchDewarp16(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                   cl_event* event) {
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    const MeshSize& m = launch.mesh;
    return RunDewarpKernel(engine, "dewarp_filter_16bit_ION", CL_INVALID_KERNEL, launch,
                           DewarpRangeFor(g.width, g.height, 32, 16), event, b.src, g.inStride,
                           b.mesh, b.dst, g.uvIn, g.uvOut, GridStep(g.width), GridStep(g.height),
                           g.width, g.height, g.outStride, w.left, w.right, w.top, w.bottom,
                           m.nodesX, m.nodesY, w.cropX, w.cropY);
}

// This kernel gets neither grid steps, input stride nor input chroma offset; the source planes
// come as two memory objects and only the output needs a stride and an offset. A missing kernel
// returns -1, not CL_INVALID_KERNEL.
int LaunchDewarpImage8(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                       gpu_platform_type_t platform, cl_event* event) {
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    const MeshSize& m = launch.mesh;
    return RunDewarpKernel(
        engine, "dewarp_filterV1", -1, launch, DewarpRangeForPlatform(g.width, g.height, platform),
        event, b.src, b.srcUV, b.mesh, b.dst, g.uvOut, g.outStride, g.width, g.height, w.left,
        w.right, w.top, w.bottom, m.nodesX, m.nodesY, w.cropX, w.cropY, launch.uvExchange);
}

// Combines the image argument list with the 16-bit choices: fixed 32 x 16 groups, no exchange
// flag, and -1 when the kernel is missing.
int LaunchDewarpImage16(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                        cl_event* event) {
    const DewarpGeometry& g = launch.geometry;
    const DewarpWindow& w = launch.window;
    const MeshSize& m = launch.mesh;
    return RunDewarpKernel(engine, "dewarp_filter_16bitV1", -1, launch,
                           DewarpRangeFor(g.width, g.height, 32, 16), event, b.src, b.srcUV, b.mesh,
                           b.dst, g.uvOut, g.outStride, g.width, g.height, w.left, w.right, w.top,
                           w.bottom, m.nodesX, m.nodesY, w.cropX, w.cropY);
}

}  // namespace veruz

// The buffer list is positional: source, source chroma, mesh, destination, destination chroma. The
// two nulls fill the chroma places, which LaunchDewarp8 does not bind.
int ZMCDeWarp_8bitIon(OpenCLEngine* engine, cl_mem srcImg, cl_mem srcCoordinates, cl_mem dstImg,
                      unsigned int uvInOffset, unsigned int uvOutOffset, unsigned int uWidth,
                      unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
                      unsigned int ROI_TOP, unsigned int ROI_BOT, unsigned int ROI_LEFT,
                      unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY, int CropOffsetX,
                      int CropOffsetY, gpu_platform_type_t platform, int UVExChangeFlag,
                      cl_event* event) {
    return veruz::LaunchDewarp8(
        engine, {srcImg, nullptr, srcCoordinates, dstImg, nullptr},
        DewarpRecord(uvInOffset, uvOutOffset, uWidth, uHeight, uInStride, uOutStride, ROI_TOP,
                     ROI_BOT, ROI_LEFT, ROI_RIGHT, BlockNumX, BlockNumY, CropOffsetX, CropOffsetY,
                     UVExChangeFlag),
        platform, event);
}

int ZMCDeWarpIon_Samsung(OpenCLEngine* engine, cl_mem srcImg, cl_mem srcImgUV,
                         cl_mem srcCoordinates, cl_mem dstImg, cl_mem dstImgUV,
                         unsigned int uvInOffset, unsigned int uvOutOffset, unsigned int uWidth,
                         unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
                         unsigned int ROI_TOP, unsigned int ROI_BOT, unsigned int ROI_LEFT,
                         unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY, int CropOffsetX,
                         int CropOffsetY, gpu_platform_type_t platform, int UVExChangeFlag,
                         cl_event* event) {
    return veruz::LaunchDewarpSeparatePlanes(
        engine, {srcImg, srcImgUV, srcCoordinates, dstImg, dstImgUV},
        DewarpRecord(uvInOffset, uvOutOffset, uWidth, uHeight, uInStride, uOutStride, ROI_TOP,
                     ROI_BOT, ROI_LEFT, ROI_RIGHT, BlockNumX, BlockNumY, CropOffsetX, CropOffsetY,
                     UVExChangeFlag),
        platform, event);
}

// The final 0 in the record is the exchange flag, which this entry does not offer and
// LaunchDewarp16 does not bind.
int ZMCDeWarp_16bitIon(OpenCLEngine* engine, cl_mem srcImg, cl_mem srcCoordinates, cl_mem dstImg,
                       unsigned int uvInOffset, unsigned int uvOutOffset, unsigned int uWidth,
                       unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
                       unsigned int ROI_TOP, unsigned int ROI_BOT, unsigned int ROI_LEFT,
                       unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY, int CropOffsetX,
                       int CropOffsetY, cl_event* event) {
    return veruz::LaunchDewarp16(engine, {srcImg, nullptr, srcCoordinates, dstImg, nullptr},
                                 DewarpRecord(uvInOffset, uvOutOffset, uWidth, uHeight, uInStride,
                                              uOutStride, ROI_TOP, ROI_BOT, ROI_LEFT, ROI_RIGHT,
                                              BlockNumX, BlockNumY, CropOffsetX, CropOffsetY, 0),
                                 event);
}

// The zeros stand for the input chroma offset and the input stride. LaunchDewarpImage8 binds
// neither, so their values have no effect; uvOffset is the output's chroma offset.
int ZMCDeWarp(OpenCLEngine* engine, cl_mem srcLumaImg, cl_mem srcUVImg, cl_mem srcCoordinates,
              cl_mem dstImg, unsigned int uvOffset, unsigned int uWidth, unsigned int uHeight,
              unsigned int uOutStride, unsigned int ROI_TOP, unsigned int ROI_BOT,
              unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY,
              int CropOffsetX, int CropOffsetY, gpu_platform_type_t platform, int UVExChangeFlag,
              cl_event* event) {
    return veruz::LaunchDewarpImage8(
        engine, {srcLumaImg, srcUVImg, srcCoordinates, dstImg, nullptr},
        DewarpRecord(0, uvOffset, uWidth, uHeight, 0, uOutStride, ROI_TOP, ROI_BOT, ROI_LEFT,
                     ROI_RIGHT, BlockNumX, BlockNumY, CropOffsetX, CropOffsetY, UVExChangeFlag),
        platform, event);
}

// As in ZMCDeWarp, the input offset and stride are recorded as 0 and not bound; the exchange flag
// is 0 for the same reason.
int ZMCDeWarp_16bit(OpenCLEngine* engine, cl_mem srcLumaImg, cl_mem srcUVImg, cl_mem srcCoordinates,
                    cl_mem dstImg, unsigned int uvOffset, unsigned int uWidth, unsigned int uHeight,
                    unsigned int uOutStride, unsigned int ROI_TOP, unsigned int ROI_BOT,
                    unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY,
                    int CropOffsetX, int CropOffsetY, cl_event* event) {
    return veruz::LaunchDewarpImage16(
        engine, {srcLumaImg, srcUVImg, srcCoordinates, dstImg, nullptr},
        DewarpRecord(0, uvOffset, uWidth, uHeight, 0, uOutStride, ROI_TOP, ROI_BOT, ROI_LEFT,
                     ROI_RIGHT, BlockNumX, BlockNumY, CropOffsetX, CropOffsetY, 0),
        event);
}

// ---- wide dewarp launchers (DewarpWideLaunch.h) ----

namespace {

// The wide kernels' range: the work items of the four-pixel range (uWidth / 4, uHeight) that pass
// the region test, kWideGroups per wide work item, from the region's first work item and row on.
struct WideRange {
    // Index 0 of global counts wide work items while index 1 counts rows. The horizontal start is
    // kept apart in xBegin, in pixels, and origin[0] stays 0.
    size_t origin[2], global[2];
    int xBegin;
};

// Clips the region's window to the frame, then converts its width to wide items. With a window of
// x 10..500 and y 100..900 in a 1920 x 1080 frame, endX is min(500, 480) = 480, leaving 470
// four-pixel items, 800 rows and an xBegin of 40.
WideRange WideRangeFor(unsigned int uWidth, unsigned int uHeight, unsigned int left,
                       unsigned int right, unsigned int top, unsigned int bottom) {
    const veruz::ItemWindow w = RegionWindow(left, right, top, bottom);
    const size_t endX = std::min<size_t>(w.end[0], uWidth >> 2);
    const size_t endY = std::min<size_t>(w.end[1], uHeight);
    // These are unsigned values, so a region that starts beyond the clipped end must be caught
    // before subtracting: begin 490 with end 480 would wrap to a huge count instead of giving 0.
    // The same holds for the rows.
    const size_t items = endX > w.begin[0] ? endX - w.begin[0] : 0;
    const size_t rows = endY > w.begin[1] ? endY - w.begin[1] : 0;
    // The vertical start goes into the launch offset, but the horizontal one cannot: a wide item
    // spans several four-pixel groups, and the region may start at a group that is not a multiple
    // of that span. The kernel is given the start in pixels instead.
    return WideRange{
        {0, w.begin[1]}, {veruz::WideItems(items), rows}, static_cast<int>(4 * w.begin[0])};
}

// Enqueues a bound wide kernel in uniform pieces; nothing when the region holds no work item.
int EnqueueWide(OpenCLEngine* engine, cl_kernel kernel, cl_int bindStatus, const WideRange& r,
                cl_event* event) {
    // A zero-sized range is an error on many drivers, so an empty region ends here as a success.
    // The event becomes null because no command exists; callers must test it before waiting on it
    // or releasing it. A failed binding skips this branch, so it is reported even for an empty
    // region.
    if (bindStatus == CL_SUCCESS && (r.global[0] == 0 || r.global[1] == 0)) {
        if (event != nullptr) *event = nullptr;
        return CL_SUCCESS;
    }
    const size_t local[2] = {veruz::kWideLocalX, veruz::kWideLocalY};
    // The region was already applied in WideRangeFor, so the window is the whole range, given in
    // launch coordinates that begin at the origin. RegionWindow's result would not fit here, as it
    // counts four-pixel items rather than wide ones.
    const veruz::ItemWindow all{{r.origin[0], r.origin[1]},
                                {r.origin[0] + r.global[0], r.origin[1] + r.global[1]}};
    const cl_int status = bindStatus != CL_SUCCESS ? bindStatus
                                                   : EnqueueUniform(engine->queue, kernel, r.origin,
                                                                    r.global, local, all, event);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return status;
}

// Binds a wide kernel from the record and enqueues it over the region.
int LaunchDewarpWide(OpenCLEngine* engine, const char* name, const veruz::DewarpBuffers& b,
                     const veruz::DewarpLaunch& launch, int uvExchange, cl_event* event) {
    // The exchange flag is a parameter of its own, beside the one in the record, so that the
    // 16-bit caller can force it to 0.
    return Guarded([&] {
        const veruz::DewarpGeometry& g = launch.geometry;
        const veruz::DewarpWindow& w = launch.window;
        cl_kernel kernel = engine->FindKernel(name);
        if (kernel == nullptr) return CL_INVALID_KERNEL;
        // Computed before binding because xBegin is the kernel's last argument; the range and that
        // argument must come from the same call.
        const WideRange r = WideRangeFor(g.width, g.height, w.left, w.right, w.top, w.bottom);
        // Nineteen values in the kernel's parameter order. Unlike LaunchDewarp8, no grid steps are
        // bound; the kernel gets width and height alone. WarmWideDewarp binds the same list by
        // hand, so a change here has to be made there too.
        const cl_int bound =
            BindArgs(kernel, b.src, g.inStride, b.mesh, b.dst, g.uvIn, g.uvOut, g.width, g.height,
                     g.outStride, w.left, w.right, w.top, w.bottom, launch.mesh.nodesX,
                     launch.mesh.nodesY, w.cropX, w.cropY, uvExchange, r.xBegin);
        return EnqueueWide(engine, kernel, bound, r, event);
    });
}

}  // namespace

namespace veruz {

int DeWarpWide8bitIon(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                      cl_event* event) {
    return LaunchDewarpWide(engine, "dewarp_wide_8bit_ION", b, launch, launch.uvExchange, event);
}

int DeWarpWide16bitIon(OpenCLEngine* engine, const DewarpBuffers& b, const DewarpLaunch& launch,
                       cl_event* event) {
    // The 16-bit kernel has no chroma exchange: its flag is bound as 0.
    return LaunchDewarpWide(engine, "dewarp_wide_16bit_ION", b, launch, 0, event);
}

// Runs one work-group of each piece a real launch would have, over an empty region, so that
// first-use work in the driver happens here and not during a frame. It is best effort: no status
// is returned or printed, and a failure just ends it. The dummy arguments stay on the kernel, but
// LaunchDewarpWide binds the full list again before it launches.
void WarmWideDewarp(OpenCLEngine* engine, cl_mem mesh, bool sixteen, unsigned int uWidth,
                    unsigned int uHeight, unsigned int ROI_TOP, unsigned int ROI_BOT,
                    unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY) {
    try {
        cl_kernel kernel =
            engine->FindKernel(sixteen ? "dewarp_wide_16bit_ION" : "dewarp_wide_8bit_ION");
        // The mesh is bound in three buffer places below, so without one there is nothing valid to
        // launch with.
        if (kernel == nullptr || mesh == nullptr) return;
        const WideRange r = WideRangeFor(uWidth, uHeight, ROI_LEFT, ROI_RIGHT, ROI_TOP, ROI_BOT);
        if (r.global[0] == 0 || r.global[1] == 0) return;
        // Group size, window and split repeat those of EnqueueWide. They must stay the same, or
        // the pieces prepared here would not have the shapes that later launches use.
        const size_t local[2] = {kWideLocalX, kWideLocalY};
        const ItemWindow all{{r.origin[0], r.origin[1]},
                             {r.origin[0] + r.global[0], r.origin[1] + r.global[1]}};
        LaunchPiece pieces[4];
        const int count = SplitUniform(r.origin, r.global, local, all, pieces);
        // An empty region (top = bottom = 0): every work item returns before its first read.
        const unsigned int zero = 0, stride = 16;
        const int flag = 0;
        // The mesh buffer also fills the source and destination places, since each needs a memory
        // object. That works only because the four zero region borders make the kernel return
        // before it touches them.
        if (BindArgs(kernel, mesh, stride, mesh, mesh, zero, zero, uWidth, uHeight, stride, zero,
                     zero, zero, zero, BlockNumX, BlockNumY, flag, flag, flag,
                     r.xBegin) != CL_SUCCESS)
            return;
        for (int k = 0; k < count; ++k) {
            // The piece's local size is passed as the global size as well, which limits each
            // launch to one group at the piece's own offset.
            clEnqueueNDRangeKernel(engine->queue, kernel, 2, pieces[k].offset, pieces[k].local,
                                   pieces[k].local, 0, nullptr, nullptr);
        }
        // Waits for everything on the queue, including work enqueued before this call, so the call
        // can take much longer than its own few groups. The mesh is no longer in use by the
        // warm-up when it returns.
        clFinish(engine->queue);
    } catch (...) {
    }
}

}  // namespace veruz

// ---- warp-fusion and packed-10 launchers ----

namespace {

// Binds the thirty blend-kernel arguments in index order; returns the OR of their statuses.
cl_int BindWarpFusionArgs(cl_kernel kernel, const veruz::FusionFrames& f,
                          const veruz::FusionLaunch& launch) {
    // All three blend kernels are bound through this one list, so a changed parameter must be
    // changed in each of them. The frames are not adjacent: the result is at index 2 and the mask
    // at index 26, after the transforms and the chroma offsets.
    const veruz::FusionGeometry& g = launch.geometry;
    const veruz::FusionAffine& l = launch.transforms.left;
    const veruz::FusionAffine& r = launch.transforms.right;
    return BindArgs(kernel, f.left, f.right, f.result, g.width, g.height, g.inStride, g.outStride,
                    l.a[0], l.a[1], l.a[2], l.a[3], l.b[0], l.b[1], r.a[0], r.a[1], r.a[2], r.a[3],
                    r.b[0], r.b[1], launch.transforms.leftWeight, l.startX, l.startY, r.startX,
                    r.startY, g.uvIn, g.uvOut, f.mask, g.maskWidth, g.maskHeight, g.maskStride);
}

// The exported launchers' arguments, unpacked into the record once.
veruz::FusionLaunch LaunchRecord(unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                                 unsigned int uOutStride, const float aLeft[4],
                                 const float bLeft[2], const float aRight[4], const float bRight[2],
                                 int leftWeight, float startx_l, float starty_l, float startx_r,
                                 float starty_r, unsigned int maskWidth, unsigned int maskHeight,
                                 unsigned int maskStride, int uvInOffset, int uvOutOffset) {
    // Filled by position, geometry first and transforms second. The chroma offsets come before the
    // mask sizes here although the parameter list has them last. The array parameters are plain
    // pointers, so callers must supply four floats for each matrix and two for each offset.
    return veruz::FusionLaunch{
        {uWidth, uHeight, uInStride, uOutStride, uvInOffset, uvOutOffset, maskWidth, maskHeight,
         maskStride},
        {{{aLeft[0], aLeft[1], aLeft[2], aLeft[3]}, {bLeft[0], bLeft[1]}, startx_l, starty_l},
         {{aRight[0], aRight[1], aRight[2], aRight[3]}, {bRight[0], bRight[1]}, startx_r, starty_r},
         leftWeight}};
}

// Work-group size of the 8-bit blend per platform. On MTK each size is reduced until it divides
// the matching global size (half the frame size) for even frame sizes.
void WarpFusion8bitLocalSize(gpu_platform_type_t platform, unsigned int uWidth,
                             unsigned int uHeight, size_t local[2]) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            local[0] = 32;
            local[1] = 16;
            return;
        case GPU_PLATFORM_SAMSUNG:
            local[0] = 4;
            local[1] = 4;
            return;
        case GPU_PLATFORM_MTK:
            local[0] = 8;
            local[1] = 4;
            // The global width is uWidth / 2, so a local size of 8 needs a width divisible by 16.
            // A width of 1928 gives 964 items and local 4 (241 groups), 1924 gives 962 and local
            // 2, and 1922 gives 961 and local 1.
            if (uWidth % 16 != 0) local[0] = uWidth % 8 == 0 ? 4 : uWidth % 4 == 0 ? 2 : 1;
            // The same rule with 4 as the starting size: a height of 1080 gives 540 rows and keeps
            // 4 (135 groups), while 1084 gives 542 rows and drops to 2.
            if (uHeight % 8 != 0) local[1] = uHeight % 4 == 0 ? 2 : 1;
            return;
        default:
            // The same starting size as MTK but without the reduction. Where it does not divide
            // the range, EnqueueUniform splits off an edge: a width of 1928 gives 964 items, which
            // is 120 groups of 8 and 4 items over.
            local[0] = 8;
            local[1] = 4;
            return;
    }
}

// Enqueues one packed-10 conversion kernel over (uWidth / 4) x (uHeight / 2) work-items.
int LaunchPacked10(OpenCLEngine* engine, const char* name, cl_mem srcImg, cl_mem resImg,
                   unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                   unsigned int uOutStride, cl_event* event) {
    // The lookup may throw and is not guarded here; both exported callers wrap this function in
    // Guarded.
    cl_kernel kernel = engine->FindKernel(name);
    if (kernel == nullptr) return CL_INVALID_KERNEL;
    const cl_int bindStatus =
        BindArgs(kernel, srcImg, resImg, uWidth, uHeight, uInStride, uOutStride);
    // A failed binding keeps the kernel's previous value: return it rather than launch with it.
    if (bindStatus != CL_SUCCESS) return bindStatus;
    // For 1920 x 1080 this is 480 x 540 items. The local size is left null, so the driver picks
    // groups that fit and no splitting is needed. Failures are returned without an error line.
    const size_t global[2] = {uWidth >> 2, uHeight >> 1};
    return clEnqueueNDRangeKernel(engine->queue, kernel, 2, nullptr, global, nullptr, 0, nullptr,
                                  event);
}

}  // namespace

namespace veruz {

int LaunchWarpFusion8(OpenCLEngine* engine, const FusionFrames& frames, const FusionLaunch& launch,
                      gpu_platform_type_t platform, cl_event* event) {
    return Guarded([&] {
        cl_kernel kernel = engine->FindKernel("warpfusion_8bit_ION");
        if (kernel == nullptr) return CL_INVALID_KERNEL;
        // A failed binding keeps the kernel's previous value: return it rather than launch with it.
        const cl_int bindStatus = BindWarpFusionArgs(kernel, frames, launch);
        // The value is an OR of statuses, so it is a test for failure rather than a precise code
        // when several bindings fail: -38 and -51 combine to -33, which is the number of
        // CL_INVALID_DEVICE.
        if (bindStatus != 0) return bindStatus;
        const FusionGeometry& g = launch.geometry;
        // One item per 2 x 2 pixels: 1920 x 1080 gives 960 x 540. With Qualcomm's 32 x 16 groups
        // the width fits 30 times, but 540 rows are 33 groups and 12 rows over, which is why the
        // launch goes through EnqueueUniform.
        const size_t global[2] = {g.width >> 1, g.height >> 1};
        size_t local[2];
        WarpFusion8bitLocalSize(platform, g.width, g.height, local);
        // The blend has no region of interest, so the window spans the whole range and excludes no
        // item.
        const ItemWindow all{{0, 0}, {global[0], global[1]}};
        return EnqueueUniform(engine->queue, kernel, kNoOffset, global, local, all, event);
    });
}

int LaunchWarpFusionWide8(OpenCLEngine* engine, const FusionFrames& frames,
                          const FusionLaunch& launch, cl_event* event) {
    return Guarded([&] {
        cl_kernel kernel = engine->FindKernel("warpfusion_wide_8bit_ION");
        if (kernel == nullptr) return CL_INVALID_KERNEL;
        const cl_int bindStatus = BindWarpFusionArgs(kernel, frames, launch);
        if (bindStatus != 0) return bindStatus;
        const FusionWideRange r = FusionWideRangeFor(launch.geometry.width, launch.geometry.height);
        // The test reads global[0] alone and relies on FusionWideRangeFor to make it zero when
        // there is nothing to launch. The caller then gets success with a null event, as in
        // EnqueueWide.
        if (r.global[0] == 0) {
            if (event != nullptr) *event = nullptr;
            return CL_SUCCESS;  // no block to write
        }
        // This launch goes out in one piece, not through EnqueueUniform, so on drivers that need
        // uniform groups r.global has to be a multiple of these sizes on both axes.
        const size_t local[2] = {kFusionWideLocalX, kFusionWideLocalY};
        return clEnqueueNDRangeKernel(engine->queue, kernel, 2, nullptr, r.global, local, 0,
                                      nullptr, event);
    });
}

int LaunchWarpFusion16(OpenCLEngine* engine, const FusionFrames& frames, const FusionLaunch& launch,
                       cl_event* event) {
    return Guarded([&] {
        cl_kernel kernel = engine->FindKernel("warpfusion_16bit_ION");
        if (kernel == nullptr) return CL_INVALID_KERNEL;
        const cl_int bindStatus = BindWarpFusionArgs(kernel, frames, launch);
        if (bindStatus != 0) {
            // Of the three blend launchers, this one alone prints a binding failure; an enqueue
            // failure below is returned without a line.
            VERUZ_REPORT_CL_ERROR(stderr, bindStatus);
            return bindStatus;
        }
        const size_t global[2] = {launch.geometry.width >> 1, launch.geometry.height >> 1};
        // With a null local size the driver chooses the groups, so this launcher needs neither a
        // platform nor a split.
        return clEnqueueNDRangeKernel(engine->queue, kernel, 2, nullptr, global, nullptr, 0,
                                      nullptr, event);
    });
}

}  // namespace veruz

// The mask comes third and the result fourth, both here and in the frame list, while the kernel
// takes the result third; BindWarpFusionArgs makes that change of order.
int ZMCWarpFusion_8bitIon(OpenCLEngine* engine, cl_mem leftImg, cl_mem rightImg, cl_mem maskImg,
                          cl_mem resImg, unsigned int uWidth, unsigned int uHeight,
                          unsigned int uInStride, unsigned int uOutStride, float aLeft00,
                          float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                          float aRight00, float aRight01, float aRight10, float aRight11,
                          float bRight0, float bRight1, int leftWeight, float startx_l,
                          float starty_l, float startx_r, float starty_r, unsigned int maskWidth,
                          unsigned int maskHeight, unsigned int maskStride,
                          gpu_platform_type_t platform, int uvInOffset, int uvOutOffset,
                          cl_event* event) {
    // Each matrix is stored row by row, so element 10 lands at index 2. The arrays need to live
    // only until LaunchRecord has copied their values.
    const float aL[4] = {aLeft00, aLeft01, aLeft10, aLeft11}, bL[2] = {bLeft0, bLeft1};
    const float aR[4] = {aRight00, aRight01, aRight10, aRight11}, bR[2] = {bRight0, bRight1};
    return veruz::LaunchWarpFusion8(
        engine, {leftImg, rightImg, maskImg, resImg},
        LaunchRecord(uWidth, uHeight, uInStride, uOutStride, aL, bL, aR, bR, leftWeight, startx_l,
                     starty_l, startx_r, starty_r, maskWidth, maskHeight, maskStride, uvInOffset,
                     uvOutOffset),
        platform, event);
}

// The platform parameter is unnamed because nothing here depends on it: the 16-bit launch leaves
// the group size to the driver. The argument list otherwise matches the 8-bit entry.
int ZMCWarpFusion_16bitIon(OpenCLEngine* engine, cl_mem leftImg, cl_mem rightImg, cl_mem maskImg,
                           cl_mem resImg, unsigned int uWidth, unsigned int uHeight,
                           unsigned int uInStride, unsigned int uOutStride, float aLeft00,
                           float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                           float aRight00, float aRight01, float aRight10, float aRight11,
                           float bRight0, float bRight1, int leftWeight, float startx_l,
                           float starty_l, float startx_r, float starty_r, unsigned int maskWidth,
                           unsigned int maskHeight, unsigned int maskStride,
                           gpu_platform_type_t /*platform*/, int uvInOffset, int uvOutOffset,
                           cl_event* event) {
    const float aL[4] = {aLeft00, aLeft01, aLeft10, aLeft11}, bL[2] = {bLeft0, bLeft1};
    const float aR[4] = {aRight00, aRight01, aRight10, aRight11}, bR[2] = {bRight0, bRight1};
    return veruz::LaunchWarpFusion16(
        engine, {leftImg, rightImg, maskImg, resImg},
        LaunchRecord(uWidth, uHeight, uInStride, uOutStride, aL, bL, aR, bR, leftWeight, startx_l,
                     starty_l, startx_r, starty_r, maskWidth, maskHeight, maskStride, uvInOffset,
                     uvOutOffset),
        event);
}

int ZMCParsePacked10Data(OpenCLEngine* engine, cl_mem srcImg, cl_mem resImg, unsigned int uWidth,
                         unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
                         gpu_platform_type_t /*platform*/, cl_event* event) {
    // Guarded turns an exception from the kernel lookup into CL_OUT_OF_HOST_MEMORY; other failures
    // come back as LaunchPacked10's own status.
    return Guarded([&] {
        return LaunchPacked10(engine, "parsepacked10data", srcImg, resImg, uWidth, uHeight,
                              uInStride, uOutStride, event);
    });
}

// Takes the same path as ZMCParsePacked10Data and differs in the kernel name alone, so both
// directions share one range and one argument order.
int ZMCSavePacked10Data(OpenCLEngine* engine, cl_mem srcImg, cl_mem resImg, unsigned int uWidth,
                        unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
                        gpu_platform_type_t /*platform*/, cl_event* event) {
    return Guarded([&] {
        return LaunchPacked10(engine, "savepacked10data", srcImg, resImg, uWidth, uHeight,
                              uInStride, uOutStride, event);
    });
}
