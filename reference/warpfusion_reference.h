// Host models of the warp-fusion kernels warpfusion_8bit_ION and warpfusion_16bit_ION: every
// work-item computed as the kernel computes it, float operation order included, so that results
// match the GPU sample for sample.
//
// Parameters are the kernel's, in its order (frames as host pointers, strides and offsets in
// elements), followed by the global range: globalX x globalY work-items, each writing the 2x2
// luma block at (2 gx, 2 gy) and its chroma pair. The launchers use (uWidth >> 1) x (uHeight >> 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veruz::ref {

void warpfusion_8bit_ION(const uint8_t* leftImg, const uint8_t* rightImg, uint8_t* resImg,
                         int uWidth, int uHeight, int uInStride, int uOutStride, float aLeft00,
                         float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                         float aRight00, float aRight01, float aRight10, float aRight11,
                         float bRight0, float bRight1, int leftWeight, float startx_l,
                         float starty_l, float startx_r, float starty_r, int uvInOffset,
                         int uvOutOffset, const uint8_t* maskImg, int maskWidth, int maskHeight,
                         int maskStride, size_t globalX, size_t globalY);

void warpfusion_16bit_ION(const uint16_t* leftImg, const uint16_t* rightImg, uint16_t* resImg,
                          int uWidth, int uHeight, int uInStride, int uOutStride, float aLeft00,
                          float aLeft01, float aLeft10, float aLeft11, float bLeft0, float bLeft1,
                          float aRight00, float aRight01, float aRight10, float aRight11,
                          float bRight0, float bRight1, int leftWeight, float startx_l,
                          float starty_l, float startx_r, float starty_r, int uvInOffset,
                          int uvOutOffset, const uint8_t* maskImg, int maskWidth, int maskHeight,
                          int maskStride, size_t globalX, size_t globalY);

}  // namespace veruz::ref
