// What one ZMCDeWarpProcess call will do, worked out from its arguments alone (no device): the
// layout, the region, the refusals, the imported sizes and the launcher's values. The call
// follows the plan; the geometry tests and the fuzz target exercise it without a GPU.
#pragma once

#include <cstdint>

#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/DewarpLaunch.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

struct DewarpPlan {
    bool accepted;  // false: not processed; nothing is uploaded, imported or launched
    DewarpLayout layout;
    DewarpRegion region;
    // Imported sizes: whole frames, or on the separate-plane layout the luma planes (each chroma
    // plane half as large).
    int32_t inBytes, outBytes;
    // The launch, in elements of the sample type (16-bit: strides and offsets halved, no chroma
    // exchange).
    DewarpLaunch launch;
};

// A descriptor's frame as a view: planes [0] and [1], the first stride and scanline.
inline FrameView FrameViewOf(const VImageEx& image, int32_t sampleBytes) {
    return FrameView{static_cast<uint8_t*>(image.plane[0]),
                     static_cast<uint8_t*>(image.plane[1]),
                     image.width,
                     image.height,
                     image.stride[0],
                     image.scanline[0],
                     sampleBytes};
}

// The plan of a frame for an instance initialised with `dewarpFormat` and a mesh of
// blockNumX x blockNumY nodes. Descriptors are examined (fcntl, fstat), no memory is mapped.
DewarpPlan PlanDewarp(const VImageEx& in, const VImageEx& out, const VRect* roi,
                      VImageFormat dewarpFormat, gpu_platform_type_t platform, int32_t blockNumX,
                      int32_t blockNumY);

}  // namespace veruz
