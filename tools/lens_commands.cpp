// The lens commands' work, all OpenCV: calibration from chessboard photos, calibration meshes,
// photos to frames, OpenCV's forward distortion and undistortion of frames, and measurements.
#include "tools/lens_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/calibration_file.h"
#include "tools/chart.h"
#include "tools/cli_util.h"
#include "tools/frame_cv.h"
#include "tools/lens_measure.h"
#include "tools/lens_view.h"

namespace tool {

namespace {

// What a lens command works from, filled by ResolveLens. The parts belong together: plan and view
// are derived after cal has been scaled, so changing a size in one of them alone puts the others
// out of step.
struct LensSetup {
    Calibration cal;     // scaled to the input size
    DewarpPlan plan;     // region and crop offsets the library derives for these sizes
    UndistortView view;  // camera matrix of the output picture and its size
    // How the output camera matrix was chosen, with its fx, fy, cx and cy, for messages.
    std::string viewText;
};

// Turns the lens options into one consistent setup or throws ToolError. The order matters: the
// input size is settled first, the calibration is scaled to it, the plan is made from the input
// and output sizes, and the view comes last because the default view needs the plan's crop
// offsets. A NaN alpha means the option was not given.
LensSetup ResolveLens(const LensOptions& o) {
    if (!std::isnan(o.alpha) && !o.newCamera.empty())
        throw ToolError("give --alpha or --new-camera-matrix, not both");
    if (!std::isnan(o.alpha) && !(o.alpha >= 0 && o.alpha <= 1))
        throw ToolError("--alpha must lie in 0..1");
    LensSetup s;
    std::string error;
    if (!LoadCalibration(o.calibration, s.cal, error, o.camera)) throw ToolError(error);
    int W = s.cal.width, H = s.cal.height;
    if (!o.size.empty()) ParseSize(o.size, "input size", W, H);
    if (s.cal.width == 0) {
        // A stereo pair's intrinsics record no image size: the camera matrix is for --size.
        if (o.size.empty())
            throw ToolError(o.calibration +
                            " has no image_width and image_height: give --size WIDTHxHEIGHT, the "
                            "size its camera matrix belongs to");
        // Adopting the size here makes the comparison below come out equal, so the camera matrix
        // is used as recorded, without scaling.
        s.cal.width = W, s.cal.height = H;
    }
    if (!LensSizeOk(W, H, "input size", error)) throw ToolError(error);
    if (W != s.cal.width || H != s.cal.height) s.cal = ScaledTo(s.cal, W, H);
    // The output is as large as the input unless an output size is given.
    int w = W, h = H;
    if (!o.outSize.empty()) ParseSize(o.outSize, "output size", w, h);
    if (!LensSizeOk(w, h, "output size", error)) throw ToolError(error);
    // The region stays at its default and both formats are fixed to NV21, whichever 8-bit format
    // the frame will have.
    if (!PlanDewarp(W, H, w, h, RequestedRegion{}, kFormatNV21, kFormatNV21, s.plan, error))
        throw ToolError(error);
    char buf[64];
    if (!o.newCamera.empty()) {
        s.view.width = w, s.view.height = h;
        // This matrix is used as loaded, so it must already belong to the output size; only the
        // calibration's own matrix is scaled above.
        if (!LoadCameraMatrix(o.newCamera, s.view.camera, error)) throw ToolError(error);
        s.viewText = "camera matrix from " + o.newCamera;
    } else if (!std::isnan(o.alpha)) {
        s.view = AlphaView(s.cal, o.alpha, w, h);
        std::snprintf(buf, sizeof buf, "alpha %.3f", o.alpha);
        s.viewText = buf;
    } else {
        s.view = SameCameraView(s.cal, w, h, s.plan.cropX, s.plan.cropY);
        s.viewText = "the calibration's camera matrix";
    }
    const cv::Matx33d& k = s.view.camera;
    // The test is negated so that NaN fails it too: a NaN focal length is not greater than 0.
    if (!(k(0, 0) > 0 && k(1, 1) > 0 && std::isfinite(k(0, 2)) && std::isfinite(k(1, 2))))
        throw ToolError(s.viewText +
                        " gives no usable camera matrix for the output (the lens sees too wide a "
                        "field for it): try a larger --alpha or --new-camera-matrix");
    std::snprintf(buf, sizeof buf, ": fx %.3f fy %.3f cx %.3f cy %.3f", k(0, 0), k(1, 1), k(0, 2),
                  k(1, 2));
    s.viewText += buf;
    return s;
}

// Only the exact word "text" selects the text form; every other format value writes the raw bytes.
void WriteMesh(const CalibrationMeshOptions& o, const Mesh& m) {
    if (o.format == "text") {
        const std::string text = MeshToText(m);
        SaveBytes(o.out, std::vector<uint8_t>(text.begin(), text.end()));
    } else {
        SaveBytes(o.out, MeshToRaw(m));
    }
}

std::string Px(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// f must hold exactly one conversion, and it must take a double, as in "%+.3f". Results longer
// than 63 characters are cut.
std::string Fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

void Require8bit(const FrameGeometry& geo) {
    if (!Is8bit(geo.format)) throw ToolError("this command takes 8-bit frames (formats 17 and 18)");
}

// Goes through GeometryOptions, as text, so that format names and defaults are resolved by the
// same code as command-line geometry. Stride and scanline cannot be given here and are left to
// Resolve. The format is checked before the file is loaded.
Frame Load8bit(const std::string& path, const std::string& format, int w, int h) {
    GeometryOptions g;
    g.format = format;
    g.size = std::to_string(w) + "x" + std::to_string(h);
    const FrameGeometry geo = g.Resolve("input frame");
    Require8bit(geo);
    return LoadFrame(path, geo);
}

// Leaves stride and scanline at 0 so that WithDefaults fills in the smallest ones, then validates
// before a caller allocates a frame of this size.
FrameGeometry OutGeometry(int format, int w, int h) {
    FrameGeometry geo;
    geo.format = format, geo.width = w, geo.height = h;
    geo = WithDefaults(geo);
    std::string error;
    if (!ValidateGeometry(geo, error)) throw ToolError("output frame: " + error);
    return geo;
}

// Chroma sample (c, r) covers luma pixels 2c, 2c+1 and rows 2r, 2r+1: its centre is luma
// position (2c + 0.5, 2r + 0.5), and luma position q is chroma position (q - 0.5) / 2.
std::vector<cv::Point2d> ChromaCentres(int w, int h) {
    // The points go row by row, (w/2) * (h/2) of them; ToChromaMaps relies on this order.
    std::vector<cv::Point2d> pts;
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) pts.push_back({2 * c + 0.5, 2 * r + 0.5});
    return pts;
}

// Turns luma positions, one per chroma sample in row order, into maps counted in chroma samples. A
// source at luma x = 100.5 is the centre of chroma column 50: (100.5 - 0.5) / 2 = 50.
void ToChromaMaps(const std::vector<cv::Point2d>& lumaPos, int w, int h, cv::Mat& mx, cv::Mat& my) {
    mx.create(h / 2, w / 2, CV_32FC1);
    my.create(h / 2, w / 2, CV_32FC1);
    for (int r = 0, k = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c, ++k) {
            mx.at<float>(r, c) = float((lumaPos[size_t(k)].x - 0.5) / 2);
            my.at<float>(r, c) = float((lumaPos[size_t(k)].y - 0.5) / 2);
        }
}

// Output pixel p of the lens shows the scene point the undistorted camera (the calibration's
// own matrix) puts at K undistort(p): OpenCV's iterative point undistortion.
std::vector<cv::Point2d> ScenePositions(const Calibration& cal,
                                        const std::vector<cv::Point2d>& pts) {
    // The first criterion stops after 50 iterations or at a change of 1e-12, the second after a
    // fixed 20 iterations. RunDistort measures how well the result converged by distorting points
    // back.
    return UndistortPoints(
        cal, pts, true,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12),
        cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0));
}

