// A shaking phone's known motion: the camera-to-world orientation path (hand shake as band-limited
// noise plus an optional slow pan), its body rate, frame times, and a gyro log sampled from it with
// a sensor's errors. The tool's own small quaternion code: the simulator shares nothing with the
// motion library, so that it stays an independent ground truth.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gyro_log.h"

namespace vw {

// Unit quaternion (w, x, y, z), camera-to-world.
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};
Quat quat_mul(const Quat& a, const Quat& b);
Quat quat_conj(const Quat& q);
// exp of a rotation vector (axis * angle in radians) and its inverse.
Quat quat_from_rotvec(const double v[3]);
void quat_to_rotvec(const Quat& q, double v[3]);
// Row-major 3x3 rotation matrix.
void quat_to_matrix(const Quat& q, double m[9]);
Quat quat_normalised(const Quat& q);

struct ShakeSettings {
    uint64_t seed = 1;
    double amplitude_deg = 1.0;              // per-axis peak size of the shake (pitch, yaw)
    double roll_share = 0.5;                 // roll amplitude as a share of it
    double band_lo_hz = 1, band_hi_hz = 12;  // shake band
    int tones = 24;                          // sinusoids per axis
    double pan_deg_per_s = 0;                // slow pan about the camera's y axis (yaw)
};

// theta(t): the shake's rotation vector per axis, a sum of sinusoids with frequencies spread over
// the band, amplitudes falling as 1/f and scaled so that each axis has RMS amplitude / sqrt(2) (a
// sinusoid of that peak); R(t) = pan(t) * exp(theta(t)).
class ShakePath {
  public:
    explicit ShakePath(const ShakeSettings& s);
    Quat orientation(double t) const;
    // Body rate in camera axes (R' = R [w]x), from a central difference of the orientation.
    void body_rate(double t, double w[3]) const;
    // Specific force in camera axes of a still phone (1 g upwards; world y points down).
    void accelerometer(double t, double a[3]) const;

  private:
    struct Tone {
        double amp, omega, phase;
    };
    std::vector<Tone> tones_[3];
    double pan_rad_per_s_ = 0;
};

struct GyroErrors {
    double rate_hz = 400;
    double noise_rad_s = 0.002;  // white noise, standard deviation per axis
    double bias_rad_s[3] = {};   // constant bias
    double time_offset_s = 0;    // a sample stamped t was taken at frame-clock time t + offset
    uint64_t seed = 2;
    bool accel = false;  // add accelerometer columns
};

// Samples stamped from t_begin to t_end (gyro clock), values in camera axes.
GyroLog sample_gyro(const ShakePath& path, const GyroErrors& e, double t_begin, double t_end);

}  // namespace vw
