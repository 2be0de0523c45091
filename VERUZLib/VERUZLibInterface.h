// Kernel host interface: program set-up on an engine and the kernel launchers.
#pragma once

#include <CL/cl.h>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib.h"
#include "clruntime/VERUZExport.h"

extern "C" {

// ---- program set-up ----

// The kernel program's OpenCL C source text (NUL-terminated), embedded at build time.
VERUZ_API extern const char gkernelSource[];

// Gives an initialised engine the kernels of gkernelSource: from the cache file when its header
// matches the device, otherwise by compiling the source and rewriting the file. Returns 0 (also
// when no kernels could be obtained: the build failure text is printed on standard output);
// CL_INVALID_VALUE for a null engine.
VERUZ_API int ZMCGPUCVLIBInit(OpenCLEngine* engine);
// Releases the engine's OpenCL objects. Returns 0; CL_INVALID_VALUE for a null engine.
VERUZ_API int ZMCGPUCVUnInit(OpenCLEngine* engine);
// 0 when `path` exists, -1 when it does not or is null.
VERUZ_API int is_file_exist(const char* path);

// ---- dewarp launchers ----
// Each launcher looks its kernel up by name on the engine (on every call), binds the arguments by
// kernel parameter index and enqueues a 2-D range of (uWidth >> 2, uHeight) work items (one per
// four pixels of a row) on the engine's command queue, without waiting for it. A range that is not
// a multiple of the local size runs as uniform pieces with global offsets (the body with the local
// size, the edge strips with their own size as local size), pieces without a work item inside the
// region left out; the event is the last piece's. The region comes
// as top, bottom, left, right. Returns 0 when enqueued, the enqueue's status when it fails (after
// writing the error line to standard error), or -48 (-1 for the image-input launchers) when the
// program has no such kernel. Nothing is validated: the caller keeps to the kernels' limits.

// dewarp_filter_8bit_ION: 8-bit frame in one buffer, chroma plane at uvInOffset / uvOutOffset.
// Local size by platform: Qualcomm 32 x 16, Samsung 4 x 4, MediaTek and anything else 2 x 2.
VERUZ_API int ZMCDeWarp_8bitIon(OpenCLEngine* engine, cl_mem srcImg, cl_mem srcCoordinates,
                                cl_mem dstImg, unsigned int uvInOffset, unsigned int uvOutOffset,
                                unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                                unsigned int uOutStride, unsigned int ROI_TOP, unsigned int ROI_BOT,
                                unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX,
                                int BlockNumY, int CropOffsetX, int CropOffsetY,
                                gpu_platform_type_t platform, int UVExChangeFlag, cl_event* event);
// dewarp_filter_SamsungION: luma and chroma planes in separate buffers. The two offsets are
// accepted and ignored (each chroma plane starts its own buffer). Local size by platform.
VERUZ_API int ZMCDeWarpIon_Samsung(
    OpenCLEngine* engine, cl_mem srcImg, cl_mem srcImgUV, cl_mem srcCoordinates, cl_mem dstImg,
    cl_mem dstImgUV, unsigned int uvInOffset, unsigned int uvOutOffset, unsigned int uWidth,
    unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride, unsigned int ROI_TOP,
    unsigned int ROI_BOT, unsigned int ROI_LEFT, unsigned int ROI_RIGHT, int BlockNumX,
    int BlockNumY, int CropOffsetX, int CropOffsetY, gpu_platform_type_t platform,
    int UVExChangeFlag, cl_event* event);
// dewarp_filter_16bit_ION: 16-bit samples; strides and offsets in 16-bit elements. Local 32 x 16.
VERUZ_API int ZMCDeWarp_16bitIon(OpenCLEngine* engine, cl_mem srcImg, cl_mem srcCoordinates,
                                 cl_mem dstImg, unsigned int uvInOffset, unsigned int uvOutOffset,
                                 unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                                 unsigned int uOutStride, unsigned int ROI_TOP,
                                 unsigned int ROI_BOT, unsigned int ROI_LEFT,
                                 unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY,
                                 int CropOffsetX, int CropOffsetY, cl_event* event);
// dewarp_filterV1: input as a luma image and a two-channel chroma image read through a linear
// sampler, 8-bit output buffer. Local size by platform.
VERUZ_API int ZMCDeWarp(OpenCLEngine* engine, cl_mem srcLumaImg, cl_mem srcUVImg,
                        cl_mem srcCoordinates, cl_mem dstImg, unsigned int uvOffset,
                        unsigned int uWidth, unsigned int uHeight, unsigned int uOutStride,
                        unsigned int ROI_TOP, unsigned int ROI_BOT, unsigned int ROI_LEFT,
                        unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY, int CropOffsetX,
                        int CropOffsetY, gpu_platform_type_t platform, int UVExChangeFlag,
                        cl_event* event);
// dewarp_filter_16bitV1: as ZMCDeWarp with a 16-bit output buffer and no chroma swap. Local 32
// x 16.
VERUZ_API int ZMCDeWarp_16bit(OpenCLEngine* engine, cl_mem srcLumaImg, cl_mem srcUVImg,
                              cl_mem srcCoordinates, cl_mem dstImg, unsigned int uvOffset,
                              unsigned int uWidth, unsigned int uHeight, unsigned int uOutStride,
                              unsigned int ROI_TOP, unsigned int ROI_BOT, unsigned int ROI_LEFT,
                              unsigned int ROI_RIGHT, int BlockNumX, int BlockNumY, int CropOffsetX,
                              int CropOffsetY, cl_event* event);

// ---- warp-fusion and packed-10 launchers ----

// Warp fusion of two 8-bit frames into resImg (kernel warpfusion_8bit_ION): binds the thirty
// kernel arguments and enqueues a (uWidth / 2) x (uHeight / 2) range without waiting, with the
// platform's work-group size. Returns the enqueue status; CL_INVALID_KERNEL when the engine has
// no such kernel. Strides and offsets are in samples.
VERUZ_API int ZMCWarpFusion_8bitIon(
    OpenCLEngine* engine, cl_mem leftImg, cl_mem rightImg, cl_mem maskImg, cl_mem resImg,
    unsigned int uWidth, unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
    float aLeft00, float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
    float aRight00, float aRight01, float aRight10, float aRight11, float bRight0, float bRight1,
    int leftWeight, float startx_l, float starty_l, float startx_r, float starty_r,
    unsigned int maskWidth, unsigned int maskHeight, unsigned int maskStride,
    gpu_platform_type_t platform, int uvInOffset, int uvOutOffset, cl_event* event);
// The same for 16-bit frames (kernel warpfusion_16bit_ION); the runtime chooses the work-group
// size and `platform` is not used. A failed argument binding writes the error line for the OR
// of all binding statuses to standard error and returns that OR without enqueueing.
VERUZ_API int ZMCWarpFusion_16bitIon(
    OpenCLEngine* engine, cl_mem leftImg, cl_mem rightImg, cl_mem maskImg, cl_mem resImg,
    unsigned int uWidth, unsigned int uHeight, unsigned int uInStride, unsigned int uOutStride,
    float aLeft00, float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
    float aRight00, float aRight01, float aRight10, float aRight11, float bRight0, float bRight1,
    int leftWeight, float startx_l, float starty_l, float startx_r, float starty_r,
    unsigned int maskWidth, unsigned int maskHeight, unsigned int maskStride,
    gpu_platform_type_t platform, int uvInOffset, int uvOutOffset, cl_event* event);
// Unpacks a packed 10-bit frame (srcImg) into 16-bit samples (resImg) with parsepacked10data over
// a (uWidth / 4) x (uHeight / 2) range, without waiting. uInStride: packed row bytes; uOutStride:
// bytes of a 16-bit row (2 * uWidth). `platform` is ignored. Returns the enqueue status, or
// CL_INVALID_KERNEL when the engine has no such kernel; prints nothing.
VERUZ_API int ZMCParsePacked10Data(OpenCLEngine* engine, cl_mem srcImg, cl_mem resImg,
                                   unsigned int uWidth, unsigned int uHeight,
                                   unsigned int uInStride, unsigned int uOutStride,
                                   gpu_platform_type_t platform, cl_event* event);
// Packs 16-bit samples (resImg) back into the packed frame (srcImg) with savepacked10data; the
// same range, parameters and results as ZMCParsePacked10Data.
VERUZ_API int ZMCSavePacked10Data(OpenCLEngine* engine, cl_mem srcImg, cl_mem resImg,
                                  unsigned int uWidth, unsigned int uHeight, unsigned int uInStride,
                                  unsigned int uOutStride, gpu_platform_type_t platform,
                                  cl_event* event);

}  // extern "C"
