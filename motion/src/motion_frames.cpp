#include "motion/src/motion_frames.h"

#include <cmath>

#include "motion/src/mesh_walk.h"

namespace motion {
namespace {

// The step of an exponential smoother with time constant tau over dt.
double Blend(double dt, double tau) {
    return tau > 0 ? 1 - std::exp(-std::fabs(dt) / tau) : 1.0;
}

AccelSample& AccelAt(VzMotion& m, size_t i) {
    return m.accel[(m.accelHead + i) % m.accel.size()];
}

// Folds the accelerometer samples up to time `limit` (and inside the gyro's span) into the world
// "up": each sample turned into world axes by the camera's orientation at its time.
void FoldAccel(VzMotion& m, double limit) {
    double first, last;
    if (!IntegratedSpan(m.gyro, first, last)) return;
    while (m.accelUsed < m.accelCount) {
        const AccelSample& s = AccelAt(m, m.accelUsed);
        if (s.t > limit || s.t > last) break;
        ++m.accelUsed;
        if (s.t < first) continue;
        const Vec3 a = Rotate(OrientationAt(m.gyro, s.t), s.a);
        if (!m.hasUp) {
            m.up = a;
            m.hasUp = true;
        } else {
            const double k = Blend(s.t - m.upTime, kUpTimeConstant);
            m.up = {m.up.x + k * (a.x - m.up.x), m.up.y + k * (a.y - m.up.y),
                    m.up.z + k * (a.z - m.up.z)};
        }
        m.upTime = s.t;
    }
}

// The camera rolled about its optical axis so that its y axis (down) points as near to the
// world's down (-up) as the optical axis allows; unchanged when looking straight up or down.
Quat Levelled(const Quat& q, const Vec3& up) {
    double r[9];
    MatrixOf(q, r);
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
    return QuatOfMatrix(m);
}

void SettleOne(VzMotion& m, int64_t k) {
    FrameRecord& f = FrameAt(m, k);
    double first = 0, last = 0;
    const bool span = IntegratedSpan(m.gyro, first, last);
    f.hasReal = span && f.mid >= first && f.mid <= last;
    if (f.hasReal) f.real = OrientationAt(m.gyro, f.mid);
    const FrameRecord* prev = k > 0 && FrameHeld(m, k - 1) ? &FrameAt(m, k - 1) : nullptr;
    if (prev != nullptr && prev->hasFwd) {
        f.hasFwd = true;
        f.fwd = prev->fwd;
        f.fwdTime = prev->fwdTime;
        if (f.hasReal) {
            f.fwd = Slerp(prev->fwd, f.real, Blend(f.mid - prev->fwdTime, m.config.smoothing_s));
            f.fwdTime = f.mid;
        }
    } else {
        f.hasFwd = f.hasReal;
        f.fwd = f.real;
        f.fwdTime = f.mid;
    }
    FoldAccel(m, f.mid);
    f.hasUp = m.hasUp;
    f.up = m.up;
    f.settled = true;
}

// The causal path at frame k: the backward pass of the smoother over the lookahead frames.
Quat CausalPath(VzMotion& m, int64_t k) {
    const int64_t end = k + m.config.lookahead_frames;
    bool have = false;
    Quat b;
    double bt = 0;
    for (int64_t j = end; j >= k; --j) {
        const FrameRecord& f = FrameAt(m, j);
        if (!f.hasReal) continue;
        if (!have) {
            b = f.fwd;
            have = true;
        } else {
            b = Slerp(b, f.fwd, Blend(bt - f.mid, m.config.smoothing_s));
        }
        bt = f.mid;
    }
    return b;
}

void SetPull(VzMotion& m, double s) {
    FramePlan& p = m.plan;
    p.pull = s;
    p.view.virt = s <= 0 ? p.smooth : s >= 1 ? p.real : Slerp(p.smooth, p.real, s);
    BuildRowTable(p.view);
}

// Output pixels the kernels write on the edges of the output, from the mesh as they interpolate
// it: all inside the input (no border pixel).
bool BoundaryInside(const Camera& c, int32_t nx, int32_t ny, const float* mx, const float* my) {
    const OutputWindow& o = c.window;
    const int32_t first = (o.left + 3) / 4 * 4, last = (o.right - 4) / 4 * 4;
    if (o.right - 4 < 0 || first > last) return true;
    const auto node = [&](int32_t i, int32_t j, float& dx, float& dy) {
        const size_t k = size_t(j) * size_t(nx) + size_t(i);
        dx = mx[k];
        dy = my[k];
    };
    const float xmax = float(c.W - 1), ymax = float(c.H - 1);
    const auto itemInside = [&](int32_t x, int32_t y) {
        const Walk w = MeshWalk(x, y, c.W, c.H, nx, ny, node);
        float px = w.x, py = w.y;
        for (int k = 0; k < 4; ++k, px += w.stepX, py += w.stepY)
            if (!(px >= 0 && px <= xmax && py >= 0 && py <= ymax)) return false;
        return true;
    };
    // Within one block the interpolated positions are linear in x and in y, so their extremes
    // lie on the block's first and last written pixels: only those rows and items are walked.
    const float bx = NodeSpacing(c.W, nx), by = NodeSpacing(c.H, ny);
    const auto blockX = [&](int32_t x) { return int32_t(float(x) / bx); };
    const auto blockY = [&](int32_t y) { return int32_t(float(y) / by); };
    for (int32_t y = o.top; y < o.bottom; ++y) {
        if (y == o.top || y == o.bottom - 1) {
            for (int32_t x = first; x <= last; x += 4) {
                const bool endItem = x == first || x == last || blockX(x) != blockX(x - 4) ||
                                     blockX(x) != blockX(x + 3) || blockX(x + 3) != blockX(x + 4);
                if (endItem && !itemInside(x, y)) return false;
            }
        } else if (blockY(y) != blockY(y - 1) || blockY(y) != blockY(y + 1)) {
            if (!itemInside(first, y) || !itemInside(last, y)) return false;
        }
    }
    return true;
}

}  // namespace

bool FrameHeld(const VzMotion& m, int64_t index) {
    return index >= 0 && index < m.frameTotal && index >= m.frameTotal - int64_t(m.frames.size());
}

FrameRecord& FrameAt(VzMotion& m, int64_t index) {
    return m.frames[size_t(index % int64_t(m.frames.size()))];
}

int32_t SettleFrames(VzMotion& m, int64_t index) {
    if (m.settledUpto < m.frameTotal - int64_t(m.frames.size()))
        m.settledUpto = m.frameTotal - int64_t(m.frames.size());
    for (; m.settledUpto <= index; ++m.settledUpto) {
        const FrameRecord& f = FrameAt(m, m.settledUpto);
        double first, last;
        if (m.causal && (!IntegratedSpan(m.gyro, first, last) || last < f.mid))
            return VZ_MOTION_ERR_NOT_READY;
        SettleOne(m, m.settledUpto);
    }
    return VZ_MOTION_OK;
}

int32_t FinishOffline(VzMotion& m) {
    SettleFrames(m, m.frameTotal - 1);
    bool have = false;
    Quat b;
    double bt = 0;
    for (int64_t j = m.frameTotal - 1; j >= 0 && FrameHeld(m, j); --j) {
        FrameRecord& f = FrameAt(m, j);
        if (!f.hasReal) continue;
        b = have ? Slerp(b, f.fwd, Blend(bt - f.mid, m.config.smoothing_s)) : f.fwd;
        have = true;
        bt = f.mid;
        f.virt = b;
    }
    m.finished = true;
    return VZ_MOTION_OK;
}

int32_t PlanFrame(VzMotion& m, int64_t index) {
    if (!FrameHeld(m, index)) return VZ_MOTION_ERR_FRAME;
    if (!m.causal && !m.finished) return VZ_MOTION_ERR_STATE;
    if (m.causal) {
        if (index + m.config.lookahead_frames >= m.frameTotal) return VZ_MOTION_ERR_NOT_READY;
        const int32_t s = SettleFrames(m, index + m.config.lookahead_frames);
        if (s != VZ_MOTION_OK) return s;
    }
    const FrameRecord& f = FrameAt(m, index);
    double first, last;
    if (!IntegratedSpan(m.gyro, first, last))
        return m.causal ? VZ_MOTION_ERR_NOT_READY : VZ_MOTION_ERR_NO_DATA;
    if (f.row0 < first || !f.hasReal) return VZ_MOTION_ERR_NO_DATA;
    if (f.last > last) return m.causal ? VZ_MOTION_ERR_NOT_READY : VZ_MOTION_ERR_NO_DATA;

    FramePlan& p = m.plan;
    p.real = f.real;
    p.smooth = m.causal ? CausalPath(m, index) : f.virt;
    if (m.config.horizon_lock && f.hasUp) p.smooth = Levelled(p.smooth, f.up);
    p.gaps = GapsBetween(m.gyro, f.row0, f.last);
    p.view.row0Time = f.row0;
    SampleRealRows(m.camera, m.gyro, p.view);

    // The smoothing gives way just enough: the least pull toward the real camera that keeps
    // the footprint inside (bisection), all the way when even that does not.
    constexpr double kInset = 0.5;
    SetPull(m, 0);
    if (!FootprintInside(m.camera, p.view, m.gyro, kInset)) {
        SetPull(m, 1);
        if (FootprintInside(m.camera, p.view, m.gyro, kInset)) {
            double lo = 0, hi = 1;
            for (int k = 0; k < 12; ++k) {
                const double mid = 0.5 * (lo + hi);
                SetPull(m, mid);
                (FootprintInside(m.camera, p.view, m.gyro, kInset) ? hi : lo) = mid;
            }
            SetPull(m, hi);
        }
    }
    p.limited = p.pull > 0;
    return VZ_MOTION_OK;
}

void MeshOfPlan(VzMotion& m, float* mx, float* my) {
    const int32_t nx = m.config.nodes_x, ny = m.config.nodes_y;
    FramePlan& p = m.plan;
    NodeMesh(m.camera, p.view, m.gyro, nx, ny, mx, my);
    // The boundary samples leave room for the interpolation; where the kernels' positions still
    // reach past the input, pull further, and clamp as the last resort.
    for (int k = 0; k < 6 && !BoundaryInside(m.camera, nx, ny, mx, my); ++k) {
        p.limited = true;
        if (p.pull >= 1) break;
        SetPull(m, p.pull + 0.5 * (1 - p.pull));
        NodeMesh(m.camera, p.view, m.gyro, nx, ny, mx, my);
    }
    // Clamped nodes still let the kernels' step past a block's edge overshoot a little: clamp
    // deeper inside until the boundary holds.
    double inset = 0;
    for (int k = 0; k < 40 && !BoundaryInside(m.camera, nx, ny, mx, my); ++k) {
        p.limited = true;
        ClampMesh(m.camera, nx, ny, mx, my, inset);
        inset = 2 * inset + 0.25;
    }
}

}  // namespace motion
