// veruz-warp stabilise: gyro log, frame times and a lens -> one mesh per frame from the motion
// library, each frame dewarped through it by the library on the device, as a camera process does.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "VERUZLib/VERUZLib.h"
#include "motion/include/VERUZMotion.h"
#include "tools/calibration_file.h"
#include "tools/cli_util.h"
#include "tools/device_frame.h"
#include "tools/dewarp_plan.h"
#include "tools/frame_cv.h"
#include "tools/gyro_log.h"
#include "tools/motion_commands.h"
#include "tools/motion_measure.h"
#include "tools/png_io.h"
#include "tools/session.h"
#include "tools/shake_path.h"
#include "tools/yuv_rgb.h"

namespace tool {

namespace {

std::string StatusText(int32_t status) {
    return std::string(VzMotionStatusText(status)) + " (" + std::to_string(status) + ")";
}

// Rounds to the nearest nanosecond where a plain cast would cut towards zero: a product that lands
// just below 33000000 still becomes 33000000.
int64_t ToNs(double s) {
    return int64_t(std::llround(s * 1e9));
}

// Frames of one geometry read one by one from a file of concatenated frames.
class FrameFileReader {
  public:
    // Sets count_ from the file size alone. An empty file or a partial last frame is refused, so a
    // constructed reader holds at least one frame and Read(0) has something to read. With 100-byte
    // frames, 300 bytes give 3 frames and 250 bytes throw.
    FrameFileReader(const std::string& path, const FrameGeometry& geo) : geo_(geo) {
        f_ = std::fopen(path.c_str(), "rb");
        if (!f_) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (fstat(fileno(f_), &st) != 0) throw ToolError("cannot read " + path);
        const int64_t size = FrameByteCount(geo);
        if (st.st_size % size != 0 || st.st_size == 0)
            throw ToolError(path + ": " + std::to_string(st.st_size) +
                            " bytes is not a whole number of " + Describe(geo) + " frames (" +
                            std::to_string(size) + " bytes each)");
        count_ = st.st_size / size;
    }
    ~FrameFileReader() { std::fclose(f_); }
    int64_t Count() const { return count_; }
    // Seeks from the start of the file on each call, so frames can be read in any order and more
    // than once. The --sync pass reads the whole file first, and the main loop then begins again
    // at frame 0.
    Frame Read(int64_t index) {
        Frame fr = MakeFrame(geo_);
        // The offset is formed in off_t, the type fseeko takes. A short read counts as failure, so
        // a frame is returned only when all its bytes came in.
        if (fseeko(f_, off_t(index) * off_t(fr.bytes.size()), SEEK_SET) != 0 ||
            std::fread(fr.bytes.data(), 1, fr.bytes.size(), f_) != fr.bytes.size())
            throw ToolError("cannot read frame " + std::to_string(index));
        return fr;
    }

