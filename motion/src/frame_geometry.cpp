/*
 * Maps output pixels back to input positions for one frame whose rows are read at different times.
 * The real orientations are sampled first, then turned into virtual-to-real matrices, and the
 * table-based lookups read those matrices, so a new virtual orientation needs the table rebuilt
 * but not the gyro resampled. Each lookup solves for a source row that agrees with the time its
 * rotation was taken. Node meshes, the footprint test and the fallback offsets are built on that
 * lookup, while the final clamp works on a finished mesh alone.
 */
#include "motion/src/frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace motion {
namespace {

inline void TableRotation(const FrameView& f, double v, double m[9]) {
    // With one sample there is no second entry to blend with, and the index limit below would give
    // j = -1.
    if (f.rows == 1) {
        for (int k = 0; k < 9; ++k) m[k] = f.table[0][k];
        return;
    }
    double p = v * f.rowScale;
    p = std::min(std::max(p, 0.0), double(f.rows - 1));
    int j = int(p);
    // The last row blends the final pair with t = 1: for H = 1080 and 65 samples, v = 1079 gives p
    // = 64, so j drops to 63.
    if (j >= f.rows - 1) j = f.rows - 2;
    const double t = p - j;
    const double* a = f.table[j];
    const double* b = f.table[j + 1];
    for (int k = 0; k < 9; ++k) m[k] = a[k] + t * (b[k] - a[k]);
}

void ExactRotation(const Camera& c, const FrameView& f, const GyroTrack& g, double v, double m[9]) {
    v = std::min(std::max(v, 0.0), double(c.H - 1));
    // Virtual camera to world, then world to real camera; the conjugate is the inverse because
    // orientations are unit quaternions.
    MatrixOf(Mul(Conj(OrientationAt(g, RowTime(c, f, v))), f.virt), m);
}

}  // namespace

void SampleRealRows(const Camera& c, const GyroTrack& g, FrameView& f) {
    f.rows = c.readout > 0 && c.H > 1 ? kRowSamples : 1;
    f.rowScale = f.rows > 1 ? double(f.rows - 1) / (c.H - 1) : 0.0;
    for (int j = 0; j < f.rows; ++j) {
        // Inverse of rowScale, so sample j sits at table position j: for H = 1080 the samples are
        // 1079 / 64, about 16.9 rows, apart.
        const double v = f.rows == 1 ? 0.0 : double(j) * (c.H - 1) / (f.rows - 1);
        f.realRows[j] = OrientationAt(g, RowTime(c, f, v));
    }
}

void BuildRowTable(FrameView& f) {
    // Reads realRows and virt, so both must be set before this runs.
    for (int j = 0; j < f.rows; ++j) MatrixOf(Mul(Conj(f.realRows[j]), f.virt), f.table[j]);
}

bool SourcePosition(const Camera& c, const FrameView& f, const GyroTrack& g, bool exact, double ox,
                    double oy, double& u, double& v, double* slopeHint) {
    const Vec3 ray{(ox - c.cxo) * c.invFxo, (oy - c.cyo) * c.invFyo, 1.0};
    const double top = c.H - 1;
    // The source row read at `row`'s time, clamped to the frame.
    const auto readAt = [&](double row, double& su, double& sv) {
        double m[9];
        if (exact)
            ExactRotation(c, f, g, row, m);
        else
            TableRotation(f, row, m);
        const Vec3 r = Rotate(m, ray);
        if (!ProjectDirection(c.lens, r.x, r.y, r.z, su, sv)) return false;
        return std::isfinite(su) && std::isfinite(sv);
    };
    double row = std::min(std::max(v, 0.0), top);
    if (!readAt(row, u, v)) return false;
    // v already holds the source row here, not the caller's guess.
    if (f.rows == 1 && !exact) return true;  // one rotation for every row
    // Fixed-point iteration row -> source row. The source row moves with the row read by the
    // slope s (the frame's rotation during readout, tiny), so a source position found at row r
    // is off by about s / (1 - s) * |source row - r|: the iteration stops when that is within
    // the tolerance, with s from the last two steps.
    double prevRow = row, prevNext = std::min(std::max(v, 0.0), top);
    // A neighbour's slope (twice, for safety) may settle it after the first step.
    if (slopeHint != nullptr && *slopeHint >= 0 && *slopeHint < 0.25 &&
        2 * *slopeHint * std::fabs(prevNext - row) <= kRowTolerance * (1 - *slopeHint))
        return true;
    row = prevNext;
    // Running out of steps is not a failure: the last position computed is returned.
    for (int k = 1; k < kMaxRowSteps; ++k) {
        if (!readAt(row, u, v)) return false;
        const double next = std::min(std::max(v, 0.0), top);
        const double step = std::fabs(next - row);
        // An unchanged row would divide by zero; slope 0 then ends the loop at the test below.
        const double slope = row != prevRow ? std::fabs((next - prevNext) / (row - prevRow)) : 0;
        if (slopeHint != nullptr && row != prevRow) *slopeHint = slope;
        // With slope 0.01 and step 0.005, 0.00005 is within 0.000099, so it stops although the
        // step itself exceeds the tolerance.
        if (step < kRowTolerance || (slope < 0.5 && slope * step <= kRowTolerance * (1 - slope)))
            break;
        prevRow = row, prevNext = next;
        row = next;
    }
    return true;
}

