#include "motion/src/gyro_track.h"

#include <algorithm>
#include <cmath>

namespace vzm {
namespace {

double median_interval(const GyroTrack& g) {
    const size_t n = std::min<size_t>(g.intervals, 8);
    double v[8];
    for (size_t k = 0; k < n; ++k) v[k] = g.recent[k];
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Integrates every held sample from `integrated` on.
void integrate_pending(GyroTrack& g) {
    if (!g.bias_done) return;
    for (size_t i = g.integrated; i < g.count; ++i) {
        GyroSample& s = g.at(i);
        s.w = {s.w.x - g.bias.x, s.w.y - g.bias.y, s.w.z - g.bias.z};
        if (i == 0) {
            s.q = Quat{};
        } else {
            const GyroSample& p = g.at(i - 1);
            s.q = normalised(mul(p.q, quat_from_rotvec(step_rotation(p.w, s.w, s.t - p.t))));
        }
    }
    g.integrated = g.count;
}

// The window's mean is the bias when the camera held still over it; otherwise no bias.
void close_bias_window(GyroTrack& g) {
    const double end = g.at(0).t + g.bias_window;
    Vec3 sum;
    size_t n = 0;
    for (size_t i = 0; i < g.count && g.at(i).t <= end; ++i, ++n) {
        sum.x += g.at(i).w.x, sum.y += g.at(i).w.y, sum.z += g.at(i).w.z;
    }
    const Vec3 mean{sum.x / double(n), sum.y / double(n), sum.z / double(n)};
    bool still = true;
    for (size_t i = 0; i < n; ++i) {
        const Vec3& w = g.at(i).w;
        if (std::fabs(w.x - mean.x) > kStillSpread || std::fabs(w.y - mean.y) > kStillSpread ||
            std::fabs(w.z - mean.z) > kStillSpread)
            still = false;
    }
    g.bias = still ? mean : Vec3{};
    g.bias_found = still;
    g.bias_done = true;
}

size_t last_at_or_before(const GyroTrack& g, double t) {  // integrated samples, t >= first
    size_t lo = 0, hi = g.integrated - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (g.at(mid).t <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

}  // namespace

void init_track(GyroTrack& g, size_t capacity, bool overwrite, double bias_window) {
    g = GyroTrack{};
    g.ring.assign(capacity, GyroSample{});
    g.overwrite = overwrite;
    g.bias_window = bias_window;
    g.bias_done = !(bias_window > 0);
}

bool push_sample(GyroTrack& g, double t, const Vec3& w) {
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
        const double dt = t - g.last_t;
        const double typical = g.intervals ? median_interval(g) : kGapAlways;
        s.gap = dt > std::min(kGapFactor * typical, kGapAlways);
        g.recent[g.intervals % 8] = dt;
        ++g.intervals;
    }
    g.at(g.count) = s;
    ++g.count;
    g.last_t = t;
    g.any = true;
    // The window closes when it is complete, or when the ring is full (a window longer than
    // the ring holds ends there).
    if (!g.bias_done && (t - g.at(0).t >= g.bias_window || g.count == g.ring.size()))
        close_bias_window(g);
    integrate_pending(g);
    return true;
}

bool integrated_span(const GyroTrack& g, double& first, double& last) {
    if (g.integrated == 0) return false;
    first = g.at(0).t;
    last = g.at(g.integrated - 1).t;
    return true;
}

Quat orientation_at(const GyroTrack& g, double t) {
    const GyroSample& first = g.at(0);
    if (t <= first.t) return first.q;
    const size_t k = last_at_or_before(g, t);
    const GyroSample& a = g.at(k);
    if (k + 1 >= g.integrated || t == a.t) return a.q;
    const GyroSample& b = g.at(k + 1);
    const double f = (t - a.t) / (b.t - a.t);
    const Vec3 w{a.w.x + f * (b.w.x - a.w.x), a.w.y + f * (b.w.y - a.w.y),
                 a.w.z + f * (b.w.z - a.w.z)};
    return normalised(mul(a.q, quat_from_rotvec(step_rotation(a.w, w, t - a.t))));
}

int32_t gaps_between(const GyroTrack& g, double t0, double t1) {
    if (g.integrated < 2) return 0;
    const size_t a = last_at_or_before(g, t0);
    int32_t n = 0;
    for (size_t i = a + 1; i < g.integrated; ++i) {
        if (g.at(i).gap) ++n;
        if (g.at(i).t >= t1) break;
    }
    return n;
}

}  // namespace vzm
