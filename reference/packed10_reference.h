// Host models of the packed-10 conversion kernels parsepacked10data and savepacked10data.
//
// Packed group: five bytes read as a 40-bit little-endian number, sample k in bits 10k .. 10k + 9.
// Parameters are the kernel's, in its order (srcImg the packed frame in bytes, resImg the 16-bit
// frame), followed by the global range: globalX x globalY work-items, work-item (g0, g1)
// converting the group at packed byte column 5 g0 of luma rows 2 g1, 2 g1 + 1 and chroma row g1.
// The launchers use (uWidth >> 2) x (uHeight >> 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace veruz::reference {

// One group: five packed bytes to four 16-bit samples (upper six bits zero).
void Unpack10Group(const uint8_t* src, uint16_t* dst);
// Four 16-bit samples (bits 10 .. 15 ignored) to five packed bytes.
void Pack10Group(const uint16_t* src, uint8_t* dst);

void parsepacked10data(const uint8_t* srcImg, uint16_t* resImg, int uWidth, int uHeight,
                       int uInStride, int uOutStride, size_t globalX, size_t globalY);

void savepacked10data(uint8_t* srcImg, const uint16_t* resImg, int uWidth, int uHeight,
                      int uInStride, int uOutStride, size_t globalX, size_t globalY);

}  // namespace veruz::reference
