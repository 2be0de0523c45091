// What one ZMCWarpFusionProcess call will do, worked out from its arguments alone (no device):
// the path, the platform gating, the refusals, the in-place analysis, the imported sizes and
// every launch's values. The call follows the plan; the geometry tests and the fuzz target
// exercise it without a GPU.
#pragma once

#include <cstdint>

#include "VERUZLib/VERUZLib.h"
#include "VERUZLib/WarpFusionLaunch.h"

namespace veruz {

enum class FusionPath { EightBit, SixteenBit, Packed10, Unsupported };

// The statuses a plan refuses with (the OpenCL codes the call returns).
constexpr int32_t kFusionRefused = -30;            // CL_INVALID_VALUE
constexpr int32_t kFusionMissingDescriptor = -38;  // CL_INVALID_MEM_OBJECT

struct FusionPlan {
    // 0, or the status the call returns before it creates anything.
    int32_t refusal;
    FusionPath path;
    bool served;  // the platform serves the path (else nothing is imported or launched)
    // The output is the same memory as an input (same descriptor, or same non-null address). An
    // in-place result is packed straight into an input's buffer that shares its descriptor
    // (packed-10 only), or else copied into the output planes on the host.
    bool inPlace, packsIntoLeft, packsIntoRight, copyBack;
    int32_t leftBytes, outBytes;  // imported sizes: both inputs, and the output
    FusionLaunch blend;           // on the packed-10 path, the blend of the 16-bit scratch frames
    // Packed-10 only: the unpack and pack ranges and strides (the launchers' arguments), and the
    // scratch frames' geometry (scanline x width x 3 bytes each).
    uint32_t packedWidth, leftRows, rightRows, packedStride, wideStride;
};

// The plan of a call on checked non-null arguments. Descriptors are examined (fcntl, fstat), no
// memory is mapped.
FusionPlan PlanFusion(const VImageEx& left, const VImageEx& right, const VImage& mask,
                      const VImageEx& out, const FusionTransforms& transforms,
                      gpu_platform_type_t platform);

}  // namespace veruz
