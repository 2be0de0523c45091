/*
 * Builds a random but repeatable hand-shake motion and samples a gyro log from it. The constructor
 * draws the sinusoids once; after that Orientation depends on time alone, and BodyRate and
 * Accelerometer are both derived from it, so rates and gravity agree on one motion. SampleGyro
 * reads those two at the sensor's rate and adds bias and noise from a generator of its own.
 */
#include "tools/shake_path.h"

#include <cmath>
#include <random>

namespace tool {

// Hamilton product: the result applies b first, then a.
Quat QuatMul(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat QuatConj(const Quat& q) {
    return {q.w, -q.x, -q.y, -q.z};
}

Quat QuatNormalised(const Quat& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quat QuatFromRotvec(const double v[3]) {
    const double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // sin(a/2)/a, with its series near 0.
    const double s = angle < 1e-8 ? 0.5 - angle * angle / 48 : std::sin(angle / 2) / angle;
    return {std::cos(angle / 2), v[0] * s, v[1] * s, v[2] * s};
}

void QuatToRotvec(const Quat& qIn, double v[3]) {
    // q and -q are the same rotation; taking w >= 0 keeps the angle within 0..pi. A turn of 270
    // degrees about z comes out as -90 degrees about z.
    const Quat q = qIn.w < 0 ? Quat{-qIn.w, -qIn.x, -qIn.y, -qIn.z} : qIn;
    const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const double angle = 2 * std::atan2(s, q.w);
    // Near zero rotation the angle is about 2s, so the factor tends to 2 and the division by s is
    // avoided.
    const double k = s < 1e-12 ? 2.0 : angle / s;
    v[0] = q.x * k;
    v[1] = q.y * k;
    v[2] = q.z * k;
}

void QuatToMatrix(const Quat& q, double m[9]) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

ShakePath::ShakePath(const ShakeSettings& s) {
    std::mt19937_64 rng(s.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double pi = 3.14159265358979323846;
    const int n = s.tones < 1 ? 1 : s.tones;
    for (int axis = 0; axis < 3; ++axis) {
        // With 1 degree and a roll share of 0.5, the nominal peak is 0.01745 rad for pitch and yaw
        // and 0.00873 rad for roll.
        const double peak = s.amplitudeDeg * pi / 180 * (axis == 2 ? s.rollShare : 1.0);
        double power = 0;
        // Each tone draws its frequency before its phase; another order would give a different
        // path for the same seed. For 1..12 Hz and 24 tones a slot is 11/24 = 0.458 Hz wide.
        for (int k = 0; k < n; ++k) {
            // Frequencies spread evenly over the band with a random jitter inside each slot.
            const double f = s.bandLoHz + (s.bandHiHz - s.bandLoHz) * (k + unit(rng)) / n;
            const double amp = 1 / f;
            tones_[axis].push_back({amp, 2 * pi * f, 2 * pi * unit(rng)});
            power += amp * amp / 2;
        }
        // RMS of the sum is sqrt(sum amp^2 / 2); scale it to peak / sqrt(2).
        const double scale = power > 0 ? (peak / std::sqrt(2.0)) / std::sqrt(power) : 0;
        for (Tone& t : tones_[axis]) t.amp *= scale;
    }
    panRadPerS = s.panDegPerS * pi / 180;
}

Quat ShakePath::Orientation(double t) const {
    double theta[3];
    for (int axis = 0; axis < 3; ++axis) {
        double v = 0;
        for (const Tone& tone : tones_[axis]) v += tone.amp * std::sin(tone.omega * t + tone.phase);
        theta[axis] = v;
    }
    const double pan[3] = {0, panRadPerS * t, 0};
    // The shake acts first, in camera axes, and the pan then turns the result about the world's y
    // axis.
    return QuatNormalised(QuatMul(QuatFromRotvec(pan), QuatFromRotvec(theta)));
}

void ShakePath::BodyRate(double t, double w[3]) const {
    // R(t-h)^T R(t+h) = exp(2h [w]x) to second order in h.
    const double h = 1e-5;
    // The relative rotation from t - h to t + h, in camera axes. A pan of 0.1745 rad/s alone gives
    // 3.49e-6 rad, and dividing by 2h = 2e-5 s returns 0.1745.
    const Quat d = QuatMul(QuatConj(Orientation(t - h)), Orientation(t + h));
    double v[3];
    QuatToRotvec(d, v);
    for (int k = 0; k < 3; ++k) w[k] = v[k] / (2 * h);
}

void ShakePath::Accelerometer(double t, double a[3]) const {
    double m[9];
    QuatToMatrix(Orientation(t), m);
    // R^T (0, -g, 0): the world's "up" in camera axes, times g.
    for (int k = 0; k < 3; ++k) a[k] = -m[3 + k] * kStandardGravity;
}

GyroLog SampleGyro(const ShakePath& path, const GyroErrors& e, double tBegin, double tEnd) {
    GyroLog log;
    log.hasAccel = e.accel;
    std::mt19937_64 rng(e.seed);
    std::normal_distribution<double> noise(0, 1);
    const double step = 1 / e.rateHz;
    for (int64_t i = 0;; ++i) {
        const double t = tBegin + double(i) * step;
        if (t > tEnd) break;
        GyroRow r;
        r.t = t;
        path.BodyRate(t + e.timeOffsetS, r.w);
        // The accelerometer below draws from the same noise sequence, so switching accel on
        // changes the gyro noise from the second row on.
        for (int k = 0; k < 3; ++k) r.w[k] += e.biasRadS[k] + e.noiseRadS * noise(rng);
        if (e.accel) {
            path.Accelerometer(t + e.timeOffsetS, r.a);
            for (double& a : r.a) a += 0.02 * noise(rng);
        }
        log.rows.push_back(r);
    }
    return log;
}

}  // namespace tool
