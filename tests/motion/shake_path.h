// A camera orientation path known in closed form, for the motion library's tests: yaw, pitch and
// roll angles as sums of sinusoids (hand shake at a few hertz) plus an optional slow pan, the
// rotation R(t) = Ry(yaw + pan t) Rx(pitch) Rz(roll) (camera to world; the world's y axis points
// down, the camera at rest looks along z), and its exact body angular velocity w = R^T R'.
// Written from the definitions, independent of the library's quaternions.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "motion/include/VERUZMotion.h"

namespace motion_test {

struct Mat3 {
    double m[9];
};

inline Mat3 MatMul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
    return r;
}

inline Mat3 Transposed(const Mat3& a) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[3 * i + j] = a.m[3 * j + i];
    return r;
}

inline void Apply(const Mat3& a, const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = a.m[3 * i] * v[0] + a.m[3 * i + 1] * v[1] + a.m[3 * i + 2] * v[2];
}

inline Mat3 RotX(double a) {
    return {{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}};
}
inline Mat3 RotY(double a) {
    return {{std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}};
}
inline Mat3 RotZ(double a) {
    return {{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}};
}

// Rotation matrix of a (w, x, y, z) unit quaternion.
inline Mat3 MatOfQuat(const double q[4]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
             1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
             1 - 2 * (x * x + y * y)}};
}

// Angle of the rotation a^T b.
inline double AngleBetween(const Mat3& a, const Mat3& b) {
    const Mat3 d = MatMul(Transposed(a), b);
    const double c = 0.5 * (d.m[0] + d.m[4] + d.m[8] - 1);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

struct Sine {
    double amplitude, hz, phase;
};

struct ShakePath {
    std::vector<Sine> roll, pitch, yaw;  // radians
    double panRate = 0;                  // rad/s added to the yaw (about the world's y axis)

    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    static double value(const std::vector<Sine>& s, double t) {
        double v = 0;
        for (const Sine& c : s) v += c.amplitude * std::sin(2 * M_PI * c.hz * t + c.phase);
        return v;
    }
    static double Rate(const std::vector<Sine>& s, double t) {
        double v = 0;
        for (const Sine& c : s)
            v += c.amplitude * 2 * M_PI * c.hz * std::cos(2 * M_PI * c.hz * t + c.phase);
        return v;
    }
    Mat3 RotationAt(double t) const {
        return MatMul(RotY(value(yaw, t) + panRate * t),
                      MatMul(RotX(value(pitch, t)), RotZ(value(roll, t))));
    }
    // w = Rz^T Rx^T (0, yaw', 0) + Rz^T (pitch', 0, 0) + (0, 0, roll').
    void BodyRate(double t, double w[3]) const {
        const double b = value(pitch, t), c = value(roll, t);
        const double da = Rate(yaw, t) + panRate, db = Rate(pitch, t), dc = Rate(roll, t);
        const double y[3] = {0, da, 0}, x[3] = {db, 0, 0};
        double yx[3], yxz[3], xz[3];
        Apply(Transposed(RotX(b)), y, yx);
        Apply(Transposed(RotZ(c)), yx, yxz);
        Apply(Transposed(RotZ(c)), x, xz);
        w[0] = yxz[0] + xz[0];
        w[1] = yxz[1] + xz[1];
        w[2] = yxz[2] + xz[2] + dc;
    }
};

// Hand shake of about a degree at 1 to 12 Hz on all three axes.
inline ShakePath HandShake(double scale = 1.0, double panRate = 0) {
    const double d = M_PI / 180 * scale;
    ShakePath p;
    p.roll = {{0.6 * d, 1.3, 0.2}, {0.15 * d, 7.0, 1.1}};
    p.pitch = {{0.9 * d, 2.1, 0.7}, {0.2 * d, 11.5, 2.0}};
    p.yaw = {{0.8 * d, 1.7, 1.9}, {0.25 * d, 5.3, 0.4}};
    p.panRate = panRate;
    return p;
}

inline int64_t Ns(double s) {
    return int64_t(std::llround(s * 1e9));
}

// Gyro samples of the path from t0 to t1 at `hz`, each interval jittered by up to +-jitter of
// itself (a fixed pseudo-random sequence), exact rates.
inline std::vector<VzGyroSample> GyroLog(const ShakePath& p, double t0, double t1, double hz,
                                         double jitter = 0.0) {
    std::vector<VzGyroSample> out;
    uint32_t seed = 12345;
    double t = t0;
    while (t <= t1) {
        VzGyroSample s{};
        s.t_ns = Ns(t);
        p.BodyRate(double(s.t_ns) * 1e-9, s.w);
        out.push_back(s);
        seed = seed * 1664525u + 1013904223u;
        const double r = double(seed >> 8) / double(1u << 24) * 2 - 1;
        t += (1 + jitter * r) / hz;
    }
    return out;
}

// A configuration for a W x H frame with the given lens (calibrated at its own size).
inline VzMotionConfig ConfigFor(const VzLens& lens, int W, int H) {
    VzMotionConfig c;
    VzMotionDefaultConfig(&c);
    c.lens = lens;
    c.in_width = c.out_width = W;
    c.in_height = c.out_height = H;
    return c;
}

}  // namespace motion_test
