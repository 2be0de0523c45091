// The video-stabilisation commands (simulate, stabilise) as plain option records and the functions
// that run them. The work lives in simulate.cpp and stabilise.cpp, the command-line registration
// in cmd_motion.cpp.
#pragma once

#include <string>

namespace vw {

struct SimulateOptions {
    std::string calibration, size, format = "nv21", picture, picture_size, out_dir;
    std::string gyro_format = "csv", band = "1,12", gyro_bias = "0.001,-0.0015,0.0005";
    int frames = 60;
    double fps = 30, readout_ms = 20, amplitude_deg = 1, roll_share = 0.5, pan_deg_s = 0;
    double scene_span = 1.5, gyro_rate = 400, gyro_noise = 0.002, time_offset_ms = 0;
    double start_s = 0.5, blur_px = 0.8;
    long long seed = 1;
    bool accel = false;
};

struct StabiliseOptions {
    std::string calibration, gyro, frames, size, format = "nv21", frame_times, out_size, nodes;
    std::string meshes_out, path_out, preview, out;
    double readout_ms = -1, margin = 0.1, smoothing = 0.5, max_error = 0, time_offset_ms = 0;
    double bias_still_s = 0;
    int lookahead = 4, preview_every = 10;
    bool offline = false, horizon_lock = false, sync = false, bottom_to_top = false;
};

// Each throws ToolError on bad input and writes nothing then.
void run_simulate(const SimulateOptions& o);
void run_stabilise(const StabiliseOptions& o);

}  // namespace vw
