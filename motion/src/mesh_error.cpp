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
VzMeshError measure(VzMotion& m, int32_t nx, int32_t ny) {
    const vzm::Camera& c = m.camera;
    const vzm::FrameView& view = m.plan.view;
    const vzm::OutputWindow& o = c.window;
    const float bx = vzm::node_spacing(c.W, nx), by = vzm::node_spacing(c.H, ny);
    float* rows = m.node_rows.data();  // [row j | row j+1] x [dx | dy], nx each
    int32_t cached = -1;
    const auto fill_rows = [&](int32_t j) {
        for (int32_t r = 0; r < 2; ++r) {
            const double gy = vzm::node_position(j + r, by);
            double row = std::min(std::max(gy, 0.0), double(c.H - 1));
            for (int32_t i = 0; i < nx; ++i)
                vzm::node_offset(c, view, m.gyro, vzm::node_position(i, bx), gy, row,
                                 rows[size_t(2 * r) * size_t(nx) + size_t(i)],
                                 rows[size_t(2 * r + 1) * size_t(nx) + size_t(i)]);
        }
        cached = j;
    };
    VzMeshError e{};
    double sum2 = 0, max2 = 0;
    const double xmax = c.W - 1, ymax = c.H - 1;
    for (int32_t y = o.top; y < o.bottom; ++y) {
        int32_t j = static_cast<int32_t>(static_cast<float>(y) / by);
        if (j > ny - 2) j = ny - 2;
        if (j != cached) fill_rows(j);
        const auto node = [&](int32_t i, int32_t jj, float& dx, float& dy) {
            const int32_t r = jj - cached;
            dx = rows[size_t(2 * r) * size_t(nx) + size_t(i)];
            dy = rows[size_t(2 * r + 1) * size_t(nx) + size_t(i)];
        };
        for (int32_t x = (o.left + 3) / 4 * 4; x + 3 < o.right; x += 4) {
            const vzm::Walk w = vzm::mesh_walk(x, y, c.W, c.H, nx, ny, node);
            float px = w.x, py = w.y;
            for (int k = 0; k < 4; ++k, px += w.step_x, py += w.step_y) {
                double u, v = vzm::grid_row(c, y - o.crop_y);
                if (!vzm::source_position(c, view, m.gyro, true, x + k - o.crop_x, y - o.crop_y, u,
                                          v))
                    continue;
                if (!(u >= 0 && u <= xmax && v >= 0 && v <= ymax)) continue;
                const double d2 = (px - u) * (px - u) + (py - v) * (py - v);
                sum2 += d2;
                max2 = std::max(max2, d2);
                ++e.pixels;
            }
        }
    }
    e.max_px = std::sqrt(max2);
    e.rms_px = e.pixels ? std::sqrt(sum2 / double(e.pixels)) : 0;
    return e;
}

void nodes_for_blocks(int32_t n, int32_t W, int32_t H, int32_t& nx, int32_t& ny) {
    nx = n + 1;
    ny = std::max<int32_t>(1, int32_t(std::lround(double(n) * H / W))) + 1;
}

}  // namespace

extern "C" {

int32_t VzMotionMeshError(VzMotion* m, int64_t index, int32_t nodes_x, int32_t nodes_y,
                          VzMeshError* error) {
    if (m == nullptr || error == nullptr) return VZ_MOTION_ERR_NULL;
    if (nodes_x == 0 && nodes_y == 0) nodes_x = m->config.nodes_x, nodes_y = m->config.nodes_y;
    if (!vzm::node_count_valid(nodes_x, nodes_y) || nodes_x > m->max_error_nodes_x)
        return VZ_MOTION_ERR_CONFIG;
    const int32_t status = vzm::plan_frame(*m, index);
    if (status != VZ_MOTION_OK) return status;
    *error = measure(*m, nodes_x, nodes_y);
    return VZ_MOTION_OK;
}

int32_t VzMotionNodesForError(VzMotion* m, int64_t index, double max_error_px, int32_t* nodes_x,
                              int32_t* nodes_y, VzMeshError* error) {
    if (m == nullptr || nodes_x == nullptr || nodes_y == nullptr || error == nullptr)
        return VZ_MOTION_ERR_NULL;
    if (!(max_error_px > 0) || !std::isfinite(max_error_px)) return VZ_MOTION_ERR_CONFIG;
    const int32_t status = vzm::plan_frame(*m, index);
    if (status != VZ_MOTION_OK) return status;
    const int32_t W = m->camera.W, H = m->camera.H;
    const auto allowed = [&](int32_t n) {
        int32_t cx, cy;
        nodes_for_blocks(n, W, H, cx, cy);
        return n <= W / 4 && vzm::node_count_valid(cx, cy) && cx <= m->max_error_nodes_x;
    };
    const auto error_at = [&](int32_t n) {
        int32_t cx, cy;
        nodes_for_blocks(n, W, H, cx, cy);
        return measure(*m, cx, cy);
    };
    // Doubling until the error is met, then bisection between the last miss and the hit.
    int32_t lo = 0, hi = 1;
    VzMeshError at_hi = error_at(hi);
    // Doubling stops at the largest count allowed.
    int32_t cap = hi;
    while (allowed(cap + 1)) cap = allowed(cap * 2) ? cap * 2 : cap + 1;
    while (at_hi.max_px > max_error_px) {
        if (hi == cap) {
            nodes_for_blocks(hi, W, H, *nodes_x, *nodes_y);
            *error = at_hi;
            return VZ_MOTION_ERR_UNREACHED;
        }
        lo = hi;
        hi = std::min(hi * 2, cap);
        at_hi = error_at(hi);
    }
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        const VzMeshError e = error_at(mid);
        if (e.max_px <= max_error_px)
            hi = mid, at_hi = e;
        else
            lo = mid;
    }
    nodes_for_blocks(hi, W, H, *nodes_x, *nodes_y);
    *error = at_hi;
    return VZ_MOTION_OK;
}

}  // extern "C"
