// veruz-warp calibrate: camera calibration from chessboard photos with OpenCV
// (findChessboardCorners, cornerSubPix, calibrateCamera or cv::fisheye::calibrate), written as
// the calibration file mesh --calibration reads.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

#include "calibration_file.h"
#include "cli_util.h"
#include "commands.h"

namespace vw {

namespace {
// Filled by the command-line parser and read by run_calibrate. Without either flag the pinhole
// model with OpenCV's default distortion terms is used.
struct CalibrateOptions {
    std::vector<std::string> photos;
    std::string board, out;
    double square = 1;
    bool fisheye = false, rational = false;
};

// Collects the corners of each photo that shows the board, solves for the camera in one go, then
// saves the result and prints a summary. Bad options, unreadable photos and save errors end the
// run with a ToolError.
void run_calibrate(const CalibrateOptions& o) {
    int bw, bh;
    parse_size(o.board, "--board", bw, bh);
    if (bw < 2 || bh < 2) throw ToolError("--board counts inner corners: at least 2x2");
    if (!(o.square > 0)) throw ToolError("--square must be positive");
    if (o.fisheye && o.rational) throw ToolError("--rational is a pinhole model; not with --fisheye");
    const cv::Size board(bw, bh);
    // The board's corners in its own plane, z = 0, row by row as findChessboardCorners returns
    // them. For a 9x6 board with squares of 25, entry 10 is row 1, column 1, at (25, 25, 0).
    // Another order would pair the wrong points.
    std::vector<cv::Point3d> grid;
    for (int r = 0; r < bh; ++r)
        for (int c = 0; c < bw; ++c) grid.push_back({c * o.square, r * o.square, 0});

    std::vector<std::vector<cv::Point3d>> object_points;
    std::vector<std::vector<cv::Point2f>> image_points;
    cv::Size size;
    for (const std::string& path : o.photos) {
        const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) throw ToolError(path + ": cannot read the picture");
        // The first photo sets the size. The solver takes a single image size for all views, so a
        // photo of another size stops the run, whether or not it shows the board.
        if (size.area() == 0) size = grey.size();
        if (grey.size() != size)
            throw ToolError(path + ": " + std::to_string(grey.cols) + "x" +
                            std::to_string(grey.rows) + ", the first photo is " +
                            std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<cv::Point2f> corners;
        const bool found = cv::findChessboardCorners(
            grey, board, corners, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
        std::cout << "calibrate: " << path << ": " << (found ? "board found" : "no board")
                  << "\n";
        // A photo without the board is skipped, not treated as an error; the count is checked
        // after the loop.
        if (!found) continue;
        // Refines the corners in place to subpixel positions. The window is given as half sizes,
        // so 11 means a search area of 23x23 pixels, and (-1, -1) means no dead zone in its
        // middle. It stops after 30 rounds or once a corner moves less than 0.0001.
        cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30,
                                          0.0001));
        // Both lists grow together, so entry v of each belongs to the same photo.
        image_points.push_back(corners);
        object_points.push_back(grid);
    }
    if (image_points.size() < 3)
        throw ToolError("the board was found in " + std::to_string(image_points.size()) +
                        " photos; calibration needs at least 3");

    Calibration cal;
    cal.width = size.width;
    cal.height = size.height;
    cal.fisheye = o.fisheye;
    cv::Mat k, d;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms;
    // Stops after 100 iterations, or earlier once the change falls below 1e-12.
    const cv::TermCriteria crit(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
    if (o.fisheye) {
        // Widens the corners to double to match the double object points.
        std::vector<std::vector<cv::Point2d>> pts(image_points.size());
        for (size_t v = 0; v < pts.size(); ++v)
            for (const cv::Point2f& p : image_points[v]) pts[v].push_back(p);
        // The extrinsics are recomputed after each step of the intrinsics, and the skew is held at
        // zero.
        rms = cv::fisheye::calibrate(
            object_points, pts, size, k, d, rvecs, tvecs,
            cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW, crit);
    } else {
        // calibrateCamera expects float object points, so the double grid is narrowed for this
        // branch only.
        std::vector<std::vector<cv::Point3f>> obj(object_points.size());
        for (size_t v = 0; v < obj.size(); ++v)
            for (const cv::Point3d& p : object_points[v]) obj[v].push_back(cv::Point3f(p));
        rms = cv::calibrateCamera(obj, image_points, size, k, d, rvecs, tvecs,
                                  o.rational ? cv::CALIB_RATIONAL_MODEL : 0, crit);
    }
    cal.camera = cv::Matx33d(k);
    // ptr<double>() reads the raw elements, so they must be doubles first. total() then takes
    // however many terms the chosen model returned.
    d.convertTo(d, CV_64F);
    cal.distortion.assign(d.ptr<double>(), d.ptr<double>() + d.total());
    CalibrationRecord rec;
    // Counts the photos that entered the solution, not those named on the command line.
    rec.frames = int(image_points.size());
    rec.board_width = bw, rec.board_height = bh;
    rec.square_size = o.square;
    rec.rms = rms;
    std::string error;
    // Saving comes before the summary, so "wrote" is printed only when the file was stored.
    if (!save_calibration(o.out, cal, rec, error)) throw ToolError(error);
    char line[256];
    // snprintf cuts the text at 255 characters if the description is long.
    std::snprintf(line, sizeof line,
                  "calibrate: %s from %d of %zu photos (%dx%d): RMS reprojection error %.4f px, "
                  "fx %.3f fy %.3f cx %.3f cy %.3f\n",
                  describe(cal).c_str(), rec.frames, o.photos.size(), size.width, size.height,
                  rms, cal.camera(0, 0), cal.camera(1, 1), cal.camera(0, 2), cal.camera(1, 2));
    std::cout << line << "calibrate: distortion";
    for (double v : cal.distortion) std::cout << " " << v;
    std::cout << "\nwrote " << o.out << "\n";
}
}  // namespace

void add_calibrate_command(CLI::App& app) {
    // The parser keeps references to these fields and the callback runs after this function has
    // returned. The lambda's copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* sub = app.add_subcommand(
        "calibrate", "Calibrate a camera from chessboard photos with OpenCV and write the "
                     "calibration file (OpenCV FileStorage: YAML, or XML after the name)");
    sub->add_option("photos", o->photos, "chessboard photos (any format OpenCV reads)")
        ->required();
    sub->add_option("--board", o->board, "inner corners per row x per column, e.g. 9x6")
        ->required();
    sub->add_option("--square", o->square, "square size in your unit (only scales the poses)")
        ->capture_default_str();
    sub->add_flag("--fisheye", o->fisheye, "the cv::fisheye model (4 terms)");
    sub->add_flag("--rational", o->rational, "OpenCV's rational model (8 terms; default 5)");
    sub->add_option("-o,--out", o->out, "calibration file to write (.yml, .xml)")->required();
    sub->callback([o] { run_calibrate(*o); });
}

}  // namespace vw
