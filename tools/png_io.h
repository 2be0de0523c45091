// PNG files through libpng: RGB pictures out, 8-bit grey masks in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/yuv_rgb.h"

namespace tool {

// Encodes an 8-bit RGB picture as PNG bytes.
bool EncodePng(const RgbImage& img, std::vector<uint8_t>& out, std::string& error);
// Encodes and writes it (all or nothing).
bool WritePng(const std::string& path, const RgbImage& img, std::string& error);

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height, row-major
};
// Pictures larger than this many pixels are refused from the header, before any pixel memory.
constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;
// Decodes PNG bytes of any colour type to 8-bit grey (colour pictures are converted to luma).
bool DecodePngGrey(const uint8_t* data, size_t size, GreyImage& out, std::string& error,
                   uint64_t maxPixels = kMaxPngPixels);
// Decodes PNG bytes to 8-bit RGB (used to check written pictures).
bool DecodePngRgb(const uint8_t* data, size_t size, RgbImage& out, std::string& error,
                  uint64_t maxPixels = kMaxPngPixels);

}  // namespace tool