// Finds the lattice points to measure, in one of two ways. With a board the corners are detected
// in the picture itself. With a chart their ideal positions are known, so each crossing is first
// moved to where it should appear and then refined in the picture.
std::vector<LatticePoint> Locate(const MeasureOptions& o, const cv::Mat& grey,
                                 const std::string& name) {
    if (!o.board.empty()) {
        int bw, bh;
        ParseSize(o.board, "--board", bw, bh);
        if (bw < 3 || bh < 3) throw ToolError("--board counts inner corners: at least 3x3");
        bool bySb = false;
        std::vector<LatticePoint> pts = BoardCorners(grey, cv::Size(bw, bh), &bySb);
        if (bySb)
            std::cout << "measure: " << name
                      << ": board found by findChessboardCornersSB (the classic detector missed "
                         "it)\n";
        return pts;
    }
    int cw, ch;
    ParseSize(o.chart, "--chart", cw, ch);
    // The chart's crossings are sought one by one: a chart far larger than the frame only costs.
    if (int64_t{cw} > 4 * int64_t{grey.cols} || int64_t{ch} > 4 * int64_t{grey.rows})
        throw ToolError("--chart " + o.chart + " is more than four times the " +
                        std::to_string(grey.cols) + "x" + std::to_string(grey.rows) +
                        " frame in a direction");
    std::vector<LatticePoint> seeds;
    // Row and column travel with each seed, so moving the points below does not lose their place
    // in the lattice.
    for (const ChartCrossing& c : ChartGridCrossings(cw, ch))
        seeds.push_back({cv::Point2d(c.x, c.y), c.row, c.col});
    if (!o.chartThrough.empty()) {
        Calibration cal;
        std::string error;
        if (!LoadCalibration(o.chartThrough, cal, error)) throw ToolError(error);
        // A calibration without a recorded size is taken to belong to the chart's size, which also
        // keeps it from being scaled below.
        if (cal.width == 0) cal.width = cw, cal.height = ch;
        if (cal.width != cw || cal.height != ch) cal = ScaledTo(cal, cw, ch);
        std::vector<cv::Point2d> pts;
        for (const LatticePoint& s : seeds) pts.push_back(s.p);
        // For a chart seen through the lens: SourcePositions maps a place in the undistorted view
        // to its place in the lens picture, which is where the crossing is to be sought. The view
        // has the chart's size and no crop.
        pts = SourcePositions(cal, SameCameraView(cal, cw, ch, 0, 0), pts);
        for (size_t k = 0; k < seeds.size(); ++k) seeds[k].p = pts[k];
    }
    if (!o.chartOffset.empty()) {
        const auto off = ParseNumbers(o.chartOffset, "--chart-offset", 2);
        // The offset is the chart position of the frame's top left corner, so it is subtracted: a
        // crossing at x = 100 with offset 16 is sought at 84. This comes after the lens step,
        // which works in whole-chart coordinates.
        for (LatticePoint& s : seeds) s.p -= cv::Point2d(off[0], off[1]);
    }
    // The last argument grows with the line width but not below 4: a width of 1 gives 4, a width
    // of 2 gives 6.
    return RefineCrossings(grey, seeds, std::max(4, 3 * ChartGridLineWidth(cw, ch)));
}

}  // namespace

