// veruz-stabilise-figures: how well `stabilise` did on footage from `simulate`, against the
// simulation's ground truth. Prints the figures and, with --require, fails when one misses its
// bound:
//   residual shake      RMS inter-frame feature displacement, stabilised vs raw (ratio >= 10)
//   angle ratio         camera angle seen in the output over the gyro's angle (< 0.7)
//   wobble              rolling-shutter shear left, with vs without the per-row rotation (>= 90 %
//                       removed)
//   lens                straightness of the chart grid, stabilised vs the static lens mesh's output
//                       (within 0.05 px)
//   border              output pixels sampled from outside the input (0); the mesh nodes
//                       against the true mapping (solved per row from the true path)
//   ground truth        PSNR against the scene rendered from the smoothed orientation
//   sync                time offset found from the footage vs the true one (within 1 ms)
// --write-static-mesh FILE instead writes the static lens mesh (the motion library's, for the
// output camera) that the still frame is dewarped through for the lens figure.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "motion/include/VERUZMotion.h"
#include "tools/calibration_file.h"
#include "tools/chart.h"
#include "tools/frame_cv.h"
#include "tools/gyro_log.h"
#include "tools/lens_measure.h"
#include "tools/mesh.h"
#include "tools/motion_measure.h"
#include "tools/raw_io.h"
#include "tools/shake_render.h"
#include "tools/sim_files.h"

namespace tool {
namespace {

// An empty string means the option was not given, and Run skips the figure that needs it. The
// margin, node count and output size are not read from the stabilised files, so they have to match
// the run that produced them: the output camera and the mesh layout are rebuilt from these values.
struct Options {
    std::string sim, stabilised, path, unrolled, meshes, nodes = "33x25", stillOut, outSize;
    std::string writeStaticMesh, syncLog, truthOut;
    double margin = 0.1;
    bool require = false;
};

// Exit status 2 marks unusable input or arguments, distinct from the 1 that Run returns when a
// bound is missed under --require.
[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "veruz-stabilise-figures: " << what << "\n";
    std::exit(2);
}

// Cuts a headerless file into frames of the byte count that the geometry implies. The result holds
// at least one frame, which callers rely on when they take front() or divide by the frame count.
std::vector<Frame> LoadFrames(const std::string& path, const FrameGeometry& geo) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) Fail(error);
    const size_t size = size_t(FrameByteCount(geo));
    // A remainder points to a wrong size or format: with 100-byte frames, a 250-byte file leaves
    // 50 bytes over and is refused.
    if (bytes.empty() || bytes.size() % size) Fail(path + ": not a whole number of frames");
    std::vector<Frame> frames;
    for (size_t off = 0; off < bytes.size(); off += size) {
        Frame f;
        if (!ParseFrame(bytes.data() + off, size, geo, f, error)) Fail(error);
        frames.push_back(std::move(f));
    }
    return frames;
}

// One frame's row of the path file. t is the time of the frame's first row, since Run adds a share
// of the readout to reach later rows; virt is the smoothed orientation and real the gyro's own,
// both as w, x, y, z.
struct PathRow {
    double t;
    Quat virt, real;
};
// Reads the path file line by line into rows in file order. The frame index in the first column is
// parsed but not kept, so row k is taken to belong to frame k.
std::vector<PathRow> LoadPath(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) Fail(error);
    std::vector<PathRow> rows;
    size_t pos = 0, line = 0;
    const std::string text(bytes.begin(), bytes.end());
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then moves past it and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(pos, end - pos);
        pos = end + 1;
        // The first line is the header. The counter also advances on blank lines, so the number in
        // the error message is the 1-based line of the file.
        if (line++ == 0 || l.empty()) continue;
        long long k;
        PathRow r{};
        if (std::sscanf(l.c_str(), "%lld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &k, &r.t, &r.virt.w,
                        &r.virt.x, &r.virt.y, &r.virt.z, &r.real.w, &r.real.x, &r.real.y,
                        &r.real.z) != 10)
            Fail(path + ": line " + std::to_string(line) + " is not a path row");
        rows.push_back(r);
    }
    return rows;
}

