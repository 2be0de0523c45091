/*
 * Films a flat picture as a scene at infinity by mapping each output sample back to a position in
 * that picture and resampling. MakeLensRays turns frame pixels into camera rays once per lens;
 * RenderShaky rotates those rays by the orientation at their row's exposure time, while
 * RenderPinhole makes its rays from a plain camera matrix and one orientation. Both pass through
 * ScenePosition and RemapScene. The luma and chroma lists are filled row by row, and the loops
 * that read them rely on that order through a running index.
 */
#include "tools/shake_render.h"

#include <algorithm>
#include <array>
#include <opencv2/calib3d.hpp>

#include "tools/frame_cv.h"
#include "tools/lens_view.h"

namespace tool {

namespace {

// Scene picture position of a camera ray rotated into the world; off the picture when the ray
// points away from the scene.
cv::Point2d ScenePosition(const Scene& s, const double m[9], double x, double y) {
    const double dx = m[0] * x + m[1] * y + m[2];
    const double dy = m[3] * x + m[4] * y + m[5];
    const double dz = m[6] * x + m[7] * y + m[8];
    // At or behind the camera plane the division would blow up or mirror the scene, so the ray is
    // sent far outside the picture.
    if (dz <= 1e-6) return {-1e6, -1e6};
    const cv::Matx33d& K = s.camera;
    return {K(0, 0) * dx / dz + K(0, 1) * dy / dz + K(0, 2), K(1, 1) * dy / dz + K(1, 2)};
}

Frame RemapScene(const Scene& s, const FrameGeometry& geo, const std::vector<cv::Point2d>& luma,
                 const std::vector<cv::Point2d>& chroma) {
    const int W = geo.width, H = geo.height;
    cv::Mat lx(H, W, CV_32FC1), ly(H, W, CV_32FC1), cx(H / 2, W / 2, CV_32FC1),
        cy(H / 2, W / 2, CV_32FC1);
    for (int y = 0, k = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++k) {
            lx.at<float>(y, x) = float(luma[size_t(k)].x);
            ly.at<float>(y, x) = float(luma[size_t(k)].y);
        }
    // Chroma samples: luma position p is chroma position (p - 0.5) / 2.
    for (int r = 0, k = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c, ++k) {
            // Luma 6.5 becomes (6.5 - 0.5) / 2 = 3, the chroma column whose centre lies there.
            cx.at<float>(r, c) = float((chroma[size_t(k)].x - 0.5) / 2);
            cy.at<float>(r, c) = float((chroma[size_t(k)].y - 0.5) / 2);
        }
    return RemapFrame(s.picture, geo, lx, ly, cx, cy, 16);
}

}  // namespace

LensRays MakeLensRays(const Calibration& cal) {
    LensRays r;
    r.width = cal.width;
    r.height = cal.height;
    std::vector<cv::Point2d> luma, chroma;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) luma.push_back({double(x), double(y)});
    // A chroma sample sits in the middle of its 2x2 luma block, so column 3 covers luma 6 and 7
    // and lies at 6.5.
    for (int y = 0; y < r.height / 2; ++y)
        for (int x = 0; x < r.width / 2; ++x) chroma.push_back({2 * x + 0.5, 2 * y + 0.5});
    // Normalised camera coordinates, converged further than the lens commands need.
    const cv::TermCriteria fisheye(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-14);
    const cv::TermCriteria pinhole(cv::TermCriteria::COUNT, 30, 0);
    r.luma = UndistortPoints(cal, luma, false, fisheye, pinhole);
    r.chroma = UndistortPoints(cal, chroma, false, fisheye, pinhole);
    return r;
}

Frame RenderShaky(const Scene& scene, const LensRays& rays, const ShakePath& path,
                  const Readout& readout, const FrameGeometry& geo) {
    const int W = rays.width, H = rays.height;
    // The orientation of every half row: luma rows at y, chroma centres at y = 2r + 0.5.
    std::vector<std::array<double, 9>> rows(size_t(2 * H));
    // One orientation per half row is enough, since all samples of a row share one exposure time.
    // For H = 1080, row 540 is taken half a readout after startS.
    for (int k = 0; k < 2 * H; ++k) {
        const double y = k / 2.0;
        QuatToMatrix(path.Orientation(readout.startS + y / H * readout.readoutS),
                     rows[size_t(k)].data());
    }
    std::vector<cv::Point2d> luma(rays.luma.size()), chroma(rays.chroma.size());
    for (int y = 0, k = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++k)
            luma[size_t(k)] = ScenePosition(scene, rows[size_t(2 * y)].data(),
                                            rays.luma[size_t(k)].x, rays.luma[size_t(k)].y);
    // Index 4r + 1 is y = 2r + 0.5 counted in half rows; for r = 10 it is 41, that is y = 20.5.
    for (int r = 0, k = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c, ++k)
            chroma[size_t(k)] = ScenePosition(scene, rows[size_t(4 * r + 1)].data(),
                                              rays.chroma[size_t(k)].x, rays.chroma[size_t(k)].y);
    return RemapScene(scene, geo, luma, chroma);
}

Frame RenderPinhole(const Scene& scene, const cv::Matx33d& view, const Quat& q,
                    const FrameGeometry& geo) {
    double m[9];
    QuatToMatrix(q, m);
    const cv::Matx33d inv = view.inv();
    auto ray = [&](double px, double py) {
        // Dividing by v[2] brings the ray to z = 1, the form ScenePosition expects; view must be
        // invertible.
        const cv::Vec3d v = inv * cv::Vec3d(px, py, 1);
        return ScenePosition(scene, m, v[0] / v[2], v[1] / v[2]);
    };
    std::vector<cv::Point2d> luma, chroma;
    for (int y = 0; y < geo.height; ++y)
        for (int x = 0; x < geo.width; ++x) luma.push_back(ray(x, y));
    for (int r = 0; r < geo.height / 2; ++r)
        for (int c = 0; c < geo.width / 2; ++c) chroma.push_back(ray(2 * c + 0.5, 2 * r + 0.5));
    return RemapScene(scene, geo, luma, chroma);
}

}  // namespace tool
