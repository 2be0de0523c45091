// Public interface of libVERUZLib for camera processes: frame, mask and rectangle records, the
// format and platform codes, and the processing entry points.
//
// Records are plain C data with natural alignment; their field order and widths are part of the
// binary interface (checked below for LP64 targets: AArch64 and x86-64 agree).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "clruntime/VERUZExport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VImageFormat {
    VIMAGE_FORMAT_YUV420SP = 17,          // 8-bit two-plane 4:2:0
    VIMAGE_FORMAT_YUV420SP_SWAPPED = 18,  // 8-bit, the two chroma samples of a pair swapped
    VIMAGE_FORMAT_P010 = 0x2001,          // 16-bit samples
    VIMAGE_FORMAT_PACKED10 = 0x2008,      // 10-bit samples packed four in five bytes
    VIMAGE_FORMAT_FORCE_32BIT = 0x7fffffff
} VImageFormat;

typedef enum gpu_platform_type_t {
    GPU_PLATFORM_QUALCOMM = 0,  // ION host-pointer import
    GPU_PLATFORM_SAMSUNG = 1,   // Arm dma-buf import
    GPU_PLATFORM_MTK = 2,       // Arm dma-buf import
    GPU_PLATFORM_FORCE_32BIT = 0x7fffffff
} gpu_platform_type_t;

// Frame descriptor. The luma plane is scanline[0] rows of stride[0] bytes; the interleaved chroma
// plane starts at byte stride[0] * scanline[0] (or at the start of fd[1]'s buffer when fd[1] != 0,
// Samsung dewarp only). The whole frame is stride[0] * scanline[0] * 3 / 2 bytes.
typedef struct VImageEx {
    VImageFormat format;
    int32_t width;
    int32_t height;
    void* plane[4];        // [0] start of the frame (luma), [1] the chroma plane
    int32_t stride[4];     // bytes per row; [0] serves both planes
    int32_t scanline[4];   // rows allocated per plane; [0] is read
    uint8_t reserved[16];  // further per-plane data, not read by this library
    int32_t fd[4];         // dma-buf descriptors: [0] the frame (or luma), [1] separate chroma or 0
} VImageEx;

// Plain one-plane descriptor used for the warp-fusion blend mask.
typedef struct VImage {
    VImageFormat format;
    int32_t width;
    int32_t height;
    void* plane[4];
    int32_t stride[4];
} VImage;

// Rectangle: left/top inclusive, right/bottom exclusive.
typedef struct VRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VRect;

// The processing instance behind the untyped handle (defined in GPUParam.h).
typedef struct GPUPARAM GPUPARAM;

// ---- dewarp ----
// Return values are listed under "Returns:", one code per line; every error text the library
// writes is listed in docs/errors.md.

// Creates an instance: OpenCL engine, optional GPU frequency lock, kernel program (from the
// binary cache or compiled). Null when no OpenCL platform/device/queues can be brought up.
VERUZ_API void* ZMCDeWarpCreate(void);
// Records the geometry and format and creates the mesh buffer (BlockNumX * BlockNumY nodes;
// none for fewer than 2 x 2 nodes or an overflowing size, and frames are then refused).
// Returns:
//   1  the handle is non-null
//   0  null handle
VERUZ_API int ZMCDeWarpInit(void* handle, int inWidth, int inHeight, int outWidth, int outHeight,
                            VImageFormat format, int BlockNumX, int BlockNumY);
// Dewarps one frame through the mesh (coordX: all X values, coordY: all Y values). Synchronous:
// whatever the result, the device no longer writes the frames when the call returns (see
// docs/processing.md). `unused` and `unusedRect` are ignored.
// Returns:
//   1  processed: the mesh uploaded, both frames imported, the kernel launched and finished
//   0  not processed: null handle or descriptors, a region or geometry that does not fit the
//      frames or the mesh, descriptors that do not hold the frames, an 8-bit frame on a platform
//      no path serves, or a failed mesh upload, import, launch or wait (the output may then be
//      partly written)
VERUZ_API int ZMCDeWarpProcess(void* handle, VImageEx* in, VImageEx* out, float* coordX,
                               float* coordY, int unused, VRect* roi, VRect* unusedRect,
                               gpu_platform_type_t platform);
