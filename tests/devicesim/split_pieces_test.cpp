// The uniform pieces a non-uniform range is split into: for ranges of one to three dimensions,
// with and without an offset, every work item of the range lies in exactly one piece, every piece
// is uniform (its global size a multiple of its local size, that local size no larger than the
// one asked for), and the range splits into one piece per full/partial part of each dimension.
#include "devicesim/split_pieces.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

TEST(SplitPieces, EveryWorkItemOnceInUniformPieces) {
    struct Row {
        unsigned dim;
        size_t global[3], local[3], offset[3];
        bool withOffset;
    };
    // clang-format off
    const Row rows[] = {
        {1, {100, 1, 1}, {32, 1, 1}, {0, 0, 0}, false},
        {1, {96, 1, 1}, {32, 1, 1}, {0, 0, 0}, false},
        {1, {5, 1, 1}, {32, 1, 1}, {7, 0, 0}, true},
        {2, {192, 108}, {16, 16}, {0, 0}, false},
        {2, {33, 17}, {16, 16, 1}, {64, 3, 0}, true},
        {2, {15, 64}, {16, 16, 1}, {0, 0, 0}, false},
        {3, {9, 10, 11}, {4, 4, 4}, {1, 2, 3}, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.dim) + "D " + std::to_string(row.global[0]) + "x" +
                     std::to_string(row.global[1]) + "x" + std::to_string(row.global[2]));
        devicesim::SplitPiece pieces[8];
        const int count = devicesim::SplitIntoPieces(row.dim, row.withOffset ? row.offset : nullptr,
                                                     row.global, row.local, pieces);
        int expectedCount = 1;
        for (unsigned d = 0; d < row.dim; ++d) {
            const bool full = row.global[d] >= row.local[d];
            const bool rest = row.global[d] % row.local[d] != 0;
            expectedCount *= (full ? 1 : 0) + (rest ? 1 : 0);
        }
        EXPECT_EQ(count, expectedCount);
        std::map<std::tuple<size_t, size_t, size_t>, int> seen;
        for (int i = 0; i < count; ++i) {
            const devicesim::SplitPiece& p = pieces[i];
            for (unsigned d = 0; d < 3; ++d) {
                ASSERT_GT(p.local[d], 0u);
                EXPECT_EQ(p.global[d] % p.local[d], 0u) << "piece " << i << " dimension " << d;
                if (d < row.dim) {
                    EXPECT_LE(p.local[d], row.local[d]);
                } else {
                    EXPECT_EQ(p.global[d], 1u);
                    EXPECT_EQ(p.offset[d], 0u);
                }
            }
            for (size_t z = 0; z < p.global[2]; ++z)
                for (size_t y = 0; y < p.global[1]; ++y)
                    for (size_t x = 0; x < p.global[0]; ++x)
                        ++seen[{p.offset[0] + x, p.offset[1] + y, p.offset[2] + z}];
        }
        size_t items = 1;
        for (unsigned d = 0; d < row.dim; ++d) items *= row.global[d];
        EXPECT_EQ(seen.size(), items);
        for (const auto& [at, times] : seen) {
            const size_t position[3] = {std::get<0>(at), std::get<1>(at), std::get<2>(at)};
            for (unsigned d = 0; d < row.dim; ++d) {
                const size_t base = row.withOffset ? row.offset[d] : 0;
                EXPECT_GE(position[d], base);
                EXPECT_LT(position[d], base + row.global[d]);
            }
            EXPECT_EQ(times, 1);
        }
    }
}

}  // namespace
