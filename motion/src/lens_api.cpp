// The lens calls of the C interface: the lens alone, and a static lens mesh.
#include <cmath>

#include "motion/include/VERUZMotion.h"
#include "motion/src/frame_grid.h"
#include "motion/src/lens_model.h"
#include "motion/src/mesh_limits.h"

namespace {

bool invert3(const double m[9], double inv[9]) {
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
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(inv[k])) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t VzLensDistort(const VzLens* lens, const double* xy, size_t count, double* uv) {
    if (lens == nullptr || (count > 0 && (xy == nullptr || uv == nullptr)))
        return VZ_MOTION_ERR_NULL;
    const int32_t status = vzm::check_lens(*lens);
    if (status != VZ_MOTION_OK) return status;
    const vzm::LensModel model = vzm::scaled_lens(*lens, lens->calib_width, lens->calib_height);
    for (size_t k = 0; k < count; ++k)
        vzm::distort_normalised(model, xy[2 * k], xy[2 * k + 1], uv[2 * k], uv[2 * k + 1]);
    return VZ_MOTION_OK;
}

int32_t VzLensMesh(const VzLens* lens, const double view_camera[9], int32_t in_width,
                   int32_t in_height, int32_t out_width, int32_t out_height, int32_t nodes_x,
                   int32_t nodes_y, float* coord_x, float* coord_y, size_t count) {
    if (lens == nullptr || view_camera == nullptr || coord_x == nullptr || coord_y == nullptr)
        return VZ_MOTION_ERR_NULL;
    const int32_t status = vzm::check_lens(*lens);
    if (status != VZ_MOTION_OK) return status;
    if (!vzm::frame_sizes_valid(in_width, in_height, out_width, out_height) ||
        !vzm::node_count_valid(nodes_x, nodes_y))
        return VZ_MOTION_ERR_CONFIG;
    if (count < size_t(nodes_x) * size_t(nodes_y)) return VZ_MOTION_ERR_BUFFER;
    double inv[9];
    if (!invert3(view_camera, inv)) return VZ_MOTION_ERR_CONFIG;
    const vzm::LensModel model = vzm::scaled_lens(*lens, in_width, in_height);
    const vzm::OutputWindow win = vzm::output_window(in_width, in_height, out_width, out_height);
    const float bx = vzm::node_spacing(in_width, nodes_x);
    const float by = vzm::node_spacing(in_height, nodes_y);
    // Two passes: nothing is written unless every node has a finite source position.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t j = 0; j < nodes_y; ++j) {
            const double gy = vzm::node_position(j, by);
            for (int32_t i = 0; i < nodes_x; ++i) {
                const double gx = vzm::node_position(i, bx);
                const double ox = gx - win.crop_x, oy = gy - win.crop_y;
                const double px = inv[0] * ox + inv[1] * oy + inv[2];
                const double py = inv[3] * ox + inv[4] * oy + inv[5];
                const double pz = inv[6] * ox + inv[7] * oy + inv[8];
                double u, v;
                vzm::distort_normalised(model, px / pz, py / pz, u, v);
                const float dx = static_cast<float>(gx - u), dy = static_cast<float>(gy - v);
                if (pass == 0) {
                    if (!std::isfinite(dx) || !std::isfinite(dy)) return VZ_MOTION_ERR_LENS;
                } else {
                    const size_t k = size_t(j) * size_t(nodes_x) + size_t(i);
                    coord_x[k] = dx;
                    coord_y[k] = dy;
                }
            }
        }
    }
    return VZ_MOTION_OK;
}

}  // extern "C"
