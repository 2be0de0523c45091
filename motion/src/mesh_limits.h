// Limits on frame sizes and node counts the library accepts.
#pragma once

#include <cstdint>

namespace motion {

constexpr int32_t kMaxFrameSide = 1 << 15;
constexpr int64_t kMaxMeshNodes = 1 << 20;  // the dewarp command's limit

// Input at least 4 x 2 (one work item), output at most the input's size.
inline bool FrameSizesValid(int32_t W, int32_t H, int32_t w, int32_t h) {
    return W >= 4 && H >= 2 && W <= kMaxFrameSide && H <= kMaxFrameSide && w >= 1 && h >= 1 &&
           w <= W && h <= H;
}

inline bool NodeCountValid(int32_t nx, int32_t ny) {
    return nx >= 2 && ny >= 2 && int64_t{nx} * ny <= kMaxMeshNodes;
}

}  // namespace motion
