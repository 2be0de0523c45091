// From a camera calibration to a dewarp mesh, with OpenCV's lens model: the undistorted view
// (new camera matrix and output size), the source position of any output position, OpenCV's own
// undistortion map, the mesh, and how far the kernels' interpolation of that mesh strays from the
// model over every output pixel.
//
// Positions follow OpenCV's remap: integer coordinates are pixel centres. Grid position (gx, gy)
// of the input frame is output pixel (gx - crop_x, gy - crop_y) (the library's crop offsets).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "tools/calibration_file.h"
#include "tools/dewarp_plan.h"
#include "tools/mesh.h"

namespace tool {

// The undistorted picture: camera matrix in output pixels, and the output size.
struct UndistortView {
    cv::Matx33d camera = cv::Matx33d::eye();
    int width = 0, height = 0;
};

// The calibration's own camera matrix, moved by the crop offsets: an output smaller than the input
// is the centred part of the undistorted input-sized picture.
UndistortView SameCameraView(const Calibration& cal, int outW, int outH, int cropX, int cropY);
// cv::getOptimalNewCameraMatrix (fisheye: cv::fisheye::estimateNewCameraMatrixForUndistortRectify
// with balance = alpha) for the output size: 0 keeps only valid pixels, 1 keeps every input pixel.
UndistortView AlphaView(const Calibration& cal, double alpha, int outW, int outH);

// Source positions (input pixels) of output positions under the model: the view's inverse to
// normalised camera coordinates, then cv::projectPoints (pinhole) or cv::fisheye::distortPoints.
std::vector<cv::Point2d> SourcePositions(const Calibration& cal, const UndistortView& view,
                                         const std::vector<cv::Point2d>& outPositions);

// OpenCV's undistortion map over `size` output pixels (cv::initUndistortRectifyMap or
// cv::fisheye::initUndistortRectifyMap, CV_32FC1); a size past the view's adds columns and rows.
void UndistortionMap(const Calibration& cal, const UndistortView& view, cv::Size size,
                     cv::Mat& mapX, cv::Mat& mapY);

// The mesh over the cal.width x cal.height input grid: node source positions of each node's grid
// position less the crop offsets, through the motion library's lens (VzLensMesh). A node without
// a finite source leaves NaN in the mesh.
Mesh CalibrationMesh(const Calibration& cal, const UndistortView& view, int cropX, int cropY,
                     int nx, int ny);

struct MeshError {
    double max = 0, rms = 0;  // pixels
    int64_t pixels = 0;       // output pixels measured
};

// Over every output pixel the kernels write (region and crop of `plan`, border work items included)
// whose exact source lies in the input frame: distance between the source position the kernels
// sample (the reference model's walk and clamping, in their float arithmetic) and OpenCV's map.
MeshError InterpolationError(const Mesh& mesh, int inW, int inH, const DewarpPlan& plan,
                             const cv::Mat& mapX, const cv::Mat& mapY);

// The series of node counts the advice walks: n blocks across, round(n * H / W) (at least 1) down.
void NodesForBlocks(int n, int inW, int inH, int& nx, int& ny);

// The largest n of that series the kernels take: blocks at least 4 pixels (one work item) wide,
// the node total within kMaxMeshNodes.
int LargestBlockCount(int inW, int inH);

struct NodeSearch {
    bool found = false;  // some count meets the bound
    int chosen = 0;      // n of the smallest such count, else of the best one tried
    int nx = 0, ny = 0;  // its node counts
    MeshError err;       // its error
    int best = 0;        // n with the smallest error of all tried, and that error
    MeshError bestErr;
    int largest = 0;  // the largest n allowed
};
// The smallest n of the series whose interpolation error stays within max_error, trying every n
// from 1 to largest_block_count (the error is not monotonic in n).
NodeSearch NodesForError(const Calibration& cal, const UndistortView& view, const DewarpPlan& plan,
                         double maxError);

// OpenCV's iterative point undistortion (cv::undistortPoints, or cv::fisheye::undistortPoints for
// a fisheye calibration), with the calibration's own camera matrix as the new one when
// `toPixels`, else in normalised camera coordinates, and the stopping criteria of the
// calibration's model. Points are independent: they go in chunks on every core.
std::vector<cv::Point2d> UndistortPoints(const Calibration& cal,
                                         const std::vector<cv::Point2d>& pts, bool toPixels,
                                         const cv::TermCriteria& fisheyeCriteria,
                                         const cv::TermCriteria& criteria);

}  // namespace tool
