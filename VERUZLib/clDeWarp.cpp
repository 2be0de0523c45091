// Dewarp processing API: instance creation, mesh geometry, per-frame dewarp and tear-down.
// Failed OpenCL calls of this unit are reported with its error line on standard error.
#include <CL/cl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "VERUZLib/CallSettle.h"
#include "VERUZLib/DewarpLaunchers.h"
#include "VERUZLib/DewarpPlan.h"
#include "VERUZLib/DewarpWideLaunch.h"
#include "VERUZLib/FrameImport.h"
#include "VERUZLib/FusionScratch.h"
#include "VERUZLib/GPUParam.h"
#include "VERUZLib/GpuFrequencyLock.h"
#include "VERUZLib/VERUZLib.h"
#include "VERUZLib/VERUZLibInterface.h"
#include "VERUZLib/VERUZResourceManager.h"

namespace {

using veruz::ReleaseSlot;

GPUPARAM* AsParam(void* handle) {
    return static_cast<GPUPARAM*>(handle);
}

// Releases the frame's imports, or keeps them alive when the device may still write them.
void EndDewarpSlots(GPUPARAM* p, bool settled) {
    cl_mem* const slots[] = {&p->in16Mem, &p->out16Mem, &p->inMem,
                             &p->outMem,  &p->inUVMem,  &p->outUVMem};
    veruz::EndCallObjects(p, slots, sizeof(slots) / sizeof(slots[0]), settled);
}

void ReleaseDewarpSlots(GPUPARAM* p) {
    EndDewarpSlots(p, true);
}

enum class MeshUpload { NoArrays, Uploaded, Failed };

// Copies the recorded mesh arrays into the mesh buffer (ZMCPrePareCoordinate without the lock).
// A failed map or unmap is reported with the error line.
MeshUpload UploadMesh(GPUPARAM* p, int BlockNumX, int BlockNumY) {
    if (p->coordX == nullptr || p->coordY == nullptr) return MeshUpload::NoArrays;
    const size_t n = veruz::MeshNodeCount({BlockNumX, BlockNumY});
    cl_int status = CL_SUCCESS;
    void* mapped = clEnqueueMapBuffer(p->queue, p->coordMem, CL_TRUE, CL_MAP_WRITE, 0, 8 * n, 0,
                                      nullptr, nullptr, &status);
    if (status != CL_SUCCESS || mapped == nullptr) {
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return MeshUpload::Failed;
    }
    std::memcpy(mapped, p->coordX, 4 * n);
    std::memcpy(static_cast<char*>(mapped) + 4 * n, p->coordY, 4 * n);
    status = clEnqueueUnmapMemObject(p->queue, p->coordMem, mapped, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) {
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return MeshUpload::Failed;
    }
    return MeshUpload::Uploaded;
}

// One frame of ZMCDeWarpProcess, under the instance's lock. True only when the frame was
// imported, launched and finished; every per-frame object is released either way.
bool DewarpFrame(GPUPARAM* p, const VImageEx& in, const VImageEx& out, float* coordX, float* coordY,
                 const VRect* roi, gpu_platform_type_t platform) {
    p->inWidth = in.width;
    p->inHeight = in.height;
    p->outWidth = out.width;
    p->outHeight = out.height;
    p->coordX = coordX;
    p->coordY = coordY;

    if (p->coordMem == nullptr) return false;
    const veruz::DewarpPlan plan =
        veruz::PlanDewarp(in, out, roi, p->dewarpFormat, platform, p->BlockNumX, p->BlockNumY);
    if (!plan.accepted) return false;

    veruz::ReleaseKeptObjects(p);
    // A mesh that did not reach the device would give a wrong frame: not processed.
    if (UploadMesh(p, p->BlockNumX, p->BlockNumY) == MeshUpload::Failed) return false;

    const veruz::DewarpLaunch& launch = plan.launch;

    // Inputs are imported read-only (the kernels only read them), outputs with the import's own
    // flags. A runtime without the Arm import gives no object and no error: not imported.
    int status = CL_SUCCESS;
    bool imported = false;
    veruz::LaunchEvent launched;
    if (plan.layout == veruz::DewarpLayout::OneBuffer16) {
        // The 16-bit path imports by descriptor and host address on every platform.
        status |= veruz::ImportReadOnlyFrame(p->context, &p->in16Mem, in.fd[0], in.plane[0],
                                             plan.inBytes, GPU_PLATFORM_QUALCOMM);
        status |= CreateIONBuffer(p->context, &p->out16Mem, out.fd[0], out.plane[0], plan.outBytes);
        imported = status == CL_SUCCESS && p->in16Mem != nullptr && p->out16Mem != nullptr;
        if (imported) {
            status = veruz::DeWarpWide16bitIon(
                &p->engine, {p->in16Mem, nullptr, p->coordMem, p->out16Mem, nullptr}, launch,
                launched.Next());
        }
    } else if (plan.layout == veruz::DewarpLayout::OneBuffer8) {
        status |= veruz::ImportReadOnlyFrame(p->context, &p->inMem, in.fd[0], in.plane[0],
                                             plan.inBytes, platform);
        status |= veruz::ImportWrittenFrame(p->context, &p->outMem, out.fd[0], out.plane[0],
                                            plan.outBytes, platform);
        imported = status == CL_SUCCESS && p->inMem != nullptr && p->outMem != nullptr;
        if (imported) {
            status = veruz::DeWarpWide8bitIon(&p->engine,
                                              {p->inMem, nullptr, p->coordMem, p->outMem, nullptr},
                                              launch, launched.Next());
            if (status != CL_SUCCESS && platform == GPU_PLATFORM_SAMSUNG)
                VERUZ_REPORT_CL_ERROR(stderr, status);
        }
    } else {
        status |= veruz::ImportReadOnlyFrame(p->context, &p->inMem, in.fd[0], nullptr, plan.inBytes,
                                             platform);
        status |= veruz::ImportReadOnlyFrame(p->context, &p->inUVMem, in.fd[1], nullptr,
                                             plan.inBytes / 2, platform);
        status |= CreateIONBuffer_SAMSUNG(p->context, &p->outMem, out.fd[0], plan.outBytes);
        status |= CreateIONBuffer_SAMSUNG(p->context, &p->outUVMem, out.fd[1], plan.outBytes / 2);
        imported = status == CL_SUCCESS && p->inMem != nullptr && p->inUVMem != nullptr &&
                   p->outMem != nullptr && p->outUVMem != nullptr;
        if (imported) {
            status = veruz::LaunchDewarpSeparatePlanes(
                &p->engine, {p->inMem, p->inUVMem, p->coordMem, p->outMem, p->outUVMem}, launch,
                platform, launched.Next());
            if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
        }
    }

    // Nothing is released while a kernel of this frame may still run: a failed wait on the queue
    // is followed by one on the launch's event (and the queue again).
    const cl_int finished = clFinish(p->queue);
    const bool settled =
        finished == CL_SUCCESS || !launched.attempted || veruz::WaitForLaunch(p->queue, launched);
    launched.Release();
    EndDewarpSlots(p, settled);
    return imported && status == CL_SUCCESS && finished == CL_SUCCESS;
}

}  // namespace

