/*
 * Keeps timed angular rates in a ring and chains each sample's orientation onto the one before it.
 * InitTrack must run first, since At() takes its index modulo the ring's size. PushSample then
 * stores a sample, closes the bias window when it is due and integrates what is pending. While
 * that window is open, IntegratedSpan returns false and GapsBetween returns 0; OrientationAt and
 * the binary search behind it need at least one integrated sample.
 */
#include "motion/src/gyro_track.h"

#include <algorithm>
#include <cmath>

namespace motion {
namespace {

double MedianInterval(const GyroTrack& g) {
    // Needs at least one interval, or n / 2 - 1 would wrap below zero. Three intervals give the
    // middle one, four the mean of the second and third.
    const size_t n = std::min<size_t>(g.intervals, 8);
    double v[8];
    for (size_t k = 0; k < n; ++k) v[k] = g.recent[k];
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Integrates every held sample from `integrated` on.
void IntegratePending(GyroTrack& g) {
    if (!g.biasDone) return;
    for (size_t i = g.integrated; i < g.count; ++i) {
        GyroSample& s = g.At(i);
        // Subtracts in place, so a sample must pass here once; `integrated` sees to that.
        s.w = {s.w.x - g.bias.x, s.w.y - g.bias.y, s.w.z - g.bias.z};
        if (i == 0) {
            // The camera's pose at the first sample defines the world axes.
            s.q = Quat{};
        } else {
            const GyroSample& p = g.At(i - 1);
            s.q = Normalised(Mul(p.q, QuatFromRotvec(StepRotation(p.w, s.w, s.t - p.t))));
        }
    }
    g.integrated = g.count;
}

// The window's mean is the bias when the camera held still over it; otherwise no bias.
void CloseBiasWindow(GyroTrack& g) {
    const double end = g.At(0).t + g.biasWindow;
    Vec3 sum;
    size_t n = 0;
    // The sample that completes the window may lie past its end and is then left out: with a 0.5 s
    // window and samples at 0, 0.3 and 0.6 s, the mean covers the first two.
    for (size_t i = 0; i < g.count && g.At(i).t <= end; ++i, ++n) {
        sum.x += g.At(i).w.x, sum.y += g.At(i).w.y, sum.z += g.At(i).w.z;
    }
    const Vec3 mean{sum.x / double(n), sum.y / double(n), sum.z / double(n)};
    bool still = true;
    for (size_t i = 0; i < n; ++i) {
        const Vec3& w = g.At(i).w;
        if (std::fabs(w.x - mean.x) > kStillSpread || std::fabs(w.y - mean.y) > kStillSpread ||
            std::fabs(w.z - mean.z) > kStillSpread)
            still = false;
    }
    g.bias = still ? mean : Vec3{};
    g.biasFound = still;
    g.biasDone = true;
}

size_t LastAtOrBefore(const GyroTrack& g, double t) {  // integrated samples, t >= first
    size_t lo = 0, hi = g.integrated - 1;
    while (lo < hi) {
        // Rounds up so that the range shrinks: with lo 3 and hi 4, a mid of 3 would set lo to 3
        // again without end.
        const size_t mid = (lo + hi + 1) / 2;
        if (g.At(mid).t <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

void InitTrack(GyroTrack& g, size_t capacity, bool overwrite, double biasWindow) {
    g = GyroTrack{};
    g.ring.assign(capacity, GyroSample{});
    g.overwrite = overwrite;
    g.biasWindow = biasWindow;
    g.biasDone = !(biasWindow > 0);
}

bool PushSample(GyroTrack& g, double t, const Vec3& w) {
    if (g.count == g.ring.size()) {
        if (!g.overwrite) return false;
        // The oldest sample leaves; the next one keeps its integrated orientation.
        g.head = (g.head + 1) % g.ring.size();
        --g.count;
        if (g.integrated > 0) --g.integrated;
    }
    GyroSample s;
    s.t = t;
    s.w = w;
    if (g.any) {
        const double dt = t - g.lastT;
        // A median of 5 ms puts the limit at 15 ms; a median of 10 ms would give 30 ms, so 25 ms
        // applies. The interval joins `recent` after the test and so does not affect its own
        // limit.
        const double typical = g.intervals ? MedianInterval(g) : kGapAlways;
        s.gap = dt > std::min(kGapFactor * typical, kGapAlways);
        g.recent[g.intervals % 8] = dt;
        ++g.intervals;
    }
    g.At(g.count) = s;
    ++g.count;
    g.lastT = t;
    g.any = true;
    // The window closes when it is complete, or when the ring is full (a window longer than
    // the ring holds ends there).
    if (!g.biasDone && (t - g.At(0).t >= g.biasWindow || g.count == g.ring.size()))
        CloseBiasWindow(g);
    IntegratePending(g);
    return true;
}

bool IntegratedSpan(const GyroTrack& g, double& first, double& last) {
    if (g.integrated == 0) return false;
    first = g.At(0).t;
    last = g.At(g.integrated - 1).t;
    return true;
}

Quat OrientationAt(const GyroTrack& g, double t) {
    const GyroSample& first = g.At(0);
    if (t <= first.t) return first.q;
    const size_t k = LastAtOrBefore(g, t);
    const GyroSample& a = g.At(k);
    if (k + 1 >= g.integrated || t == a.t) return a.q;
    const GyroSample& b = g.At(k + 1);
    const double f = (t - a.t) / (b.t - a.t);
    const Vec3 w{a.w.x + f * (b.w.x - a.w.x), a.w.y + f * (b.w.y - a.w.y),
                 a.w.z + f * (b.w.z - a.w.z)};
    return Normalised(Mul(a.q, QuatFromRotvec(StepRotation(a.w, w, t - a.t))));
}

int32_t GapsBetween(const GyroTrack& g, double t0, double t1) {
    if (g.integrated < 2) return 0;
    const size_t a = LastAtOrBefore(g, t0);
    int32_t n = 0;
    // A flag belongs to the interval that ends at its sample, so counting starts one past the
    // sample at t0 and includes the first sample at or after t1.
    for (size_t i = a + 1; i < g.integrated; ++i) {
        if (g.At(i).gap) ++n;
        if (g.At(i).t >= t1) break;
    }
    return n;
}

}  // namespace motion
