// What one ZMCDeWarpProcess call will do, worked out from its arguments alone (no device): the
// layout, the region, the refusals, the imported sizes and the launcher's values. The call
// follows the plan; the geometry tests and the fuzz target exercise it without a GPU.
#pragma once

#include <cstdint>

#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

// The launcher's values, in elements of the sample type (16-bit: strides and offsets halved).
struct DewarpLaunchValues {
    uint32_t uvIn, uvOut;  // chroma plane offsets (ignored by the separate-plane kernel)
    uint32_t width, height;
    uint32_t inStride, outStride;
    uint32_t top, bottom, left, right;
    int32_t cropX, cropY;
    int32_t uvExchange;  // 1 when the chroma order differs between input and output
};

struct DewarpPlan {
    bool accepted;  // false: not processed; nothing is uploaded, imported or launched
    DewarpLayout layout;
    DewarpRegion region;
    // Imported sizes: whole frames, or on the separate-plane layout the luma planes (each chroma
    // plane half as large).
    int32_t inBytes, outBytes;
    DewarpLaunchValues launch;
};

// The plan of a frame for an instance initialised with `dewarpFormat` and a mesh of
// blockNumX x blockNumY nodes. Descriptors are examined (fcntl, fstat), no memory is mapped.
DewarpPlan PlanDewarp(const VImageEx& in, const VImageEx& out, const VRect* roi,
                      VImageFormat dewarpFormat, gpu_platform_type_t platform, int32_t blockNumX,
                      int32_t blockNumY);

}  // namespace veruz
