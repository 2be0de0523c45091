// Dewarp processing API: instance creation, mesh geometry, per-frame dewarp and tear-down.
// Failed OpenCL calls of this unit are reported with its error line on standard error.
#include <CL/cl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "DewarpGeometry.h"
#include "DewarpWideLaunch.h"
#include "FrameImport.h"
#include "GPUParam.h"
#include "GpuFrequencyLock.h"
#include "VERUZLib.h"
#include "VERUZLibInterface.h"
#include "VERUZResourceManager.h"

namespace {

using veruz::ReleaseSlot;

GPUPARAM* AsParam(void* handle) {
    return static_cast<GPUPARAM*>(handle);
}

void ReleaseDewarpSlots(GPUPARAM* p) {
    ReleaseSlot(&p->in16Mem);
    ReleaseSlot(&p->out16Mem);
    ReleaseSlot(&p->inMem);
    ReleaseSlot(&p->outMem);
    ReleaseSlot(&p->inUVMem);
    ReleaseSlot(&p->outUVMem);
}

bool IsEightBit(VImageFormat format) {
    return format == VIMAGE_FORMAT_YUV420SP || format == VIMAGE_FORMAT_YUV420SP_SWAPPED;
}

veruz::DewarpLayout LayoutFor(const GPUPARAM* p, const VImageEx& in, gpu_platform_type_t platform) {
    if (!IsEightBit(p->dewarpFormat)) return veruz::DewarpLayout::OneBuffer16;
    if (platform == GPU_PLATFORM_SAMSUNG && in.fd[1] != 0)
        return veruz::DewarpLayout::SeparatePlanes8;
    return veruz::DewarpLayout::OneBuffer8;
}

// Copies the recorded mesh arrays into the mesh buffer (ZMCPrePareCoordinate without the lock).
int UploadMesh(GPUPARAM* p, int BlockNumX, int BlockNumY) {
    if (p->coordX == nullptr || p->coordY == nullptr) return 0;
    const size_t n = static_cast<size_t>(BlockNumX) * static_cast<size_t>(BlockNumY);
    cl_int status = CL_SUCCESS;
    void* mapped = clEnqueueMapBuffer(p->queue, p->coordMem, CL_TRUE, CL_MAP_WRITE, 0, 8 * n, 0,
                                      nullptr, nullptr, &status);
    if (status != CL_SUCCESS || mapped == nullptr) {
        VERUZ_REPORT_CL_ERROR(stderr, status);
        return 1;
    }
    std::memcpy(mapped, p->coordX, 4 * n);
    std::memcpy(static_cast<char*>(mapped) + 4 * n, p->coordY, 4 * n);
    status = clEnqueueUnmapMemObject(p->queue, p->coordMem, mapped, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) VERUZ_REPORT_CL_ERROR(stderr, status);
    return 1;
}

// True when every frame descriptor of the layout holds what is imported from it, the outputs
// open for writing.
bool DescriptorsHoldFrames(const VImageEx& in, const VImageEx& out, veruz::DewarpLayout layout) {
    using veruz::FrameDescriptorHolds;
    if (layout == veruz::DewarpLayout::SeparatePlanes8) {
        const int64_t inLuma = int64_t{in.stride[0]} * in.scanline[0];
        const int64_t outLuma = int64_t{out.stride[0]} * out.scanline[0];
        return FrameDescriptorHolds(in.fd[0], inLuma, false) &&
               FrameDescriptorHolds(in.fd[1], inLuma / 2, false) &&
               FrameDescriptorHolds(out.fd[0], outLuma, true) &&
               FrameDescriptorHolds(out.fd[1], outLuma / 2, true);
    }
    return FrameDescriptorHolds(in.fd[0], veruz::FrameBytes(in.stride[0], in.scanline[0]), false) &&
           FrameDescriptorHolds(out.fd[0], veruz::FrameBytes(out.stride[0], out.scanline[0]), true);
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

    veruz::DewarpRegion r;
    if (!veruz::DeriveDewarpRegion(roi, in.width, in.height, out.width, out.height, &r))
        return false;
    const veruz::DewarpLayout layout = LayoutFor(p, in, platform);
    if (p->coordMem == nullptr ||
        !veruz::DewarpFitsFrames(in, out, r, layout, p->BlockNumX, p->BlockNumY))
        return false;
    // Separate chroma planes need a chroma descriptor on both sides: descriptor 0 is not a frame.
    if (layout == veruz::DewarpLayout::SeparatePlanes8 && (in.fd[1] < 1 || out.fd[1] < 1))
        return false;
    // An 8-bit frame on a platform that no path serves is not processed.
    if (layout != veruz::DewarpLayout::OneBuffer16 && platform != GPU_PLATFORM_QUALCOMM &&
        platform != GPU_PLATFORM_SAMSUNG && platform != GPU_PLATFORM_MTK)
        return false;
    if (!DescriptorsHoldFrames(in, out, layout)) return false;

    UploadMesh(p, p->BlockNumX, p->BlockNumY);

    const int uvExchange = veruz::DewarpChromaSwap(in.format, out.format);
    const int inUV = in.stride[0] * in.scanline[0];
    const int outUV = out.stride[0] * out.scanline[0];
    const int inFrame = veruz::FrameBytes(in.stride[0], in.scanline[0]);
    const int outFrame = veruz::FrameBytes(out.stride[0], out.scanline[0]);
    // The kernels take sizes, strides, offsets and region bounds as unsigned; the checks above
    // keep sizes, strides and offsets positive.
    const unsigned uvIn = static_cast<unsigned>(inUV), uvOut = static_cast<unsigned>(outUV);
    const unsigned inStride = static_cast<unsigned>(in.stride[0]);
    const unsigned outStride = static_cast<unsigned>(out.stride[0]);
    const unsigned W = static_cast<unsigned>(in.width), H = static_cast<unsigned>(in.height);
    const unsigned top = static_cast<unsigned>(r.top), bot = static_cast<unsigned>(r.bottom);
    const unsigned left = static_cast<unsigned>(r.left), right = static_cast<unsigned>(r.right);
    const int bx = p->BlockNumX, by = p->BlockNumY;

    // Inputs are imported read-only (the kernels only read them), outputs with the import's own
    // flags. A runtime without the Arm import gives no object and no error: not imported.
    int status = CL_SUCCESS;
    bool imported = false;
    if (layout == veruz::DewarpLayout::OneBuffer16) {
        // The 16-bit path imports by descriptor and host address on every platform.
        status |= veruz::ImportReadOnlyFrame(p->context, &p->in16Mem, in.fd[0], in.plane[0],
                                             inFrame, GPU_PLATFORM_QUALCOMM);
        status |= CreateIONBuffer(p->context, &p->out16Mem, out.fd[0], out.plane[0], outFrame);
        imported = status == CL_SUCCESS && p->in16Mem != nullptr && p->out16Mem != nullptr;
        if (imported) {
            status = veruz::DeWarpWide_16bitIon(&p->engine, p->in16Mem, p->coordMem, p->out16Mem,
                                                uvIn >> 1, uvOut >> 1, W, H, inStride >> 1,
                                                outStride >> 1, top, bot, left, right, bx, by,
                                                r.cropX, r.cropY, nullptr);
        }
    } else if (layout == veruz::DewarpLayout::OneBuffer8) {
        status |= veruz::ImportReadOnlyFrame(p->context, &p->inMem, in.fd[0], in.plane[0], inFrame,
                                             platform);
        status |= veruz::ImportWrittenFrame(p->context, &p->outMem, out.fd[0], out.plane[0],
                                            outFrame, platform);
        imported = status == CL_SUCCESS && p->inMem != nullptr && p->outMem != nullptr;
        if (imported) {
            status =
                veruz::DeWarpWide_8bitIon(&p->engine, p->inMem, p->coordMem, p->outMem, uvIn, uvOut,
                                          W, H, inStride, outStride, top, bot, left, right, bx, by,
                                          r.cropX, r.cropY, platform, uvExchange, nullptr);
            if (status != CL_SUCCESS && platform == GPU_PLATFORM_SAMSUNG) {
                VERUZ_REPORT_CL_ERROR(stderr, status);
                ReleaseDewarpSlots(p);
                return false;
            }
        }
    } else {
        status |=
            veruz::ImportReadOnlyFrame(p->context, &p->inMem, in.fd[0], nullptr, inUV, platform);
        status |= veruz::ImportReadOnlyFrame(p->context, &p->inUVMem, in.fd[1], nullptr, inUV / 2,
                                             platform);
        status |= CreateIONBuffer_SAMSUNG(p->context, &p->outMem, out.fd[0], outUV);
        status |= CreateIONBuffer_SAMSUNG(p->context, &p->outUVMem, out.fd[1], outUV / 2);
        imported = status == CL_SUCCESS && p->inMem != nullptr && p->inUVMem != nullptr &&
                   p->outMem != nullptr && p->outUVMem != nullptr;
        if (imported) {
            status = ZMCDeWarpIon_Samsung(&p->engine, p->inMem, p->inUVMem, p->coordMem, p->outMem,
                                          p->outUVMem, uvIn, uvOut, W, H, inStride, outStride, top,
                                          bot, left, right, bx, by, r.cropX, r.cropY, platform,
                                          uvExchange, nullptr);
            if (status != CL_SUCCESS) {
                VERUZ_REPORT_CL_ERROR(stderr, status);
                ReleaseDewarpSlots(p);
                return false;
            }
        }
    }

    const cl_int finished = clFinish(p->queue);
    ReleaseDewarpSlots(p);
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
        return UploadMesh(p, BlockNumX, BlockNumY);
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
