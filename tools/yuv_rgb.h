// YUV frames to 8-bit RGB pictures (BT.601, limited or full range; 10- and 16-bit samples scaled
// to 8 bits), plus box downscaling and side-by-side composition.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/frame.h"

namespace tool {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, row-major
};

// Chroma is taken from the pair that covers each pixel's 2x2 block (no interpolation).
RgbImage FrameToRgb(const Frame& f, bool fullRange);
// One pixel of the conversion, samples on the 8-bit scale (0..255).
void YuvToRgb8(double y, double cb, double cr, bool fullRange, uint8_t out[3]);
// Averages factor x factor blocks (factor >= 1; a partial last block is averaged as far as it
// goes).
RgbImage Downscale(const RgbImage& in, int factor);
// Both pictures next to each other on a dark background, vertically centred, `gap` pixels apart.
RgbImage SideBySide(const RgbImage& left, const RgbImage& right, int gap);

}  // namespace tool
