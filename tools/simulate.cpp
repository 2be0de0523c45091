// veruz-warp simulate: a shaking phone's video of a still picture taken as a scene at infinity,
// with its true orientation path and the gyro log a real sensor would have written.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/calibration_file.h"
#include "tools/chart.h"
#include "tools/cli_util.h"
#include "tools/frame_cv.h"
#include "tools/gyro_log.h"
#include "tools/motion_commands.h"
#include "tools/raw_io.h"
#include "tools/shake_path.h"
#include "tools/shake_render.h"
#include "tools/sim_files.h"

namespace tool {

namespace {

void SaveText(const std::string& path, const std::string& text) {
    SaveBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Makes the scene from the user's picture or, without one, from a generated chart, then gives it a
// pinhole camera and the lens blur. lens must already be scaled to the frame size, because the
// default chart size and the focal length are taken from it.
Scene MakeScene(const SimulateOptions& o, const Calibration& lens, int format) {
    Scene s;
    if (!o.picture.empty()) {
        const cv::Mat bgr = cv::imread(o.picture, cv::IMREAD_COLOR);
        if (bgr.empty()) throw ToolError("cannot read the picture " + o.picture);
        if (bgr.cols < 16 || bgr.rows < 16) throw ToolError("the picture is smaller than 16x16");
        s.picture = FrameFromBgr(bgr, format);
    } else {
        // Rounding half the size and doubling it keeps the result even: 1920 * 1.5 / 2 = 1440
        // gives 2880.
        int pw = 2 * int(std::lround(lens.width * o.sceneSpan / 2));
        int ph = 2 * int(std::lround(lens.height * o.sceneSpan / 2));
        if (!o.pictureSize.empty()) ParseSize(o.pictureSize, "--picture-size", pw, ph);
        FrameGeometry g;
        g.format = format;
        // A size given by the user may be odd; clearing the lowest bit rounds it down to even, as
        // the half-size chroma planes need.
        g.width = pw & ~1;
        g.height = ph & ~1;
        g = WithDefaults(g);
        std::string error;
        if (!ValidateGeometry(g, error)) throw ToolError("chart picture: " + error);
        s.picture = MakeChart(g);
    }
    const double pw = s.picture.geo.width, ph = s.picture.geo.height;
    // The picture spans scene_span times the lens's (pinhole) field of view across.
    const double f = lens.camera(0, 0) * pw / (lens.width * o.sceneSpan);
    // Keeps the lens's ratio of vertical to horizontal focal length, whatever the picture's shape.
    const double fy = f * lens.camera(1, 1) / lens.camera(0, 0);
    // Pixel centres lie at whole numbers, so the middle of a 2880-wide picture is 1439.5.
    s.camera = cv::Matx33d(f, 0, (pw - 1) / 2, 0, fy, (ph - 1) / 2, 0, 0, 1);
    // The lens's own blur, a Gaussian of blur_px frame pixels: a real lens passes no detail
    // finer than the sensor samples, and without it the chart's finest patterns alias as they
    // move by fractions of a pixel.
    const double sigma = o.blurPx * f / lens.camera(0, 0);
    if (sigma > 0) {
        // The blur works on a copy of the luma, and SetLuma and SetChroma write the results back.
        // Reading uint8_t relies on RunSimulate having refused formats that are not 8-bit.
        cv::Mat y = LumaOf(s.picture).clone(), u, v;
        ChromaOf(s.picture, u, v);
        cv::GaussianBlur(y, y, cv::Size(0, 0), sigma);
        // Chroma planes have half the resolution, so the same blur is half as wide there.
        cv::GaussianBlur(u, u, cv::Size(0, 0), sigma / 2);
        cv::GaussianBlur(v, v, cv::Size(0, 0), sigma / 2);
        for (int r = 0; r < y.rows; ++r)
            for (int c = 0; c < y.cols; ++c) SetLuma(s.picture, c, r, y.at<uint8_t>(r, c));
        for (int r = 0; r < u.rows; ++r)
            for (int c = 0; c < u.cols; ++c) {
                SetChroma(s.picture, c, r, 0, u.at<uint8_t>(r, c));
                SetChroma(s.picture, c, r, 1, v.at<uint8_t>(r, c));
            }
    }
    return s;
}

const char* Suffix(int format) {
    return format == kFormatNV21 ? "nv21" : "nv12";
}

}  // namespace

// Checks the options, then creates the directory, renders the frames, samples the gyro and the
// true path, and writes the records. A bad option throws before the directory is created, except
// for picture and chart problems, which show up later in MakeScene. Frames, gyro and truth all
// come from one ShakePath, so they describe the same motion.
void RunSimulate(const SimulateOptions& o) {
    Calibration lens;
    std::string error;
    if (!LoadCalibration(o.calibration, lens, error)) throw ToolError(error);
    int W = lens.width, H = lens.height;
    if (!o.size.empty()) ParseSize(o.size, "frame size", W, H);
    if (W % 2 || H % 2) throw ToolError("the frame size must be even in both directions");
    lens = ScaledTo(lens, W, H);
    int format = 0;
    if (!ParseFormat(o.format, format) || !Is8bit(format))
        throw ToolError("--format must be nv21 or nv12");
    FrameGeometry geo;
    geo.format = format;
    geo.width = W;
    geo.height = H;
    geo = WithDefaults(geo);
    if (!ValidateGeometry(geo, error)) throw ToolError(error);
    if (o.frames < 1 || o.frames > 100000) throw ToolError("--frames must lie in 1..100000");
    // Written as a negated range so that NaN, which fails these comparisons, is refused as well.
    if (!(o.fps >= 1 && o.fps <= 1000)) throw ToolError("--fps must lie in 1..1000");
    // A longer readout would run into the next frame; at 30 fps the limit is 33.3 ms.
    if (!(o.readoutMs >= 0 && o.readoutMs < 1000 / o.fps))
        throw ToolError("--readout-ms must lie in 0 .. one frame time");
    if (!(o.amplitudeDeg >= 0 && o.amplitudeDeg <= 20))
        throw ToolError("--amplitude-deg must lie in 0..20");
    const std::vector<double> band = ParseNumbers(o.band, "--band", 2);
    // LO must be above zero because ShakePath weights each tone by 1/f. LO equal to HI is allowed
    // and puts all tones on one frequency.
    if (!(band[0] > 0 && band[1] >= band[0] && band[1] < o.fps * 10))
        throw ToolError("--band LO,HI needs 0 < LO <= HI");
    if (!(o.gyroRate >= 50 && o.gyroRate <= 8000))
        throw ToolError("--gyro-rate must lie in 50..8000 Hz");
    if (!(o.gyroNoise >= 0 && o.gyroNoise < 1)) throw ToolError("--gyro-noise must lie in 0..1");
    // With a lead-in of 1 s the offset may reach 500 ms either way. The gyro log runs from 0 to
    // one lead-in past the last readout, so a shift of at most half of that still leaves samples
    // on both sides of the filmed span.
    if (!(std::fabs(o.timeOffsetMs) <= 1000 * o.startS / 2))
        throw ToolError("--time-offset-ms must lie within half the lead-in time");
    if (!(o.blurPx >= 0 && o.blurPx <= 10)) throw ToolError("--blur-px must lie in 0..10");
    if (!(o.sceneSpan >= 1 && o.sceneSpan <= 10)) throw ToolError("--scene-span must lie in 1..10");
    const std::vector<double> bias = ParseNumbers(o.gyroBias, "--gyro-bias", 3);
    if (o.outDir.empty()) throw ToolError("-o DIR is required");
    // The result is not looked at, since the directory may already exist; the stat below decides.
    // Only the last path component is created.
    mkdir(o.outDir.c_str(), 0755);
    struct stat st {};
    if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("cannot create the directory " + o.outDir);

    ShakeSettings shake;
    shake.seed = uint64_t(o.seed);
    shake.amplitudeDeg = o.amplitudeDeg;
    shake.rollShare = o.rollShare;
    shake.bandLoHz = band[0];
    shake.bandHiHz = band[1];
    shake.panDegPerS = o.panDegS;
    const ShakePath path(shake);
    const Scene scene = MakeScene(o, lens, format);
    const LensRays rays = MakeLensRays(lens);

    const double readout = o.readoutMs / 1000;
    std::vector<double> times;
    // Start of each frame's readout, after the lead-in: with startS = 1 and 30 fps, k = 3 begins
    // at 1.1 s.
    for (int k = 0; k < o.frames; ++k) times.push_back(o.startS + k / o.fps);
    const std::string framesPath = o.outDir + "/frames." + Suffix(format);
    FrameFileWriter writer(framesPath);
    Stopwatch sw;
    for (int k = 0; k < o.frames; ++k) {
        {
            const Frame f = RenderShaky(scene, rays, path, {times[size_t(k)], readout}, geo);
            writer.Write(f.bytes.data(), f.bytes.size());
        }
        if ((k + 1) % 10 == 0 || k + 1 == o.frames)
            std::cout << "simulate: " << k + 1 << "/" << o.frames << " frames\n" << std::flush;
    }

    // The gyro runs from the clock's zero to a lead-out past the last frame's readout.
    const double tEnd = times.back() + readout + o.startS;
    GyroErrors e;
    e.rateHz = o.gyroRate;
    e.noiseRadS = o.gyroNoise;
    for (int k = 0; k < 3; ++k) e.biasRadS[k] = bias[size_t(k)];
    e.timeOffsetS = o.timeOffsetMs / 1000;
    // Gives the sensor noise a different seed from the shake's; seed 1 becomes 7920.
    e.seed = uint64_t(o.seed) * 7919 + 1;
    e.accel = o.accel;
    const GyroLog log = SampleGyro(path, e, 0, tEnd);
    std::vector<OrientationSample> truth;
    for (int64_t i = 0;; ++i) {
        // Truth is sampled 2000 times a second. It runs one lead-in past the gyro's end, which
        // covers the true time of the last sample because the offset is at most half a lead-in.
        const double t = double(i) / 2000;
        if (t > tEnd + o.startS) break;
        truth.push_back({t, path.Orientation(t)});
    }
    SimRecord rec;
    rec.width = W;
    rec.height = H;
    rec.format = format;
    rec.frames = o.frames;
    rec.fps = o.fps;
    rec.readoutS = readout;
    rec.timeOffsetS = e.timeOffsetS;
    rec.pictureWidth = scene.picture.geo.width;
    rec.pictureHeight = scene.picture.geo.height;
    rec.sceneCamera = scene.camera;

    const std::string gyroPath = o.outDir + (o.gyroFormat == "gcsv" ? "/gyro.gcsv" : "/gyro.csv");
    SaveText(gyroPath, o.gyroFormat == "gcsv" ? GyroGcsvText(log, 1e-5, 1e-4) : GyroCsvText(log));
    SaveText(o.outDir + "/frame-times.txt", FrameTimesText(times));
    SaveText(o.outDir + "/orientation.csv", OrientationText(truth));
    SaveBytes(o.outDir + "/scene." + Suffix(format), scene.picture.bytes);
    if (!SaveSimRecord(o.outDir + "/simulation.yml", rec, error)) throw ToolError(error);
    // lens was rescaled above, so lens.yml fits the frames rather than the calibration file that
    // was read.
    if (!SaveCalibration(o.outDir + "/lens.yml", lens, CalibrationRecord{}, error))
        throw ToolError(error);
    // Comes after the other files are saved, so a failure in one of them throws before the frames
    // are committed.
    writer.Commit();
    std::printf(
        "simulate: %d frames %dx%d %s at %.3g fps, readout %.3g ms, shake %.3g deg (%g-%g Hz), "
        "pan %.3g deg/s, %s lens, in %.1f s\n",
        o.frames, W, H, Suffix(format), o.fps, o.readoutMs, o.amplitudeDeg, band[0], band[1],
        o.panDegS, Describe(lens).c_str(), sw.Ms() / 1000);
    std::printf(
        "simulate: gyro %zu samples at %.4g Hz, noise %.3g rad/s, bias %g,%g,%g rad/s, time "
        "offset %.4g ms -> %s\n",
        log.rows.size(), o.gyroRate, o.gyroNoise, bias[0], bias[1], bias[2], o.timeOffsetMs,
        gyroPath.c_str());
    std::printf(
        "simulate: scene %dx%d, focal %.2f px; wrote %s and frame-times.txt, "
        "orientation.csv, scene, simulation.yml, lens.yml in %s\n",
        rec.pictureWidth, rec.pictureHeight, scene.camera(0, 0), framesPath.c_str(),
        o.outDir.c_str());
}

}  // namespace tool
