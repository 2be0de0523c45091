#include "motion/src/frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace vzm {
namespace {

inline void table_rotation(const FrameView& f, double v, double m[9]) {
    if (f.rows == 1) {
        for (int k = 0; k < 9; ++k) m[k] = f.table[0][k];
        return;
    }
    double p = v * f.row_scale;
    p = std::min(std::max(p, 0.0), double(f.rows - 1));
    int j = int(p);
    if (j >= f.rows - 1) j = f.rows - 2;
    const double t = p - j;
    const double* a = f.table[j];
    const double* b = f.table[j + 1];
    for (int k = 0; k < 9; ++k) m[k] = a[k] + t * (b[k] - a[k]);
}

void exact_rotation(const Camera& c, const FrameView& f, const GyroTrack& g, double v,
                    double m[9]) {
    v = std::min(std::max(v, 0.0), double(c.H - 1));
    matrix_of(mul(conj(orientation_at(g, row_time(c, f, v))), f.virt), m);
}

}  // namespace

void sample_real_rows(const Camera& c, const GyroTrack& g, FrameView& f) {
    f.rows = c.readout > 0 && c.H > 1 ? kRowSamples : 1;
    f.row_scale = f.rows > 1 ? double(f.rows - 1) / (c.H - 1) : 0.0;
    for (int j = 0; j < f.rows; ++j) {
        const double v = f.rows == 1 ? 0.0 : double(j) * (c.H - 1) / (f.rows - 1);
        f.real_rows[j] = orientation_at(g, row_time(c, f, v));
    }
}

void build_row_table(FrameView& f) {
    for (int j = 0; j < f.rows; ++j) matrix_of(mul(conj(f.real_rows[j]), f.virt), f.table[j]);
}

bool source_position(const Camera& c, const FrameView& f, const GyroTrack& g, bool exact, double ox,
                     double oy, double& u, double& v, double* slope_hint) {
    const Vec3 ray{(ox - c.cxo) * c.inv_fxo, (oy - c.cyo) * c.inv_fyo, 1.0};
    const double top = c.H - 1;
    // The source row read at `row`'s time, clamped to the frame.
    const auto read_at = [&](double row, double& su, double& sv) {
        double m[9];
        if (exact)
            exact_rotation(c, f, g, row, m);
        else
            table_rotation(f, row, m);
        const Vec3 r = rotate(m, ray);
        if (!project_direction(c.lens, r.x, r.y, r.z, su, sv)) return false;
        return std::isfinite(su) && std::isfinite(sv);
    };
    double row = std::min(std::max(v, 0.0), top);
    if (!read_at(row, u, v)) return false;
    if (f.rows == 1 && !exact) return true;  // one rotation for every row
    // Fixed-point iteration row -> source row. The source row moves with the row read by the
    // slope s (the frame's rotation during readout, tiny), so a source position found at row r
    // is off by about s / (1 - s) * |source row - r|: the iteration stops when that is within
    // the tolerance, with s from the last two steps.
    double prev_row = row, prev_next = std::min(std::max(v, 0.0), top);
    // A neighbour's slope (twice, for safety) may settle it after the first step.
    if (slope_hint != nullptr && *slope_hint >= 0 && *slope_hint < 0.25 &&
        2 * *slope_hint * std::fabs(prev_next - row) <= kRowTolerance * (1 - *slope_hint))
        return true;
    row = prev_next;
    for (int k = 1; k < kMaxRowSteps; ++k) {
        if (!read_at(row, u, v)) return false;
        const double next = std::min(std::max(v, 0.0), top);
        const double step = std::fabs(next - row);
        const double slope = row != prev_row ? std::fabs((next - prev_next) / (row - prev_row)) : 0;
        if (slope_hint != nullptr && row != prev_row) *slope_hint = slope;
        if (step < kRowTolerance || (slope < 0.5 && slope * step <= kRowTolerance * (1 - slope)))
            break;
        prev_row = row, prev_next = next;
        row = next;
    }
    return true;
}

bool footprint_inside(const Camera& c, const FrameView& f, const GyroTrack& g, double inset) {
    constexpr int kPerEdge = 8;
    const double xs = c.w - 1, ys = c.h - 1;
    for (int k = 0; k <= kPerEdge; ++k) {
        const double a = double(k) / kPerEdge;
        const double pts[4][2] = {{a * xs, 0}, {a * xs, ys}, {0, a * ys}, {xs, a * ys}};
        for (const auto& p : pts) {
            double u, v = grid_row(c, p[1]);
            if (!source_position(c, f, g, false, p[0], p[1], u, v)) return false;
            if (!(u >= inset && u <= c.W - 1 - inset && v >= inset && v <= c.H - 1 - inset))
                return false;
        }
    }
    return true;
}

void node_offset(const Camera& c, const FrameView& f, const GyroTrack& g, double gx, double gy,
                 double& row, float& dx, float& dy, double* slope_hint) {
    double u, v = row;
    if (source_position(c, f, g, false, gx - c.window.crop_x, gy - c.window.crop_y, u, v,
                        slope_hint)) {
        row = v;
    } else {
        u = std::min(std::max(gx, 0.0), double(c.W - 1));
        v = std::min(std::max(gy, 0.0), double(c.H - 1));
    }
    dx = static_cast<float>(gx - u);
    dy = static_cast<float>(gy - v);
}

void node_mesh(const Camera& c, const FrameView& f, const GyroTrack& g, int32_t nx, int32_t ny,
               float* mx, float* my) {
    const float bx = node_spacing(c.W, nx), by = node_spacing(c.H, ny);
    for (int32_t j = 0; j < ny; ++j) {
        const double gy = node_position(j, by);
        // Along a node row the source row changes smoothly: each node starts from the line
        // through its two left neighbours' rows, with their slope.
        double row = std::min(std::max(gy, 0.0), double(c.H - 1)), before = row;
        double slope = -1;
        for (int32_t i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * size_t(nx) + size_t(i);
            const double last = row;
            if (i >= 2) row = std::min(std::max(2 * row - before, 0.0), double(c.H - 1));
            node_offset(c, f, g, node_position(i, bx), gy, row, mx[k], my[k], &slope);
            before = last;
        }
    }
}

void clamp_mesh(const Camera& c, int32_t nx, int32_t ny, float* mx, float* my, double inset) {
    const float bx = node_spacing(c.W, nx), by = node_spacing(c.H, ny);
    const double lo = std::min(inset, 0.5 * (c.W - 1)), hi_x = c.W - 1 - lo;
    const double lo_y = std::min(inset, 0.5 * (c.H - 1)), hi_y = c.H - 1 - lo_y;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * size_t(nx) + size_t(i);
            const double gx = node_position(i, bx), gy = node_position(j, by);
            const double u = std::min(std::max(gx - mx[k], lo), hi_x);
            const double v = std::min(std::max(gy - my[k], lo_y), hi_y);
            mx[k] = static_cast<float>(gx - u);
            my[k] = static_cast<float>(gy - v);
        }
}

}  // namespace vzm
