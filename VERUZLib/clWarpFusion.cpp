// Warp-fusion processing API: blends a left and a right frame, each warped by its own affine
// transform, by an 8-bit mask into the output frame. Every per-call object is created at the
// start of the call and released before it returns, whatever the outcome; the packed-10 scratch
// set alone stays for the next call of the same geometry.
#include <CL/cl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "CallSettle.h"
#include "DewarpGeometry.h"
#include "FrameImport.h"
#include "FusionScratch.h"
#include "GPUParam.h"
#include "VERUZLib.h"
#include "VERUZLibInterface.h"
#include "VERUZResourceManager.h"
#include "WarpFusionGeometry.h"

namespace {

using veruz::ReleaseSlot;

enum class FusionPath { EightBit, SixteenBit, Packed10, Unsupported };

FusionPath PathFor(VImageFormat format) {
    switch (format) {
        case VIMAGE_FORMAT_YUV420SP:
        case VIMAGE_FORMAT_YUV420SP_SWAPPED:
            return FusionPath::EightBit;
        case VIMAGE_FORMAT_P010:
            return FusionPath::SixteenBit;
        case VIMAGE_FORMAT_PACKED10:
            return FusionPath::Packed10;
        default:
            return FusionPath::Unsupported;
    }
}

// Releases the call's objects, or keeps them alive when the device may still write them. The
// packed-10 scratch set is not the call's: it stays.
void EndFusionSlots(GPUPARAM* p, bool settled) {
    cl_mem* const slots[] = {&p->wfLeftMem, &p->wfRightMem, &p->wfOutMem, &p->wfMaskMem};
    veruz::EndCallObjects(p, slots, sizeof(slots) / sizeof(slots[0]), settled);
}

void ReleaseFusionSlots(GPUPARAM* p) {
    EndFusionSlots(p, true);
}

// Imports one frame of `bytes` bytes in the way the platform needs: read-only when the kernels
// only read it.
int ImportFrame(GPUPARAM* p, cl_mem* slot, const VImageEx& f, int bytes,
                gpu_platform_type_t platform, bool written) {
    return written
               ? veruz::ImportWrittenFrame(p->context, slot, f.fd[0], f.plane[0], bytes, platform)
               : veruz::ImportReadOnlyFrame(p->context, slot, f.fd[0], f.plane[0], bytes, platform);
}

// True when the copy-back of an in-place result (stride * scanline bytes to plane[0], half as
// many to plane[1]) stays inside the memory it really writes: the output's descriptor, of which
// plane[0] is the start, and, when plane[0] is an input's address under a descriptor of its own,
// that input's descriptor as well.
bool CopyBackFits(const VImageEx& out, const VImageEx& left, const VImageEx& right) {
    if (out.plane[0] == nullptr || out.plane[1] == nullptr) return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(out.plane[0]);
    const uintptr_t chroma = reinterpret_cast<uintptr_t>(out.plane[1]);
    if (chroma < base) return false;
    const int64_t luma = int64_t{out.stride[0]} * out.scanline[0];
    const uint64_t chromaEnd = (chroma - base) + static_cast<uint64_t>(luma / 2);
    if (chromaEnd > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t end = std::max<int64_t>(luma, static_cast<int64_t>(chromaEnd));
    for (const VImageEx* input : {&left, &right}) {
        if (out.plane[0] == input->plane[0] && out.fd[0] != input->fd[0] &&
            !veruz::FrameDescriptorHolds(input->fd[0], end, true))
            return false;
    }
    return veruz::FrameDescriptorHolds(out.fd[0], end, true);
}

cl_mem CreatePlainBuffer(GPUPARAM* p, size_t bytes, int* status) {
    cl_int err = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(p->context, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    *status |= err;
    return mem;
}

// The packed-10 scratch set for a `width` x `scanline` left frame: kept from the last call when
// the geometry is the same (every element a call reads, the call's kernels wrote first, so
// nothing of an earlier frame shows), otherwise the old set goes and a new one is made. A set
// whose creation failed is released whole: never more than one set, never a partial one.
int KeepScratchSet(GPUPARAM* p, int32_t width, int32_t scanline) {
    if (p->wfOut16Mem != nullptr && p->wfScratchWidth == width && p->wfScratchScanline == scanline)
        return CL_SUCCESS;
    veruz::ReleaseFusionScratch(p);
    const size_t bytes = static_cast<size_t>(scanline) * static_cast<size_t>(width) * 3;
    int status = CL_SUCCESS;
    p->wfLeft16Mem = CreatePlainBuffer(p, bytes, &status);
    p->wfRight16Mem = CreatePlainBuffer(p, bytes, &status);
    p->wfOut16Mem = CreatePlainBuffer(p, bytes, &status);
    if (status == CL_SUCCESS &&
        (p->wfLeft16Mem == nullptr || p->wfRight16Mem == nullptr || p->wfOut16Mem == nullptr))
        status = CL_INVALID_MEM_OBJECT;
    if (status != CL_SUCCESS) {
        veruz::ReleaseFusionScratch(p);
        return status;
    }
    p->wfScratchWidth = width;
    p->wfScratchScanline = scanline;
    return CL_SUCCESS;
}

// The affine parameters as the kernels take them (single precision, round to nearest).
struct FusionTransforms {
    float aLeft[4], bLeft[2], aRight[4], bRight[2];
    float startxL, startyL, startxR, startyR;
};

int Blend(GPUPARAM* p, bool sixteenBit, cl_mem left, cl_mem right, cl_mem result,
          const VImage& mask, const FusionTransforms& t, int leftWeight, unsigned width,
          unsigned height, unsigned inStride, unsigned outStride, int uvIn, int uvOut,
          gpu_platform_type_t platform, cl_event* event) {
    auto launch = sixteenBit ? ZMCWarpFusion_16bitIon : ZMCWarpFusion_8bitIon;
    return launch(&p->engine, left, right, p->wfMaskMem, result, width, height, inStride, outStride,
                  t.aLeft[0], t.aLeft[1], t.aLeft[2], t.aLeft[3], t.bLeft[0], t.bLeft[1],
                  t.aRight[0], t.aRight[1], t.aRight[2], t.aRight[3], t.bRight[0], t.bRight[1],
                  leftWeight, t.startxL, t.startyL, t.startxR, t.startyR,
                  static_cast<unsigned>(mask.width), static_cast<unsigned>(mask.height),
                  static_cast<unsigned>(mask.stride[0]), platform, uvIn, uvOut, event);
}

// Copies an in-place result from its device buffer into the output planes.
int CopyBack(GPUPARAM* p, const VImageEx& out, size_t bytes) {
    cl_int status = CL_SUCCESS;
    void* mapped = clEnqueueMapBuffer(p->queue, p->wfOutMem, CL_TRUE, CL_MAP_WRITE, 0, bytes, 0,
                                      nullptr, nullptr, &status);
    int result = status;
    if (status != CL_SUCCESS || mapped == nullptr) return result;
    // Both planes were checked against the output's memory before the call imported anything.
    const size_t luma = static_cast<size_t>(out.stride[0]) * static_cast<size_t>(out.scanline[0]);
    std::memcpy(out.plane[0], mapped, luma);
    std::memcpy(out.plane[1], static_cast<char*>(mapped) + luma, luma / 2);
    result |= clEnqueueUnmapMemObject(p->queue, p->wfOutMem, mapped, 0, nullptr, nullptr);
    return result;
}

// One call of ZMCWarpFusionProcess on checked arguments, under the instance's lock.
int FuseFrames(GPUPARAM* p, const VImageEx& left, const VImageEx& right, const VImage& mask,
               const VImageEx& out, const FusionTransforms& t, int leftWeight,
               gpu_platform_type_t platform) {
    if (left.fd[0] < 1 || right.fd[0] < 1 || out.fd[0] < 1) return CL_INVALID_MEM_OBJECT;

    const FusionPath path = PathFor(left.format);
    const bool served = (path == FusionPath::Packed10)
                            ? platform == GPU_PLATFORM_MTK
                            : (platform == GPU_PLATFORM_QUALCOMM || platform == GPU_PLATFORM_MTK);
    // Geometry that would make a kernel read or write outside a frame, the mask or a scratch
    // buffer is refused before anything is created.
    if (path != FusionPath::Unsupported && served) {
        const bool fits =
            path == FusionPath::Packed10
                ? veruz::WarpFusionPacked10Fits(left, right, out, mask)
                : veruz::WarpFusionFits(left, right, out, mask, path == FusionPath::SixteenBit);
        if (!fits) return CL_INVALID_VALUE;
    }

    const VImageEx& L = left;
    const VImageEx& O = out;
    const int leftBytes = veruz::FrameBytes(L.stride[0], L.scanline[0]);
    const int outBytes = veruz::FrameBytes(O.stride[0], O.scanline[0]);
    const bool sharesLeftFd = O.fd[0] == L.fd[0];
    const bool sharesRightFd = O.fd[0] == right.fd[0];
    // In place means the same memory: the same descriptor, or the same (non-null) host address.
    const bool sharesAddress =
        O.plane[0] != nullptr && (O.plane[0] == L.plane[0] || O.plane[0] == right.plane[0]);
    const bool inPlace = sharesLeftFd || sharesRightFd || sharesAddress;
    // The packed-10 path packs an output that shares an input's descriptor straight into that
    // input's buffer; every other in-place result is copied into the output planes on the host.
    const bool packsIntoLeft = path == FusionPath::Packed10 && sharesLeftFd;
    const bool packsIntoRight = path == FusionPath::Packed10 && !sharesLeftFd && sharesRightFd;
    const bool copyBack = inPlace && !packsIntoLeft && !packsIntoRight;
    if (path != FusionPath::Unsupported && served) {
        // Every descriptor must hold what is imported from it, and the output's must be
        // writable; an in-place result needs both planes, inside the memory the copy writes.
        if (copyBack && !CopyBackFits(O, L, right)) return CL_INVALID_VALUE;
        if (!veruz::FrameDescriptorHolds(L.fd[0], leftBytes, packsIntoLeft) ||
            !veruz::FrameDescriptorHolds(right.fd[0], leftBytes, packsIntoRight) ||
            !veruz::FrameDescriptorHolds(O.fd[0], inPlace ? 1 : outBytes, true))
            return CL_INVALID_VALUE;
    }

    veruz::ReleaseKeptObjects(p);
    int status = CL_SUCCESS;
    if (mask.stride[0] > 0 && mask.height > 0 && mask.plane[0] != nullptr) {
        const size_t maskBytes =
            static_cast<size_t>(mask.stride[0]) * static_cast<size_t>(mask.height);
        p->wfMaskMem = CreatePlainBuffer(p, maskBytes, &status);
        if (p->wfMaskMem != nullptr) {
            status |= clEnqueueWriteBuffer(p->queue, p->wfMaskMem, CL_TRUE, 0, maskBytes,
                                           mask.plane[0], 0, nullptr, nullptr);
        }
    }
    if (path == FusionPath::Unsupported) {
        ReleaseFusionSlots(p);
        return CL_INVALID_VALUE;
    }
    // A platform the path does not serve: nothing is imported or launched, and the caller is
    // told so (the output was not written).
    if (!served) {
        if (path == FusionPath::EightBit) clFinish(p->queue);
        ReleaseFusionSlots(p);
        return status != CL_SUCCESS ? status : CL_INVALID_PLATFORM;
    }

    status |= ImportFrame(p, &p->wfLeftMem, L, leftBytes, platform, packsIntoLeft);
    status |= ImportFrame(p, &p->wfRightMem, right, leftBytes, platform, packsIntoRight);
    if (inPlace) {
        p->wfOutMem = CreatePlainBuffer(p, static_cast<size_t>(outBytes), &status);
    } else {
        status |= ImportFrame(p, &p->wfOutMem, O, outBytes, platform, true);
    }
    // A runtime without the import extension returns no object and no error.
    if (status == CL_SUCCESS && (p->wfMaskMem == nullptr || p->wfLeftMem == nullptr ||
                                 p->wfRightMem == nullptr || p->wfOutMem == nullptr))
        status = CL_INVALID_MEM_OBJECT;

    if (status == CL_SUCCESS && path == FusionPath::Packed10)
        status |= KeepScratchSet(p, L.width, L.scanline[0]);

    veruz::LaunchEvent launched;
    if (status == CL_SUCCESS) {
        // The geometry checks above keep sizes and strides positive and every plane offset
        // within a frame's byte count.
        const unsigned W = static_cast<unsigned>(L.width);
        if (path == FusionPath::Packed10) {
            const unsigned S = static_cast<unsigned>(L.scanline[0]);
            const unsigned stride = static_cast<unsigned>(L.stride[0]);
            status |= ZMCParsePacked10Data(&p->engine, p->wfLeftMem, p->wfLeft16Mem, W, S, stride,
                                           2 * W, GPU_PLATFORM_MTK, launched.Next());
            status |= ZMCParsePacked10Data(&p->engine, p->wfRightMem, p->wfRight16Mem, W,
                                           static_cast<unsigned>(right.scanline[0]), stride, 2 * W,
                                           GPU_PLATFORM_MTK, launched.Next());
            status |=
                Blend(p, true, p->wfLeft16Mem, p->wfRight16Mem, p->wfOut16Mem, mask, t, leftWeight,
                      W, S, W, static_cast<unsigned>(O.width), static_cast<int>(S * W),
                      O.scanline[0] * O.width, GPU_PLATFORM_MTK, launched.Next());
            if (status == CL_SUCCESS) {
                cl_mem destination = p->wfOutMem;
                if (sharesLeftFd) {
                    destination = p->wfLeftMem;
                } else if (sharesRightFd) {
                    destination = p->wfRightMem;
                }
                status |= ZMCSavePacked10Data(&p->engine, destination, p->wfOut16Mem, W, S, stride,
                                              2 * W, GPU_PLATFORM_MTK, launched.Next());
            }
        } else if (path == FusionPath::EightBit) {
            status |= Blend(p, false, p->wfLeftMem, p->wfRightMem, p->wfOutMem, mask, t, leftWeight,
                            W, static_cast<unsigned>(L.height), static_cast<unsigned>(L.stride[0]),
                            static_cast<unsigned>(O.stride[0]), L.stride[0] * L.scanline[0],
                            O.stride[0] * O.scanline[0], platform, launched.Next());
        } else {
            status |=
                Blend(p, true, p->wfLeftMem, p->wfRightMem, p->wfOutMem, mask, t, leftWeight, W,
                      static_cast<unsigned>(L.height), static_cast<unsigned>(L.stride[0] / 2),
                      static_cast<unsigned>(O.stride[0] / 2), L.scanline[0] * (L.stride[0] / 2),
                      O.scanline[0] * (O.stride[0] / 2), platform, launched.Next());
        }
    }

    if (status == CL_SUCCESS && copyBack) status |= CopyBack(p, O, static_cast<size_t>(outBytes));

    // A complete call waits for the queue. After a failure that follows a queued kernel (a launch,
    // the wait itself, the copy-back's map) the call waits for the last launch's event, else the
    // queue, before anything is released: the kernel may still write the caller's frames.
    bool settled = true;
    if (status == CL_SUCCESS) {
        const cl_int finished = clFinish(p->queue);
        status |= finished;
        if (finished != CL_SUCCESS) settled = veruz::WaitForLaunch(p->queue, launched);
    } else if (launched.attempted) {
        settled = veruz::WaitForLaunch(p->queue, launched);
    }
    launched.Release();
    EndFusionSlots(p, settled);
    return status;
}

}  // namespace

namespace veruz {

void ReleaseFusionScratch(GPUPARAM* p) {
    ReleaseSlot(&p->wfLeft16Mem);
    ReleaseSlot(&p->wfRight16Mem);
    ReleaseSlot(&p->wfOut16Mem);
    p->wfScratchWidth = 0;
    p->wfScratchScanline = 0;
}

}  // namespace veruz

extern "C" {

VERUZ_API int ZMCWarpFusionInit(void* handle, int, int, int, int, int, int, VImageFormat) {
    return handle != nullptr ? 1 : 0;
}

VERUZ_API int ZMCWarpFusionUnInit(void* handle) {
    return handle != nullptr ? 1 : 0;
}

VERUZ_API int ZMCWarpFusionProcess(void* handle, VImageEx* left, VImageEx* right, VImage* mask,
                                   VImageEx* out, double* aLeft, double* bLeft, double* aRight,
                                   double* bRight, int leftWeight, double startx_l, double starty_l,
                                   double startx_r, double starty_r, gpu_platform_type_t platform) {
    GPUPARAM* p = static_cast<GPUPARAM*>(handle);
    if (p == nullptr || left == nullptr || right == nullptr || out == nullptr || mask == nullptr ||
        aLeft == nullptr || bLeft == nullptr || aRight == nullptr || bRight == nullptr)
        return CL_INVALID_VALUE;
    try {
        std::lock_guard<std::mutex> lock(p->callLock);
        const FusionTransforms t = {{static_cast<float>(aLeft[0]), static_cast<float>(aLeft[1]),
                                     static_cast<float>(aLeft[2]), static_cast<float>(aLeft[3])},
                                    {static_cast<float>(bLeft[0]), static_cast<float>(bLeft[1])},
                                    {static_cast<float>(aRight[0]), static_cast<float>(aRight[1]),
                                     static_cast<float>(aRight[2]), static_cast<float>(aRight[3])},
                                    {static_cast<float>(bRight[0]), static_cast<float>(bRight[1])},
                                    static_cast<float>(startx_l),
                                    static_cast<float>(starty_l),
                                    static_cast<float>(startx_r),
                                    static_cast<float>(starty_r)};
        return FuseFrames(p, *left, *right, *mask, *out, t, leftWeight, platform);
    } catch (...) {
        ReleaseFusionSlots(p);
        return CL_OUT_OF_HOST_MEMORY;
    }
}

}  // extern "C"
