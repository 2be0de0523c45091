// Warp-fusion processing API: blends a left and a right frame, each warped by its own affine
// transform, by an 8-bit mask into the output frame. Every per-call object is created at the
// start of the call and released before it returns, whatever the outcome; the packed-10 scratch
// set alone stays for the next call of the same geometry.
#include <CL/cl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "VERUZLib/CallSettle.h"
#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/FrameImport.h"
#include "VERUZLib/FusionLaunchers.h"
#include "VERUZLib/FusionScratch.h"
#include "VERUZLib/GPUParam.h"
#include "VERUZLib/VERUZLib.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "VERUZLib/VERUZResourceManager.h"
#include "VERUZLib/WarpFusionPlan.h"

namespace {

using veruz::ReleaseSlot;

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

// The blend of the plan, on the given frames: 8-bit frames through the wide kernel (two blocks
// per work item, the same samples as warpfusion_8bit_ION), 16-bit ones through
// warpfusion_16bit_ION.
int Blend(GPUPARAM* p, const veruz::FusionPlan& plan, cl_mem left, cl_mem right, cl_mem result,
          cl_event* event) {
    const veruz::FusionFrames frames{left, right, p->wfMaskMem, result};
    return plan.path == veruz::FusionPath::EightBit
               ? veruz::LaunchWarpFusionWide8(&p->engine, frames, plan.blend, event)
               : veruz::LaunchWarpFusion16(&p->engine, frames, plan.blend, event);
}

// Unpack both inputs, blend the 16-bit scratch frames, pack the result into the output's buffer
// (or the input buffer it shares a descriptor with).
int RunPacked10(GPUPARAM* p, const veruz::FusionPlan& plan, veruz::LaunchEvent* launched) {
    const unsigned W = plan.packedWidth, stride = plan.packedStride, wide = plan.wideStride;
    int status = ZMCParsePacked10Data(&p->engine, p->wfLeftMem, p->wfLeft16Mem, W, plan.leftRows,
                                      stride, wide, GPU_PLATFORM_MTK, launched->Next());
    status |= ZMCParsePacked10Data(&p->engine, p->wfRightMem, p->wfRight16Mem, W, plan.rightRows,
                                   stride, wide, GPU_PLATFORM_MTK, launched->Next());
    status |= Blend(p, plan, p->wfLeft16Mem, p->wfRight16Mem, p->wfOut16Mem, launched->Next());
    if (status != CL_SUCCESS) return status;
    cl_mem destination = p->wfOutMem;
    if (plan.packsIntoLeft) {
        destination = p->wfLeftMem;
    } else if (plan.packsIntoRight) {
        destination = p->wfRightMem;
    }
    return ZMCSavePacked10Data(&p->engine, destination, p->wfOut16Mem, W, plan.leftRows, stride,
                               wide, GPU_PLATFORM_MTK, launched->Next());
}

// Creates the mask buffer and writes the mask into it (status OR-ed into *status).
void UploadMask(GPUPARAM* p, const VImage& mask, int* status) {
    if (mask.stride[0] <= 0 || mask.height <= 0 || mask.plane[0] == nullptr) return;
    const size_t bytes = static_cast<size_t>(mask.stride[0]) * static_cast<size_t>(mask.height);
    p->wfMaskMem = CreatePlainBuffer(p, bytes, status);
    if (p->wfMaskMem != nullptr) {
        *status |= clEnqueueWriteBuffer(p->queue, p->wfMaskMem, CL_TRUE, 0, bytes, mask.plane[0], 0,
                                        nullptr, nullptr);
    }
}

// One call of ZMCWarpFusionProcess on checked arguments, under the instance's lock: the plan,
// then the mask, the imports, the launches, the copy-back and the wait it names.
int FuseFrames(GPUPARAM* p, const VImageEx& left, const VImageEx& right, const VImage& mask,
               const VImageEx& out, const veruz::FusionTransforms& t,
               gpu_platform_type_t platform) {
    const veruz::FusionPlan plan = veruz::PlanFusion(left, right, mask, out, t, platform);
    if (plan.refusal != CL_SUCCESS) return plan.refusal;

    veruz::ReleaseKeptObjects(p);
    int status = CL_SUCCESS;
    UploadMask(p, mask, &status);
    if (plan.path == veruz::FusionPath::Unsupported) {
        ReleaseFusionSlots(p);
        return CL_INVALID_VALUE;
    }
    // A platform the path does not serve: nothing is imported or launched, and the caller is
    // told so (the output was not written).
    if (!plan.served) {
        if (plan.path == veruz::FusionPath::EightBit) clFinish(p->queue);
        ReleaseFusionSlots(p);
        return status != CL_SUCCESS ? status : CL_INVALID_PLATFORM;
    }

    status |= ImportFrame(p, &p->wfLeftMem, left, plan.leftBytes, platform, plan.packsIntoLeft);
    status |= ImportFrame(p, &p->wfRightMem, right, plan.leftBytes, platform, plan.packsIntoRight);
    if (plan.inPlace) {
        p->wfOutMem = CreatePlainBuffer(p, static_cast<size_t>(plan.outBytes), &status);
    } else {
        status |= ImportFrame(p, &p->wfOutMem, out, plan.outBytes, platform, true);
    }
    // A runtime without the import extension returns no object and no error.
    if (status == CL_SUCCESS && (p->wfMaskMem == nullptr || p->wfLeftMem == nullptr ||
                                 p->wfRightMem == nullptr || p->wfOutMem == nullptr))
        status = CL_INVALID_MEM_OBJECT;
    if (status == CL_SUCCESS && plan.path == veruz::FusionPath::Packed10)
        status |= KeepScratchSet(p, left.width, left.scanline[0]);

    veruz::LaunchEvent launched;
    if (status == CL_SUCCESS) {
        status |= plan.path == veruz::FusionPath::Packed10
                      ? RunPacked10(p, plan, &launched)
                      : Blend(p, plan, p->wfLeftMem, p->wfRightMem, p->wfOutMem, launched.Next());
    }
    if (status == CL_SUCCESS && plan.copyBack)
        status |= CopyBack(p, out, static_cast<size_t>(plan.outBytes));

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
        // The caller's transforms, rounded to the kernels' single precision once.
        const veruz::FusionTransforms t{veruz::AffineFromCaller(aLeft, bLeft, startx_l, starty_l),
                                        veruz::AffineFromCaller(aRight, bRight, startx_r, starty_r),
                                        leftWeight};
        return FuseFrames(p, *left, *right, *mask, *out, t, platform);
    } catch (...) {
        ReleaseFusionSlots(p);
        return CL_OUT_OF_HOST_MEMORY;
    }
}

}  // extern "C"
