// How well a picture is undistorted: PSNR against another picture, chessboard corners and chart
// grid crossings located in the picture, and their straightness (RMS distance from the lines
// fitted through each row and each column of them).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace tool {

struct PlaneDiff {
    double psnr = 0;      // dB, peak 255; infinite for equal planes
    double meanDiff = 0;  // mean of a - b in DN
    int64_t pixels = 0;
};
// Over pixels where `mask` (CV_8UC1, same size) is non-zero, or everywhere without one.
PlaneDiff ComparePlanes(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat());

// A located point of a lattice (board corner or grid crossing): its row and column.
struct LatticePoint {
    cv::Point2d p;
    int row, col;
};

// findChessboardCorners + cornerSubPix on a grey picture, else findChessboardCornersSB (then
// *by_sb is set); empty when neither finds the board.
std::vector<LatticePoint> BoardCorners(const cv::Mat& grey, cv::Size innerCorners,
                                       bool* bySb = nullptr);
// Moves each seed to the crossing near it with cornerSubPix (window of half-size `half_window`);
// seeds whose window leaves the picture are dropped.
std::vector<LatticePoint> RefineCrossings(const cv::Mat& grey, std::vector<LatticePoint> seeds,
                                          int halfWindow);

// RMS distance of the points from the total-least-squares line of their row, and of their
// column, over rows and columns of at least 3 points.
double Straightness(const std::vector<LatticePoint>& points);

struct PointDistance {
    double max = 0, rms = 0;
    int matched = 0;
};
// Distances between points of the same row and column in both sets.
PointDistance MeasurePointDistance(const std::vector<LatticePoint>& a,
                                   const std::vector<LatticePoint>& b);

}  // namespace tool
