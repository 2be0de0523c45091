// Command-line registration of the lens commands: calibrate, import, distort, undistort,
// measure (their work is in lens_commands.cpp).
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/commands.h"
#include "tools/lens_commands.h"

namespace tool {

// Declares the lens subcommands and forwards each to its Run function. Each subcommand has its own
// options object, held by a shared pointer that the callback captures, so it outlives
// registration; parsing fills it and the callback then runs with the finished values.
// AddLensOptions holds the calibration options common to distort, undistort and the mesh command,
// writing into a LensOptions owned by the caller. The measure command fills a LensOptions too, but
// declares its options itself because some names mean something else there.
void AddLensOptions(CLI::App& app, LensOptions& o, bool calibrationRequired) {
    auto* c =
        app.add_option("--calibration", o.calibration,
                       "camera calibration: OpenCV FileStorage (YAML, XML, JSON: camera_matrix, "
                       "distortion_coefficients, image_width, image_height; "
                       "fisheye_model: 1 for cv::fisheye), ROS camera_info YAML, or a "
                       "stereo pair's intrinsics (M1/D1, M2/D2, with --camera)");
    // The mesh command passes false because it can also take its lens from lensfun or from its own
    // model.
    if (calibrationRequired) c->required();
    app.add_option("--size", o.size,
                   "input frame size WIDTHxHEIGHT (default: the calibrated size; another size "
                   "scales the camera matrix)");
    app.add_option("--out-size", o.outSize,
                   "output frame size WIDTHxHEIGHT (default: the input size; smaller is a "
                   "centred crop)");
    app.add_option("--alpha", o.alpha,
                   "new camera matrix as cv::getOptimalNewCameraMatrix: 0 only valid pixels, 1 "
                   "every input pixel (default: the calibration's camera matrix)");
    app.add_option("--new-camera-matrix", o.newCamera,
                   "FileStorage file with new_camera_matrix (or camera_matrix) for the output");
    app.add_option("--camera", o.camera,
                   "1 or 2: the camera of a stereo pair's intrinsics file (M1/D1 or M2/D2)");
}

// Only declares the options; the work and any checks that span several options belong to
// RunCalibrate.
void AddCalibrateCommand(CLI::App& app) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* sub =
        app.add_subcommand("calibrate",
                           "Calibrate a camera from chessboard photos with OpenCV and write the "
                           "calibration file (OpenCV FileStorage: YAML, or XML after the name)");
    // A name without dashes makes this a positional argument, so the photos are listed without an
    // option in front of them.
    sub->add_option("photos", o->photos, "chessboard photos (any format OpenCV reads)")->required();
    sub->add_option("--board", o->board, "inner corners per row x per column, e.g. 9x6")
        ->required();
    // capture_default_str copies the value the field holds now into the help text. A default is
    // therefore changed in the options struct alone, and must be set before this call.
    sub->add_option("--square", o->square, "square size in your unit (only scales the poses)")
        ->capture_default_str();
    // The parser does not tie this flag to --rational, so both reach RunCalibrate as given.
    sub->add_flag("--fisheye", o->fisheye, "the cv::fisheye model (4 terms)");
    sub->add_flag("--rational", o->rational, "OpenCV's rational model (8 terms; default 5)");
    sub->add_option("-o,--out", o->out, "calibration file to write (.yml, .xml)")->required();
    sub->callback([o] { RunCalibrate(*o); });
}

