// A shaking phone's known motion: the camera-to-world orientation path (hand shake as band-limited
// noise plus an optional slow pan), its body rate, frame times, and a gyro log sampled from it with
// a sensor's errors. The tool's own small quaternion code: the simulator shares nothing with the
// motion library, so that it stays an independent ground truth.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gyro_log.h"

namespace tool {

// Unit quaternion (w, x, y, z), camera-to-world.
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};
Quat QuatMul(const Quat& a, const Quat& b);
Quat QuatConj(const Quat& q);
// exp of a rotation vector (axis * angle in radians) and its inverse.
Quat QuatFromRotvec(const double v[3]);
void QuatToRotvec(const Quat& q, double v[3]);
// Row-major 3x3 rotation matrix.
void QuatToMatrix(const Quat& q, double m[9]);
Quat QuatNormalised(const Quat& q);

struct ShakeSettings {
    uint64_t seed = 1;
    double amplitudeDeg = 1.0;           // per-axis peak size of the shake (pitch, yaw)
    double rollShare = 0.5;              // roll amplitude as a share of it
    double bandLoHz = 1, bandHiHz = 12;  // shake band
    int tones = 24;                      // sinusoids per axis
    double panDegPerS = 0;               // slow pan about the camera's y axis (yaw)
};

// theta(t): the shake's rotation vector per axis, a sum of sinusoids with frequencies spread over
// the band, amplitudes falling as 1/f and scaled so that each axis has RMS amplitude / sqrt(2) (a
// sinusoid of that peak); R(t) = pan(t) * exp(theta(t)).
class ShakePath {
  public:
    explicit ShakePath(const ShakeSettings& s);
    Quat Orientation(double t) const;
    // Body rate in camera axes (R' = R [w]x), from a central difference of the orientation.
    void BodyRate(double t, double w[3]) const;
    // Specific force in camera axes of a still phone (1 g upwards; world y points down).
    void Accelerometer(double t, double a[3]) const;

  private:
    struct Tone {
        double amp, omega, phase;
    };
    std::vector<Tone> tones_[3];
    double panRadPerS = 0;
};

struct GyroErrors {
    double rateHz = 400;
    double noiseRadS = 0.002;  // white noise, standard deviation per axis
    double biasRadS[3] = {};   // constant bias
    double timeOffsetS = 0;    // a sample stamped t was taken at frame-clock time t + offset
    uint64_t seed = 2;
    bool accel = false;  // add accelerometer columns
};

// Samples stamped from t_begin to t_end (gyro clock), values in camera axes.
GyroLog SampleGyro(const ShakePath& path, const GyroErrors& e, double tBegin, double tEnd);

}  // namespace tool
