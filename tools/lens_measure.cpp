/*
 * Scores a picture in two independent ways. Two 8-bit planes can be compared pixel by pixel for
 * PSNR and mean offset. Alternatively, lattice points are located to sub-pixel accuracy, from a
 * chessboard or from seeds the caller supplies, and then measured for straightness or against a
 * second set. The row and column carried by each point link detection to measurement.
 */
#include "tools/lens_measure.h"

#include <cmath>
#include <limits>
#include <map>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace tool {

// The loop runs over the size of a and reads b and the mask at the same place, so both must cover
// that size.
PlaneDiff ComparePlanes(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    PlaneDiff d;
    double sum = 0, sum2 = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.empty() && !mask.at<uint8_t>(y, x)) continue;
            const double e = double(a.at<uint8_t>(y, x)) - b.at<uint8_t>(y, x);
            sum += e;
            sum2 += e * e;
            ++d.pixels;
        }
    // With nothing counted, as under an all-zero mask, the defaults are returned and no division
    // by zero occurs.
    if (d.pixels == 0) return d;
    d.meanDiff = sum / double(d.pixels);
    const double mse = sum2 / double(d.pixels);
    // A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB.
    d.psnr =
        mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : std::numeric_limits<double>::infinity();
    return d;
}

namespace {
const cv::TermCriteria kSubPix(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4);
}

std::vector<LatticePoint> BoardCorners(const cv::Mat& grey, cv::Size board, bool* bySb) {
    std::vector<cv::Point2f> corners;
    if (bySb) *bySb = false;
    if (cv::findChessboardCorners(grey, board, corners,
                                  cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
        // A 19x19 window: large enough for the sub-pixel fit, small enough for the small squares
        // of a steeply tilted board.
        cv::cornerSubPix(grey, corners, cv::Size(9, 9), cv::Size(-1, -1), kSubPix);
    } else {
        // The sector-based detector finds boards the classic one misses (blur, strong lenses) and
        // places its corners to sub-pixel accuracy itself.
        if (!cv::findChessboardCornersSB(grey, board, corners, cv::CALIB_CB_NORMALIZE_IMAGE))
            return {};
        if (bySb) *bySb = true;
    }
    std::vector<LatticePoint> out;
    // OpenCV returns the corners row by row, so on a board 9 corners wide index 11 becomes row 1,
    // column 2.
    for (size_t k = 0; k < corners.size(); ++k)
        out.push_back({cv::Point2d(corners[k]), int(k) / board.width, int(k) % board.width});
    return out;
}

std::vector<LatticePoint> RefineCrossings(const cv::Mat& grey, std::vector<LatticePoint> seeds,
                                          int half) {
    std::vector<LatticePoint> kept;
    std::vector<cv::Point2f> pts;
    // With half 5, a seed at x = 6 is dropped and one at x = 7 passes the left-hand test. kept and
    // pts grow together, so one index links a refined position to its row and column.
    for (const LatticePoint& s : seeds)
        if (s.p.x - half - 2 >= 0 && s.p.y - half - 2 >= 0 && s.p.x + half + 2 < grey.cols &&
            s.p.y + half + 2 < grey.rows) {
            kept.push_back(s);
            pts.push_back(cv::Point2f(s.p));
        }
    if (pts.empty()) return kept;
    cv::cornerSubPix(grey, pts, cv::Size(half, half), cv::Size(-1, -1), kSubPix);
    for (size_t k = 0; k < kept.size(); ++k) kept[k].p = cv::Point2d(pts[k]);
    return kept;
}

namespace {
// Squared distances of the points from their total-least-squares line.
void LineResiduals(const std::vector<cv::Point2d>& pts, double& sum2, int64_t& n) {
    // Two points fit their own line exactly and would only dilute the result with zeros.
    if (pts.size() < 3) return;
    cv::Vec4d line;
    cv::fitLine(pts, line, cv::DIST_L2, 0, 1e-9, 1e-9);
    for (const cv::Point2d& p : pts) {
        // fitLine gives a unit direction and a point on the line, so this cross product is the
        // signed distance: direction (1, 0) through (0, 5) and point (3, 7) give -2.
        const double d = (p.x - line[2]) * line[1] - (p.y - line[3]) * line[0];
        sum2 += d * d;
        ++n;
    }
}
}  // namespace

double Straightness(const std::vector<LatticePoint>& points) {
    std::map<int, std::vector<cv::Point2d>> rows, cols;
    for (const LatticePoint& p : points) {
        rows[p.row].push_back(p.p);
        cols[p.col].push_back(p.p);
    }
    double sum2 = 0;
    int64_t n = 0;
    for (const auto& r : rows) LineResiduals(r.second, sum2, n);
    for (const auto& c : cols) LineResiduals(c.second, sum2, n);
    // NaN keeps "no row or column had three points" distinct from a perfect 0.
    return n ? std::sqrt(sum2 / double(n)) : std::numeric_limits<double>::quiet_NaN();
}

PointDistance MeasurePointDistance(const std::vector<LatticePoint>& a,
                                   const std::vector<LatticePoint>& b) {
    std::map<std::pair<int, int>, cv::Point2d> at;
    // If b repeats a row and column, the last such point wins.
    for (const LatticePoint& p : b) at[{p.row, p.col}] = p.p;
    PointDistance d;
    double sum2 = 0;
    for (const LatticePoint& p : a) {
        const auto it = at.find({p.row, p.col});
        if (it == at.end()) continue;
        const double e = cv::norm(p.p - it->second);
        d.max = std::max(d.max, e);
        sum2 += e * e;
        ++d.matched;
    }
    d.rms = d.matched ? std::sqrt(sum2 / d.matched) : 0;
    return d;
}

}  // namespace tool
