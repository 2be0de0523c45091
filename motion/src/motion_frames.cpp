#include "motion/src/motion_frames.h"

#include <cmath>

#include "motion/src/mesh_walk.h"

namespace vzm {
namespace {

// The step of an exponential smoother with time constant tau over dt.
double blend(double dt, double tau) {
    return tau > 0 ? 1 - std::exp(-std::fabs(dt) / tau) : 1.0;
}

AccelSample& accel_at(VzMotion& m, size_t i) {
    return m.accel[(m.accel_head + i) % m.accel.size()];
}

// Folds the accelerometer samples up to time `limit` (and inside the gyro's span) into the world
// "up": each sample turned into world axes by the camera's orientation at its time.
void fold_accel(VzMotion& m, double limit) {
    double first, last;
    if (!integrated_span(m.gyro, first, last)) return;
    while (m.accel_used < m.accel_count) {
        const AccelSample& s = accel_at(m, m.accel_used);
        if (s.t > limit || s.t > last) break;
        ++m.accel_used;
        if (s.t < first) continue;
        const Vec3 a = rotate(orientation_at(m.gyro, s.t), s.a);
        if (!m.has_up) {
            m.up = a;
            m.has_up = true;
        } else {
            const double k = blend(s.t - m.up_time, kUpTimeConstant);
            m.up = {m.up.x + k * (a.x - m.up.x), m.up.y + k * (a.y - m.up.y),
                    m.up.z + k * (a.z - m.up.z)};
        }
        m.up_time = s.t;
    }
}

// The camera rolled about its optical axis so that its y axis (down) points as near to the
// world's down (-up) as the optical axis allows; unchanged when looking straight up or down.
Quat levelled(const Quat& q, const Vec3& up) {
    double r[9];
    matrix_of(q, r);
    const Vec3 z{r[2], r[5], r[8]};
    const double n = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
    if (!(n > 0)) return q;
    const Vec3 u{up.x / n, up.y / n, up.z / n};
    const double uz = u.x * z.x + u.y * z.y + u.z * z.z;
    Vec3 y{-(u.x - uz * z.x), -(u.y - uz * z.y), -(u.z - uz * z.z)};
    const double ny = std::sqrt(y.x * y.x + y.y * y.y + y.z * y.z);
    if (ny < 1e-6) return q;
    y = {y.x / ny, y.y / ny, y.z / ny};
    const Vec3 x{y.y * z.z - y.z * z.y, y.z * z.x - y.x * z.z, y.x * z.y - y.y * z.x};
    const double m[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
    return quat_of_matrix(m);
}

void settle_one(VzMotion& m, int64_t k) {
    FrameRecord& f = frame_at(m, k);
    double first = 0, last = 0;
    const bool span = integrated_span(m.gyro, first, last);
    f.has_real = span && f.mid >= first && f.mid <= last;
    if (f.has_real) f.real = orientation_at(m.gyro, f.mid);
    const FrameRecord* prev = k > 0 && frame_held(m, k - 1) ? &frame_at(m, k - 1) : nullptr;
    if (prev != nullptr && prev->has_fwd) {
        f.has_fwd = true;
        f.fwd = prev->fwd;
        f.fwd_time = prev->fwd_time;
        if (f.has_real) {
            f.fwd = slerp(prev->fwd, f.real, blend(f.mid - prev->fwd_time, m.config.smoothing_s));
            f.fwd_time = f.mid;
        }
    } else {
        f.has_fwd = f.has_real;
        f.fwd = f.real;
        f.fwd_time = f.mid;
    }
    fold_accel(m, f.mid);
    f.has_up = m.has_up;
    f.up = m.up;
    f.settled = true;
}

// The causal path at frame k: the backward pass of the smoother over the lookahead frames.
Quat causal_path(VzMotion& m, int64_t k) {
    const int64_t end = k + m.config.lookahead_frames;
    bool have = false;
    Quat b;
    double bt = 0;
    for (int64_t j = end; j >= k; --j) {
        const FrameRecord& f = frame_at(m, j);
        if (!f.has_real) continue;
        if (!have) {
            b = f.fwd;
            have = true;
        } else {
            b = slerp(b, f.fwd, blend(bt - f.mid, m.config.smoothing_s));
        }
        bt = f.mid;
    }
    return b;
}

void set_pull(VzMotion& m, double s) {
    FramePlan& p = m.plan;
    p.pull = s;
    p.view.virt = s <= 0 ? p.smooth : s >= 1 ? p.real : slerp(p.smooth, p.real, s);
    build_row_table(p.view);
}

// Output pixels the kernels write on the edges of the output, from the mesh as they interpolate
// it: all inside the input (no border pixel).
bool boundary_inside(const Camera& c, int32_t nx, int32_t ny, const float* mx, const float* my) {
    const OutputWindow& o = c.window;
    const int32_t first = (o.left + 3) / 4 * 4, last = (o.right - 4) / 4 * 4;
    if (o.right - 4 < 0 || first > last) return true;
    const auto node = [&](int32_t i, int32_t j, float& dx, float& dy) {
        const size_t k = size_t(j) * size_t(nx) + size_t(i);
        dx = mx[k];
        dy = my[k];
    };
    const float xmax = float(c.W - 1), ymax = float(c.H - 1);
    const auto item_inside = [&](int32_t x, int32_t y) {
        const Walk w = mesh_walk(x, y, c.W, c.H, nx, ny, node);
        float px = w.x, py = w.y;
        for (int k = 0; k < 4; ++k, px += w.step_x, py += w.step_y)
            if (!(px >= 0 && px <= xmax && py >= 0 && py <= ymax)) return false;
        return true;
    };
    // Within one block the interpolated positions are linear in x and in y, so their extremes
    // lie on the block's first and last written pixels: only those rows and items are walked.
    const float bx = node_spacing(c.W, nx), by = node_spacing(c.H, ny);
    const auto block_x = [&](int32_t x) { return int32_t(float(x) / bx); };
    const auto block_y = [&](int32_t y) { return int32_t(float(y) / by); };
    for (int32_t y = o.top; y < o.bottom; ++y) {
        if (y == o.top || y == o.bottom - 1) {
            for (int32_t x = first; x <= last; x += 4) {
                const bool end_item = x == first || x == last || block_x(x) != block_x(x - 4) ||
                                      block_x(x) != block_x(x + 3) ||
                                      block_x(x + 3) != block_x(x + 4);
                if (end_item && !item_inside(x, y)) return false;
            }
        } else if (block_y(y) != block_y(y - 1) || block_y(y) != block_y(y + 1)) {
            if (!item_inside(first, y) || !item_inside(last, y)) return false;
        }
    }
    return true;
}

}  // namespace

bool frame_held(const VzMotion& m, int64_t index) {
    return index >= 0 && index < m.frame_total && index >= m.frame_total - int64_t(m.frames.size());
}

FrameRecord& frame_at(VzMotion& m, int64_t index) {
    return m.frames[size_t(index % int64_t(m.frames.size()))];
}

int32_t settle_frames(VzMotion& m, int64_t index) {
    if (m.settled_upto < m.frame_total - int64_t(m.frames.size()))
        m.settled_upto = m.frame_total - int64_t(m.frames.size());
    for (; m.settled_upto <= index; ++m.settled_upto) {
        const FrameRecord& f = frame_at(m, m.settled_upto);
        double first, last;
        if (m.causal && (!integrated_span(m.gyro, first, last) || last < f.mid))
            return VZ_MOTION_ERR_NOT_READY;
        settle_one(m, m.settled_upto);
    }
    return VZ_MOTION_OK;
}

int32_t finish_offline(VzMotion& m) {
    settle_frames(m, m.frame_total - 1);
    bool have = false;
    Quat b;
    double bt = 0;
    for (int64_t j = m.frame_total - 1; j >= 0 && frame_held(m, j); --j) {
        FrameRecord& f = frame_at(m, j);
        if (!f.has_real) continue;
        b = have ? slerp(b, f.fwd, blend(bt - f.mid, m.config.smoothing_s)) : f.fwd;
        have = true;
        bt = f.mid;
        f.virt = b;
    }
    m.finished = true;
    return VZ_MOTION_OK;
}

int32_t plan_frame(VzMotion& m, int64_t index) {
    if (!frame_held(m, index)) return VZ_MOTION_ERR_FRAME;
    if (!m.causal && !m.finished) return VZ_MOTION_ERR_STATE;
    if (m.causal) {
        if (index + m.config.lookahead_frames >= m.frame_total) return VZ_MOTION_ERR_NOT_READY;
        const int32_t s = settle_frames(m, index + m.config.lookahead_frames);
        if (s != VZ_MOTION_OK) return s;
    }
    const FrameRecord& f = frame_at(m, index);
    double first, last;
    if (!integrated_span(m.gyro, first, last))
        return m.causal ? VZ_MOTION_ERR_NOT_READY : VZ_MOTION_ERR_NO_DATA;
    if (f.row0 < first || !f.has_real) return VZ_MOTION_ERR_NO_DATA;
    if (f.last > last) return m.causal ? VZ_MOTION_ERR_NOT_READY : VZ_MOTION_ERR_NO_DATA;

    FramePlan& p = m.plan;
    p.real = f.real;
    p.smooth = m.causal ? causal_path(m, index) : f.virt;
    if (m.config.horizon_lock && f.has_up) p.smooth = levelled(p.smooth, f.up);
    p.gaps = gaps_between(m.gyro, f.row0, f.last);
    p.view.row0_time = f.row0;
    sample_real_rows(m.camera, m.gyro, p.view);

    // The smoothing gives way just enough: the least pull toward the real camera that keeps
    // the footprint inside (bisection), all the way when even that does not.
    constexpr double kInset = 0.5;
    set_pull(m, 0);
    if (!footprint_inside(m.camera, p.view, m.gyro, kInset)) {
        set_pull(m, 1);
        if (footprint_inside(m.camera, p.view, m.gyro, kInset)) {
            double lo = 0, hi = 1;
            for (int k = 0; k < 12; ++k) {
                const double mid = 0.5 * (lo + hi);
                set_pull(m, mid);
                (footprint_inside(m.camera, p.view, m.gyro, kInset) ? hi : lo) = mid;
            }
            set_pull(m, hi);
        }
    }
    p.limited = p.pull > 0;
    return VZ_MOTION_OK;
}

void mesh_of_plan(VzMotion& m, float* mx, float* my) {
    const int32_t nx = m.config.nodes_x, ny = m.config.nodes_y;
    FramePlan& p = m.plan;
    node_mesh(m.camera, p.view, m.gyro, nx, ny, mx, my);
    // The boundary samples leave room for the interpolation; where the kernels' positions still
    // reach past the input, pull further, and clamp as the last resort.
    for (int k = 0; k < 6 && !boundary_inside(m.camera, nx, ny, mx, my); ++k) {
        p.limited = true;
        if (p.pull >= 1) break;
        set_pull(m, p.pull + 0.5 * (1 - p.pull));
        node_mesh(m.camera, p.view, m.gyro, nx, ny, mx, my);
    }
    // Clamped nodes still let the kernels' step past a block's edge overshoot a little: clamp
    // deeper inside until the boundary holds.
    double inset = 0;
    for (int k = 0; k < 40 && !boundary_inside(m.camera, nx, ny, mx, my); ++k) {
        p.limited = true;
        clamp_mesh(m.camera, nx, ny, mx, my, inset);
        inset = 2 * inset + 0.25;
    }
}

}  // namespace vzm
