// Unit quaternions (w, x, y, z) for camera-to-world rotations, and 3 x 3 rotation matrices.
#pragma once

#include <cmath>

namespace motion {

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Quat Mul(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat Conj(const Quat& q) {
    return {q.w, -q.x, -q.y, -q.z};
}

inline double Dot(const Quat& a, const Quat& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

inline Quat Normalised(const Quat& q) {
    const double n = std::sqrt(Dot(q, q));
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// The rotation by the rotation vector v (axis times angle).
inline Quat QuatFromRotvec(const Vec3& v) {
    const double a2 = v.x * v.x + v.y * v.y + v.z * v.z;
    const double a = std::sqrt(a2);
    // sin(a/2)/a by its series near 0, where the quotient loses precision.
    const double s = a < 1e-4 ? 0.5 - a2 / 48.0 : std::sin(0.5 * a) / a;
    const double c = a < 1e-4 ? 1.0 - a2 / 8.0 : std::cos(0.5 * a);
    return {c, v.x * s, v.y * s, v.z * s};
}

// The rotation vector of q (angle at most pi).
inline Vec3 RotvecOf(Quat q) {
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const double angle = 2 * std::atan2(s, q.w);
    const double k = s < 1e-12 ? 2.0 : angle / s;
    return {q.x * k, q.y * k, q.z * k};
}

// From a toward b by the fraction t along the shorter arc.
inline Quat Slerp(const Quat& a, Quat b, double t) {
    if (Dot(a, b) < 0) b = {-b.w, -b.x, -b.y, -b.z};
    const Vec3 d = RotvecOf(Mul(Conj(a), b));
    return Normalised(Mul(a, QuatFromRotvec({d.x * t, d.y * t, d.z * t})));
}

// Angle of the rotation between a and b, radians.
inline double AngleBetween(const Quat& a, const Quat& b) {
    const double c = std::fabs(Dot(a, b));
    return 2 * std::acos(c > 1 ? 1.0 : c);
}

// Row-major rotation matrix of a unit quaternion.
inline void MatrixOf(const Quat& q, double m[9]) {
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0] = 1 - 2 * (yy + zz), m[1] = 2 * (xy - wz), m[2] = 2 * (xz + wy);
    m[3] = 2 * (xy + wz), m[4] = 1 - 2 * (xx + zz), m[5] = 2 * (yz - wx);
    m[6] = 2 * (xz - wy), m[7] = 2 * (yz + wx), m[8] = 1 - 2 * (xx + yy);
}

inline Vec3 Rotate(const double m[9], const Vec3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

inline Vec3 Rotate(const Quat& q, const Vec3& v) {
    double m[9];
    MatrixOf(q, m);
    return Rotate(m, v);
}

// The unit quaternion of a row-major rotation matrix.
inline Quat QuatOfMatrix(const double m[9]) {
    const double tr = m[0] + m[4] + m[8];
    Quat q;
    if (tr > 0) {
        const double s = 2 * std::sqrt(tr + 1);
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = 2 * std::sqrt(1 + m[0] - m[4] - m[8]);
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        const double s = 2 * std::sqrt(1 + m[4] - m[0] - m[8]);
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m[8] - m[0] - m[4]);
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    return Normalised(q);
}

}  // namespace motion