cv::Mat Grey(const Frame& f) {
    // The clone owns its pixels, so the result does not depend on how long the frame lives.
    return LumaOf(f).clone();
}

// Pair k joins frames k and k + 1, so n frames give n - 1 pairs. The angle-ratio loop depends on
// this when it looks up the two frame times of a pair.
std::vector<TrackPair> Tracks(const std::vector<Frame>& frames) {
    std::vector<TrackPair> pairs;
    for (size_t k = 1; k < frames.size(); ++k)
        pairs.push_back(TrackFeatures(Grey(frames[k - 1]), Grey(frames[k])));
    return pairs;
}

// Pinhole camera of the stabilised output. A larger focal length narrows the view, which leaves
// room for the correction: a focal length of 1000 with margin 0.1 becomes 1100. The principal
// point is the middle of the pixel grid, 959.5 for a width of 1920, not the calibrated one.
cv::Matx33d OutputCamera(const Calibration& lens, double margin, int w, int h) {
    return cv::Matx33d(lens.camera(0, 0) * (1 + margin), 0, (w - 1) / 2.0, 0,
                       lens.camera(1, 1) * (1 + margin), (h - 1) / 2.0, 0, 0, 1);
}

// Chart crossings seen by a pinhole view at orientation q, refined in the picture; RMS distance
// from their rows' and columns' fitted lines.
double GridStraightness(const cv::Mat& g, const SimRecord& rec, const cv::Matx33d& view,
                        const Quat& q, int* found) {
    double m[9];
    QuatToMatrix(q, m);
    const cv::Matx33d R(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    // Read from right to left: a scene pixel becomes a world ray, the transposed R turns it into
    // the camera at q, and view projects it. The cameras differ by rotation only, so one 3x3
    // matrix maps the whole picture.
    const cv::Matx33d toView = view * R.t() * rec.sceneCamera.inv();
    std::vector<LatticePoint> seeds;
    for (const ChartCrossing& c : ChartGridCrossings(rec.pictureWidth, rec.pictureHeight)) {
        const cv::Vec3d p = toView * cv::Vec3d(c.x, c.y, 1);
        // A crossing behind the camera would still divide to a plausible pixel, mirrored, and seed
        // a search in the wrong place.
        if (p[2] <= 0) continue;
        seeds.push_back({cv::Point2d(p[0] / p[2], p[1] / p[2]), c.row, c.col});
    }
    const double scale = view(0, 0) / rec.sceneCamera(0, 0);
    const int line = ChartGridLineWidth(rec.pictureWidth, rec.pictureHeight);
    // The search window reaches three grid-line widths as they appear in this view, and at least 4
    // px. A 2 px line at scale 1.5 gives 9; a 1 px line at scale 1 would give 3 and is raised to
    // 4.
    const int half = std::max(4, int(std::lround(3 * line * scale)));
    const std::vector<LatticePoint> pts = RefineCrossings(g, seeds, half);
    if (found) *found = int(pts.size());
    return Straightness(pts);
}

VzLens MotionLens(const Calibration& c) {
    VzLens l{};
    l.model = c.fisheye ? VZ_LENS_FISHEYE : VZ_LENS_PINHOLE;
    // Unrolls the 3x3 matrix row by row: index 5 is row 1, column 2, the vertical principal point.
    for (int k = 0; k < 9; ++k) l.camera[k] = c.camera(k / 3, k % 3);
    l.distortion_count = int(c.distortion.size());
    for (size_t k = 0; k < c.distortion.size() && k < 14; ++k) l.distortion[k] = c.distortion[k];
    l.calib_width = c.width;
    l.calib_height = c.height;
    return l;
}

// Loads the simulation's records, then works through the figures in turn. Unusable input ends the
// program through Fail, whereas a missed bound is only noted, so one run still reports the
// remaining figures.
int Run(const Options& o) {
    SimRecord rec;
    Calibration lens;
    std::string error;
    if (!LoadSimRecord(o.sim + "/simulation.yml", rec, error)) Fail(error);
    if (!LoadCalibration(o.sim + "/lens.yml", lens, error)) Fail(error);
    const int W = rec.width, H = rec.height;
    int w = W, h = H;
    if (!o.outSize.empty() && std::sscanf(o.outSize.c_str(), "%dx%d", &w, &h) != 2)
        Fail("--out-size WxH");
    const cv::Matx33d view = OutputCamera(lens, o.margin, w, h);
    FrameGeometry outGeo;
    outGeo.format = rec.format;
    outGeo.width = w;
    outGeo.height = h;
    outGeo = WithDefaults(outGeo);

    // This mode returns before any frames are loaded, so it needs only the simulation record and
    // the lens file from the --sim directory.
    if (!o.writeStaticMesh.empty()) {
        int nx, ny;
        if (std::sscanf(o.nodes.c_str(), "%dx%d", &nx, &ny) != 2) Fail("--nodes CxR");
        Mesh m;
        m.size.nodesX = nx;
        m.size.nodesY = ny;
        // VzLensMesh writes into these buffers and is told their length, so they must be sized
        // first: 33x25 nodes need 825 entries each.
        m.x.resize(size_t(nx * ny));
        m.y.resize(size_t(nx * ny));
        const VzLens l = MotionLens(lens);
        double k[9];
        for (int i = 0; i < 9; ++i) k[i] = view(i / 3, i % 3);
        const int32_t rc =
            VzLensMesh(&l, k, W, H, w, h, nx, ny, m.x.data(), m.y.data(), m.x.size());
        if (rc != VZ_MOTION_OK) Fail(std::string("VzLensMesh: ") + VzMotionStatusText(rc));
        const std::string text = MeshToText(m);
        if (!WriteFileAtomic(o.writeStaticMesh, std::vector<uint8_t>(text.begin(), text.end()),
                             error))
            Fail(error);
        std::printf("static lens mesh %dx%d -> %s\n", nx, ny, o.writeStaticMesh.c_str());
        return 0;
    }

    FrameGeometry inGeo = outGeo;
    inGeo.width = W;
    inGeo.height = H;
    // Copied from the output geometry, these would describe the output's row layout; zero lets
    // WithDefaults set them for the input size.
    inGeo.stride = inGeo.scanline = 0;
    inGeo = WithDefaults(inGeo);
    const std::vector<Frame> raw = LoadFrames(
        o.sim + "/frames." + std::string(rec.format == kFormatNV21 ? "nv21" : "nv12"), inGeo);
    const std::vector<Frame> out = LoadFrames(o.stabilised, outGeo);
    const std::vector<PathRow> path = LoadPath(o.path);
    // The loops below index out, path and the frame times with the same k, so unequal counts would
    // read past an end or compare different frames.
    if (out.size() != raw.size() || path.size() != raw.size())
        Fail("the stabilised frames, the path and the simulation differ in frame count");
    std::vector<OrientationSample> truth;
    if (!LoadOrientationPath(o.sim + "/orientation.csv", truth, error)) Fail(error);
    GyroLog log;
    // Either log format will do. The second is tried only when the first fails to load, and if
    // both fail the message is the second's.
    if (!LoadGyroLog(o.sim + "/gyro.csv", log, error) &&
        !LoadGyroLog(o.sim + "/gyro.gcsv", log, error))
        Fail(error);
    const GyroIntegral gyro(log);
    bool ok = true;
    // Prints the miss and remembers it in ok without stopping. The exit status is decided once, at
    // the end of Run.
    auto check = [&](bool pass, const char* what) {
        if (!pass) {
            std::printf("FAIL: %s\n", what);
            ok = false;
        }
    };

    // Residual shake.
    const std::vector<TrackPair> rawPairs = Tracks(raw), outPairs = Tracks(out);
    // Half a second of frames, and at least 3: 30 fps gives 15, while 4 fps would give 2 and is
    // raised to 3.
    const int window = std::max(3, int(std::lround(rec.fps / 2)));
    const double shakeRaw = ResidualShake(rawPairs, window);
    const double shakeOut = ResidualShake(outPairs, window);
    // No shake left at all counts as an infinite ratio, which passes, rather than a division by
    // zero.
    const double shakeRatio = shakeOut > 0 ? shakeRaw / shakeOut : INFINITY;
    std::printf("residual shake: %.3f px raw, %.3f px stabilised: %.1fx lower (>= 10x)\n", shakeRaw,
                shakeOut, shakeRatio);
    check(shakeRatio >= 10, "residual shake not 10x lower");

    // Angle ratio: the output's own rotations (pinhole camera `view`) vs the gyro's.
    std::vector<double> times;
    for (const PathRow& r : path) times.push_back(r.t);
    // Turns an output pixel into a unit ray. The output follows the pinhole camera, so inverting
    // view is enough and no lens distortion is involved.
    const RayFunction outRay = [&](const cv::Point2f& p) {
        const cv::Vec3d v = view.inv() * cv::Vec3d(p.x, p.y, 1);
        return cv::normalize(v);
    };
    std::vector<SeenRotation> seenOut;
    for (size_t k = 0; k < outPairs.size(); ++k) {
        SeenRotation s;
        // A pair without a usable rotation is dropped. Each kept entry carries its own times, so
        // gaps in seenOut do no harm.
        if (!RotationBetween(outPairs[k], outRay, s.v)) continue;
        // A rolling shutter reads rows over readoutS, so the frame's middle row lies half of that
        // after t: with a 20 ms readout, a frame at 1.000 s is represented by 1.010 s.
        s.t0 = times[k] + rec.readoutS / 2;
        s.t1 = times[k + 1] + rec.readoutS / 2;
        seenOut.push_back(s);
    }
    const double ratio = AngleRatio(seenOut, gyro, rec.timeOffsetS);
    std::printf("camera-angle to gyro-angle ratio: %.3f (< 0.7 required, aim < 0.1)\n", ratio);
    check(ratio < 0.7, "angle ratio not below 0.7");

    // Wobble with and without the per-row rotation.
    if (!o.unrolled.empty()) {
        const std::vector<Frame> flat = LoadFrames(o.unrolled, outGeo);
        const double withRows = MeasureWobble(outPairs, h),
                     without = MeasureWobble(Tracks(flat), h);
        // Share of the wobble that the per-row rotation takes away: 0.05 px against 1.0 px is 95 %
        // removed. If the comparison footage shows no wobble, the share is 0 and the bound is
        // missed.
        const double removed = without > 0 ? 1 - withRows / without : 0;
        std::printf(
            "rolling-shutter wobble: %.3f px with the per-row rotation, %.3f px without: "
            "%.1f %% removed (>= 90 %%)\n",
            withRows, without, 100 * removed);
        check(removed >= 0.9, "wobble not 90 % removed");
    }

    // Ground truth: each output frame against the scene from the smoothed orientation, carried
    // into the true world by the frame's own gyro-to-truth rotation (the gyro's drift).
    Frame scenePic;
    {
        FrameGeometry pg = inGeo;
        pg.width = rec.pictureWidth;
        pg.height = rec.pictureHeight;
        pg.stride = pg.scanline = 0;
        pg = WithDefaults(pg);
        // The scene picture has its own size, hence its own geometry. LoadFrames refuses an empty
        // file, so front() exists.
        scenePic =
            LoadFrames(o.sim + "/scene." + std::string(rec.format == kFormatNV21 ? "nv21" : "nv12"),
                       pg)
                .front();
    }
    const Scene scene{scenePic, rec.sceneCamera};
    std::vector<uint8_t> truthBytes;
    double regSum = 0, softSum = 0;
    int64_t regN = 0;
    double psnrSum = 0, psnrMin = INFINITY, straightSum = 0;
    int straightN = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const double tMid = times[k] + rec.readoutS / 2;
        // The rotation that carries the gyro's orientation onto the true one at mid-frame; applied
        // to virt it moves the smoothed path into the true world. About a single axis, gyro 11
        // degrees and truth 10 give -1, so a smoothed 8 becomes 7. Without it, gyro drift would be
        // counted as a misplaced picture.
        const Quat align = QuatMul(OrientationAt(truth, tMid), QuatConj(path[k].real));
        const Quat smooth = QuatNormalised(QuatMul(align, path[k].virt));
        const Frame gt = RenderPinhole(scene, view, smooth, outGeo);
        truthBytes.insert(truthBytes.end(), gt.bytes.begin(), gt.bytes.end());
        // Matches features from the rendered truth to the output, so each displacement is a
        // placement error. The squares are pooled over all frames, which gives a frame with more
        // features more weight.
        const TrackPair reg = TrackFeatures(Grey(gt), Grey(out[k]));
        for (size_t i = 0; i < reg.a.size(); ++i) {
            const cv::Point2f d = reg.b[i] - reg.a[i];
            regSum += double(d.dot(d));
            ++regN;
        }
        cv::Mat ba, bb;
        // A zero kernel size makes OpenCV derive it from the 1.5 px sigma. Blurring both pictures
        // alike lowers the weight of fine detail, so this PSNR depends less on sharpness than the
        // plain one.
        cv::GaussianBlur(Grey(out[k]), ba, cv::Size(0, 0), 1.5);
        cv::GaussianBlur(Grey(gt), bb, cv::Size(0, 0), 1.5);
        softSum += ComparePlanes(ba, bb).psnr;
        const PlaneDiff d = ComparePlanes(LumaOf(out[k]), LumaOf(gt));
        // The mean is taken over the frames' dB values, not over their squared errors.
        psnrSum += d.psnr;
        psnrMin = std::min(psnrMin, d.psnr);
        int found = 0;
        const double s = GridStraightness(Grey(out[k]), rec, view, smooth, &found);
        // A frame with fewer than 12 refined crossings is left out of the mean, since lines fitted
        // through few points say little about straightness.
        if (found >= 12) {
            straightSum += s;
            ++straightN;
        }
    }
    if (!o.truthOut.empty() && !WriteFileAtomic(o.truthOut, truthBytes, error)) Fail(error);
    // These values are printed without a call to check, so they do not affect the exit status.
    std::printf(
        "ground truth: PSNR (luma) against the scene from the smoothed orientation: mean "
        "%.2f dB, min %.2f dB (after a 1.5 px blur of both: %.2f dB); features %.3f px RMS "
        "from their true place\n",
        psnrSum / double(out.size()), psnrMin, softSum / double(out.size()),
        regN ? std::sqrt(regSum / double(regN)) : 0.0);

    // Lens: the chart grid's straightness, stabilised frames vs the still frame dewarped through
    // the static lens mesh.
    if (!o.stillOut.empty()) {
        const std::vector<Frame> still = LoadFrames(o.stillOut, outGeo);
        int found = 0;
        // Only the first frame is measured. It goes through the same output camera as the
        // stabilised frames, so the difference shows what stabilising adds to plain dewarping.
        const double sStatic = GridStraightness(Grey(still.front()), rec, view, Quat{}, &found);
        // With no usable frame the mean becomes infinite and the check below fails, where 0 could
        // have passed for a perfectly straight grid.
        const double sStab = straightN ? straightSum / straightN : INFINITY;
        std::printf(
            "lens: grid straightness %.4f px stabilised (mean of %d frames), %.4f px "
            "static lens mesh (%d crossings): difference %.4f px (<= 0.05)\n",
            sStab, straightN, sStatic, found, std::fabs(sStab - sStatic));
        check(std::fabs(sStab - sStatic) <= 0.05, "lens straightness differs by more than 0.05 px");
    }

    // Border.
    if (!o.meshes.empty()) {
        int nx, ny;
        if (std::sscanf(o.nodes.c_str(), "%dx%d", &nx, &ny) != 2) Fail("--nodes CxR");
        std::vector<uint8_t> bytes;
        if (!ReadFile(o.meshes, bytes, error)) Fail(error);
        // Each node takes 8 bytes, so a 33x25 mesh is 6600 bytes per frame, and the file must hold
        // exactly one mesh for each output frame.
        const size_t size = size_t(nx) * size_t(ny) * 8;
        if (bytes.size() != size * out.size()) Fail(o.meshes + ": not one mesh per frame");
        int64_t outside = 0;
        double nodeSum = 0, nodeMax = 0;
        int64_t nodeN = 0;
        // The mesh spans the input-sized grid with the output centred in it. For 1920 in and 1280
        // out the offset is 320, so grid column 320 is output column 0.
        const int cropX = (W - w) / 2, cropY = (H - h) / 2;
        for (size_t k = 0; k < out.size(); ++k) {
            Mesh m;
            if (!ParseMeshRaw(bytes.data() + k * size, size, nx, ny, m, error)) Fail(error);
            outside += PixelsOutside(m, W, H, w, h);
            // Each node's true source: its output ray from the smoothed orientation, found in
            // the input at the row whose time's true orientation sees it there (fixed point).
            const double tMid = times[k] + rec.readoutS / 2;
            const Quat align = QuatMul(OrientationAt(truth, tMid), QuatConj(path[k].real));
            double sm[9];
            QuatToMatrix(QuatNormalised(QuatMul(align, path[k].virt)), sm);
            const cv::Matx33d rs(sm[0], sm[1], sm[2], sm[3], sm[4], sm[5], sm[6], sm[7], sm[8]);
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    // Nodes are spread evenly from 0 to the full size, both ends included: 33
                    // nodes over 1920 px lie 60 px apart, the last at 1920.
                    const double gx = double(i) * W / (nx - 1), gy = double(j) * H / (ny - 1);
                    const cv::Vec3d d = rs * (view.inv() * cv::Vec3d(gx - cropX, gy - cropY, 1));
                    // The source row sets the time, the time sets the camera orientation, and that
                    // sets the source row again. The search starts at the node's own row and
                    // repeats the cycle 20 times, with no convergence test.
                    double v = gy;
                    cv::Point2d src(gx, gy);
                    for (int step = 0; step < 20; ++step) {
                        double rm[9];
                        // Time at which row v was read: row 540 of 1080 with a 20 ms readout is 10
                        // ms after the frame's start.
                        QuatToMatrix(OrientationAt(truth, times[k] + v / H * rec.readoutS), rm);
                        const cv::Matx33d R(rm[0], rm[1], rm[2], rm[3], rm[4], rm[5], rm[6], rm[7],
                                            rm[8]);
                        const cv::Vec3d c = R.t() * d;
                        std::vector<cv::Point3d> in{cv::Point3d(c[0], c[1], c[2])};
                        std::vector<cv::Point2d> px;
                        // The ray is already in camera coordinates, so rotation and translation
                        // are zero and only the lens projection acts.
                        cv::projectPoints(in, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), lens.camera,
                                          lens.distortion, px);
                        src = px[0];
                        v = src.y;
                    }
                    const size_t at = size_t(j) * size_t(nx) + size_t(i);
                    // The mesh stores what is subtracted from a node's position to reach its
                    // source: a node at 600 holding 12.5 samples at 587.5, and a true source of
                    // 587.4 makes the error 0.1 px.
                    const double ex = gx - double(m.x[at]) - src.x,
                                 ey = gy - double(m.y[at]) - src.y;
                    const double e = std::sqrt(ex * ex + ey * ey);
                    // Nodes whose true source falls outside the input are left out of the error;
                    // for a width of 1920 the valid range is 0 to 1919.
                    if (src.x < 0 || src.y < 0 || src.x > W - 1 || src.y > H - 1) continue;
                    nodeSum += e * e;
                    nodeMax = std::max(nodeMax, e);
                    ++nodeN;
                }
        }
        std::printf(
            "mesh nodes against the true mapping: RMS %.4f px, max %.4f px over %lld "
            "nodes\n",
            nodeN ? std::sqrt(nodeSum / double(nodeN)) : 0.0, nodeMax,
            static_cast<long long>(nodeN));
        std::printf(
            "border: %lld output pixels sampled from outside the input over %zu frames "
            "(0)\n",
            static_cast<long long>(outside), out.size());
        // Only the count of outside pixels has a bound; the node errors above are for information.
        check(outside == 0, "output pixels sampled from outside the input");
    }

    // Sync: the offset `stabilise --sync` printed, against the truth.
    if (!o.syncLog.empty()) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(o.syncLog, bytes, error)) Fail(error);
        const std::string text(bytes.begin(), bytes.end());
        // Takes the first mention in the log and reads the number after it as milliseconds.
        const size_t at = text.find("time offset ");
        double ms = NAN;
        if (at == std::string::npos || std::sscanf(text.c_str() + at, "time offset %lf", &ms) != 1)
            Fail(o.syncLog + ": no sync line");
        // The record holds seconds: 0.012 s is 12 ms, so a found 12.4 ms is 0.4 ms off.
        const double err = std::fabs(ms - rec.timeOffsetS * 1000);
        std::printf("sync: %.3f ms found, %.3f ms true: %.3f ms off (<= 1 ms)\n", ms,
                    rec.timeOffsetS * 1000, err);
        check(err <= 1, "sync more than 1 ms off");
    }
    // Without --require a missed bound still prints its FAIL line but the status stays 0.
    return o.require && !ok ? 1 : 0;
}

}  // namespace
}  // namespace tool

