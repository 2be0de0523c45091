// OpenCV's side of the lens workflow, to feed and judge the library's dewarp:
//   import     a photo (JPEG, PNG, ...) as a raw 8-bit frame
//   distort    what a calibrated lens makes of a frame (forward distortion with OpenCV)
//   undistort  OpenCV's own undistortion of a frame (initUndistortRectifyMap + remap)
//   measure    PSNR against another frame, and straightness of chessboard corners or of the test
//              chart's grid crossings
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "chart.h"
#include "cli_util.h"
#include "commands.h"
#include "frame_cv.h"
#include "lens_measure.h"
#include "lens_options.h"

namespace vw {

namespace {

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

void require_8bit(const FrameGeometry& geo) {
    if (!is_8bit(geo.format))
        throw ToolError("this command takes 8-bit frames (formats 17 and 18)");
}

// ---- import ----
struct ImportOptions {
    std::string in, out, format = "17";
};

void run_import(const ImportOptions& o) {
    int format;
    if (!parse_format(o.format, format) || !is_8bit(format))
        throw ToolError("import writes 8-bit frames: --format 17 (nv21) or 18 (nv12)");
    const cv::Mat bgr = cv::imread(o.in, cv::IMREAD_COLOR);
    if (bgr.empty()) throw ToolError(o.in + ": cannot read the picture");
    if (bgr.cols < 2 || bgr.rows < 2) throw ToolError(o.in + ": picture too small");
    const Frame f = frame_from_bgr(bgr, format);
    save_bytes(o.out, f.bytes);
    std::cout << "import: " << o.in << " -> " << describe(f.geo) << " -> " << o.out << "\n";
}

// ---- distort / undistort ----
struct RemapOptions {
    std::string in, out, format = "17";
    LensOptions lens;
    int fill = 16;
};

Frame load_8bit(const std::string& path, const std::string& format, int w, int h) {
    GeometryOptions g;
    g.format = format;
    g.size = std::to_string(w) + "x" + std::to_string(h);
    const FrameGeometry geo = g.resolve("input frame");
    require_8bit(geo);
    return load_frame(path, geo);
}

FrameGeometry out_geometry(int format, int w, int h) {
    FrameGeometry geo;
    geo.format = format, geo.width = w, geo.height = h;
    geo = with_defaults(geo);
    std::string error;
    if (!validate_geometry(geo, error)) throw ToolError("output frame: " + error);
    return geo;
}

// Chroma sample (c, r) covers luma pixels 2c, 2c+1 and rows 2r, 2r+1: its centre is luma
// position (2c + 0.5, 2r + 0.5), and luma position q is chroma position (q - 0.5) / 2.
std::vector<cv::Point2d> chroma_centres(int w, int h) {
    std::vector<cv::Point2d> pts;
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) pts.push_back({2 * c + 0.5, 2 * r + 0.5});
    return pts;
}

void to_chroma_maps(const std::vector<cv::Point2d>& luma_pos, int w, int h, cv::Mat& mx,
                    cv::Mat& my) {
    mx.create(h / 2, w / 2, CV_32FC1);
    my.create(h / 2, w / 2, CV_32FC1);
    for (int r = 0, k = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c, ++k) {
            mx.at<float>(r, c) = float((luma_pos[k].x - 0.5) / 2);
            my.at<float>(r, c) = float((luma_pos[k].y - 0.5) / 2);
        }
}

void run_undistort(const RemapOptions& o) {
    const LensSetup s = o.lens.resolve();
    const Frame in = load_8bit(o.in, o.format, s.cal.width, s.cal.height);
    const FrameGeometry geo = out_geometry(in.geo.format, s.view.width, s.view.height);
    cv::Mat lx, ly, cx, cy;
    undistortion_map(s.cal, s.view, cv::Size(geo.width, geo.height), lx, ly);
    to_chroma_maps(source_positions(s.cal, s.view, chroma_centres(geo.width, geo.height)),
                   geo.width, geo.height, cx, cy);
    const Frame out = remap_frame(in, geo, lx, ly, cx, cy, o.fill);
    save_bytes(o.out, out.bytes);
    std::cout << "undistort: OpenCV " << describe(s.cal) << ", " << s.view_text << ": "
              << describe(in.geo) << " -> " << describe(geo) << " -> " << o.out << "\n";
}

// Output pixel p of the lens shows the scene point the undistorted camera (the calibration's
// own matrix) puts at K undistort(p): OpenCV's iterative point undistortion.
std::vector<cv::Point2d> scene_positions(const Calibration& cal,
                                         const std::vector<cv::Point2d>& pts) {
    std::vector<cv::Point2d> out(pts.size());
    const size_t chunk = 1 << 16;
    const int chunks = int((pts.size() + chunk - 1) / chunk);
    // Points are independent: undistort them in chunks on every core.
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& r) {
        for (int c = r.start; c < r.end; ++c) {
            const size_t begin = size_t(c) * chunk, end = std::min(pts.size(), begin + chunk);
            const std::vector<cv::Point2d> in(pts.begin() + begin, pts.begin() + end);
            std::vector<cv::Point2d> part;
            if (cal.fisheye)
                cv::fisheye::undistortPoints(
                    in, part, cal.camera, cal.distortion, cv::noArray(), cal.camera,
                    cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
            else
                cv::undistortPoints(in, part, cal.camera, cal.distortion, cv::noArray(),
                                    cal.camera, cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0));
            std::copy(part.begin(), part.end(), out.begin() + begin);
        }
    });
    return out;
}