extern "C" {

VERUZ_API void* ZMCDeWarpCreate(void) {
    GPUPARAM* p = nullptr;
    try {
        p = veruz::NewGPUParam();
        if (p == nullptr) return nullptr;
        if (!p->engine.Init(0, nullptr, nullptr)) {
            p->engine.Release();  // objects made before the failing step
            veruz::DeleteGPUParam(p);
            return nullptr;
        }
        p->perfLockHandle = veruz::AcquireGpuFrequencyLock();
        ZMCGPUCVLIBInit(&p->engine);
        p->context = p->engine.context;
        p->queue = p->engine.queue;
        return p;
    } catch (...) {
        if (p != nullptr) {
            veruz::ReleaseGpuFrequencyLock(p->perfLockHandle);
            p->engine.Release();
            veruz::DeleteGPUParam(p);
        }
        return nullptr;
    }
}

VERUZ_API int ZMCDeWarpInit(void* handle, int inWidth, int inHeight, int outWidth, int outHeight,
                            VImageFormat format, int BlockNumX, int BlockNumY) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> lock(p->callLock);
        p->inWidth = inWidth;
        p->inHeight = inHeight;
        p->outWidth = outWidth;
        p->outHeight = outHeight;
        p->BlockNumX = BlockNumX;
        p->BlockNumY = BlockNumY;
        p->dewarpFormat = format;
        // A camera that changes resolution initialises again: the earlier mesh buffer goes.
        ReleaseSlot(&p->coordMem);
        // A mesh of fewer than 2 x 2 nodes, or one whose byte size overflows, gets no buffer;
        // frames are then refused by ZMCDeWarpProcess.
        const long long nodes = static_cast<long long>(BlockNumX) * BlockNumY;
        if (BlockNumX >= 2 && BlockNumY >= 2 && nodes <= 0x7fffffff / 8) {
            cl_int status = CL_SUCCESS;
            p->coordMem = clCreateBuffer(p->context, CL_MEM_READ_WRITE,
                                         static_cast<size_t>(nodes * 8), nullptr, &status);
        }
        // The frames' launch shapes are compiled now rather than in the first frame.
        veruz::DewarpRegion region{};
        const bool wide = format == VIMAGE_FORMAT_YUV420SP ||
                          format == VIMAGE_FORMAT_YUV420SP_SWAPPED || format == VIMAGE_FORMAT_P010;
        if (p->coordMem != nullptr && wide &&
            veruz::DeriveDewarpRegion(nullptr, inWidth, inHeight, outWidth, outHeight, &region)) {
            veruz::WarmWideDewarp(&p->engine, p->coordMem, format == VIMAGE_FORMAT_P010,
                                  static_cast<unsigned>(inWidth), static_cast<unsigned>(inHeight),
                                  static_cast<unsigned>(region.top),
                                  static_cast<unsigned>(region.bottom),
                                  static_cast<unsigned>(region.left),
                                  static_cast<unsigned>(region.right), BlockNumX, BlockNumY);
        }
        return 1;
    } catch (...) {
        return 1;  // the handle was valid; frames are refused while no mesh buffer exists
    }
}