int main(int argc, char** argv) {
    tool::Options o;
    CLI::App app{"veruz-stabilise-figures: stabilised footage against the simulation's truth"};
    app.add_option("--sim", o.sim, "the directory `simulate` wrote")->required();
    app.add_option("--stabilised", o.stabilised, "the frames `stabilise` wrote");
    app.add_option("--path", o.path, "its --path-out file");
    app.add_option("--out-size", o.outSize, "its output size (default: the input's)");
    app.add_option("--margin", o.margin, "its margin")->capture_default_str();
    app.add_option("--unrolled", o.unrolled, "the same stabilised with --readout-ms 0");
    app.add_option("--meshes", o.meshes, "its --meshes-out file");
    app.add_option("--nodes", o.nodes, "the meshes' node count")->capture_default_str();
    app.add_option("--still-out", o.stillOut,
                   "a still frame of the scene dewarped through the static lens mesh");
    app.add_option("--sync-log", o.syncLog, "the output of `stabilise --sync`");
    app.add_option("--write-static-mesh", o.writeStaticMesh,
                   "write the static lens mesh for the output camera and stop");
    app.add_option("--truth-out", o.truthOut, "write the ground-truth frames");
    app.add_flag("--require", o.require, "exit 1 when a figure misses its bound");
    // On a parse error or --help this macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    // These two are not marked required() above because --write-static-mesh works without them.
    if (o.writeStaticMesh.empty() && (o.stabilised.empty() || o.path.empty()))
        tool::Fail("--stabilised and --path are required");
    return tool::Run(o);
}
