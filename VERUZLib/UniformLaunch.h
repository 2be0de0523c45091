// Two-dimensional ranges made legal for drivers that require uniform work-groups (OpenCL C 1.x):
// a range whose global size is not a multiple of its local size is split on the host into up to
// four uniform pieces with global offsets. The body keeps the local size; the right and bottom
// strips take the strip's own width or height as their local size, which divides it. Every work
// item of the range runs in exactly one piece with its own global id, so kernels that use only
// get_global_id see the same work items as in one launch.
#pragma once

#include <cstddef>

namespace veruz {

struct LaunchPiece {
    size_t offset[2];
    size_t global[2];
    size_t local[2];
};

// The work items that can do anything: [begin, end) in each dimension. Pieces wholly outside it
// are left out.
struct ItemWindow {
    size_t begin[2];
    size_t end[2];
};

// The pieces of the range (origin, global, local), in the order body, right strip, bottom strip,
// corner, leaving out empty pieces and pieces without a work item in `window`. When no piece has
// one (an empty window), every non-empty piece is kept, so the launch still runs whole. A
// range with a zero global size or local size is one piece as given (the runtime's answer to it
// is the launch's). Returns the number of pieces (at most 4).
int SplitUniform(const size_t origin[2], const size_t global[2], const size_t local[2],
                 const ItemWindow& window, LaunchPiece pieces[4]);

// The window of the dewarp kernels' work items (x = 4 g0, y = g1) that pass their region test
// x >= left, x < right - 3, y >= top, y < bottom, with the kernels' int arithmetic.
ItemWindow DewarpItemWindow(int left, int right, int top, int bottom);

}  // namespace veruz