void run_distort(const RemapOptions& o) {
    if (!o.lens.out_size.empty() || !std::isnan(o.lens.alpha) || !o.lens.new_camera.empty())
        throw ToolError("distort renders the lens's own frame: no --out-size, --alpha or "
                        "--new-camera-matrix");
    const LensSetup s = o.lens.resolve();
    const int W = s.cal.width, H = s.cal.height;
    const Frame in = load_8bit(o.in, o.format, W, H);
    std::vector<cv::Point2d> luma;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) luma.push_back({double(x), double(y)});
    const std::vector<cv::Point2d> ls = scene_positions(s.cal, luma);
    // How well the point undistortion converged: distort the scene positions back.
    const std::vector<cv::Point2d> back =
        source_positions(s.cal, same_camera_view(s.cal, W, H, 0, 0), ls);
    double worst = 0;
    cv::Mat lx(H, W, CV_32FC1), ly(H, W, CV_32FC1);
    for (int y = 0, k = 0; y < H; ++y)
        for (int x = 0; x < W; ++x, ++k) {
            const bool inside = ls[k].x >= 0 && ls[k].x <= W - 1 && ls[k].y >= 0 && ls[k].y <= H - 1;
            if (inside) worst = std::max(worst, cv::norm(back[k] - luma[k]));
            lx.at<float>(y, x) = float(ls[k].x);
            ly.at<float>(y, x) = float(ls[k].y);
        }
    cv::Mat cx, cy;
    to_chroma_maps(scene_positions(s.cal, chroma_centres(W, H)), W, H, cx, cy);
    const Frame out = remap_frame(in, in.geo, lx, ly, cx, cy, o.fill);
    save_bytes(o.out, out.bytes);
    std::cout << "distort: OpenCV " << describe(s.cal) << " forward distortion of "
              << describe(in.geo) << " (round trip within " << fmt("%.2g", worst)
              << " px) -> " << o.out << "\n";
}

// ---- measure ----
struct MeasureOptions {
    std::string in, reference, format = "17", size, board, chart, chart_offset, chart_through;
    double min_psnr = NAN, max_gap = NAN, max_corner_rms = NAN;
};

std::vector<LatticePoint> locate(const MeasureOptions& o, const cv::Mat& grey) {
    if (!o.board.empty()) {
        int bw, bh;
        parse_size(o.board, "--board", bw, bh);
        return board_corners(grey, cv::Size(bw, bh));
    }
    int cw, ch;
    parse_size(o.chart, "--chart", cw, ch);
    std::vector<LatticePoint> seeds;
    for (const ChartCrossing& c : chart_grid_crossings(cw, ch))
        seeds.push_back({cv::Point2d(c.x, c.y), c.row, c.col});
    if (!o.chart_through.empty()) {
        Calibration cal;
        std::string error;
        if (!load_calibration(o.chart_through, cal, error)) throw ToolError(error);
        if (cal.width != cw || cal.height != ch) cal = scaled_to(cal, cw, ch);
        std::vector<cv::Point2d> pts;
        for (const LatticePoint& s : seeds) pts.push_back(s.p);
        pts = source_positions(cal, same_camera_view(cal, cw, ch, 0, 0), pts);
        for (size_t k = 0; k < seeds.size(); ++k) seeds[k].p = pts[k];
    }
    if (!o.chart_offset.empty()) {
        const auto off = parse_numbers(o.chart_offset, "--chart-offset", 2);
        for (LatticePoint& s : seeds) s.p -= cv::Point2d(off[0], off[1]);
    }
    return refine_crossings(grey, seeds, std::max(4, 3 * chart_grid_line_width(cw, ch)));
}

