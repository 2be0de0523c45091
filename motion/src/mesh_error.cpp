// How far the kernels' interpolation of a frame's mesh strays from the exact mapping, and the
// node count that keeps it within a bound.
#include <algorithm>
#include <cmath>

#include "motion/include/VERUZMotion.h"
#include "motion/src/mesh_limits.h"
#include "motion/src/mesh_walk.h"
#include "motion/src/motion_frames.h"

namespace {

// Over every output pixel the kernels write whose exact source lies inside the input: distance
// between the kernels' interpolated position and the exact one (rotations integrated at each
// row's own time, double precision).
VzMeshError Measure(VzMotion& m, int32_t nx, int32_t ny) {
    // Reads the plan that PlanFrame left in the handle and uses the handle's nodeRows as scratch
    // space. That buffer holds four rows of maxErrorNodesX floats, so callers must keep nx within
    // that count.
    const motion::Camera& c = m.camera;
    const motion::FrameView& view = m.plan.view;
    const motion::OutputWindow& o = c.window;
    const float bx = motion::NodeSpacing(c.W, nx), by = motion::NodeSpacing(c.H, ny);
    float* rows = m.nodeRows.data();  // [row j | row j+1] x [dx | dy], nx each
    // Two node rows are kept at a time and refilled when the walk enters another row of blocks, so
    // each node row is computed at most twice rather than once per pixel.
    int32_t cached = -1;
    const auto fillRows = [&](int32_t j) {
        for (int32_t r = 0; r < 2; ++r) {
            const double gy = motion::NodePosition(j + r, by);
            // The last node row lies at H, one past the last pixel row. With H = 1080 and 25 node
            // rows the spacing is 45 and the last node sits at 1080, so its row is held to 1079.
            double row = std::min(std::max(gy, 0.0), double(c.H - 1));
            for (int32_t i = 0; i < nx; ++i)
                motion::NodeOffset(c, view, m.gyro, motion::NodePosition(i, bx), gy, row,
                                   rows[size_t(2 * r) * size_t(nx) + size_t(i)],
                                   rows[size_t(2 * r + 1) * size_t(nx) + size_t(i)]);
        }
        cached = j;
    };
    VzMeshError e{};
    double sum2 = 0, max2 = 0;
    const double xmax = c.W - 1, ymax = c.H - 1;
    for (int32_t y = o.top; y < o.bottom; ++y) {
        // Must match MeshWalk's own float division and clamp. If the two disagreed on j, the
        // lookup below would index outside the two cached rows.
        int32_t j = static_cast<int32_t>(static_cast<float>(y) / by);
        if (j > ny - 2) j = ny - 2;
        if (j != cached) fillRows(j);
        const auto node = [&](int32_t i, int32_t jj, float& dx, float& dy) {
            const int32_t r = jj - cached;
            dx = rows[size_t(2 * r) * size_t(nx) + size_t(i)];
            dy = rows[size_t(2 * r + 1) * size_t(nx) + size_t(i)];
        };
        // Work items start at multiples of 4: a left edge of 3 starts at 4, one of 320 at 320. A
        // last group with fewer than four pixels before the right edge is left out.
        for (int32_t x = (o.left + 3) / 4 * 4; x + 3 < o.right; x += 4) {
            const motion::Walk w = motion::MeshWalk(x, y, c.W, c.H, nx, ny, node);
            float px = w.x, py = w.y;
            // The first pixel's position is advanced by adding the step, in float, so the rounding
            // of the repeated sum is part of the measured error.
            for (int k = 0; k < 4; ++k, px += w.stepX, py += w.stepY) {
                double u, v = motion::GridRow(c, y - o.cropY);
                if (!motion::SourcePosition(c, view, m.gyro, true, x + k - o.cropX, y - o.cropY, u,
                                            v))
                    continue;
                // Written as a negated range test so that a NaN position is skipped too.
                if (!(u >= 0 && u <= xmax && v >= 0 && v <= ymax)) continue;
                const double d2 = (px - u) * (px - u) + (py - v) * (py - v);
                sum2 += d2;
                max2 = std::max(max2, d2);
                ++e.pixels;
            }
        }
    }
    e.max_px = std::sqrt(max2);
    // With no pixel measured, both errors are 0, so a caller should look at `pixels` before
    // relying on them.
    e.rms_px = e.pixels ? std::sqrt(sum2 / double(e.pixels)) : 0;
    return e;
}

// Gives n blocks across and as many down as keep them close to square: n = 32 at 1920 x 1080 gives
// 18 down, so 33 x 19 nodes. At least one block down keeps ny at 2 or more.
void NodesForBlocks(int32_t n, int32_t W, int32_t H, int32_t& nx, int32_t& ny) {
    nx = n + 1;
    ny = std::max<int32_t>(1, int32_t(std::lround(double(n) * H / W))) + 1;
}

}  // namespace