void RunImport(const ImportOptions& o) {
    int format;
    // ParseFormat runs first, so Is8bit sees format only after it has been set.
    if (!ParseFormat(o.format, format) || !Is8bit(format))
        throw ToolError("import writes 8-bit frames: --format 17 (nv21) or 18 (nv12)");
    // IMREAD_COLOR gives three 8-bit channels whatever the file holds, which is what FrameFromBgr
    // reads. A failed read shows as an empty matrix.
    const cv::Mat bgr = cv::imread(o.in, cv::IMREAD_COLOR);
    if (bgr.empty()) throw ToolError(o.in + ": cannot read the picture");
    // FrameFromBgr rounds sizes down to even, so a side of 1 would become 0.
    if (bgr.cols < 2 || bgr.rows < 2) throw ToolError(o.in + ": picture too small");
    const Frame f = FrameFromBgr(bgr, format);
    SaveBytes(o.out, f.bytes);
    std::cout << "import: " << o.in << " -> " << Describe(f.geo) << " -> " << o.out << "\n";
}

// Collects board corners from each usable photo, fits the chosen lens model to them all at once,
// and writes the calibration with a record of how it was made. A photo that cannot be read stops
// the command, while one that merely does not fit is reported and skipped.
void RunCalibrate(const CalibrateOptions& o) {
    int bw, bh;
    ParseSize(o.board, "--board", bw, bh);
    if (bw < 3 || bh < 3) throw ToolError("--board counts inner corners: at least 3x3");
    if (!(o.square > 0)) throw ToolError("--square must be positive");
    if (o.fisheye && o.rational)
        throw ToolError("--rational is a pinhole model; not with --fisheye");
    const cv::Size board(bw, bh);
    // The board's corners in its own plane, row by row like the corners OpenCV returns: with a
    // square of 25, row 1, column 2 is (50, 25, 0). The unit of the square does not affect the
    // camera matrix or the distortion.
    std::vector<cv::Point3d> grid;
    for (int r = 0; r < bh; ++r)
        for (int c = 0; c < bw; ++c) grid.push_back({c * o.square, r * o.square, 0});

    std::vector<std::vector<cv::Point3d>> objectPoints;
    std::vector<std::vector<cv::Point2f>> imagePoints;
    cv::Size size;
    for (const std::string& path : o.photos) {
        const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) throw ToolError(path + ": cannot read the picture");
        // The first photo sets the size for all, even if no board is found in it.
        if (size.area() == 0) size = grey.size();
        // A photo of another size or without the board is skipped; too few left is an error.
        if (grey.size() != size) {
            std::cout << "calibrate: " << path << ": skipped, " << grey.cols << "x" << grey.rows
                      << " (the first photo is " << size.width << "x" << size.height << ")\n";
            continue;
        }
        std::vector<cv::Point2f> corners;
        bool found = false;
        // An OpenCV exception costs only this photo. The window of 11 is a half size, so
        // refinement looks at 23x23 pixels around each corner.
        try {
            found = cv::findChessboardCorners(
                grey, board, corners, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
            if (found)
                cv::cornerSubPix(
                    grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                    cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.0001));
        } catch (const cv::Exception& e) {
            std::cout << "calibrate: " << path << ": skipped, OpenCV could not search it (" << e.err
                      << ")\n";
            continue;
        }
        std::cout << "calibrate: " << path << ": " << (found ? "board found" : "no board, skipped")
                  << "\n";
        if (!found) continue;
        // The two lists grow together: entry v of one must describe the same photo as entry v of
        // the other.
        imagePoints.push_back(corners);
        objectPoints.push_back(grid);
    }
    if (imagePoints.size() < 3)
        throw ToolError("the board was found in " + std::to_string(imagePoints.size()) +
                        " photos; calibration needs at least 3");

    Calibration cal;
    cal.width = size.width;
    cal.height = size.height;
    cal.fisheye = o.fisheye;
    cv::Mat k, d;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms;
    const cv::TermCriteria crit(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
    if (o.fisheye) {
        // The two calibrators are given different point types, double image points here and float
        // object points below, hence the copies.
        std::vector<std::vector<cv::Point2d>> pts(imagePoints.size());
        for (size_t v = 0; v < pts.size(); ++v)
            for (const cv::Point2f& p : imagePoints[v]) pts[v].push_back(p);
        // Skew is held at zero, so fx, fy, cx and cy, the values reported below, describe the
        // whole camera matrix.
        rms = cv::fisheye::calibrate(
            objectPoints, pts, size, k, d, rvecs, tvecs,
            cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW, crit);
    } else {
        std::vector<std::vector<cv::Point3f>> obj(objectPoints.size());
        for (size_t v = 0; v < obj.size(); ++v)
            for (const cv::Point3d& p : objectPoints[v]) obj[v].push_back(cv::Point3f(p));
        rms = cv::calibrateCamera(obj, imagePoints, size, k, d, rvecs, tvecs,
                                  o.rational ? cv::CALIB_RATIONAL_MODEL : 0, crit);
    }
    cal.camera = cv::Matx33d(k);
    // The terms are copied out through a double pointer, so the type must be settled first;
    // total() counts them whether OpenCV returns a row or a column.
    d.convertTo(d, CV_64F);
    cal.distortion.assign(d.ptr<double>(), d.ptr<double>() + d.total());
    // calibrateCamera may return all 14 terms; those the model did not fit are zero.
    const size_t terms = o.fisheye ? 4 : o.rational ? 8 : 5;
    // OpenCV orders the terms k1, k2, p1, p2, k3, k4, k5, k6 and so on, so cutting the tail leaves
    // a complete smaller model: 5 terms end at k3, 8 at k6.
    if (cal.distortion.size() > terms) cal.distortion.resize(terms);
    CalibrationRecord rec;
    rec.frames = int(imagePoints.size());
    rec.boardWidth = bw, rec.boardHeight = bh;
    rec.squareSize = o.square;
    rec.rms = rms;
    std::string error;
    if (!SaveCalibration(o.out, cal, rec, error)) throw ToolError(error);
    char line[256];
    std::snprintf(line, sizeof line,
                  "calibrate: %s from %d of %zu photos (%dx%d): RMS reprojection error %.4f px, "
                  "fx %.3f fy %.3f cx %.3f cy %.3f\n",
                  Describe(cal).c_str(), rec.frames, o.photos.size(), size.width, size.height, rms,
                  cal.camera(0, 0), cal.camera(1, 1), cal.camera(0, 2), cal.camera(1, 2));
    std::cout << line << "calibrate: distortion";
    for (double v : cal.distortion) std::cout << " " << v;
    std::cout << "\nwrote " << o.out << "\n";
}

