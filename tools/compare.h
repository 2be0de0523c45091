// Sample-by-sample comparison of two frames of the same geometry.
#pragma once

#include <cstdint>
#include <string>

#include "tools/frame.h"

namespace tool {

struct FrameDiff {
    int64_t samples = 0;    // samples compared (luma and chroma)
    int64_t differing = 0;  // samples that differ
    int maxDiff = 0;        // largest absolute difference
    std::string first;      // where the first difference is, e.g. "luma (12, 3): 40 vs 41"
};

// Compares the visible luma (width x height) and chroma (width/2 x height/2 pairs) samples.
FrameDiff CompareFrames(const Frame& a, const Frame& b);
// Compares all bytes of two equally long buffers (packed frames: padding bytes included).
FrameDiff CompareBytes(const Frame& a, const Frame& b);

}  // namespace tool
