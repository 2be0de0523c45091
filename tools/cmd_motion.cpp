// Command-line registration of the video-stabilisation commands: simulate and stabilise (their
// work is in simulate.cpp and stabilise.cpp).
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/commands.h"
#include "tools/motion_commands.h"

namespace tool {

// CLI11 keeps references to the bound fields and writes them during parsing, long after this
// function has returned, so the options cannot be a local struct. The shared_ptr copied into the
// callback keeps them alive for as long as the subcommand holds that callback.
void AddSimulateCommand(CLI::App& app) {
    auto o = std::make_shared<SimulateOptions>();
    CLI::App* sub = app.add_subcommand(
        "simulate",
        "Film a still picture (the chart, or any photo) as a shaking phone would: hand shake and "
        "an optional pan, a rolling shutter, the lens of a calibration file; writes the frames, "
        "their times, the true orientation path and a gyro log with a sensor's errors");
    sub->add_option("--calibration", o->calibration, "the lens (OpenCV calibration file)")
        ->required();
    // No default is captured here because the fallback depends on the calibration file, which is
    // known only after parsing.
    sub->add_option("--size", o->size, "frame size WIDTHxHEIGHT (default: the calibrated size)");
    // capture_default_str copies the field's value at this moment into the help text, so defaults
    // belong in the initialisers of SimulateOptions; a value assigned after this call would not
    // show up in --help.
    sub->add_option("--format", o->format, "nv21 or nv12")->capture_default_str();
    sub->add_option("--frames", o->frames, "number of frames")->capture_default_str();
    sub->add_option("--fps", o->fps, "frame rate")->capture_default_str();
    sub->add_option("--readout-ms", o->readoutMs, "rolling-shutter readout, first row to last")
        ->capture_default_str();
    sub->add_option("--amplitude-deg", o->amplitudeDeg, "hand-shake amplitude (pitch and yaw)")
        ->capture_default_str();
    // The share scales --amplitude-deg: an amplitude of 2 degrees with a share of 0.5 means 1
    // degree of roll.
    sub->add_option("--roll-share", o->rollShare, "roll amplitude as a share of it")
        ->capture_default_str();
    sub->add_option("--band", o->band, "shake band LO,HI in Hz")->capture_default_str();
    sub->add_option("--pan-deg-s", o->panDegS, "slow pan (yaw) in degrees per second")
        ->capture_default_str();
    sub->add_option("--seed", o->seed, "random seed of the shake and the gyro noise")
        ->capture_default_str();
    sub->add_option("--picture", o->picture, "a photo as the scene (default: the tool's chart)");
    sub->add_option("--picture-size", o->pictureSize,
                    "size of the chart picture (default: the frame size times --scene-span)");
    sub->add_option("--scene-span", o->sceneSpan,
                    "the picture spans this many times the lens's field of view across")
        ->capture_default_str();
    sub->add_option("--blur-px", o->blurPx, "the lens's blur (Gaussian sigma, frame pixels)")
        ->capture_default_str();
    sub->add_option("--gyro-rate", o->gyroRate, "gyro sample rate in Hz")->capture_default_str();
    sub->add_option("--gyro-noise", o->gyroNoise, "gyro white noise in rad/s (per sample)")
        ->capture_default_str();
    sub->add_option("--gyro-bias", o->gyroBias, "gyro bias X,Y,Z in rad/s")->capture_default_str();
    // The sign matters and must agree with the same option of stabilise: with an offset of 5 ms, a
    // sample stamped 10.000 s belongs to frame time 10.005 s.
    sub->add_option("--time-offset-ms", o->timeOffsetMs,
                    "a gyro sample stamped t was taken at frame time t + offset")
        ->capture_default_str();
    // IsMember makes the parse itself fail on other text, before any work starts. The match is
    // case-sensitive, so "CSV" is refused.
    sub->add_option("--gyro-format", o->gyroFormat, "csv or gcsv")
        ->check(CLI::IsMember({"csv", "gcsv"}))
        ->capture_default_str();
    sub->add_flag("--accel", o->accel, "add accelerometer columns to the gyro log");
    sub->add_option("-o,--out", o->outDir, "directory to write into")->required();
    // CLI11 runs this from within its parse call once the arguments have been read, so an
    // exception thrown by RunSimulate comes out of that call.
    sub->callback([o] { RunSimulate(*o); });
}

void AddStabiliseCommand(CLI::App& app) {
    // Held by shared_ptr for the same lifetime reason as in AddSimulateCommand.
    auto o = std::make_shared<StabiliseOptions>();
    CLI::App* sub = app.add_subcommand(
        "stabilise",
        "Stabilise raw frames with their gyro log: one mesh per frame from the motion library "
        "(hand shake, rolling-shutter wobble and the lens removed in one pass), each frame "
        "dewarped by the library on the device's OpenCL runtime");
    sub->add_option("--calibration", o->calibration, "the lens (OpenCV calibration file)")
        ->required();
    sub->add_option("--gyro", o->gyro, "gyro log: CSV (t,gx,gy,gz) or gcsv")->required();
    sub->add_option("--frames", o->frames, "raw frames, concatenated")->required();
    sub->add_option("--size", o->size, "frame size WIDTHxHEIGHT")->required();
    sub->add_option("--format", o->format, "nv21, nv12 or p010")->capture_default_str();
    sub->add_option("--frame-times", o->frameTimes,
                    "start-of-readout time of each frame in seconds, one per line")
        ->required();
    // Required, unlike in simulate, because raw frames carry no timing. Together with the frame
    // time it dates each row: with a 20 ms readout the middle row is taken about 10 ms after the
    // first.
    sub->add_option("--readout-ms", o->readoutMs,
                    "rolling-shutter readout, first row to last (0: global shutter)")
        ->required();
    sub->add_flag("--bottom-to-top", o->bottomToTop, "the sensor reads its last row first");
    sub->add_option("--out-size", o->outSize, "output size (default: the input's)");
    // With M = 0.1 the focal length grows 1.1 times, so at an unchanged output size the picture
    // covers about 1 / 1.1 = 91 % of the former width; the rest is the reserve for moving the
    // crop.
    sub->add_option("--margin", o->margin,
                    "crop margin: the output camera's focal length is the lens's times 1 + M")
        ->capture_default_str();
    sub->add_option("--smoothing", o->smoothing, "time constant of the smoothed path, seconds")
        ->capture_default_str();
    // The delay is counted in frames, so its length in time depends on the frame rate: 15 frames
    // at 30 fps hold the output back by half a second.
    sub->add_option("--lookahead", o->lookahead, "causal mode: frames held before a mesh is made")
        ->capture_default_str();
    sub->add_flag("--offline", o->offline, "smooth the whole recording in two passes");
    sub->add_flag("--horizon-lock", o->horizonLock,
                  "hold the output's roll level (needs accelerometer columns)");
    sub->add_option("--bias-still-s", o->biasStillS,
                    "estimate the gyro bias over the first seconds, the camera held still");
    // The option pointer is kept so that --max-error can name it below. Nodes are grid corners,
    // not cells: 33x25 nodes enclose 32x24 cells.
    auto* nodes = sub->add_option("--nodes", o->nodes, "mesh node columns x rows (default 33x25)");
    // Both options determine the node count, so CLI11 rejects a command line that gives the two
    // together, in either order.
    sub->add_option("--max-error", o->maxError,
                    "choose the node count whose interpolation error stays within PX")
        ->excludes(nodes);
    sub->add_option("--time-offset-ms", o->timeOffsetMs,
                    "a gyro sample stamped t was taken at frame time t + offset")
        ->capture_default_str();
    sub->add_flag("--sync", o->sync,
                  "estimate the gyro-to-frame time offset from the footage and use it");
    // A reader needs the node count to split the file: 33x25 nodes take 825 x 2 x 4 = 6600 bytes
    // per frame, so the mesh of frame k starts at byte 6600 k.
    sub->add_option("--meshes-out", o->meshesOut,
                    "write every frame's mesh (raw float32 X then Y planes, frame after frame)");
    sub->add_option("--path-out", o->pathOut,
                    "write every frame's virtual and real camera orientation (CSV)");
    sub->add_option("--preview", o->preview,
                    "write before/after PNGs of every k-th frame and a plot of the angles");
    sub->add_option("--preview-every", o->previewEvery, "k of --preview")->capture_default_str();
    sub->add_option("-o,--out", o->out, "raw output frames to write, concatenated")->required();
    sub->callback([o] { RunStabilise(*o); });
}

}  // namespace tool
