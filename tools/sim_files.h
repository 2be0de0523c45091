// What `simulate` writes beside the frames, read back by the figures: the simulation's record
// (frame geometry, times, readout, the scene camera, the gyro's true offset) and the true
// orientation path as text (t,qw,qx,qy,qz), interpolated by slerp between its samples.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/shake_path.h"

namespace tool {

struct SimRecord {
    int width = 0, height = 0, format = 17, frames = 0;
    int pictureWidth = 0, pictureHeight = 0;
    double fps = 0, readoutS = 0, timeOffsetS = 0;
    cv::Matx33d sceneCamera = cv::Matx33d::eye();
};

bool SaveSimRecord(const std::string& path, const SimRecord& r, std::string& error);
bool LoadSimRecord(const std::string& path, SimRecord& r, std::string& error);

struct OrientationSample {
    double t;
    Quat q;
};
std::string OrientationText(const std::vector<OrientationSample>& path);
bool LoadOrientationPath(const std::string& path, std::vector<OrientationSample>& out,
                         std::string& error);
// The orientation at time t (clamped to the path's span).
Quat OrientationAt(const std::vector<OrientationSample>& path, double t);
Quat QuatSlerp(const Quat& a, const Quat& b, double s);

}  // namespace tool
