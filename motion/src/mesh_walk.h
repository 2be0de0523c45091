// The dewarp kernels' interpolation of a mesh, in their single-precision arithmetic: a work item
// takes four output pixels in a row; it interpolates the first pixel's source bilinearly between
// the four nodes of that pixel's block and steps along the block's row slope for the other
// three (which may lie in the next block).
#pragma once

#include <cstdint>

namespace motion {

struct Walk {
    float x = 0, y = 0;          // first pixel's source position
    float stepX = 0, stepY = 0;  // per pixel
};

// node(i, j, dx, dy) gives the mesh values (grid minus source) of node (i, j).
template <typename NodeFn>
Walk MeshWalk(int32_t x, int32_t y, int32_t W, int32_t H, int32_t nx, int32_t ny,
              const NodeFn& node) {
    const float bx = static_cast<float>(W * 1.0 / (nx - 1));
    const float by = static_cast<float>(H * 1.0 / (ny - 1));
    int32_t i = static_cast<int32_t>(static_cast<float>(x) / bx);
    int32_t j = static_cast<int32_t>(static_cast<float>(y) / by);
    // The kernels read past the last node column or row only for positions at or past the
    // frame's edge, which no work item has; the model stays on the last block.
    if (i > nx - 2) i = nx - 2;
    if (j > ny - 2) j = ny - 2;
    const float left = static_cast<float>(i) * bx, top = static_cast<float>(j) * by;
    float ax, ay, bxv, byv, cx, cy, dx, dy;  // top-left, top-right, bottom-left, bottom-right
    node(i, j, ax, ay);
    node(i + 1, j, bxv, byv);
    node(i, j + 1, cx, cy);
    node(i + 1, j + 1, dx, dy);
    const float tlx = left - ax, tly = top - ay;
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    const float trx = left + bx - bxv, try_ = top - byv;
    const float blx = left - cx, bly = top + by - cy;
    const float brx = left + bx - dx, bry = top + by - dy;
    const float sx = 1.0f / bx, sy = 1.0f / by;
    const float offx = static_cast<float>(x) - left, offy = static_cast<float>(y) - top;
    const float x0 = (blx - tlx) * offy * sy + tlx;
    const float x1 = (brx - trx) * offy * sy + trx;
    const float stepx = (x1 - x0) * sx;
    const float y0 = (bly - tly) * offy * sy + tly;
    const float y1 = (bry - try_) * offy * sy + try_;
    const float stepy = (y1 - y0) * sx;
    return {x0 + offx * stepx, y0 + offx * stepy, stepx, stepy};
}

}  // namespace motion
