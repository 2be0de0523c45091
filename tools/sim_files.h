// What `simulate` writes beside the frames, read back by the figures: the simulation's record
// (frame geometry, times, readout, the scene camera, the gyro's true offset) and the true
// orientation path as text (t,qw,qx,qy,qz), interpolated by slerp between its samples.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/shake_path.h"

namespace vw {

struct SimRecord {
    int width = 0, height = 0, format = 17, frames = 0;
    int picture_width = 0, picture_height = 0;
    double fps = 0, readout_s = 0, time_offset_s = 0;
    cv::Matx33d scene_camera = cv::Matx33d::eye();
};

bool save_sim_record(const std::string& path, const SimRecord& r, std::string& error);
bool load_sim_record(const std::string& path, SimRecord& r, std::string& error);

struct OrientationSample {
    double t;
    Quat q;
};
std::string orientation_text(const std::vector<OrientationSample>& path);
bool load_orientation_path(const std::string& path, std::vector<OrientationSample>& out,
                           std::string& error);
// The orientation at time t (clamped to the path's span).
Quat orientation_at(const std::vector<OrientationSample>& path, double t);
Quat quat_slerp(const Quat& a, const Quat& b, double s);

}  // namespace vw