  private:
    FrameGeometry geo_;
    FILE* f_ = nullptr;
    int64_t count_ = 0;
};

// One 8-bit grey image for the feature tracker, whatever the frame format. The clone gives the
// result its own pixels, because callers pass temporaries such as frames.Read(k) and keep the grey
// image until the next frame. Deeper formats are scaled by their maximum with integer division:
// with a maximum of 1023, 512 gives 512 * 255 / 1023 = 127.
cv::Mat GreyOf(const Frame& f) {
    if (Is8bit(f.geo.format)) return LumaOf(f).clone();
    cv::Mat g(f.geo.height, f.geo.width, CV_8UC1);
    for (int y = 0; y < f.geo.height; ++y)
        for (int x = 0; x < f.geo.width; ++x)
            g.at<uint8_t>(y, x) =
                uint8_t(std::min(255, GetLuma(f, x, y) * 255 / MaxValue(f.geo.format)));
    return g;
}

// Average y of the points, used as the row that stands for a whole frame in SeenInputRotations. No
// points gives 0 and avoids a division by zero.
double MeanRow(const std::vector<cv::Point2f>& pts) {
    double s = 0;
    for (const cv::Point2f& p : pts) s += p.y;
    return pts.empty() ? 0 : s / double(pts.size());
}

// The input footage's own rotations between frames: features undistorted through the lens, the
// interval from the mean row time of the features in each frame.
std::vector<SeenRotation> SeenInputRotations(FrameFileReader& frames, const Calibration& lens,
                                             const std::vector<double>& times, double readout,
                                             bool bottomToTop,
                                             std::vector<SeenFeatures>& features) {
    // Rows are divided by this height in rowTime, so the lens must already be scaled to the input
    // frame size, as RunStabilise does with ScaledTo.
    const int H = lens.height;
    // Pixel to unit direction in the camera: undistorting without a new camera matrix leaves
    // normalised coordinates on the plane z = 1, which are then scaled to length one. The pinhole
    // branch runs a fixed 30 iterations, more than OpenCV's default, for a closer inverse of the
    // distortion.
    const RayFunction ray = [&](const cv::Point2f& p) {
        std::vector<cv::Point2d> in{cv::Point2d(p)}, out;
        if (lens.fisheye)
            cv::fisheye::undistortPoints(in, out, lens.camera, lens.distortion);
        else
            cv::undistortPoints(in, out, lens.camera, lens.distortion, cv::noArray(), cv::noArray(),
                                cv::TermCriteria(cv::TermCriteria::COUNT, 30, 0));
        return cv::normalize(cv::Vec3d(out[0].x, out[0].y, 1));
    };
    // The time at which row y was read, with t as the time of the first row read out. With H =
    // 1080 and a readout of 0.02 s, row 540 lies at t + 0.01 from top to bottom; from bottom to
    // top, row 1079 lies at t itself.
    auto rowTime = [&](double t, double y) {
        return t + (bottomToTop ? (H - 1 - y) : y) / H * readout;
    };
    std::vector<SeenRotation> seen;
    cv::Mat prev = GreyOf(frames.Read(0));
    for (int64_t k = 1; k < frames.Count(); ++k) {
        cv::Mat cur = GreyOf(frames.Read(k));
        const TrackPair p = TrackFeatures(prev, cur);
        SeenRotation s;
        // A pair whose rotation cannot be found is left out of both lists, so seen and features
        // keep the same length and order, and the caller's count of seen is the count of usable
        // pairs.
        if (RotationBetween(p, ray, s.v)) {
            s.t0 = rowTime(times[size_t(k - 1)], MeanRow(p.a));
            s.t1 = rowTime(times[size_t(k)], MeanRow(p.b));
            seen.push_back(s);
            SeenFeatures f;
            // Keeps the time of each feature's own row, not the frame's mean row, which is what
            // lets the later fine search work below the coarse one-rotation-per-pair estimate.
            for (size_t i = 0; i < p.a.size(); ++i) {
                f.a.push_back(ray(p.a[i]));
                f.b.push_back(ray(p.b[i]));
                f.ta.push_back(rowTime(times[size_t(k - 1)], p.a[i].y));
                f.tb.push_back(rowTime(times[size_t(k)], p.b[i].y));
            }
            features.push_back(std::move(f));
        }
        // Runs for failed pairs too, so the next pair is again two neighbouring frames. cur is a
        // new image on each turn, so sharing its pixels with prev is harmless.
        prev = cur;
    }
    return seen;
}

// Takes ref off q and gives what is left as a rotation vector in degrees, one component per axis.
// q equal to ref gives zeros; a turn of 0.1 rad about y from ref gives about 5.73 in out[1].
void QuatAnglesDeg(const Quat& ref, const double q[4], double out[3]) {
    double v[3];
    QuatToRotvec(QuatMul(QuatConj(ref), Quat{q[0], q[1], q[2], q[3]}), v);
    for (int k = 0; k < 3; ++k) out[k] = v[k] * 180 / 3.14159265358979323846;
}

// Raw (real camera) and smoothed (virtual camera) angles of each axis over time, three panels.
void PlotAngles(const std::string& path, const std::vector<double>& t,
                const std::vector<std::array<double, 3>>& raw,
                const std::vector<std::array<double, 3>>& smooth) {
    // Three panels of 200 px plus 40 px make 640 px: 20 px above the first panel, and the rest
    // below the last for the colour key.
    const int W = 900, panel = 200, H = 3 * panel + 40;
    cv::Mat img(H, W, CV_8UC3, cv::Scalar(255, 255, 255));
    const char* names[3] = {"pitch (x)", "yaw (y)", "roll (z)"};
    // Keeps t1 above t0 so that a recording of one frame does not divide by zero in pt. t must not
    // be empty.
    const double t0 = t.front(), t1 = std::max(t.back(), t0 + 1e-6);
    for (int axis = 0; axis < 3; ++axis) {
        // Both limits start at 0, so the zero line, the camera's pose at frame 0, stays within
        // each panel's range.
        double lo = 0, hi = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            lo = std::min({lo, raw[i][size_t(axis)], smooth[i][size_t(axis)]});
            hi = std::max({hi, raw[i][size_t(axis)], smooth[i][size_t(axis)]});
        }
        // A range of at least 0.05 degrees avoids a division by zero on a flat curve and keeps
        // tiny jitter from filling the panel.
        const double span = std::max(hi - lo, 0.05);
        const int top = 20 + axis * panel;
        // Time runs from x = 60 to x = W - 20, the sides of the panel's box. Values run downwards:
        // hi lands 10 px below top and, when span is the full range, lo lands 170 px below it,
        // inside the 180 px box.
        auto pt = [&](double tt, double v) {
            return cv::Point(int(60 + (tt - t0) / (t1 - t0) * (W - 80)),
                             int(top + 10 + (hi - v) / span * (panel - 40)));
        };
        cv::rectangle(img, cv::Point(60, top), cv::Point(W - 20, top + panel - 20),
                      cv::Scalar(200, 200, 200));
        char label[96];
        std::snprintf(label, sizeof label, "%s  %.2f..%.2f deg", names[axis], lo, hi);
        cv::putText(img, label, cv::Point(66, top + 16), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
        // Colours are in BGR order, so (40, 40, 220) is red. The smoothed curve is drawn second
        // and thicker, on top of the raw one. A single frame draws no line.
        for (size_t i = 1; i < t.size(); ++i) {
            cv::line(img, pt(t[i - 1], raw[i - 1][size_t(axis)]), pt(t[i], raw[i][size_t(axis)]),
                     cv::Scalar(40, 40, 220), 1, cv::LINE_AA);
            cv::line(img, pt(t[i - 1], smooth[i - 1][size_t(axis)]),
                     pt(t[i], smooth[i][size_t(axis)]), cv::Scalar(200, 90, 20), 2, cv::LINE_AA);
        }
    }
    cv::putText(img, "red: camera (gyro)   blue: stabilised (virtual camera)   time ->",
                cv::Point(60, H - 8), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 1,
                cv::LINE_AA);
    if (!cv::imwrite(path, img)) throw ToolError("cannot write " + path);
}

// The node count for --max-error: the whole recording smoothed offline on a probe handle, and
// the largest count the motion library's advice gives over up to eight frames spread over it.
void ChooseNodes(const VzMotionConfig& base, const std::vector<VzGyroSample>& gyro,
                 const std::vector<double>& times, double maxError, int& nx, int& ny) {
    // Works on a copy, so the caller's mode stays as it was and its real run gets a handle of its
    // own.
    VzMotionConfig cfg = base;
    cfg.mode = VZ_MODE_OFFLINE;
    VzMotion* m = nullptr;
    int32_t rc = VzMotionCreate(&cfg, &m);
    if (rc != VZ_MOTION_OK)
        throw ToolError("the motion library refused the configuration: " + StatusText(rc));
    std::unique_ptr<VzMotion, void (*)(VzMotion*)> guard(m, VzMotionDestroy);
    rc = VzMotionAddGyro(m, gyro.data(), gyro.size(), nullptr);
    // The status is part of the loop condition: the first refusal ends the feeding, skips the
    // finish step and reaches the single throw below with its code intact.
    for (size_t k = 0; rc == VZ_MOTION_OK && k < times.size(); ++k) {
        int64_t index = 0;
        rc = VzMotionAddFrame(m, ToNs(times[k]), 0, &index);
    }
    if (rc == VZ_MOTION_OK) rc = VzMotionFinish(m);
    if (rc != VZ_MOTION_OK)
        throw ToolError("--max-error: the recording was refused: " + StatusText(rc));
    nx = ny = 2;
    VzMeshError worst{};
    const size_t probes = std::min<size_t>(8, times.size());
    for (size_t p = 0; p < probes; ++p) {
        // Spreads the probes evenly and includes the first and last frame: 100 frames give 0, 14,
        // 28, 42, 56, 70, 84 and 99. A single probe takes frame 0, which avoids dividing by probes
        // - 1 = 0.
        const int64_t index = probes > 1 ? int64_t(p * (times.size() - 1) / (probes - 1)) : 0;
        int32_t fx = 0, fy = 0;
        VzMeshError err{};
        rc = VzMotionNodesForError(m, index, maxError, &fx, &fy, &err);
        if (rc != VZ_MOTION_OK)
            throw ToolError("--max-error " + std::to_string(maxError) + " px: no node count " +
                            "meets it for frame " + std::to_string(index) + " (" + StatusText(rc) +
                            "; the largest tried has max " + std::to_string(err.max_px) + " px)");
        // Candidates are compared by total nodes, and nx and ny are taken together from one frame.
        // 2x2 is the floor from which the search starts.
        if (fx * fy > nx * ny) {
            nx = fx;
            ny = fy;
            worst = err;
        }
    }
    std::printf(
        "nodes: %dx%d keep the interpolation error within %.3g px (max %.4f px, RMS "
        "%.4f px over %lld output pixels of the worst frame probed)\n",
        nx, ny, maxError, worst.max_px, worst.rms_px, static_cast<long long>(worst.pixels));
}

int PlatformForRuntime() {
    const char* p = std::getenv("VERUZ_SIM_PROFILE");
    if (p && std::string(p) == "mali") return GPU_PLATFORM_SAMSUNG;
    return GPU_PLATFORM_QUALCOMM;
}

}  // namespace

// Works in stages that build on each other: check options and load inputs, settle the time offset,
// settle the node count, configure the motion library, then open the device and loop over the
// frames. Offset and nodes must be final before the configuration is used, and outputs are
// committed only after the last frame. Failures leave by exception.
void RunStabilise(const StabiliseOptions& o) {
    // Everything is checked before any device work; nothing is written on error.
    Calibration cal;
    std::string error;
    if (!LoadCalibration(o.calibration, cal, error)) throw ToolError(error);
    GeometryOptions go;
    go.format = o.format;
    go.size = o.size;
    const FrameGeometry inGeo = go.Resolve("input frame");
    if (inGeo.format == kFormatPacked10)
        throw ToolError("stabilise takes formats nv21, nv12 and p010");
    const int W = inGeo.width, H = inGeo.height;
    int w = W, h = H;
    if (!o.outSize.empty()) ParseSize(o.outSize, "--out-size", w, h);
    GeometryOptions gout;
    // The output takes the input's format and changes only in size. Format and size are turned
    // back into option text so that Resolve applies the same checks to both frames.
    gout.format = std::to_string(inGeo.format);
    gout.size = std::to_string(w) + "x" + std::to_string(h);
    const FrameGeometry outGeo = gout.Resolve("output frame");
    DewarpPlan plan;
    if (!PlanDewarp(W, H, w, h, RequestedRegion{}, inGeo.format, outGeo.format, plan, error))
        throw ToolError(error);
    // Written as a negated range so that NaN is refused as well; comparing with NaN is false both
    // ways. The --max-error check below relies on the same form, and there 0 means the option is
    // off.
    if (!(o.readoutMs >= 0 && o.readoutMs <= 1000))
        throw ToolError("--readout-ms (first row to last) must lie in 0..1000");
    if (!o.nodes.empty() && o.maxError > 0)
        throw ToolError("give --nodes or --max-error, not both");
    if (o.previewEvery < 1) throw ToolError("--preview-every must be at least 1");
    int nx = 33, ny = 25;
    if (!o.nodes.empty()) ParseSize(o.nodes, "--nodes", nx, ny);
    if (!(o.maxError >= 0 && std::isfinite(o.maxError)))
        throw ToolError("--max-error must be a positive number of pixels");

    GyroLog log;
    if (!LoadGyroLog(o.gyro, log, error)) throw ToolError(error);
    std::vector<double> times;
    if (!LoadFrameTimes(o.frameTimes, times, error)) throw ToolError(error);
    FrameFileReader frames(o.frames, inGeo);
    // One time per frame is what lets the code below index times with a frame number. As the
    // reader refuses an empty file, times also has at least one entry for front() and back().
    if (frames.Count() != int64_t(times.size()))
        throw ToolError(o.frames + " holds " + std::to_string(frames.Count()) + " frames, " +
                        o.frameTimes + " " + std::to_string(times.size()) + " frame times");
    const int64_t N = frames.Count();
    // Scaled to the input size for the tool's own feature rays. The motion library instead gets
    // the unscaled cal together with the size it was calibrated at.
    const Calibration lens = ScaledTo(cal, W, H);
    const double readout = o.readoutMs / 1000;

    // Added to a gyro time, this gives the frame clock: with an offset of 5 ms, a sample logged at
    // 10.000 s belongs to frame time 10.005 s. --sync replaces the value given by option and does
    // not add to it.
    double offset = o.timeOffsetMs / 1000;
    if (o.sync) {
        Stopwatch sw;
        std::vector<SeenFeatures> features;
        const std::vector<SeenRotation> seen =
            SeenInputRotations(frames, lens, times, readout, o.bottomToTop, features);
        if (seen.size() < 8)
            throw ToolError("--sync: too few frame pairs with trackable features (" +
                            std::to_string(seen.size()) + ")");
        // Coarse: one rotation per frame pair over +-100 ms; then feature by feature, each at its
        // own rows' times, within +-3 ms of it.
        const GyroIntegral integral(log);
        const double coarse = EstimateTimeOffset(seen, integral, 0.1);
        offset = RefineTimeOffset(features, integral, coarse, 3e-3);
        std::printf("sync: gyro-to-frame time offset %.3f ms from %zu frame pairs (%.0f ms)\n",
                    offset * 1000, seen.size(), sw.Ms());
    }

    VzMotionConfig cfg;
    VzMotionDefaultConfig(&cfg);
    cfg.lens.model = cal.fisheye ? VZ_LENS_FISHEYE : VZ_LENS_PINHOLE;
    // Row by row: k = 5 is row 1, column 2, the vertical centre in a standard camera matrix.
    for (int k = 0; k < 9; ++k) cfg.lens.camera[k] = cal.camera(k / 3, k % 3);
    cfg.lens.distortion_count = int32_t(cal.distortion.size());
    // Stops at 14 coefficients, the longest set OpenCV's pinhole model uses.
    for (size_t k = 0; k < cal.distortion.size() && k < 14; ++k)
        cfg.lens.distortion[k] = cal.distortion[k];
    cfg.lens.calib_width = cal.width;
    cfg.lens.calib_height = cal.height;
    cfg.in_width = W;
    cfg.in_height = H;
    cfg.out_width = w;
    cfg.out_height = h;
    cfg.nodes_x = nx;
    cfg.nodes_y = ny;
    cfg.readout_ns = ToNs(readout);
    cfg.readout_direction = o.bottomToTop ? VZ_READOUT_BOTTOM_TO_TOP : VZ_READOUT_TOP_TO_BOTTOM;
    for (int k = 0; k < 9; ++k) cfg.gyro_to_camera[k] = log.toCamera[k];
    cfg.time_offset_ns = ToNs(offset);
    cfg.smoothing_s = o.smoothing;
    cfg.lookahead_frames = o.lookahead;
    cfg.margin = o.margin;
    cfg.horizon_lock = o.horizonLock ? 1 : 0;
    cfg.mode = o.offline ? VZ_MODE_OFFLINE : VZ_MODE_CAUSAL;
    cfg.gyro_capacity = int32_t(std::min<size_t>(log.rows.size() + 16, kMaxGyroRows + 16));
    cfg.frame_capacity = int32_t(N + o.lookahead + 64);
    cfg.bias_still_s = o.biasStillS;
    if (o.horizonLock && !log.hasAccel)
        throw ToolError("--horizon-lock needs accelerometer columns in the gyro log");
    // Times stay on the log's own clock; the offset reaches the library separately through
    // cfg.time_offset_ns.
    std::vector<VzGyroSample> gyro(log.rows.size());
    for (size_t i = 0; i < log.rows.size(); ++i) {
        gyro[i].t_ns = ToNs(log.rows[i].t);
        for (int k = 0; k < 3; ++k) gyro[i].w[k] = log.rows[i].w[k];
    }
    // The chosen counts replace nx and ny as well as the configuration, because the device setup
    // and the mesh arrays below are sized from the same two numbers and must agree with the
    // library.
    if (o.maxError > 0) {
        ChooseNodes(cfg, gyro, times, o.maxError, nx, ny);
        cfg.nodes_x = nx;
        cfg.nodes_y = ny;
    }
    VzMotion* motion = nullptr;
    int32_t rc = VzMotionCreate(&cfg, &motion);
    if (rc != VZ_MOTION_OK)
        throw ToolError("the motion library refused the configuration: " + StatusText(rc));
    std::unique_ptr<VzMotion, void (*)(VzMotion*)> motionGuard(motion, VzMotionDestroy);
    // Built from the same rows in the same order, so accel[i] and log.rows[i] are one sample and
    // feedUntil can take accelerometer times from the log.
    std::vector<VzAccelSample> accel;
    if (log.hasAccel)
        for (const GyroRow& r : log.rows) {
            VzAccelSample a{ToNs(r.t), {r.a[0], r.a[1], r.a[2]}};
            accel.push_back(a);
        }
    size_t gyroFed = 0, accelFed = 0;
    // Sends the samples between the last call's end and frameTime, so each is handed over once and
    // in log order. The result speaks of gyro samples only: the causal loop asks again for a mesh
    // when it is true. INFINITY sends the whole log.
    auto feedUntil = [&](double frameTime) {
        // Samples whose frame-clock time is up to `frame_time`; false when none were left.
        const size_t begin = gyroFed;
        while (gyroFed < gyro.size() && log.rows[gyroFed].t + offset <= frameTime) ++gyroFed;
        size_t accepted = 0;
        if (gyroFed > begin) {
            const int32_t r =
                VzMotionAddGyro(motion, gyro.data() + begin, gyroFed - begin, &accepted);
            if (r != VZ_MOTION_OK)
                throw ToolError(o.gyro + ": line " +
                                std::to_string(begin + accepted + (log.gcsv ? 0 : 2)) +
                                " (sample " + std::to_string(begin + accepted + 1) +
                                "): refused by the motion library: " + StatusText(r));
        }
        const size_t abegin = accelFed;
        while (accelFed < accel.size() && log.rows[accelFed].t + offset <= frameTime) ++accelFed;
        if (accelFed > abegin) {
            const int32_t r =
                VzMotionAddAccel(motion, accel.data() + abegin, accelFed - abegin, &accepted);
            if (r != VZ_MOTION_OK)
                throw ToolError(o.gyro + ": accelerometer sample " +
                                std::to_string(abegin + accepted + 1) +
                                " refused: " + StatusText(r));
        }
        return gyroFed > begin;
    };
    int64_t announced = 0;
    // Mean spacing of the frames, N - 1 gaps for N frames: 31 frames over one second give 1/30 s.
    // A single frame has no gap, so a fixed value stands in.
    const double frameDt = N > 1 ? (times.back() - times.front()) / double(N - 1) : 0.033;
    auto announce = [&](double t) {
        int64_t index = 0;
        const int32_t r = VzMotionAddFrame(motion, ToNs(t), 0, &index);
        if (r != VZ_MOTION_OK)
            throw ToolError(o.frameTimes + ": frame " + std::to_string(announced + 1) + " (time " +
                            std::to_string(t) + " s) refused: " + StatusText(r));
        ++announced;
    };
    // Offline mode hands over the whole log and all frame times, then finishes, before the device
    // is opened. The main loop then only has to ask for each mesh.
    if (o.offline) {
        feedUntil(INFINITY);
        for (double t : times) announce(t);
        rc = VzMotionFinish(motion);
        if (rc != VZ_MOTION_OK)
            throw ToolError("smoothing the recording failed: " + StatusText(rc));
    }

    Session session;
    void* handle = session.Handle();
    if (ZMCDeWarpInit(handle, W, H, w, h, static_cast<VImageFormat>(inGeo.format), nx, ny) != 1)
        throw ToolError("ZMCDeWarpInit refused the geometry or the mesh");
    FrameFileWriter out(o.out);
    std::unique_ptr<FrameFileWriter> meshesOut;
    if (!o.meshesOut.empty()) meshesOut = std::make_unique<FrameFileWriter>(o.meshesOut);
    if (!o.preview.empty()) {
        // The result of mkdir is not looked at because the directory may already exist; the stat
        // below decides whether there is a usable directory.
        mkdir(o.preview.c_str(), 0755);
        struct stat st {};
        if (stat(o.preview.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw ToolError("cannot create the directory " + o.preview);
    }
    Mesh mesh;
    mesh.size.nodesX = nx;
    mesh.size.nodesY = ny;
    mesh.x.assign(size_t(nx) * size_t(ny), 0.f);
    mesh.y.assign(size_t(nx) * size_t(ny), 0.f);
    std::vector<double> meshMs, dewarpMs;
    std::vector<std::array<double, 3>> rawDeg, smoothDeg;
    std::vector<double> plotT;
    std::string pathText = "frame,t,vw,vx,vy,vz,rw,rx,ry,rz,limited,gaps\n";
    int64_t limited = 0, gaps = 0, outside = 0, reused = 0;
    Quat ref;
    const int platform = PlatformForRuntime();
    // A black frame built once and used to start each device output, so pixels the dewarp might
    // leave alone would be black and not leftovers of another frame.
    const Frame outInit = [&] {
        Frame f = MakeFrame(outGeo);
        FillBlack(f);
        return f;
    }();
    std::vector<TrackPair> pairsIn, pairsOut;
    cv::Mat prevIn, prevOut;
    for (int64_t k = 0; k < N; ++k) {
        VzFrameResult res{};
        Stopwatch msw;
        if (!o.offline) {
            // Causal: frame k's mesh once the frames up to k + lookahead and their rows' samples
            // are in; past the recording's end the gyro's further frames stand in for them.
            const int64_t want = k + o.lookahead;
            while (announced <= want && announced < N) announce(times[size_t(announced)]);
            // Asks for the mesh first and feeds more only while the library says it is not ready,
            // so samples go in no earlier than needed. Success or another error ends the loop at
            // once.
            for (;;) {
                rc = VzMotionGetMesh(motion, k, mesh.x.data(), mesh.y.data(), mesh.x.size(), &res);
                if (rc != VZ_MOTION_ERR_NOT_READY) break;
                // The time up to which samples are needed: the wanted frame's start, its readout,
                // and 2 ms more to reach past its last row. Beyond the last real frame the time is
                // extrapolated: with N = 100 and want = 103 it is the last time plus 4 * frameDt.
                const double horizon = times[size_t(std::min(want, N - 1))] +
                                       double(std::max<int64_t>(0, want - (N - 1))) * frameDt +
                                       readout + 0.002;
                if (feedUntil(horizon)) continue;
                if (announced <= want && announced >= N &&
                    times.back() + double(announced - N + 1) * frameDt + readout + offset <
                        log.rows.back().t + offset) {
                    announce(times.back() + double(announced - N + 1) * frameDt);
                    continue;
                }
                // Last resort: one more frame interval of samples. If that brings no gyro sample,
                // the loop ends with the not-ready status still in rc for the check below.
                if (!feedUntil(horizon + frameDt)) break;
            }
        } else {
            rc = VzMotionGetMesh(motion, k, mesh.x.data(), mesh.y.data(), mesh.x.size(), &res);
        }
        meshMs.push_back(msw.Ms());
        // Only a later frame can fall back on the mesh arrays as the previous turn left them;
        // frame 0 has no earlier mesh, so there the same status is an error.
        if (rc == VZ_MOTION_ERR_NOT_READY && k > 0) {
            ++reused;  // the recording ended before the lookahead's samples: keep the last mesh
        } else if (rc != VZ_MOTION_OK) {
            throw ToolError("no mesh for frame " + std::to_string(k) + " (time " +
                            std::to_string(times[size_t(k)]) + " s): " + StatusText(rc));
        }
        // One NaN or infinity stops the run before the mesh is counted, drawn from or handed to
        // the device.
        for (size_t i = 0; i < mesh.x.size(); ++i)
            if (!std::isfinite(mesh.x[i]) || !std::isfinite(mesh.y[i]))
                throw ToolError("the motion library gave a non-finite mesh value for frame " +
                                std::to_string(k));
        limited += res.limited;
        gaps += res.gaps_bridged;
        outside += PixelsOutside(mesh, W, H, w, h);
        // The real camera's pose at frame 0 is the common zero for both curves, so they can be
        // compared in one plot.
        if (k == 0) ref = Quat{res.real_q[0], res.real_q[1], res.real_q[2], res.real_q[3]};
        std::array<double, 3> ra{}, sa{};
        QuatAnglesDeg(ref, res.real_q, ra.data());
        QuatAnglesDeg(ref, res.virtual_q, sa.data());
        rawDeg.push_back(ra);
        smoothDeg.push_back(sa);
        plotT.push_back(times[size_t(k)]);
        char line[256];
        // 17 significant digits let a reader get back the exact doubles. The order must match the
        // header in pathText: frame, time, virtual quaternion, real quaternion, then the two
        // flags.
        std::snprintf(line, sizeof line,
                      "%lld,%.9f,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%d,%d\n",
                      static_cast<long long>(k), times[size_t(k)], res.virtual_q[0],
                      res.virtual_q[1], res.virtual_q[2], res.virtual_q[3], res.real_q[0],
                      res.real_q[1], res.real_q[2], res.real_q[3], res.limited, res.gaps_bridged);
        pathText += line;

        const Frame input = frames.Read(k);
        DeviceFrame din(input, false);
        DeviceFrame dout(outInit, false);
        // Started after the device frames are built and read before the output is fetched, so
        // dewarpMs holds the library call alone.
        Stopwatch dsw;
        const int r =
            ZMCDeWarpProcess(handle, din.Desc(), dout.Desc(), mesh.x.data(), mesh.y.data(), 0,
                             nullptr, nullptr, static_cast<gpu_platform_type_t>(platform));
        dewarpMs.push_back(dsw.Ms());
        if (r != 1) throw ToolError("ZMCDeWarpProcess refused frame " + std::to_string(k));
        const Frame output = dout.Read();
        out.Write(output.bytes.data(), output.bytes.size());
        if (meshesOut) {
            const std::vector<uint8_t> raw = MeshToRaw(mesh);
            meshesOut->Write(raw.data(), raw.size());
        }
        const cv::Mat gin = GreyOf(input), gout2 = GreyOf(output);
        // Pairs start at the second frame. Input and output are tracked in the same way, so the
        // two shake figures at the end can be compared.
        if (k > 0) {
            pairsIn.push_back(TrackFeatures(prevIn, gin));
            pairsOut.push_back(TrackFeatures(prevOut, gout2));
        }
        prevIn = gin;
        prevOut = gout2;
        if (!o.preview.empty() && k % o.previewEvery == 0) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame-%04lld.png", static_cast<long long>(k));
            RgbImage left = FrameToRgb(input, false), right = FrameToRgb(output, false);
            // Whole-number reduction taken from the input width and used for both halves: 3840
            // gives 4, 1920 gives 2, and widths below 1920 stay at full size.
            const int factor = std::max(1, W / 960);
            if (!WritePng(o.preview + name,
                          SideBySide(Downscale(left, factor), Downscale(right, factor), 8), error))
                throw ToolError(error);
        }
        std::printf("frame %lld/%lld: mesh %.3f ms, dewarp %.2f ms%s%s\n",
                    static_cast<long long>(k + 1), static_cast<long long>(N), meshMs.back(),
                    dewarpMs.back(), res.limited ? ", smoothing limited by the margin" : "",
                    res.gaps_bridged ? ", gyro gap bridged" : "");
    }
    ZMCDeWarpUnInit(handle);
    // Reached only when all frames went through; an exception in the loop leaves before any
    // commit.
    out.Commit();
    if (meshesOut) meshesOut->Commit();
    if (!o.pathOut.empty())
        SaveBytes(o.pathOut, std::vector<uint8_t>(pathText.begin(), pathText.end()));
    if (!o.preview.empty()) PlotAngles(o.preview + "/angles.png", plotT, rawDeg, smoothDeg);

    // Adds x / size for each value, so an empty list gives 0 for both figures without a division
    // by zero.
    auto stats = [](std::vector<double> v, double& mean, double& max) {
        mean = 0;
        max = 0;
        for (double x : v) {
            mean += x / double(v.size());
            max = std::max(max, x);
        }
    };
    double mm, mx, dm, dx;
    stats(meshMs, mm, mx);
    stats(dewarpMs, dm, dx);
    // Half a second in frames, at least 3: 30 frames per second give 15, 2 per second would give 1
    // and is raised to 3. The floor of 1 ms on the spacing caps the window at 500.
    const int window = std::max(3, int(std::lround(0.5 / std::max(frameDt, 1e-3))));
    const double shakeIn = ResidualShake(pairsIn, window);
    const double shakeOut = ResidualShake(pairsOut, window);
    std::printf(
        "stabilise: %lld frames %dx%d -> %dx%d, mesh %dx%d nodes, %s, margin %.3g, "
        "smoothing %.3g s, time offset %.3f ms\n",
        static_cast<long long>(N), W, H, w, h, nx, ny,
        o.offline ? "offline" : ("causal, lookahead " + std::to_string(o.lookahead)).c_str(),
        o.margin, o.smoothing, offset * 1000);
    std::printf(
        "timing: mesh per frame mean %.3f ms, max %.3f ms; ZMCDeWarpProcess mean %.2f ms, "
        "max %.2f ms\n",
        mm, mx, dm, dx);
    // A stabilised shake of exactly 0 prints an infinite ratio and is not used as a divisor.
    std::printf(
        "figures: residual shake %.3f px raw, %.3f px stabilised (%.1fx lower); output "
        "pixels from outside the input %lld; frames limited by the margin %lld; gyro gaps "
        "bridged %lld\n",
        shakeIn, shakeOut, shakeOut > 0 ? shakeIn / shakeOut : INFINITY,
        static_cast<long long>(outside), static_cast<long long>(limited),
        static_cast<long long>(gaps));
    if (reused)
        std::printf(
            "note: the last %lld frames kept the previous mesh (the gyro log ends before "
            "their lookahead)\n",
            static_cast<long long>(reused));
    std::cout << "wrote " << o.out << (o.meshesOut.empty() ? "" : ", " + o.meshesOut)
              << (o.pathOut.empty() ? "" : ", " + o.pathOut)
              << (o.preview.empty() ? "" : ", previews in " + o.preview) << "\n";
}

}  // namespace tool
