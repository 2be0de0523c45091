// Lenses of every model and term count, for the motion library's tests: coefficients of the size
// real phone and action-camera calibrations have, on a 160 x 120 calibrated frame.
#pragma once

#include "motion/include/VERUZMotion.h"

namespace motion_test {

struct LensCase {
    const char* id;
    const char* name;
    VzLens lens;
};

inline VzLens MakeLens(int32_t model, int32_t count, const double* d) {
    VzLens l{};
    l.model = model;
    const double k[9] = {150.0, 0.0, 81.5, 0.0, 152.0, 58.25, 0.0, 0.0, 1.0};
    for (int i = 0; i < 9; ++i) l.camera[i] = k[i];
    for (int i = 0; i < count; ++i) l.distortion[i] = d[i];
    l.distortion_count = count;
    l.calib_width = 160;
    l.calib_height = 120;
    return l;
}

inline const double kTerms[14] = {-0.28, 0.09,   0.0012,  -0.0008, -0.012, 0.05, -0.02,
                                  0.004, 0.0015, -0.0004, 0.001,   0.0003, 0.01, -0.015};
inline const double kFisheye[4] = {0.08, -0.02, 0.004, -0.0007};

inline const LensCase kLensCases[] = {
    {"pinhole0", "pinhole, no distortion", MakeLens(VZ_LENS_PINHOLE, 0, kTerms)},
    {"pinhole4", "pinhole, 4 terms", MakeLens(VZ_LENS_PINHOLE, 4, kTerms)},
    {"pinhole5", "pinhole, 5 terms", MakeLens(VZ_LENS_PINHOLE, 5, kTerms)},
    {"pinhole8", "pinhole, 8 terms (rational)", MakeLens(VZ_LENS_PINHOLE, 8, kTerms)},
    {"pinhole12", "pinhole, 12 terms (thin prism)", MakeLens(VZ_LENS_PINHOLE, 12, kTerms)},
    {"pinhole14", "pinhole, 14 terms (tilt)", MakeLens(VZ_LENS_PINHOLE, 14, kTerms)},
    {"fisheye4", "fisheye, 4 terms", MakeLens(VZ_LENS_FISHEYE, 4, kFisheye)},
};

}  // namespace motion_test