bool FootprintInside(const Camera& c, const FrameView& f, const GyroTrack& g, double inset) {
    constexpr int kPerEdge = 8;
    const double xs = c.w - 1, ys = c.h - 1;
    // Nine points per edge; the corners are shared by two edges and tested twice.
    for (int k = 0; k <= kPerEdge; ++k) {
        const double a = double(k) / kPerEdge;
        const double pts[4][2] = {{a * xs, 0}, {a * xs, ys}, {0, a * ys}, {xs, a * ys}};
        for (const auto& p : pts) {
            double u, v = GridRow(c, p[1]);
            if (!SourcePosition(c, f, g, false, p[0], p[1], u, v)) return false;
            if (!(u >= inset && u <= c.W - 1 - inset && v >= inset && v <= c.H - 1 - inset))
                return false;
        }
    }
    return true;
}

void NodeOffset(const Camera& c, const FrameView& f, const GyroTrack& g, double gx, double gy,
                double& row, float& dx, float& dy, double* slopeHint) {
    double u, v = row;
    if (SourcePosition(c, f, g, false, gx - c.window.cropX, gy - c.window.cropY, u, v, slopeHint)) {
        row = v;
    } else {
        // Inside the input this gives offset 0; a node at gx = W gets u = W - 1, hence dx = 1. The
        // row guess stays as it was for the next node.
        u = std::min(std::max(gx, 0.0), double(c.W - 1));
        v = std::min(std::max(gy, 0.0), double(c.H - 1));
    }
    dx = static_cast<float>(gx - u);
    dy = static_cast<float>(gy - v);
}

void NodeMesh(const Camera& c, const FrameView& f, const GyroTrack& g, int32_t nx, int32_t ny,
              float* mx, float* my) {
    const float bx = NodeSpacing(c.W, nx), by = NodeSpacing(c.H, ny);
    for (int32_t j = 0; j < ny; ++j) {
        const double gy = NodePosition(j, by);
        // Along a node row the source row changes smoothly: each node starts from the line
        // through its two left neighbours' rows, with their slope.
        double row = std::min(std::max(gy, 0.0), double(c.H - 1)), before = row;
        // Negative means no slope is known yet, which disables the early exit until an iteration
        // has measured one.
        double slope = -1;
        for (int32_t i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * size_t(nx) + size_t(i);
            // Saved before the extrapolation overwrites it: source rows 100 and 103 make the next
            // guess 106, and 103 becomes the new `before`.
            const double last = row;
            if (i >= 2) row = std::min(std::max(2 * row - before, 0.0), double(c.H - 1));
            NodeOffset(c, f, g, NodePosition(i, bx), gy, row, mx[k], my[k], &slope);
            before = last;
        }
    }
}

void ClampMesh(const Camera& c, int32_t nx, int32_t ny, float* mx, float* my, double inset) {
    const float bx = NodeSpacing(c.W, nx), by = NodeSpacing(c.H, ny);
    // Capping the inset at half the extent keeps lo <= hiX: W = 5 with inset 3 gives 2 for both.
    const double lo = std::min(inset, 0.5 * (c.W - 1)), hiX = c.W - 1 - lo;
    const double loY = std::min(inset, 0.5 * (c.H - 1)), hiY = c.H - 1 - loY;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * size_t(nx) + size_t(i);
            const double gx = NodePosition(i, bx), gy = NodePosition(j, by);
            const double u = std::min(std::max(gx - mx[k], lo), hiX);
            const double v = std::min(std::max(gy - my[k], loY), hiY);
            mx[k] = static_cast<float>(gx - u);
            my[k] = static_cast<float>(gy - v);
        }
}

}  // namespace motion
