// Camera calibrations as OpenCV writes them: a cv::FileStorage file (YAML or XML) with
// camera_matrix (3x3), distortion_coefficients (4, 5, 8, 12 or 14 terms of OpenCV's pinhole
// model, or the 4 terms of cv::fisheye) and image_width / image_height. fisheye_model: 1 (the key
// OpenCV's calibration tutorial writes) selects the fisheye model.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vw {

struct Calibration {
    cv::Matx33d camera = cv::Matx33d::eye();
    std::vector<double> distortion;  // as OpenCV orders them
    bool fisheye = false;
    int width = 0, height = 0;  // image size the camera matrix belongs to
};

// What `calibrate` adds to the file beside the model.
struct CalibrationRecord {
    int frames = 0;
    int board_width = 0, board_height = 0;
    double square_size = 0;
    double rms = 0;  // RMS reprojection error in pixels
};

// Reads and checks a calibration file; false with a message naming the file and the key.
bool load_calibration(const std::string& path, Calibration& out, std::string& error);
// Writes the file (YAML, XML or JSON after the name's extension), all or nothing.
bool save_calibration(const std::string& path, const Calibration& cal,
                      const CalibrationRecord& record, std::string& error);
// A 3x3 matrix under `key` (new_camera_matrix, else camera_matrix) of a FileStorage file.
bool load_camera_matrix(const std::string& path, cv::Matx33d& out, std::string& error);

// The same lens for frames of another size: fx, cx scaled by width / calibrated width, fy, cy by
// the height ratio (what OpenCV users do for a resized image).
Calibration scaled_to(const Calibration& cal, int width, int height);

// "pinhole, 5 terms" / "fisheye, 4 terms".
std::string describe(const Calibration& cal);

}  // namespace vw