void run_measure(const MeasureOptions& o) {
    if (!o.board.empty() && !o.chart.empty()) throw ToolError("give --board or --chart, not both");
    if ((!o.chart_offset.empty() || !o.chart_through.empty()) && o.chart.empty())
        throw ToolError("--chart-offset and --chart-through go with --chart");
    int w, h;
    parse_size(o.size, "frame size", w, h);
    const Frame a = load_8bit(o.in, o.format, w, h);
    const cv::Mat ya = luma_of(a);
    Frame b;
    cv::Mat yb;
    const bool with_ref = !o.reference.empty();
    if (with_ref) {
        b = load_8bit(o.reference, o.format, w, h);
        yb = luma_of(b);
    }
    std::vector<std::string> failures;
    if (with_ref) {
        const PlaneDiff d = compare_planes(ya, yb);
        std::cout << "measure: PSNR " << fmt("%.2f", d.psnr) << " dB against " << o.reference
                  << " (luma, " << d.pixels << " pixels), mean difference "
                  << fmt("%+.3f", d.mean_diff) << " DN\n";
        if (!std::isnan(o.min_psnr) && !(d.psnr >= o.min_psnr))
            failures.push_back("PSNR below " + fmt("%.2f", o.min_psnr) + " dB");
    }
    if (o.board.empty() && o.chart.empty()) {
        if (!std::isnan(o.max_gap) || !std::isnan(o.max_corner_rms))
            throw ToolError("straightness and corner checks need --board or --chart");
    } else {
        const std::string what = o.board.empty() ? "grid crossings" : "board corners";
        const std::vector<LatticePoint> pa = locate(o, ya);
        if (pa.empty()) throw ToolError(o.in + ": no " + what + " found");
        const double sa = straightness(pa);
        std::cout << "measure: straightness " << fmt("%.4f", sa) << " px RMS from fitted lines ("
                  << pa.size() << " " << what << ")";
        if (with_ref) {
            const std::vector<LatticePoint> pb = locate(o, yb);
            if (pb.empty()) throw ToolError(o.reference + ": no " + what + " found");
            const double sb = straightness(pb);
            const PointDistance pd = point_distance(pa, pb);
            std::cout << ", reference " << fmt("%.4f", sb) << " px (gap " << fmt("%+.4f", sa - sb)
                      << ")\nmeasure: " << what << " against the reference: max "
                      << fmt("%.4f", pd.max) << " px, RMS " << fmt("%.4f", pd.rms) << " px ("
                      << pd.matched << " matched)";
            if (!std::isnan(o.max_gap) && !(std::fabs(sa - sb) <= o.max_gap))
                failures.push_back("straightness differs by more than " + fmt("%.3f", o.max_gap) +
                                   " px");
            if (!std::isnan(o.max_corner_rms) && !(pd.rms <= o.max_corner_rms && pd.matched > 0))
                failures.push_back(what + " further than " + fmt("%.3f", o.max_corner_rms) +
                                   " px RMS");
        }
        std::cout << "\n";
    }
    if (!failures.empty()) {
        std::string m = o.in + ":";
        for (const std::string& f : failures) m += " " + f + ";";
        throw ToolError(m);
    }
}

}  // namespace

void add_lens_commands(CLI::App& app) {
    {
        auto o = std::make_shared<ImportOptions>();
        CLI::App* sub = app.add_subcommand(
            "import", "Turn a photo (JPEG, PNG, ... as OpenCV reads it) into a raw 8-bit frame "
                      "(BT.601 limited range; odd sizes lose the last column or row)");
        sub->add_option("-i,--in", o->in, "picture file")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        sub->add_option("-o,--out", o->out, "raw frame to write")->required();
        sub->callback([o] { run_import(*o); });
    }
    for (const bool forward : {true, false}) {
        auto o = std::make_shared<RemapOptions>();
        CLI::App* sub = app.add_subcommand(
            forward ? "distort" : "undistort",
            forward ? "Render a frame through a calibrated lens with OpenCV: the frame is the "
                      "scene as the calibration's undistorted camera sees it"
                    : "OpenCV's undistortion of a frame (initUndistortRectifyMap + remap, "
                      "bilinear), the comparison for the library's dewarp");
        sub->add_option("-i,--in", o->in, "raw 8-bit input frame")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        o->lens.add(*sub, true);
        sub->add_option("--fill", o->fill, "luma where the source lies outside the input")
            ->capture_default_str();
        sub->add_option("-o,--out", o->out, "raw frame to write")->required();
        sub->callback([o, forward] { forward ? run_distort(*o) : run_undistort(*o); });
    }
    {
        auto o = std::make_shared<MeasureOptions>();
        CLI::App* sub = app.add_subcommand(
            "measure", "Judge an undistorted frame: luma PSNR against a reference frame, and "
                       "the straightness of chessboard corners (--board) or of the test chart's "
                       "grid crossings (--chart)");
        sub->add_option("-i,--in", o->in, "raw 8-bit frame")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        sub->add_option("--size", o->size, "frame size WIDTHxHEIGHT")->required();
        sub->add_option("--reference", o->reference, "raw frame of the same geometry to compare");
        sub->add_option("--board", o->board, "chessboard inner corners, e.g. 9x6");
        sub->add_option("--chart", o->chart,
                        "the frame shows the test chart of this size: its grid crossings");
        sub->add_option("--chart-offset", o->chart_offset,
                        "X,Y: chart position less this offset is the frame position (a crop)");
        sub->add_option("--chart-through", o->chart_through,
                        "calibration the chart was rendered through (distort)");
        sub->add_option("--min-psnr", o->min_psnr, "fail below this PSNR (dB)");
        sub->add_option("--max-straightness-gap", o->max_gap,
                        "fail when the straightness differs from the reference's by more (px)");
        sub->add_option("--max-corner-rms", o->max_corner_rms,
                        "fail when the RMS distance of the points from the reference's is larger "
                        "(px)");
        sub->callback([o] { run_measure(*o); });
    }
}

}  // namespace vw