// The blocks only limit the scope of o and sub; each subcommand's options stay alive through its
// callback.
void AddLensCommands(CLI::App& app) {
    {
        auto o = std::make_shared<ImportOptions>();
        CLI::App* sub = app.add_subcommand(
            "import",
            "Turn a photo (JPEG, PNG, ... as OpenCV reads it) into a raw 8-bit frame "
            "(BT.601 limited range; odd sizes lose the last column or row)");
        sub->add_option("-i,--in", o->in, "picture file")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        sub->add_option("-o,--out", o->out, "raw frame to write")->required();
        sub->callback([o] { RunImport(*o); });
    }
    // The two commands take identical options and differ in name, help text and the function run.
    // An option added in this loop appears on both.
    for (const bool forward : {true, false}) {
        // Created inside the loop so that distort and undistort do not share one set of values.
        auto o = std::make_shared<RemapOptions>();
        CLI::App* sub = app.add_subcommand(
            forward ? "distort" : "undistort",
            forward ? "Render a frame through a calibrated lens with OpenCV: the frame is the "
                      "scene as the calibration's undistorted camera sees it"
                    : "OpenCV's undistortion of a frame (initUndistortRectifyMap + remap, "
                      "bilinear), the comparison for the library's dewarp");
        sub->add_option("-i,--in", o->in, "raw 8-bit input frame")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        AddLensOptions(*sub, o->lens, true);
        sub->add_option("--fill", o->fill, "luma where the source lies outside the input")
            ->capture_default_str();
        sub->add_option("-o,--out", o->out, "raw frame to write")->required();
        // The direction is captured by value because the loop variable no longer exists when the
        // callback runs.
        sub->callback([o, forward] { forward ? RunDistort(*o) : RunUndistort(*o); });
    }
    {
        // AddLensOptions is not used here: its --size is the input frame's size, while this
        // command's --size is that of the frame being measured. The input size is bound to
        // lens.size under the name --input-size instead, and the calibration stays optional.
        auto o = std::make_shared<MeasureOptions>();
        CLI::App* sub = app.add_subcommand(
            "measure",
            "Judge an undistorted frame: luma PSNR against a reference frame, and "
            "the straightness of chessboard corners (--board) or of the test chart's "
            "grid crossings (--chart)");
        sub->add_option("-i,--in", o->in, "raw 8-bit frame")->required();
        sub->add_option("--format", o->format, "17 (nv21) or 18 (nv12)")->capture_default_str();
        sub->add_option("--size", o->size, "frame size WIDTHxHEIGHT")->required();
        sub->add_option("--reference", o->reference, "raw frame of the same geometry to compare");
        sub->add_option("--board", o->board, "chessboard inner corners, e.g. 9x6");
        sub->add_option("--chart", o->chart,
                        "the frame shows the test chart of this size: its grid crossings");
        // For a 1280x720 centred crop of a 1920x1080 chart the offset is 320,180, so the crossing
        // at chart position 960,540 is expected at 640,360 in the frame.
        sub->add_option("--chart-offset", o->chartOffset,
                        "X,Y: chart position less this offset is the frame position (a crop)");
        sub->add_option("--chart-through", o->chartThrough,
                        "calibration the chart was rendered through (distort)");
        sub->add_option("--calibration", o->lens.calibration,
                        "the frame is an undistorted view of this calibration: the PSNR counts "
                        "only pixels whose source lies inside the input");
        // Needed when the undistorted frame was made from an input of another size than the
        // calibration. A crop made from a 1920x1080 input takes --size 1280x720 with --input-size
        // 1920x1080.
        sub->add_option("--input-size", o->lens.size,
                        "with --calibration: the input frame size (default: the calibrated size)");
        sub->add_option("--alpha", o->lens.alpha, "with --calibration: the view's --alpha");
        sub->add_option("--new-camera-matrix", o->lens.newCamera,
                        "with --calibration: the view's --new-camera-matrix");
        sub->add_option("--camera", o->lens.camera, "with --calibration: 1 or 2 of a stereo pair");
        // This limit and the two below turn the measurement into a pass or fail test. The other
        // two bound a difference from the reference frame's own points, so they are meaningful
        // together with --reference.
        sub->add_option("--min-psnr", o->minPsnr, "fail below this PSNR (dB)");
        sub->add_option("--max-straightness-gap", o->maxGap,
                        "fail when the straightness differs from the reference's by more (px)");
        sub->add_option("--max-corner-rms", o->maxCornerRms,
                        "fail when the RMS distance of the points from the reference's is larger "
                        "(px)");
        sub->callback([o] { RunMeasure(*o); });
    }
}

}  // namespace tool
