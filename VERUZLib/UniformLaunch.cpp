// Splitting of non-uniform ranges into uniform pieces (UniformLaunch.h).
#include "VERUZLib/UniformLaunch.h"

#include <algorithm>
#include <cstdint>

namespace veruz {

namespace {

// Both ranges are half-open, so a piece ending at 16 does not overlap a window beginning at 16. An
// empty window overlaps nothing.
bool Overlaps(const LaunchPiece& p, const ItemWindow& w) {
    for (int d = 0; d < 2; ++d) {
        const size_t begin = p.offset[d], end = p.offset[d] + p.global[d];
        if (w.begin[d] >= w.end[d] || end <= w.begin[d] || begin >= w.end[d]) return false;
    }
    return true;
}

}  // namespace

int SplitUniform(const size_t origin[2], const size_t global[2], const size_t local[2],
                 const ItemWindow& window, LaunchPiece pieces[4]) {
    // A zero local size would divide by zero in the remainder below, and a zero global size would
    // leave no piece at all.
    if (global[0] == 0 || global[1] == 0 || local[0] == 0 || local[1] == 0) {
        pieces[0] =
            LaunchPiece{{origin[0], origin[1]}, {global[0], global[1]}, {local[0], local[1]}};
        return 1;
    }
    // Per dimension: the body (a multiple of the local size) and the remainder strip.
    size_t start[2][2], size[2][2], group[2][2];
    // For example, global 100 with local 16 gives a body of 96 in groups of 16 and a strip of 4 in
    // one group of 4. With global 10 the body is empty and the strip is the whole range.
    for (int d = 0; d < 2; ++d) {
        const size_t body = global[d] - global[d] % local[d];
        start[d][0] = origin[d];
        size[d][0] = body;
        group[d][0] = local[d];
        start[d][1] = origin[d] + body;
        size[d][1] = global[d] - body;
        group[d][1] = global[d] - body;
    }
    LaunchPiece all[4];
    int count = 0;
    // x varies fastest, which gives the promised order: body, right strip, bottom strip, corner.
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            if (size[0][i] == 0 || size[1][j] == 0) continue;
            all[count++] = LaunchPiece{
                {start[0][i], start[1][j]}, {size[0][i], size[1][j]}, {group[0][i], group[1][j]}};
        }
    }
    int kept = 0;
    for (int k = 0; k < count; ++k) {
        if (Overlaps(all[k], window)) pieces[kept++] = all[k];
    }
    if (kept > 0) return kept;
    std::copy(all, all + count, pieces);
    return count;
}

// Rounds both x bounds up to whole work items: left 5 gives first item 2 (x = 8), and right 100
// gives end 25, as item 24 (x = 96) is the last below 97.
ItemWindow DewarpItemWindow(int left, int right, int top, int bottom) {
    // Work item g0 passes when 4 g0 >= left and 4 g0 < right - 3 (in 64 bits: no overflow).
    const int64_t firstX = left <= 0 ? 0 : (int64_t{left} + 3) / 4;
    const int64_t lastX = int64_t{right} - 3;  // exclusive bound on 4 g0
    const int64_t endX = lastX <= 0 ? 0 : (lastX + 3) / 4;
    // Negative rows become 0 here, since the cast to size_t would turn them into huge indices.
    const int64_t firstY = std::max<int64_t>(top, 0);
    const int64_t endY = std::max<int64_t>(bottom, 0);
    // An inverted region becomes empty instead of reversed: left 40 and right 20 give begin 10 and
    // end 5, which is raised to 10.
    return ItemWindow{
        {static_cast<size_t>(firstX), static_cast<size_t>(firstY)},
        {static_cast<size_t>(std::max(endX, firstX)), static_cast<size_t>(std::max(endY, firstY))}};
}

}  // namespace veruz