extern "C" {

int32_t VzMotionMeshError(VzMotion* m, int64_t index, int32_t nodesX, int32_t nodesY,
                          VzMeshError* error) {
    if (m == nullptr || error == nullptr) return VZ_MOTION_ERR_NULL;
    // Both counts 0 select the configured mesh; a single 0 is refused by the check below.
    if (nodesX == 0 && nodesY == 0) nodesX = m->config.nodes_x, nodesY = m->config.nodes_y;
    if (!motion::NodeCountValid(nodesX, nodesY) || nodesX > m->maxErrorNodesX)
        return VZ_MOTION_ERR_CONFIG;
    // Has to come before Measure, which reads the plan stored in the handle.
    const int32_t status = motion::PlanFrame(*m, index);
    if (status != VZ_MOTION_OK) return status;
    *error = Measure(*m, nodesX, nodesY);
    return VZ_MOTION_OK;
}

int32_t VzMotionNodesForError(VzMotion* m, int64_t index, double maxErrorPx, int32_t* nodesX,
                              int32_t* nodesY, VzMeshError* error) {
    if (m == nullptr || nodesX == nullptr || nodesY == nullptr || error == nullptr)
        return VZ_MOTION_ERR_NULL;
    if (!(maxErrorPx > 0) || !std::isfinite(maxErrorPx)) return VZ_MOTION_ERR_CONFIG;
    const int32_t status = motion::PlanFrame(*m, index);
    if (status != VZ_MOTION_OK) return status;
    const int32_t W = m->camera.W, H = m->camera.H;
    const auto allowed = [&](int32_t n) {
        int32_t cx, cy;
        NodesForBlocks(n, W, H, cx, cy);
        // Blocks must be at least 4 pixels wide, the width of a work item, and the node rows must
        // fit the scratch buffer.
        return n <= W / 4 && motion::NodeCountValid(cx, cy) && cx <= m->maxErrorNodesX;
    };
    const auto errorAt = [&](int32_t n) {
        int32_t cx, cy;
        NodesForBlocks(n, W, H, cx, cy);
        return Measure(*m, cx, cy);
    };
    // Doubling until the error is met, then bisection between the last miss and the hit.
    int32_t lo = 0, hi = 1;
    VzMeshError atHi = errorAt(hi);
    // Doubling stops at the largest count allowed.
    int32_t cap = hi;
    while (allowed(cap + 1)) cap = allowed(cap * 2) ? cap * 2 : cap + 1;
    // For a 1920 x 1080 input configured with 33 x 25 nodes, cap climbs by doubling to 256 and
    // then by ones to 480.
    while (atHi.max_px > maxErrorPx) {
        if (hi == cap) {
            // Even the largest count misses the bound, so the caller gets that mesh and its error
            // along with the status.
            NodesForBlocks(hi, W, H, *nodesX, *nodesY);
            *error = atHi;
            return VZ_MOTION_ERR_UNREACHED;
        }
        lo = hi;
        hi = std::min(hi * 2, cap);
        atHi = errorAt(hi);
    }
    // Here hi meets the bound and lo missed it, or is 0 and was not tried; atHi stays the error
    // measured at hi. The result therefore meets the bound while the count one lower, if there is
    // one, did not.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        const VzMeshError e = errorAt(mid);
        if (e.max_px <= maxErrorPx)
            hi = mid, atHi = e;
        else
            lo = mid;
    }
    NodesForBlocks(hi, W, H, *nodesX, *nodesY);
    *error = atHi;
    return VZ_MOTION_OK;
}

}  // extern "C"
