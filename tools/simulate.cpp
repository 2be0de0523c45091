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

namespace vw {

namespace {

void save_text(const std::string& path, const std::string& text) {
    save_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

Scene make_scene(const SimulateOptions& o, const Calibration& lens, int format) {
    Scene s;
    if (!o.picture.empty()) {
        const cv::Mat bgr = cv::imread(o.picture, cv::IMREAD_COLOR);
        if (bgr.empty()) throw ToolError("cannot read the picture " + o.picture);
        if (bgr.cols < 16 || bgr.rows < 16) throw ToolError("the picture is smaller than 16x16");
        s.picture = frame_from_bgr(bgr, format);
    } else {
        int pw = 2 * int(std::lround(lens.width * o.scene_span / 2));
        int ph = 2 * int(std::lround(lens.height * o.scene_span / 2));
        if (!o.picture_size.empty()) parse_size(o.picture_size, "--picture-size", pw, ph);
        FrameGeometry g;
        g.format = format;
        g.width = pw & ~1;
        g.height = ph & ~1;
        g = with_defaults(g);
        std::string error;
        if (!validate_geometry(g, error)) throw ToolError("chart picture: " + error);
        s.picture = make_chart(g);
    }
    const double pw = s.picture.geo.width, ph = s.picture.geo.height;
    // The picture spans scene_span times the lens's (pinhole) field of view across.
    const double f = lens.camera(0, 0) * pw / (lens.width * o.scene_span);
    const double fy = f * lens.camera(1, 1) / lens.camera(0, 0);
    s.camera = cv::Matx33d(f, 0, (pw - 1) / 2, 0, fy, (ph - 1) / 2, 0, 0, 1);
    // The lens's own blur, a Gaussian of blur_px frame pixels: a real lens passes no detail
    // finer than the sensor samples, and without it the chart's finest patterns alias as they
    // move by fractions of a pixel.
    const double sigma = o.blur_px * f / lens.camera(0, 0);
    if (sigma > 0) {
        cv::Mat y = luma_of(s.picture).clone(), u, v;
        chroma_of(s.picture, u, v);
        cv::GaussianBlur(y, y, cv::Size(0, 0), sigma);
        cv::GaussianBlur(u, u, cv::Size(0, 0), sigma / 2);
        cv::GaussianBlur(v, v, cv::Size(0, 0), sigma / 2);
        for (int r = 0; r < y.rows; ++r)
            for (int c = 0; c < y.cols; ++c) set_luma(s.picture, c, r, y.at<uint8_t>(r, c));
        for (int r = 0; r < u.rows; ++r)
            for (int c = 0; c < u.cols; ++c) {
                set_chroma(s.picture, c, r, 0, u.at<uint8_t>(r, c));
                set_chroma(s.picture, c, r, 1, v.at<uint8_t>(r, c));
            }
    }
    return s;
}

const char* suffix(int format) {
    return format == kFormatNV21 ? "nv21" : "nv12";
}

}  // namespace

void run_simulate(const SimulateOptions& o) {
    Calibration lens;
    std::string error;
    if (!load_calibration(o.calibration, lens, error)) throw ToolError(error);
    int W = lens.width, H = lens.height;
    if (!o.size.empty()) parse_size(o.size, "frame size", W, H);
    if (W % 2 || H % 2) throw ToolError("the frame size must be even in both directions");
    lens = scaled_to(lens, W, H);
    int format = 0;
    if (!parse_format(o.format, format) || !is_8bit(format))
        throw ToolError("--format must be nv21 or nv12");
    FrameGeometry geo;
    geo.format = format;
    geo.width = W;
    geo.height = H;
    geo = with_defaults(geo);
    if (!validate_geometry(geo, error)) throw ToolError(error);
    if (o.frames < 1 || o.frames > 100000) throw ToolError("--frames must lie in 1..100000");
    if (!(o.fps >= 1 && o.fps <= 1000)) throw ToolError("--fps must lie in 1..1000");
    if (!(o.readout_ms >= 0 && o.readout_ms < 1000 / o.fps))
        throw ToolError("--readout-ms must lie in 0 .. one frame time");
    if (!(o.amplitude_deg >= 0 && o.amplitude_deg <= 20))
        throw ToolError("--amplitude-deg must lie in 0..20");
    const std::vector<double> band = parse_numbers(o.band, "--band", 2);
    if (!(band[0] > 0 && band[1] >= band[0] && band[1] < o.fps * 10))
        throw ToolError("--band LO,HI needs 0 < LO <= HI");
    if (!(o.gyro_rate >= 50 && o.gyro_rate <= 8000))
        throw ToolError("--gyro-rate must lie in 50..8000 Hz");
    if (!(o.gyro_noise >= 0 && o.gyro_noise < 1)) throw ToolError("--gyro-noise must lie in 0..1");
    if (!(std::fabs(o.time_offset_ms) <= 1000 * o.start_s / 2))
        throw ToolError("--time-offset-ms must lie within half the lead-in time");
    if (!(o.blur_px >= 0 && o.blur_px <= 10)) throw ToolError("--blur-px must lie in 0..10");
    if (!(o.scene_span >= 1 && o.scene_span <= 10))
        throw ToolError("--scene-span must lie in 1..10");
    const std::vector<double> bias = parse_numbers(o.gyro_bias, "--gyro-bias", 3);
    if (o.out_dir.empty()) throw ToolError("-o DIR is required");
    mkdir(o.out_dir.c_str(), 0755);
    struct stat st {};
    if (stat(o.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("cannot create the directory " + o.out_dir);

    ShakeSettings shake;
    shake.seed = uint64_t(o.seed);
    shake.amplitude_deg = o.amplitude_deg;
    shake.roll_share = o.roll_share;
    shake.band_lo_hz = band[0];
    shake.band_hi_hz = band[1];
    shake.pan_deg_per_s = o.pan_deg_s;
    const ShakePath path(shake);
    const Scene scene = make_scene(o, lens, format);
    const LensRays rays = lens_rays(lens);

    const double readout = o.readout_ms / 1000;
    std::vector<double> times;
    for (int k = 0; k < o.frames; ++k) times.push_back(o.start_s + k / o.fps);
    const std::string frames_path = o.out_dir + "/frames." + suffix(format);
    FrameFileWriter writer(frames_path);
    Stopwatch sw;
    for (int k = 0; k < o.frames; ++k) {
        {
            const Frame f = render_shaky(scene, rays, path, {times[size_t(k)], readout}, geo);
            writer.write(f.bytes.data(), f.bytes.size());
        }
        if ((k + 1) % 10 == 0 || k + 1 == o.frames)
            std::cout << "simulate: " << k + 1 << "/" << o.frames << " frames\n" << std::flush;
    }

    // The gyro runs from the clock's zero to a lead-out past the last frame's readout.
    const double t_end = times.back() + readout + o.start_s;
    GyroErrors e;
    e.rate_hz = o.gyro_rate;
    e.noise_rad_s = o.gyro_noise;
    for (int k = 0; k < 3; ++k) e.bias_rad_s[k] = bias[size_t(k)];
    e.time_offset_s = o.time_offset_ms / 1000;
    e.seed = uint64_t(o.seed) * 7919 + 1;
    e.accel = o.accel;
    const GyroLog log = sample_gyro(path, e, 0, t_end);
    std::vector<OrientationSample> truth;
    for (int64_t i = 0;; ++i) {
        const double t = double(i) / 2000;
        if (t > t_end + o.start_s) break;
        truth.push_back({t, path.orientation(t)});
    }
    SimRecord rec;
    rec.width = W;
    rec.height = H;
    rec.format = format;
    rec.frames = o.frames;
    rec.fps = o.fps;
    rec.readout_s = readout;
    rec.time_offset_s = e.time_offset_s;
    rec.picture_width = scene.picture.geo.width;
    rec.picture_height = scene.picture.geo.height;
    rec.scene_camera = scene.camera;

    const std::string gyro_path =
        o.out_dir + (o.gyro_format == "gcsv" ? "/gyro.gcsv" : "/gyro.csv");
    save_text(gyro_path,
              o.gyro_format == "gcsv" ? gyro_gcsv_text(log, 1e-5, 1e-4) : gyro_csv_text(log));
    save_text(o.out_dir + "/frame-times.txt", frame_times_text(times));
    save_text(o.out_dir + "/orientation.csv", orientation_text(truth));
    save_bytes(o.out_dir + "/scene." + suffix(format), scene.picture.bytes);
    if (!save_sim_record(o.out_dir + "/simulation.yml", rec, error)) throw ToolError(error);
    if (!save_calibration(o.out_dir + "/lens.yml", lens, CalibrationRecord{}, error))
        throw ToolError(error);
    writer.commit();
    std::printf(
        "simulate: %d frames %dx%d %s at %.3g fps, readout %.3g ms, shake %.3g deg (%g-%g Hz), "
        "pan %.3g deg/s, %s lens, in %.1f s\n",
        o.frames, W, H, suffix(format), o.fps, o.readout_ms, o.amplitude_deg, band[0], band[1],
        o.pan_deg_s, describe(lens).c_str(), sw.ms() / 1000);
    std::printf(
        "simulate: gyro %zu samples at %.4g Hz, noise %.3g rad/s, bias %g,%g,%g rad/s, time "
        "offset %.4g ms -> %s\n",
        log.rows.size(), o.gyro_rate, o.gyro_noise, bias[0], bias[1], bias[2], o.time_offset_ms,
        gyro_path.c_str());
    std::printf(
        "simulate: scene %dx%d, focal %.2f px; wrote %s and frame-times.txt, "
        "orientation.csv, scene, simulation.yml, lens.yml in %s\n",
        rec.picture_width, rec.picture_height, scene.camera(0, 0), frames_path.c_str(),
        o.out_dir.c_str());
}

}  // namespace vw