// Builds the mesh for a lens view, with the node count either searched for (an error target is
// given) or taken from the options. The interpolation error is reported in both cases.
void RunCalibrationMesh(const CalibrationMeshOptions& o) {
    // Zero passes this test: it means there is no error target and the node count comes from the
    // options. NaN is stopped by isfinite.
    if (o.maxError < 0 || !std::isfinite(o.maxError))
        throw ToolError("--max-error must be a positive number of pixels");
    const LensOptions& lens = o.lens;
    const LensSetup s = ResolveLens(lens);
    const int W = s.cal.width, H = s.cal.height;
    int nx, ny;
    MeshError err;
    std::string error;
    if (o.maxError > 0) {
        const NodeSearch r = NodesForError(s.cal, s.view, s.plan, o.maxError);
        // These are copied before found is checked because the failure message below reports the
        // closest attempt with them.
        nx = r.nx, ny = r.ny, err = r.err;
        if (!r.found) {
            int lx, ly;
            NodesForBlocks(r.largest, W, H, lx, ly);
            std::string m = "no node count up to " + std::to_string(lx) + "x" + std::to_string(ly) +
                            " keeps the interpolation error within " + Px(o.maxError) +
                            " px; the smallest error is " + Px(r.bestErr.max) + " px, at " +
                            std::to_string(nx) + "x" + std::to_string(ny) + " nodes";
            // The hint appears only if the search was stopped by width / 4 blocks and its best
            // count lies in the upper half: for a width of 1920 the largest count is 480, and the
            // best must exceed 240.
            if (r.largest == W / 4 && 2 * r.best > r.largest)
                m += " (blocks cannot be narrower than the kernels' 4-pixel work item, so the "
                     "block size sets this floor)";
            throw ToolError(m);
        }
    } else {
        ParseSize(o.nodes, "mesh node count", nx, ny);
        if (!ValidateMeshSize(nx, ny, error)) throw ToolError(error);
    }
    // Only a warning, on the error stream; the mesh is still made for the full view.
    if (s.view.width > W || s.view.height > H)
        std::cerr << "veruz-warp: warning: the " << s.view.width << "x" << s.view.height
                  << " output is larger than the " << W << "x" << H
                  << " input; the library writes only the input-sized part of it\n";
    Mesh m = CalibrationMesh(s.cal, s.view, s.plan.cropX, s.plan.cropY, nx, ny);
    m.frameW = W, m.frameH = H;
    // Nodes are stored row by row, so k splits into column and row: with nx = 33, k = 70 is node
    // 4,2. This runs before the error is measured and before anything is written.
    for (size_t k = 0; k < m.x.size(); ++k)
        if (!std::isfinite(m.x[k]) || !std::isfinite(m.y[k]))
            throw ToolError("the lens model gives no finite source position for node " +
                            std::to_string(k % size_t(nx)) + "," + std::to_string(k / size_t(nx)) +
                            " of this view (try a smaller --alpha)");
    // With an error target the search has already measured err for this node count; otherwise it
    // is measured here against the exact map of the view.
    if (o.maxError <= 0) {
        cv::Mat mapX, mapY;
        UndistortionMap(s.cal, s.view, cv::Size(s.view.width, s.view.height), mapX, mapY);
        err = InterpolationError(m, W, H, s.plan, mapX, mapY);
    }
    WriteMesh(o, m);
    std::cout << "mesh: " << Describe(s.cal) << " calibration " << lens.calibration << " over " << W
              << "x" << H << " -> " << s.view.width << "x" << s.view.height << " output, "
              << s.viewText << "\n";
    std::cout << "mesh: " << nx << "x" << ny << " nodes, interpolation error over " << err.pixels
              << " output pixels: max " << Px(err.max) << " px, RMS " << Px(err.rms) << " px"
              << (o.maxError > 0 ? " (smallest count within " + Px(o.maxError) + " px)" : "")
              << ", " << o.format << " -> " << o.out << "\n";
}

