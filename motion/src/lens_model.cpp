/*
 * Turns a lens record into pixel positions in three steps: check the record, scale it to a frame
 * size, then map normalised points through the pinhole or fisheye formula. The order matters,
 * because CheckLens limits the term count to 14 and ScaledLens copies that many terms without a
 * check of its own. ScaledLens works out the tilt matrix and the flags once, and DistortNormalised
 * reads them for each point.
 */
#include "motion/src/lens_model.h"

#include <cmath>

namespace motion {
namespace {

bool FiniteAll(const double* v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// cv::computeTiltProjectionMatrix: the rotation of the tilted sensor followed by the projection
// back onto the plane z = 1.
void TiltMatrix(double tauX, double tauY, double m[9]) {
    const double cx = std::cos(tauX), sx = std::sin(tauX);
    const double cy = std::cos(tauY), sy = std::sin(tauY);
    // rot = rotY * rotX, rotX = [1 0 0; 0 cx sx; 0 -sx cx], rotY = [cy 0 -sy; 0 1 0; sy 0 cy].
    const double r[9] = {cy, sy * sx, -sy * cx, 0, cx, sx, sy, -cy * sx, cy * cx};
    // projZ = [r22 0 -r02; 0 r22 -r12; 0 0 1]; tilt = projZ * rot.
    const double p[9] = {r[8], 0, -r[2], 0, r[8], -r[5], 0, 0, 1};
    // With both angles 0, r and p are identities and so is the product.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i * 3 + j] = p[i * 3] * r[j] + p[i * 3 + 1] * r[3 + j] + p[i * 3 + 2] * r[6 + j];
}

}  // namespace

int32_t CheckLens(const VzLens& lens) {
    const int32_t n = lens.distortion_count;
    if (lens.model == VZ_LENS_PINHOLE) {
        if (!(n == 0 || n == 4 || n == 5 || n == 8 || n == 12 || n == 14))
            return VZ_MOTION_ERR_LENS;
    } else if (lens.model == VZ_LENS_FISHEYE) {
        if (n != 4) return VZ_MOTION_ERR_LENS;
    } else {
        return VZ_MOTION_ERR_LENS;
    }
    const double* k = lens.camera;
    // The count was checked first, so this reads no more than 14 terms.
    if (!FiniteAll(k, 9) || !FiniteAll(lens.distortion, n)) return VZ_MOTION_ERR_LENS;
    // Entry 3 must be 0 because ScaledLens does not carry it over; entry 1, the skew, may have any
    // finite value.
    if (!(k[0] > 0) || !(k[4] > 0) || k[3] != 0 || k[6] != 0 || k[7] != 0 || k[8] != 1)
        return VZ_MOTION_ERR_LENS;
    if (lens.calib_width <= 0 || lens.calib_height <= 0) return VZ_MOTION_ERR_LENS;
    return VZ_MOTION_OK;
}

LensModel ScaledLens(const VzLens& lens, int32_t width, int32_t height) {
    LensModel m;
    // A lens calibrated at 4000 x 3000 and used at 1920 x 1440 has both factors 0.48, so an fx of
    // 3000 becomes 1440 and a cx of 2000 becomes 960.
    const double ax = double(width) / lens.calib_width, ay = double(height) / lens.calib_height;
    m.fisheye = lens.model == VZ_LENS_FISHEYE;
    m.fx = lens.camera[0] * ax;
    m.skew = lens.camera[1] * ax;
    m.cx = lens.camera[2] * ax;
    m.fy = lens.camera[4] * ay;
    m.cy = lens.camera[5] * ay;
    for (int32_t k = 0; k < lens.distortion_count; ++k) m.d[k] = lens.distortion[k];
    m.tilted = !m.fisheye && lens.distortion_count == 14 && (m.d[12] != 0 || m.d[13] != 0);
    TiltMatrix(m.d[12], m.d[13], m.tilt);
    // A fisheye lens fills just the first four terms, so this stays false for it.
    m.rational = m.d[5] != 0 || m.d[6] != 0 || m.d[7] != 0;
    return m;
}

void DistortNormalised(const LensModel& L, double x, double y, double& u, double& v) {
    const double* k = L.d;
    if (L.fisheye) {
        const double r = std::sqrt(x * x + y * y);
        const double theta = std::atan(r);
        const double t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
        // The polynomial acts on the angle from the optical axis, not on the radius. With all
        // terms 0 and r = 1, thetaD is 0.785, and so is the scale.
        const double thetaD = theta * (1 + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8);
        // Near the axis the quotient tends to 1 and at r = 0 it would be 0 / 0.
        const double scale = r > 1e-8 ? thetaD / r : 1.0;
        u = L.fx * (x * scale) + L.cx;
        v = L.fy * (y * scale) + L.cy;
        return;
    }
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    // The tangential terms for both axes: a1 is shared, while a2 serves x and a3 serves y.
    const double a1 = 2 * x * y, a2 = r2 + 2 * x * x, a3 = r2 + 2 * y * y;
    // Without k4..k6 the quotient's denominator is exactly 1.
    const double num = 1 + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const double radial = L.rational ? num / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6) : num;
    double xd = x * radial + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4;
    double yd = y * radial + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4;
    if (L.tilted) {
        const double* t = L.tilt;
        const double tx = t[0] * xd + t[1] * yd + t[2];
        const double ty = t[3] * xd + t[4] * yd + t[5];
        const double tz = t[6] * xd + t[7] * yd + t[8];
        // The tilted point is divided by its third coordinate to return to the plane z = 1; a zero
        // there leaves it undivided.
        const double inv = tz != 0 ? 1 / tz : 1;
        xd = inv * tx;
        yd = inv * ty;
    }
    u = L.fx * xd + L.cx;
    v = L.fy * yd + L.cy;
}

}  // namespace motion
