// Where the kernels put mesh nodes and output pixels on the input grid.
#pragma once

#include <cstdint>

namespace motion {

// The part of the W x H input grid an output of w x h covers, as the library derives it with no
// region given: written grid positions [left, right) x [top, bottom); output pixel (ox, oy) sits
// at grid position (ox + crop_x, oy + crop_y).
struct OutputWindow {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t cropX = 0, cropY = 0;
};

inline OutputWindow MakeOutputWindow(int32_t W, int32_t H, int32_t w, int32_t h) {
    OutputWindow o;
    if (W == w && H == h) {
        o.right = W;
        o.bottom = H;
        return o;
    }
    o.left = (W - w) / 2;
    o.top = (H - h) / 2;
    o.right = (W + w) / 2 < W ? (W + w) / 2 : W;
    o.bottom = (H + h) / 2 < H ? (H + h) / 2 : H;
    o.cropX = W - w > 1 ? (W - w) / 2 : 0;
    o.cropY = H - h > 1 ? (H - h) / 2 : 0;
    return o;
}

// Node spacing as the kernels compute it: the quotient in double precision, stored as float;
// node i sits at float(i) * spacing.
inline float NodeSpacing(int32_t size, int32_t nodes) {
    return static_cast<float>(size * 1.0 / (nodes - 1));
}

inline double NodePosition(int32_t i, float spacing) {
    return static_cast<double>(static_cast<float>(i) * spacing);
}

}  // namespace motion
