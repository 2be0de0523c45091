// The uniform pieces of a range whose global size is not a multiple of its local size: along
// each dimension the full work-groups, then the partial one with a local size equal to its
// width, so up to 2^dim ranges with global offsets run the same work items. Pure arithmetic,
// shared by the emulated runtime's split launches and the benchmarks that run the kernels
// straight on the host OpenCL.
#pragma once

#include <cstddef>

namespace devicesim {

struct SplitPiece {
    size_t offset[3];
    size_t global[3];
    size_t local[3];
};

// Fills `pieces` in launch order (the first dimension varies fastest) for a range of `dim` (1 to
// 3) dimensions; a null `offset` means no offset. Returns how many pieces there are. Every size
// must be non-zero.
inline int SplitIntoPieces(unsigned dim, const size_t* offset, const size_t* global,
                           const size_t* local, SplitPiece (&pieces)[8]) {
    size_t start[3][2] = {}, len[3][2] = {}, loc[3][2] = {};
    int count[3] = {1, 1, 1};
    for (unsigned d = 0; d < 3; ++d) {
        if (d >= dim) {
            len[d][0] = 1;
            loc[d][0] = 1;
            continue;
        }
        const size_t full = global[d] / local[d] * local[d];
        const size_t rest = global[d] - full;
        int n = 0;
        if (full) {
            len[d][n] = full;
            loc[d][n] = local[d];
            ++n;
        }
        if (rest) {
            start[d][n] = full;
            len[d][n] = rest;
            loc[d][n] = rest;
            ++n;
        }
        count[d] = n;
    }
    int n = 0;
    for (int i2 = 0; i2 < count[2]; ++i2)
        for (int i1 = 0; i1 < count[1]; ++i1)
            for (int i0 = 0; i0 < count[0]; ++i0) {
                const int idx[3] = {i0, i1, i2};
                SplitPiece& piece = pieces[n++];
                for (unsigned d = 0; d < 3; ++d) {
                    piece.offset[d] = (offset && d < dim ? offset[d] : 0) + start[d][idx[d]];
                    piece.global[d] = len[d][idx[d]];
                    piece.local[d] = loc[d][idx[d]];
                }
            }
    return n;
}

}  // namespace devicesim
