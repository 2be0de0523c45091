// Public interface of libVERUZLib for camera processes: frame, mask and rectangle records, the
// format and platform codes, and the processing entry points.
//
// Records are plain C data with natural alignment; their field order and widths are part of the
// binary interface (checked below for LP64 targets: AArch64 and x86-64 agree).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "VERUZExport.h"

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
    void* plane[4];       // [0] start of the frame (luma), [1] the chroma plane
    int32_t stride[4];    // bytes per row; [0] serves both planes
    int32_t scanline[4];  // rows allocated per plane; [0] is read
    uint8_t reserved[16]; // further per-plane data, not read by this library
    int32_t fd[4];        // dma-buf descriptors: [0] the frame (or luma), [1] separate chroma or 0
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
