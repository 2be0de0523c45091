// The work decomposition of the wide 8-bit fusion kernel (warpfusion_wide_8bit_ION): how many 2x2
// blocks one work item covers and the range and work-group size of its launch. Header-only and
// free of OpenCL, for the launcher, the tests and the benchmarks alike.
#pragma once

#include <cstddef>

namespace veruz {

// Neighbouring 2x2 blocks of a row per wide work item (8 pixels in the lanes of 8-vectors).
constexpr size_t kFusionWideBlocks = 2;

// Work-group size of the wide launch (work items).
constexpr size_t kFusionWideLocalX = 8, kFusionWideLocalY = 16;

// The wide launch's range over a width x height frame: the work items that cover its
// (width / 2) x (height / 2) blocks, each dimension rounded up to whole work-groups (the kernel's
// work items past the blocks return). Zero in both when the frame has no block.
struct FusionWideRange {
    size_t global[2];
};
constexpr FusionWideRange FusionWideRangeFor(size_t width, size_t height) {
    const size_t itemsX = ((width >> 1) + kFusionWideBlocks - 1) / kFusionWideBlocks;
    const size_t itemsY = height >> 1;
    if (itemsX == 0 || itemsY == 0) return FusionWideRange{{0, 0}};
    return FusionWideRange{
        {(itemsX + kFusionWideLocalX - 1) / kFusionWideLocalX * kFusionWideLocalX,
         (itemsY + kFusionWideLocalY - 1) / kFusionWideLocalY * kFusionWideLocalY}};
}

}  // namespace veruz
