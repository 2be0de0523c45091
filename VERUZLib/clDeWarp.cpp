// Dewarp processing API: instance creation, mesh geometry, per-frame dewarp and tear-down.
// Failed OpenCL calls of this unit are reported with its error line on standard error.
#include <CL/cl.h>

#include <cstdio>
#include <cstring>

#include "DewarpGeometry.h"
#include "GPUParam.h"
#include "GpuFrequencyLock.h"
#include "VERUZLib.h"
#include "VERUZLibInterface.h"
#include "VERUZResourceManager.h"

namespace {

GPUPARAM* AsParam(void* handle) { return static_cast<GPUPARAM*>(handle); }

void ReleaseSlot(cl_mem* slot) {
    ZMCReleaseResource(*slot);
    *slot = nullptr;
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

veruz::DewarpLayout LayoutFor(const GPUPARAM* p, const VImageEx& in,
                              gpu_platform_type_t platform) {
    if (!IsEightBit(p->dewarpFormat)) return veruz::DewarpLayout::OneBuffer16;
    if (platform == GPU_PLATFORM_SAMSUNG && in.fd[1] != 0)
        return veruz::DewarpLayout::SeparatePlanes8;
    return veruz::DewarpLayout::OneBuffer8;
}

}  // namespace

extern "C" {

VERUZ_API void* ZMCDeWarpCreate(void) {
    GPUPARAM* p = veruz::NewGPUParam();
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
}

VERUZ_API int ZMCDeWarpInit(void* handle, int inWidth, int inHeight, int outWidth, int outHeight,
                            VImageFormat format, int BlockNumX, int BlockNumY) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    p->inWidth = inWidth;
    p->inHeight = inHeight;
    p->outWidth = outWidth;
    p->outHeight = outHeight;
    p->BlockNumX = BlockNumX;
    p->BlockNumY = BlockNumY;
    p->dewarpFormat = format;
    // A mesh of fewer than 2 x 2 nodes, or one whose byte size overflows, gets no buffer; frames
    // are then refused by ZMCDeWarpProcess.
    const long long nodes = static_cast<long long>(BlockNumX) * BlockNumY;
    if (BlockNumX >= 2 && BlockNumY >= 2 && nodes <= 0x7fffffff / 8) {
        cl_int status = CL_SUCCESS;
        p->coordMem = clCreateBuffer(p->context, CL_MEM_READ_WRITE, static_cast<size_t>(nodes * 8),
                                     nullptr, &status);
    }
    return 1;
}

VERUZ_API int ZMCPrePareCoordinate(GPUPARAM* p, float* /*unused*/, int BlockNumX, int BlockNumY) {
    if (p == nullptr || p->coordX == nullptr || p->coordY == nullptr) return 0;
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

VERUZ_API int ZMCDeWarpProcess(void* handle, VImageEx* in, VImageEx* out, float* coordX,
                               float* coordY, int /*unused*/, VRect* roi, VRect* /*unusedRect*/,
                               gpu_platform_type_t platform) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr || in == nullptr || out == nullptr) return 0;
    p->inWidth = in->width;
    p->inHeight = in->height;
    p->outWidth = out->width;
    p->outHeight = out->height;
    p->coordX = coordX;
    p->coordY = coordY;

    veruz::DewarpRegion r;
    if (!veruz::DeriveDewarpRegion(roi, in->width, in->height, out->width, out->height, &r))
        return 0;
    const veruz::DewarpLayout layout = LayoutFor(p, *in, platform);
    if (p->coordMem == nullptr ||
        !veruz::DewarpFitsFrames(*in, *out, r, layout, p->BlockNumX, p->BlockNumY))
        return 0;
    // Separate chroma planes need a chroma descriptor on both sides: descriptor 0 is not a frame.
    if (layout == veruz::DewarpLayout::SeparatePlanes8 && (in->fd[1] < 1 || out->fd[1] < 1))
        return 0;

    ZMCPrePareCoordinate(p, nullptr, p->BlockNumX, p->BlockNumY);

    const int uvExchange =
        (in->format == VIMAGE_FORMAT_YUV420SP_SWAPPED && out->format == VIMAGE_FORMAT_YUV420SP) ||
        (in->format == VIMAGE_FORMAT_YUV420SP && out->format == VIMAGE_FORMAT_YUV420SP_SWAPPED);
    const int inUV = in->stride[0] * in->scanline[0];
    const int outUV = out->stride[0] * out->scanline[0];
    const int inFrame = veruz::FrameBytes(in->stride[0], in->scanline[0]);
    const int outFrame = veruz::FrameBytes(out->stride[0], out->scanline[0]);
    const unsigned W = in->width, H = in->height;
    const unsigned top = r.top, bot = r.bottom, left = r.left, right = r.right;
    const int bx = p->BlockNumX, by = p->BlockNumY;