// Resamples a distorted frame into the undistorted view. The input must have the calibration's
// size after scaling, and the output takes its size from the view.
void RunUndistort(const RemapOptions& o) {
    const LensSetup s = ResolveLens(o.lens);
    const Frame in = Load8bit(o.in, o.format, s.cal.width, s.cal.height);
    const FrameGeometry geo = OutGeometry(in.geo.format, s.view.width, s.view.height);
    cv::Mat lx, ly, cx, cy;
    UndistortionMap(s.cal, s.view, cv::Size(geo.width, geo.height), lx, ly);
    // Chroma gets its own exact positions, worked out at the chroma centres, because these fall
    // between luma pixels and the luma map has no entry for them.
    ToChromaMaps(SourcePositions(s.cal, s.view, ChromaCentres(geo.width, geo.height)), geo.width,
                 geo.height, cx, cy);
    const Frame out = RemapFrame(in, geo, lx, ly, cx, cy, o.fill);
    SaveBytes(o.out, out.bytes);
    std::cout << "undistort: OpenCV " << Describe(s.cal) << ", " << s.viewText << ": "
              << Describe(in.geo) << " -> " << Describe(geo) << " -> " << o.out << "\n";
}

void RunDistort(const RemapOptions& o) {
    // The code below uses the calibration's own camera and size in both directions; any of these
    // options would describe a different view.
    if (!o.lens.outSize.empty() || !std::isnan(o.lens.alpha) || !o.lens.newCamera.empty())
        throw ToolError(
            "distort renders the lens's own frame: no --out-size, --alpha or "
            "--new-camera-matrix");
    const LensSetup s = ResolveLens(o.lens);
    const int W = s.cal.width, H = s.cal.height;
    const Frame in = Load8bit(o.in, o.format, W, H);
    // Row by row, so pixel (x, y) has index y * W + x; the map and chroma loops below count on
    // this.
    std::vector<cv::Point2d> luma;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) luma.push_back({double(x), double(y)});
    const std::vector<cv::Point2d> ls = ScenePositions(s.cal, luma);
    // How well the point undistortion converged: distort every 7th scene position back.
    std::vector<cv::Point2d> probe, probeAt;
    // Scene positions outside the input are left out because those pixels show the fill. probeAt
    // keeps the pixel each probe came from, as the filter breaks the match by index.
    for (size_t k = 0; k < ls.size(); k += 7)
        if (ls[k].x >= 0 && ls[k].x <= W - 1 && ls[k].y >= 0 && ls[k].y <= H - 1) {
            probe.push_back(ls[k]);
            probeAt.push_back(luma[k]);
        }
    // The same camera, at the same size and without crop, makes this the inverse of
    // ScenePositions, so each point should land on its starting pixel.
    const std::vector<cv::Point2d> back =
        SourcePositions(s.cal, SameCameraView(s.cal, W, H, 0, 0), probe);
    // Stays 0 if no position was probed. The figure is printed for the reader and does not stop
    // the command.
    double worst = 0;
    for (size_t k = 0; k < back.size(); ++k)
        worst = std::max(worst, cv::norm(back[k] - probeAt[k]));
    cv::Mat lx(H, W, CV_32FC1), ly(H, W, CV_32FC1);
    for (int y = 0, k = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++k) {
            lx.at<float>(y, x) = float(ls[size_t(k)].x);
            ly.at<float>(y, x) = float(ls[size_t(k)].y);
        }
    // Chroma: the scene position of each chroma centre, (2c + 0.5, 2r + 0.5), is the mean of its
    // four luma pixels' (the map is smooth: the difference is far below a chroma sample).
    std::vector<cv::Point2d> chromaScene;
    for (int r = 0; r < H / 2; ++r)
        for (int c = 0; c < W / 2; ++c) {
            // Chroma sample c = 3, r = 5 averages columns 6 and 7 of rows 10 and 11, a quarter of
            // each.
            cv::Point2d q(0, 0);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    q += ls[size_t(2 * r + dy) * size_t(W) + size_t(2 * c + dx)] / 4;
            chromaScene.push_back(q);
        }
    cv::Mat cx, cy;
    ToChromaMaps(chromaScene, W, H, cx, cy);
    // The output reuses the input's geometry, format included, since distortion keeps the frame's
    // size.
    const Frame out = RemapFrame(in, in.geo, lx, ly, cx, cy, o.fill);
    SaveBytes(o.out, out.bytes);
    std::cout << "distort: OpenCV " << Describe(s.cal) << " forward distortion of "
              << Describe(in.geo) << " (round trip within " << Fmt("%.2g", worst) << " px) -> "
              << o.out << "\n";
}

