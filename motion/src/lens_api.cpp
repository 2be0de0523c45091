// The lens calls of the C interface: the lens alone, and a static lens mesh.
#include <cmath>

#include "motion/include/VERUZMotion.h"
#include "motion/src/frame_grid.h"
#include "motion/src/lens_model.h"
#include "motion/src/mesh_limits.h"

namespace {

// Inverts a row-major 3 x 3 matrix as its cofactors over the determinant. A false return can leave
// inv partly or wholly filled, so callers must not use it then.
bool Invert3(const double m[9], double inv[9]) {
    const double c0 = m[4] * m[8] - m[5] * m[7];
    const double c1 = m[5] * m[6] - m[3] * m[8];
    const double c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (!std::isfinite(det) || det == 0) return false;
    const double r = 1 / det;
    inv[0] = c0 * r, inv[1] = (m[2] * m[7] - m[1] * m[8]) * r,
    inv[2] = (m[1] * m[5] - m[2] * m[4]) * r;
    inv[3] = c1 * r, inv[4] = (m[0] * m[8] - m[2] * m[6]) * r,
    inv[5] = (m[2] * m[3] - m[0] * m[5]) * r;
    inv[6] = c2 * r, inv[7] = (m[1] * m[6] - m[0] * m[7]) * r,
    inv[8] = (m[0] * m[4] - m[1] * m[3]) * r;
    // A tiny determinant passes the test above, yet its reciprocal can overflow, so the result is
    // checked as well.
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(inv[k])) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t VzLensDistort(const VzLens* lens, const double* xy, size_t count, double* uv) {
    if (lens == nullptr || (count > 0 && (xy == nullptr || uv == nullptr)))
        return VZ_MOTION_ERR_NULL;
    const int32_t status = motion::CheckLens(*lens);
    if (status != VZ_MOTION_OK) return status;
    // Scaling to the lens's own calibrated size makes both factors 1, so uv is in pixels of the
    // calibration frame. Each point is passed by value before its result is written, so uv may be
    // the same array as xy.
    const motion::LensModel model =
        motion::ScaledLens(*lens, lens->calib_width, lens->calib_height);
    for (size_t k = 0; k < count; ++k)
        motion::DistortNormalised(model, xy[2 * k], xy[2 * k + 1], uv[2 * k], uv[2 * k + 1]);
    return VZ_MOTION_OK;
}

int32_t VzLensMesh(const VzLens* lens, const double viewCamera[9], int32_t inWidth,
                   int32_t inHeight, int32_t outWidth, int32_t outHeight, int32_t nodesX,
                   int32_t nodesY, float* coordX, float* coordY, size_t count) {
    if (lens == nullptr || viewCamera == nullptr || coordX == nullptr || coordY == nullptr)
        return VZ_MOTION_ERR_NULL;
    const int32_t status = motion::CheckLens(*lens);
    if (status != VZ_MOTION_OK) return status;
    if (!motion::FrameSizesValid(inWidth, inHeight, outWidth, outHeight) ||
        !motion::NodeCountValid(nodesX, nodesY))
        return VZ_MOTION_ERR_CONFIG;
    // Comes after the node count check, which keeps both factors positive and the product within
    // the mesh limit.
    if (count < size_t(nodesX) * size_t(nodesY)) return VZ_MOTION_ERR_BUFFER;
    double inv[9];
    if (!Invert3(viewCamera, inv)) return VZ_MOTION_ERR_CONFIG;
    const motion::LensModel model = motion::ScaledLens(*lens, inWidth, inHeight);
    const motion::OutputWindow win =
        motion::MakeOutputWindow(inWidth, inHeight, outWidth, outHeight);
    const float bx = motion::NodeSpacing(inWidth, nodesX);
    const float by = motion::NodeSpacing(inHeight, nodesY);
    // Two passes: nothing is written unless every node has a finite source position.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t j = 0; j < nodesY; ++j) {
            const double gy = motion::NodePosition(j, by);
            for (int32_t i = 0; i < nodesX; ++i) {
                const double gx = motion::NodePosition(i, bx);
                // Moves the node from the input grid to output pixels. An input 1920 wide with an
                // output of 1280 has cropX 320, so a node at grid x 320 is output pixel 0, and
                // nodes further left get negative positions that are mapped all the same.
                const double ox = gx - win.cropX, oy = gy - win.cropY;
                // The inverse view camera turns the output pixel into a direction, which the lens
                // then maps to an input pixel.
                const double px = inv[0] * ox + inv[1] * oy + inv[2];
                const double py = inv[3] * ox + inv[4] * oy + inv[5];
                const double pz = inv[6] * ox + inv[7] * oy + inv[8];
                double u, v;
                motion::DistortNormalised(model, px / pz, py / pz, u, v);
                const float dx = static_cast<float>(gx - u), dy = static_cast<float>(gy - v);
                if (pass == 0) {
                    // The test is on the float values, so it also catches a double too large for a
                    // float. A pz of 0 ends here too, because the division leaves infinities or
                    // NaN.
                    if (!std::isfinite(dx) || !std::isfinite(dy)) return VZ_MOTION_ERR_LENS;
                } else {
                    // Nodes are stored row by row, and each value is grid position minus source
                    // position.
                    const size_t k = size_t(j) * size_t(nodesX) + size_t(i);
                    coordX[k] = dx;
                    coordY[k] = dy;
                }
            }
        }
    }
    return VZ_MOTION_OK;
}

}  // extern "C"
