/*
 * Relates pixels of an undistorted output view to positions in the distorted input picture, for
 * both the pinhole and the fisheye model. A view is built first; it then drives exact source
 * positions, dense per-pixel maps or a coarse mesh of nodes. The node search joins these: it
 * builds a mesh for each candidate count and compares its interpolated positions with the exact
 * map until one is close enough. Point undistortion goes the opposite way, from input to output.
 */
#include "tools/lens_view.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>

#include "motion/include/VERUZMotion.h"
#include "reference/dewarp_reference.h"

namespace tool {

// Cropping moves the picture's origin, so only the principal point changes: cx 960 with a crop of
// 320 becomes 640, while the focal lengths and so the scale stay the same.
UndistortView SameCameraView(const Calibration& cal, int outW, int outH, int cropX, int cropY) {
    UndistortView v;
    v.camera = cal.camera;
    v.camera(0, 2) -= cropX;
    v.camera(1, 2) -= cropY;
    v.width = outW;
    v.height = outH;
    return v;
}

// Both branches balance between keeping only valid pixels (alpha 0) and keeping the whole input
// (alpha 1), but each lens model needs its own OpenCV function.
UndistortView AlphaView(const Calibration& cal, double alpha, int outW, int outH) {
    UndistortView v;
    v.width = outW;
    v.height = outH;
    const cv::Size in(cal.width, cal.height), out(outW, outH);
    if (cal.fisheye) {
        cv::Mat k;
        cv::fisheye::estimateNewCameraMatrixForUndistortRectify(cal.camera, cal.distortion, in,
                                                                cv::Matx33d::eye(), k, alpha, out);
        v.camera = cv::Matx33d(k);
    } else {
        v.camera =
            cv::Matx33d(cv::getOptimalNewCameraMatrix(cal.camera, cal.distortion, in, alpha, out));
    }
    return v;
}

// Follows each output pixel back through the view's inverse matrix to a viewing ray, then through
// the lens model to an input pixel. The view matrix must be invertible.
std::vector<cv::Point2d> SourcePositions(const Calibration& cal, const UndistortView& view,
                                         const std::vector<cv::Point2d>& out) {
    const cv::Matx33d inv = view.camera.inv();
    std::vector<cv::Point2d> src;
    if (out.empty()) return src;
    if (cal.fisheye) {
        std::vector<cv::Point2d> n(out.size());
        for (size_t k = 0; k < out.size(); ++k) {
            // With fx 1000 and cx 640, x = 1140 becomes 0.5 on the plane at depth 1. Dividing by
            // p[2] keeps this right for a matrix whose last element is not 1.
            const cv::Vec3d p = inv * cv::Vec3d(out[k].x, out[k].y, 1);
            n[k] = {p[0] / p[2], p[1] / p[2]};
        }
        // Skew 0: OpenCV's fisheye undistortion map reads only fx, fy, cx, cy of the matrix.
        cv::fisheye::distortPoints(n, src, cal.camera, cal.distortion, 0.0);
    } else {
        std::vector<cv::Point3d> n(out.size());
        for (size_t k = 0; k < out.size(); ++k) {
            const cv::Vec3d p = inv * cv::Vec3d(out[k].x, out[k].y, 1);
            n[k] = {p[0] / p[2], p[1] / p[2], 1.0};
        }
        // Zero rotation and translation leave the rays in the camera's own frame, so only
        // distortion and the camera matrix act on them.
        cv::projectPoints(n, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cal.camera, cal.distortion,
                          src);
    }
    return src;
}

// The maps hold, for each output pixel, its source x and y in the input as floats; size is the
// output size.
void UndistortionMap(const Calibration& cal, const UndistortView& view, cv::Size size,
                     cv::Mat& mapX, cv::Mat& mapY) {
    if (cal.fisheye)
        cv::fisheye::initUndistortRectifyMap(cal.camera, cal.distortion, cv::Matx33d::eye(),
                                             view.camera, size, CV_32FC1, mapX, mapY);
    else
        cv::initUndistortRectifyMap(cal.camera, cal.distortion, cv::noArray(), view.camera, size,
                                    CV_32FC1, mapX, mapY);
}

Mesh CalibrationMesh(const Calibration& cal, const UndistortView& view, int cropX, int cropY,
                     int nx, int ny) {
    // The motion library owns the lens: VzLensMesh lays the nodes over the input grid and takes
    // each through the view to the lens. Grid position g is output pixel g - crop; a view moved
    // by the crop, over an input-sized output (no crop of its own), gives exactly that.
    VzLens lens{};
    lens.model = cal.fisheye ? VZ_LENS_FISHEYE : VZ_LENS_PINHOLE;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) lens.camera[3 * r + c] = cal.camera(r, c);
    lens.distortion_count = int32_t(cal.distortion.size());
    std::copy(cal.distortion.begin(), cal.distortion.end(), lens.distortion);
    lens.calib_width = cal.width;
    lens.calib_height = cal.height;
    double moved[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) moved[3 * r + c] = view.camera(r, c);
    // Undoes the crop shift in homogeneous form, hence the factor moved[8]: with that at 1, cx 640
    // and a crop of 320 give 960, the principal point on the input grid.
    moved[2] += cropX * moved[8];
    moved[5] += cropY * moved[8];
    Mesh mesh;
    mesh.size.nodesX = nx;
    mesh.size.nodesY = ny;
    mesh.x.resize(size_t(nx) * size_t(ny));
    mesh.y.resize(mesh.x.size());
    const int32_t status = VzLensMesh(&lens, moved, cal.width, cal.height, cal.width, cal.height,
                                      nx, ny, mesh.x.data(), mesh.y.data(), mesh.x.size());
    if (status == VZ_MOTION_ERR_LENS) {
        // No finite source for some node: the caller names the view as the cause.
        std::fill(mesh.x.begin(), mesh.x.end(), NAN);
    } else if (status != VZ_MOTION_OK) {
        throw std::runtime_error(std::string("the motion library's lens mesh failed: ") +
                                 VzMotionStatusText(status));
    }
    return mesh;
}

