// The video-stabilisation commands (simulate, stabilise) as plain option records and the functions
// that run them. The work lives in simulate.cpp and stabilise.cpp, the command-line registration
// in cmd_motion.cpp.
#pragma once

#include <string>

namespace tool {

struct SimulateOptions {
    std::string calibration, size, format = "nv21", picture, pictureSize, outDir;
    std::string gyroFormat = "csv", band = "1,12", gyroBias = "0.001,-0.0015,0.0005";
    int frames = 60;
    double fps = 30, readoutMs = 20, amplitudeDeg = 1, rollShare = 0.5, panDegS = 0;
    double sceneSpan = 1.5, gyroRate = 400, gyroNoise = 0.002, timeOffsetMs = 0;
    double startS = 0.5, blurPx = 0.8;
    long long seed = 1;
    bool accel = false;
};

struct StabiliseOptions {
    std::string calibration, gyro, frames, size, format = "nv21", frameTimes, outSize, nodes;
    std::string meshesOut, pathOut, preview, out;
    double readoutMs = -1, margin = 0.1, smoothing = 0.5, maxError = 0, timeOffsetMs = 0;
    double biasStillS = 0;
    int lookahead = 4, previewEvery = 10;
    bool offline = false, horizonLock = false, sync = false, bottomToTop = false;
};

// Each throws ToolError on bad input and writes nothing then.
void RunSimulate(const SimulateOptions& o);
void RunStabilise(const StabiliseOptions& o);

}  // namespace tool
