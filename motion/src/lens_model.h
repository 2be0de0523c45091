// The lens: OpenCV's pinhole model (0, 4, 5, 8, 12 or 14 terms: radial, tangential, rational,
// thin prism, tilt) and its fisheye model (4 terms), scaled to a frame size. Forward only: a
// direction in camera axes to a pixel position of the frame.
#pragma once

#include "motion/include/VERUZMotion.h"

namespace motion {

struct LensModel {
    bool fisheye = false;
    double fx = 1, fy = 1, cx = 0, cy = 0;
    double skew = 0;      // K(0,1), scaled with fx; the distortion ignores it as OpenCV does
    double d[14] = {};    // OpenCV's order, missing terms zero
    double tilt[9] = {};  // the sensor tilt's projection matrix (identity without tilt terms)
    bool tilted = false;
    bool rational = false;  // k4..k6 in use (the radial factor is a quotient)
};

// VZ_MOTION_OK, or VZ_MOTION_ERR_LENS when the record is not a usable lens: unknown model, a term
// count the model does not take, a non-finite value, fx or fy not positive, a camera matrix whose
// last row is not 0 0 1, a calibrated size not positive.
int32_t CheckLens(const VzLens& lens);

// The lens for a width x height frame: fx, skew, cx scaled by width / calib_width, fy, cy by
// height / calib_height. The lens must have passed check_lens.
LensModel ScaledLens(const VzLens& lens, int32_t width, int32_t height);

// Pixel position of the normalised point (x, y) = (X/Z, Y/Z), as cv::projectPoints (pinhole) and
// cv::fisheye::distortPoints with skew 0 (fisheye) compute it.
void DistortNormalised(const LensModel& lens, double x, double y, double& u, double& v);

// Pixel position of the direction (X, Y, Z) in camera axes; false for a direction at or behind
// the camera's plane (Z <= 0), which no lens here images.
inline bool ProjectDirection(const LensModel& lens, double X, double Y, double Z, double& u,
                             double& v) {
    if (!(Z > 0)) return false;
    const double inv = 1 / Z;
    DistortNormalised(lens, X * inv, Y * inv, u, v);
    return true;
}

}  // namespace motion