// mapX and mapY must come from the same view as the mesh, because they serve as the exact
// positions it is judged against.
MeshError InterpolationError(const Mesh& mesh, int W, int H, const DewarpPlan& p,
                             const cv::Mat& mapX, const cv::Mat& mapY) {
    // The reference model takes one array, with all x values first and all y values after them.
    std::vector<float> coords(mesh.x);
    coords.insert(coords.end(), mesh.y.begin(), mesh.y.end());
    const int nx = mesh.size.nodesX, ny = mesh.size.nodesY;
    MeshError e;
    double sum2 = 0;
    // Every work item the kernels run (x = 4 g, g < W / 4) inside the region, border ones
    // included; each pixel at the position the reference model's walk gives it, clamped as the
    // kernels clamp. Pixels whose exact source lies outside the input are not measured.
    for (int y = p.top; y < p.bottom && y < H; ++y) {
        const int oy = y - p.cropY;
        if (y < 0 || oy < 0 || oy >= mapX.rows) continue;
        const float* mx = mapX.ptr<float>(oy);
        const float* my = mapY.ptr<float>(oy);
        // With W = 1922 the last group starts at 1916, so columns 1920 and 1921 are not measured.
        for (int x = 0; x + 3 < W; x += 4) {
            // A group counts only if all four pixels lie in the region: with right = 100 the last
            // start is 96.
            if (x < p.left || x >= p.right - 3) continue;
            float px[4], py[4];
            veruz::reference::DewarpClampedPositions(coords.data(), x, y, W, H, nx, ny, px, py);
            for (int k = 0; k < 4; ++k) {
                const int ox = x + k - p.cropX;
                if (ox < 0 || ox >= mapX.cols) continue;
                const double ex = mx[ox], ey = my[ox];
                // The negated test also skips NaN sources, for which every comparison is false.
                if (!(ex >= 0 && ex <= W - 1 && ey >= 0 && ey <= H - 1)) continue;
                const double d2 = (px[k] - ex) * (px[k] - ex) + (py[k] - ey) * (py[k] - ey);
                sum2 += d2;
                // e.max holds a squared distance until the root is taken after the loops.
                e.max = std::max(e.max, d2);
                ++e.pixels;
            }
        }
    }
    e.max = std::sqrt(e.max);
    e.rms = e.pixels ? std::sqrt(sum2 / double(e.pixels)) : 0;
    return e;
}