    if (!IsEightBit(p->dewarpFormat)) {
        CreateIONBuffer(p->context, &p->in16Mem, in->fd[0], in->plane[0], inFrame);
        CreateIONBuffer(p->context, &p->out16Mem, out->fd[0], out->plane[0], outFrame);
        if (p->in16Mem != nullptr && p->out16Mem != nullptr) {
            ZMCDeWarp_16bitIon(&p->engine, p->in16Mem, p->coordMem, p->out16Mem, inUV >> 1,
                               outUV >> 1, W, H, in->stride[0] >> 1, out->stride[0] >> 1, top,
                               bot, left, right, bx, by, r.cropX, r.cropY, nullptr);
        }
    } else if (platform == GPU_PLATFORM_QUALCOMM || platform == GPU_PLATFORM_MTK ||
               (platform == GPU_PLATFORM_SAMSUNG && in->fd[1] == 0)) {
        if (platform == GPU_PLATFORM_QUALCOMM) {
            CreateIONBuffer(p->context, &p->inMem, in->fd[0], in->plane[0], inFrame);
            CreateIONBuffer(p->context, &p->outMem, out->fd[0], out->plane[0], outFrame);
        } else if (platform == GPU_PLATFORM_MTK) {
            CreateIONBuffer_MTK(p->context, &p->inMem, in->fd[0], inFrame);
            CreateIONBuffer_MTK(p->context, &p->outMem, out->fd[0], outFrame);
        } else {
            CreateIONBuffer_SAMSUNG(p->context, &p->inMem, in->fd[0], inFrame);
            CreateIONBuffer_SAMSUNG(p->context, &p->outMem, out->fd[0], outFrame);
        }
        if (p->inMem != nullptr && p->outMem != nullptr) {
            const int status = ZMCDeWarp_8bitIon(
                &p->engine, p->inMem, p->coordMem, p->outMem, inUV, outUV, W, H, in->stride[0],
                out->stride[0], top, bot, left, right, bx, by, r.cropX, r.cropY, platform,
                uvExchange, nullptr);
            if (status != CL_SUCCESS && platform == GPU_PLATFORM_SAMSUNG) {
                VERUZ_REPORT_CL_ERROR(stderr, status);
                ReleaseDewarpSlots(p);
                return 1;
            }
        }
    } else if (platform == GPU_PLATFORM_SAMSUNG) {
        CreateIONBuffer_SAMSUNG(p->context, &p->inMem, in->fd[0], inUV);
        CreateIONBuffer_SAMSUNG(p->context, &p->inUVMem, in->fd[1], inUV / 2);
        CreateIONBuffer_SAMSUNG(p->context, &p->outMem, out->fd[0], outUV);
        CreateIONBuffer_SAMSUNG(p->context, &p->outUVMem, out->fd[1], outUV / 2);
        if (p->inMem != nullptr && p->inUVMem != nullptr && p->outMem != nullptr &&
            p->outUVMem != nullptr) {
            const int status = ZMCDeWarpIon_Samsung(
                &p->engine, p->inMem, p->inUVMem, p->coordMem, p->outMem, p->outUVMem, inUV, outUV,
                W, H, in->stride[0], out->stride[0], top, bot, left, right, bx, by, r.cropX,
                r.cropY, platform, uvExchange, nullptr);
            if (status != CL_SUCCESS) {
                VERUZ_REPORT_CL_ERROR(stderr, status);
                ReleaseDewarpSlots(p);
                return 1;
            }
        }
    }

    clFinish(p->queue);
    ReleaseDewarpSlots(p);
    return 1;
}

VERUZ_API int ZMCDeWarpUnInit(void* handle) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    ReleaseSlot(&p->coordMem);
    ReleaseSlot(&p->extraMem);
    p->inMem = p->inUVMem = p->outMem = p->outUVMem = p->in16Mem = p->out16Mem = nullptr;
    return 1;
}

VERUZ_API int ZMCDeWarpDestroy(void* handle) {
    GPUPARAM* p = AsParam(handle);
    if (p == nullptr) return 0;
    ReleaseSlot(&p->extraMem);
    veruz::ReleaseGpuFrequencyLock(p->perfLockHandle);
    p->perfLockHandle = 0;
    ZMCGPUCVUnInit(&p->engine);
    veruz::DeleteGPUParam(p);
    return 1;
}

VERUZ_API int ZMCUpdateInputImage(void* /*handle*/, VImageEx* /*image*/) { return 0; }

}  // extern "C"
