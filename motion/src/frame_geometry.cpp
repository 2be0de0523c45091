#include "frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace vzm {
namespace {

Quat table_rotation(const Camera& c, const FrameView& f, double v) {
    if (f.rows == 1) return f.table[0];
    double p = v * (f.rows - 1) / (c.H - 1);
    p = std::min(std::max(p, 0.0), double(f.rows - 1));
    int j = int(p);
    if (j >= f.rows - 1) j = f.rows - 2;
    const double t = p - j;
    const Quat& a = f.table[j];
    const Quat& b = f.table[j + 1];
    return normalised({a.w + t * (b.w - a.w), a.x + t * (b.x - a.x), a.y + t * (b.y - a.y),
                       a.z + t * (b.z - a.z)});
}

Quat exact_rotation(const Camera& c, const FrameView& f, const GyroTrack& g, double v) {
    v = std::min(std::max(v, 0.0), double(c.H - 1));
    return mul(conj(orientation_at(g, row_time(c, f, v))), f.virt);
}

}  // namespace

void build_row_table(const Camera& c, const GyroTrack& g, FrameView& f) {
    f.rows = c.readout > 0 && c.H > 1 ? kRowSamples : 1;
    for (int j = 0; j < f.rows; ++j) {
        const double v = f.rows == 1 ? 0.0 : double(j) * (c.H - 1) / (f.rows - 1);
        Quat q = mul(conj(orientation_at(g, row_time(c, f, v))), f.virt);
        if (j > 0 && dot(q, f.table[j - 1]) < 0) q = {-q.w, -q.x, -q.y, -q.z};
        f.table[j] = q;
    }
}

bool source_position(const Camera& c, const FrameView& f, const GyroTrack& g, bool exact, double ox,
                     double oy, double& u, double& v) {
    const Vec3 ray{(ox - c.cxo) / c.fxo, (oy - c.cyo) / c.fyo, 1.0};
    // The row read: start from the pixel's own grid row, then the row its source lands on.
    double row = std::min(std::max(oy + c.window.crop_y, 0.0), double(c.H - 1));
    const int steps = f.rows == 1 && !exact ? 1 : kMaxRowSteps;
    for (int k = 0; k < steps; ++k) {
        const Quat q = exact ? exact_rotation(c, f, g, row) : table_rotation(c, f, row);
        const Vec3 r = rotate(q, ray);
        if (!project_direction(c.lens, r.x, r.y, r.z, u, v)) return false;
        if (!std::isfinite(u) || !std::isfinite(v)) return false;
        const double next = std::min(std::max(v, 0.0), double(c.H - 1));
        if (std::fabs(next - row) < kRowTolerance) break;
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
            double u, v;
            if (!source_position(c, f, g, false, p[0], p[1], u, v)) return false;
            if (!(u >= inset && u <= c.W - 1 - inset && v >= inset && v <= c.H - 1 - inset))
                return false;
        }
    }
    return true;
}

void node_offset(const Camera& c, const FrameView& f, const GyroTrack& g, double gx, double gy,
                 float& dx, float& dy) {
    double u, v;
    if (!source_position(c, f, g, false, gx - c.window.crop_x, gy - c.window.crop_y, u, v)) {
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
        for (int32_t i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * size_t(nx) + size_t(i);
            node_offset(c, f, g, node_position(i, bx), gy, mx[k], my[k]);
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
