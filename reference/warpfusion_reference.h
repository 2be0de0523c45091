// Host models of the warp-fusion kernels warpfusion_8bit_ION and warpfusion_16bit_ION (and of
// warpfusion_wide_8bit_ION, which writes the same blocks two per work item): every work-item
// computed as the kernel computes it, float operation order included, so that results match the
// GPU sample for sample.
//
// The launch is the blend's record (geometry in elements, the two transforms), as the launchers
// bind it; frames are host pointers. Then the global range: globalX x globalY work-items, each
// writing the 2x2 luma block at (2 gx, 2 gy) and its chroma pair. The launchers use
// (width >> 1) x (height >> 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "VERUZLib/WarpFusionLaunch.h"

namespace veruz::reference {

void warpfusion_8bit_ION(const uint8_t* leftImg, const uint8_t* rightImg, uint8_t* resImg,
                         const uint8_t* maskImg, const FusionLaunch& launch, size_t globalX,
                         size_t globalY);

void warpfusion_16bit_ION(const uint16_t* leftImg, const uint16_t* rightImg, uint16_t* resImg,
                          const uint8_t* maskImg, const FusionLaunch& launch, size_t globalX,
                          size_t globalY);

}  // namespace veruz::reference
