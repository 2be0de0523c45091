// Camera calibrations as people have them: an OpenCV FileStorage file (YAML, XML or JSON) with
// camera_matrix (3x3), distortion_coefficients (4, 5, 8, 12 or 14 terms of OpenCV's pinhole
// model, or the 4 terms of cv::fisheye) and image_width / image_height; a ROS camera_info YAML
// file (camera_matrix and distortion_coefficients as {rows, cols, data}, distortion_model
// plumb_bob, rational_polynomial or equidistant); or the intrinsics of OpenCV's stereo sample
// (M1, D1, M2, D2, no image size: camera 1 or 2).
//
// fisheye_model selects cv::fisheye when it is 1 in any form OpenCV's writers give it: the integer
// 1, the real 1.0, the string "1" or "true", or the 4x1 matrix [1 0 0 0] that cv2 writes for a
// Python True; 0 in the same forms selects the pinhole model. Anything else is refused.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tool {

struct Calibration {
    cv::Matx33d camera = cv::Matx33d::eye();
    std::vector<double> distortion;  // as OpenCV orders them
    bool fisheye = false;
    int width = 0, height = 0;  // image size the camera matrix belongs to; 0: not recorded
};

// What `calibrate` adds to the file beside the model.
struct CalibrationRecord {
    int frames = 0;
    int boardWidth = 0, boardHeight = 0;
    double squareSize = 0;
    double rms = 0;  // RMS reprojection error in pixels
};

// Calibration files are small: larger ones, and nesting deeper than a calibration needs, are
// refused before OpenCV's parser sees them.
constexpr size_t kMaxCalibrationBytes = size_t{1} << 20;
constexpr int kMaxCalibrationNesting = 32;
// Frames the lens commands handle: each side and the pixel count (OpenCV's maps hold 8 bytes a
// pixel).
constexpr int kMaxLensSide = 16384;
constexpr int64_t kMaxLensPixels = int64_t{1} << 26;
// False with a message naming `what` when w x h is past those limits.
bool LensSizeOk(int w, int h, const std::string& what, std::string& error);

// Reads and checks a calibration file; camera 1 or 2 picks M1/D1 or M2/D2, 0 the single camera.
// False with a message naming the file and the key.
bool LoadCalibration(const std::string& path, Calibration& out, std::string& error, int camera = 0);
// Writes the file (YAML, XML or JSON after the name's extension), all or nothing.
bool SaveCalibration(const std::string& path, const Calibration& cal,
                     const CalibrationRecord& record, std::string& error);
// A 3x3 matrix: new_camera_matrix if the file has one, else camera_matrix.
bool LoadCameraMatrix(const std::string& path, cv::Matx33d& out, std::string& error);

// The same lens for frames of another size: fx, skew, cx scaled by width / calibrated width, fy,
// cy by the height ratio (what OpenCV users do for a resized image).
Calibration ScaledTo(const Calibration& cal, int width, int height);

// "pinhole, 5 terms" / "fisheye, 4 terms".
std::string Describe(const Calibration& cal);

}  // namespace tool