VERUZ_API int ZMCPrePareCoordinate(GPUPARAM* p, float* /*unused*/, int BlockNumX, int BlockNumY) {
    if (p == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> lock(p->callLock);
        return UploadMesh(p, BlockNumX, BlockNumY) == MeshUpload::NoArrays ? 0 : 1;
    } catch (...) {
        return 0;
    }
}

VERUZ_API int ZMCDeWarpProcess(void* handle, VImageEx* in, VImageEx* out, float* coordX,
                               float* coordY, int /*unused*/, VRect* roi, VRect* /*unusedRect*/,
                               gpu_platform_type_t platform) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr || in == nullptr || out == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> lock(p->callLock);
        return DewarpFrame(p, *in, *out, coordX, coordY, roi, platform) ? 1 : 0;
    } catch (...) {
        ReleaseDewarpSlots(p);
        return 0;
    }
}

VERUZ_API int ZMCDeWarpUnInit(void* handle) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> lock(p->callLock);
        ReleaseSlot(&p->coordMem);
        ReleaseSlot(&p->extraMem);
        p->inMem = p->inUVMem = p->outMem = p->outUVMem = p->in16Mem = p->out16Mem = nullptr;
        return 1;
    } catch (...) {
        return 0;
    }
}

VERUZ_API int ZMCDeWarpDestroy(void* handle) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    try {
        ReleaseSlot(&p->extraMem);
        veruz::ReleaseKeptObjects(p);
        veruz::ReleaseFusionScratch(p);
        veruz::ReleaseGpuFrequencyLock(p->perfLockHandle);
        p->perfLockHandle = 0;
        ZMCGPUCVUnInit(&p->engine);
        veruz::DeleteGPUParam(p);
        return 1;
    } catch (...) {
        return 0;
    }
}

VERUZ_API int ZMCUpdateInputImage(void* /*handle*/, VImageEx* /*image*/) {
    return 0;
}

}  // extern "C"