// Keeps blocks roughly square, with one more node than blocks each way: n = 16 at 1920x1080 gives
// 9 block rows, so 17 by 10 nodes. Very flat frames still get one block row.
void NodesForBlocks(int n, int W, int H, int& nx, int& ny) {
    nx = n + 1;
    ny = std::max(1, int(std::lround(double(n) * H / W))) + 1;
}

// Node counts grow with n, so the first count that fits on the way down is the largest. One block
// is the floor and is returned without regard to the node limit.
int LargestBlockCount(int W, int H) {
    int n = W / 4;  // blocks at least 4 pixels (one work item) wide
    for (;; --n) {
        int cx, cy;
        NodesForBlocks(n, W, H, cx, cy);
        if (n <= 1 || int64_t(cx) * cy <= kMaxMeshNodes) return std::max(n, 1);
    }
}

// Returns the smallest block count whose largest error, not its RMS, is within maxError. The exact
// map does not depend on the node count, so it is built once for all candidates.
NodeSearch NodesForError(const Calibration& cal, const UndistortView& view, const DewarpPlan& plan,
                         double maxError) {
    cv::Mat mapX, mapY;
    UndistortionMap(cal, view, cv::Size(view.width, view.height), mapX, mapY);
    NodeSearch r;
    r.largest = LargestBlockCount(cal.width, cal.height);
    // The error does not fall steadily with the node count (near 4-pixel blocks it rises again):
    // every count of the series is tried, smallest first.
    for (int n = 1; n <= r.largest; ++n) {
        int cx, cy;
        NodesForBlocks(n, cal.width, cal.height, cx, cy);
        const Mesh m = CalibrationMesh(cal, view, plan.cropX, plan.cropY, cx, cy);
        const MeshError e = InterpolationError(m, cal.width, cal.height, plan, mapX, mapY);
        // The first candidate is taken unconditionally to seed the comparison; on equal errors the
        // smaller count stays.
        if (n == 1 || e.max < r.bestErr.max) r.best = n, r.bestErr = e;
        if (e.max <= maxError) {
            r.found = true;
            r.chosen = n, r.err = e;
            break;
        }
    }
    // When no count meets the limit, the best one is still returned, and found stays false so the
    // caller can tell.
    if (!r.found) r.chosen = r.best, r.err = r.bestErr;
    NodesForBlocks(r.chosen, cal.width, cal.height, r.nx, r.ny);
    return r;
}

std::vector<cv::Point2d> UndistortPoints(const Calibration& cal,
                                         const std::vector<cv::Point2d>& pts, bool toPixels,
                                         const cv::TermCriteria& fisheyeCriteria,
                                         const cv::TermCriteria& criteria) {
    std::vector<cv::Point2d> out(pts.size());
    const size_t chunk = 1 << 15;
    // Rounds up: 70000 points make 3 chunks, the last holding 4464. No points make no chunks, and
    // the result is empty.
    const int chunks = int((pts.size() + chunk - 1) / chunk);
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        for (int c = r.start; c < r.end; ++c) {
            const size_t begin = size_t(c) * chunk, end = std::min(pts.size(), begin + chunk);
            const std::vector<cv::Point2d> in(pts.begin() + std::ptrdiff_t(begin),
                                              pts.begin() + std::ptrdiff_t(end));
            std::vector<cv::Point2d> part;
            const cv::Mat camera(cal.camera);
            // With P the results are pixels of the calibration's own camera; an empty P leaves
            // them as normalized coordinates.
            const cv::Mat P = toPixels ? camera : cv::Mat();
            if (cal.fisheye)
                cv::fisheye::undistortPoints(in, part, cal.camera, cal.distortion, cv::noArray(), P,
                                             fisheyeCriteria);
            else
                cv::undistortPoints(in, part, cal.camera, cal.distortion, cv::noArray(), P,
                                    criteria);
            // Each chunk writes its own range of out, so the threads need no lock and the input
            // order is kept.
            std::copy(part.begin(), part.end(), out.begin() + std::ptrdiff_t(begin));
        }
    });
    return out;
}

}  // namespace tool