// Releases the mesh buffer.
// Returns:
//   1  the handle is non-null
//   0  null handle
VERUZ_API int ZMCDeWarpUnInit(void* handle);
// Gives the frequency lock back, releases the engine (and the packed-10 fusion scratch set) and
// frees the instance.
// Returns:
//   1  the handle is non-null
//   0  null handle
VERUZ_API int ZMCDeWarpDestroy(void* handle);
// Does nothing.
// Returns:
//   0  always
VERUZ_API int ZMCUpdateInputImage(void* handle, VImageEx* image);
// Copies the recorded mesh arrays into the mesh buffer; a failed map or unmap writes the error
// line and still answers 1 (inside ZMCDeWarpProcess the frame is then not processed).
// Returns:
//   1  mesh arrays are recorded (uploaded, or the failure reported)
//   0  no mesh arrays recorded, or a null instance
VERUZ_API int ZMCPrePareCoordinate(GPUPARAM* param, float* unused, int BlockNumX, int BlockNumY);

// ---- warp fusion ----
// Only checks the handle.
// Returns:
//   1  the handle is non-null
//   0  null handle
VERUZ_API int ZMCWarpFusionInit(void* handle, int a, int b, int c, int d, int e, int f,
                                VImageFormat format);
// Fuses left and right into out, each warped by its 2x3 affine transform (a*: row-major 2x2,
// b*: translation), blended by the 8-bit mask with leftWeight. Synchronous: whatever the result,
// the device no longer writes the frames when the call returns (see docs/processing.md). The
// packed-10 path keeps its scratch buffers on the instance for the next call of the same geometry.
// Returns:
//   0    the output is written
//   -30  CL_INVALID_VALUE: null handle, frame, mask or transform; unsupported format; a geometry,
//        mask or in-place copy that does not fit; descriptors that do not hold the frames
//   -32  CL_INVALID_PLATFORM: a platform the path does not serve (Samsung, packed-10 on
//        Qualcomm, an undefined value); nothing is imported and the output is not written
//   -38  CL_INVALID_MEM_OBJECT: a frame descriptor (fd[0]) below 1, or an import that gave no
//        object
//   -5   any other negative value is the OR of the failing OpenCL statuses: an import, a
//        buffer, a launch, the copy-back, or the final wait for the queue (clFinish; here
//        CL_OUT_OF_RESOURCES)
VERUZ_API int ZMCWarpFusionProcess(void* handle, VImageEx* left, VImageEx* right, VImage* mask,
                                   VImageEx* out, double* aLeft, double* bLeft, double* aRight,
                                   double* bRight, int leftWeight, double startx_l, double starty_l,
                                   double startx_r, double starty_r, gpu_platform_type_t platform);
// Only checks the handle.
// Returns:
//   1  the handle is non-null
//   0  null handle
VERUZ_API int ZMCWarpFusionUnInit(void* handle);

// ---- GPU frequency lock ----
// Instances created after this call hold the GPU minimum-frequency lock while they live.
VERUZ_API void LockGpuMinimumFrequency(void);
// Loads the performance-service client; true when its three entry points are available.
VERUZ_API bool initTarnClient(void);
VERUZ_API extern int DoGPULOCK;
VERUZ_API extern int (*perf_lock_acq_tarn)(int handle, int duration, int list[], int numArgs);
VERUZ_API extern int (*perf_lock_rel_tarn)(int handle);
VERUZ_API extern int (*perf_hint_tarn)(int hint, const char* pkg, int duration, int type);

#ifdef __cplusplus
}  // extern "C"
#endif

#if defined(__LP64__)
#ifdef __cplusplus
#define VERUZ_STATIC_ASSERT static_assert
#else
#define VERUZ_STATIC_ASSERT _Static_assert
#endif
VERUZ_STATIC_ASSERT(sizeof(VImageFormat) == 4, "VImageFormat is 32-bit");
VERUZ_STATIC_ASSERT(sizeof(gpu_platform_type_t) == 4, "gpu_platform_type_t is 32-bit");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, width) == 4, "VImageEx.width");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, height) == 8, "VImageEx.height");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, plane) == 16, "VImageEx.plane");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, stride) == 48, "VImageEx.stride");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, scanline) == 64, "VImageEx.scanline");
VERUZ_STATIC_ASSERT(offsetof(VImageEx, fd) == 96, "VImageEx.fd");
VERUZ_STATIC_ASSERT(sizeof(VImageEx) == 112, "VImageEx size");
VERUZ_STATIC_ASSERT(offsetof(VImage, plane) == 16, "VImage.plane");
VERUZ_STATIC_ASSERT(offsetof(VImage, stride) == 48, "VImage.stride");
VERUZ_STATIC_ASSERT(sizeof(VImage) == 64, "VImage size");
VERUZ_STATIC_ASSERT(sizeof(VRect) == 16, "VRect size");
#endif