// Measures a frame by PSNR against a reference, by the straightness of its lattice lines, or both.
// Wrong option combinations throw as soon as they are noticed, while missed limits are gathered
// and thrown at the end, so the measurements are printed even when a check fails.
void RunMeasure(const MeasureOptions& o) {
    if (!o.board.empty() && !o.chart.empty()) throw ToolError("give --board or --chart, not both");
    if ((!o.chartOffset.empty() || !o.chartThrough.empty()) && o.chart.empty())
        throw ToolError("--chart-offset and --chart-through go with --chart");
    int w, h;
    ParseSize(o.size, "frame size", w, h);
    const Frame a = Load8bit(o.in, o.format, w, h);
    const cv::Mat ya = LumaOf(a);
    Frame b;
    cv::Mat yb;
    const bool withRef = !o.reference.empty();
    if (withRef) {
        b = Load8bit(o.reference, o.format, w, h);
        yb = LumaOf(b);
    }
    std::vector<std::string> failures;
    const bool lensGiven = !o.lens.calibration.empty();
    // Without a calibration these options would have no effect, so giving one is an error.
    if (!lensGiven && (!o.lens.size.empty() || !std::isnan(o.lens.alpha) ||
                       !o.lens.newCamera.empty() || o.lens.camera))
        throw ToolError(
            "--input-size, --alpha, --new-camera-matrix and --camera go with --calibration");
    if (lensGiven && !withRef) throw ToolError("--calibration masks the PSNR: add --reference");
    if (withRef) {
        // Stays empty without a calibration, in which case the printed text speaks of the whole
        // luma plane.
        cv::Mat inside;
        std::string where = "luma";
        if (lensGiven) {
            // The pixels whose exact source lies inside the input: elsewhere each side shows its
            // own edge treatment, not the lens.
            LensOptions lens = o.lens;
            // The measured frame is the lens view's output, so its size replaces the output size
            // before the view is worked out.
            lens.outSize = o.size;
            const LensSetup s = ResolveLens(lens);
            cv::Mat mx, my;
            UndistortionMap(s.cal, s.view, cv::Size(w, h), mx, my);
            const double W = s.cal.width, H = s.cal.height;
            // W - 1 and H - 1 are the centres of the last column and row; beyond them bilinear
            // sampling would mix in the border.
            inside = (mx >= 0) & (mx <= W - 1) & (my >= 0) & (my <= H - 1);
            where = "luma, pixels whose source lies inside the input";
        }
        const PlaneDiff d = ComparePlanes(ya, yb, inside);
        std::cout << "measure: PSNR " << Fmt("%.2f", d.psnr) << " dB against " << o.reference
                  << " (" << where << ": " << d.pixels << " of " << int64_t{w} * h
                  << " pixels), mean difference " << Fmt("%+.3f", d.meanDiff) << " DN\n";
        // A NaN limit means no check was asked for. The comparison is negated so that a NaN PSNR
        // counts as a failure.
        if (!std::isnan(o.minPsnr) && !(d.psnr >= o.minPsnr))
            failures.push_back("PSNR below " + Fmt("%.2f", o.minPsnr) + " dB");
    }
    if (o.board.empty() && o.chart.empty()) {
        if (!std::isnan(o.maxGap) || !std::isnan(o.maxCornerRms))
            throw ToolError("straightness and corner checks need --board or --chart");
    } else {
        const std::string what = o.board.empty() ? "grid crossings" : "board corners";
        const std::vector<LatticePoint> pa = Locate(o, ya, o.in);
        if (pa.empty()) throw ToolError(o.in + ": no " + what + " found");
        const double sa = Straightness(pa);
        std::cout << "measure: straightness " << Fmt("%.4f", sa) << " px RMS from fitted lines ("
                  << pa.size() << " " << what << ")";
        if (withRef) {
            // The reference goes through the same search with the same options, so the points of
            // both pictures can be matched and their straightness compared.
            const std::vector<LatticePoint> pb = Locate(o, yb, o.reference);
            if (pb.empty()) throw ToolError(o.reference + ": no " + what + " found");
            const double sb = Straightness(pb);
            const PointDistance pd = MeasurePointDistance(pa, pb);
            std::cout << ", reference " << Fmt("%.4f", sb) << " px (gap " << Fmt("%+.4f", sa - sb)
                      << ")\nmeasure: " << what << " against the reference: max "
                      << Fmt("%.4f", pd.max) << " px, RMS " << Fmt("%.4f", pd.rms) << " px ("
                      << pd.matched << " matched)";
            // The printed gap keeps its sign, positive when this frame is less straight than the
            // reference, but the limit applies to its size either way.
            if (!std::isnan(o.maxGap) && !(std::fabs(sa - sb) <= o.maxGap))
                failures.push_back("straightness differs by more than " + Fmt("%.3f", o.maxGap) +
                                   " px");
            // At least one matched point is required, because an RMS over no points would prove
            // nothing.
            if (!std::isnan(o.maxCornerRms) && !(pd.rms <= o.maxCornerRms && pd.matched > 0))
                failures.push_back(what + " further than " + Fmt("%.3f", o.maxCornerRms) +
                                   " px RMS");
        }
        std::cout << "\n";
    }
    // All missed limits go into one message, each ended by a semicolon, after the input's name.
    if (!failures.empty()) {
        std::string m = o.in + ":";
        for (const std::string& f : failures) m += " " + f + ";";
        throw ToolError(m);
    }
}

}  // namespace tool
