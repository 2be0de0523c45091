#include "calibration_file.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace vw {

namespace {

bool read_matrix(const cv::FileNode& node, cv::Mat& m) {
    if (node.empty()) return false;
    try {
        node >> m;
    } catch (const cv::Exception&) {
        return false;
    }
    return !m.empty() && m.channels() == 1;
}

bool all_finite(const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int k = 0; k < int(d.total()); ++k)
        if (!std::isfinite(d.at<double>(k))) return false;
    return true;
}

bool open_storage(const std::string& path, int flags, cv::FileStorage& fs, std::string& error) {
    try {
        fs.open(path, flags);
    } catch (const cv::Exception& e) {
        error = path + ": not an OpenCV FileStorage file (" + e.err + ")";
        return false;
    }
    if (!fs.isOpened()) {
        error = path + ": cannot open as an OpenCV FileStorage file (YAML or XML)";
        return false;
    }
    return true;
}

bool to_matx33(const cv::Mat& m, cv::Matx33d& out) {
    if (m.rows != 3 || m.cols != 3 || !all_finite(m)) return false;
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out(r, c) = d.at<double>(r, c);
    return out(0, 0) > 0 && out(1, 1) > 0 && out(2, 0) == 0 && out(2, 1) == 0 && out(2, 2) == 1;
}

}  // namespace

bool load_calibration(const std::string& path, Calibration& out, std::string& error) {
    if (access(path.c_str(), R_OK) != 0) {
        error = path + ": cannot read the file";
        return false;
    }
    cv::FileStorage fs;
    if (!open_storage(path, cv::FileStorage::READ, fs, error)) return false;
    Calibration cal;
    cv::Mat k, d;
    if (!read_matrix(fs["camera_matrix"], k) || !to_matx33(k, cal.camera)) {
        error = path +
                ": camera_matrix must be a 3x3 matrix [fx s cx; 0 fy cy; 0 0 1] with "
                "fx, fy > 0";
        return false;
    }
    if (!read_matrix(fs["distortion_coefficients"], d) || (d.rows != 1 && d.cols != 1) ||
        !all_finite(d)) {
        error = path + ": distortion_coefficients must be a row or column of finite numbers";
        return false;
    }
    cv::Mat dd;
    d.convertTo(dd, CV_64F);
    cal.distortion.assign(dd.ptr<double>(), dd.ptr<double>() + dd.total());
    const cv::FileNode fish = fs["fisheye_model"];
    cal.fisheye = !fish.empty() && fish.isInt() && int(fish) != 0;
    const size_t n = cal.distortion.size();
    if (cal.fisheye ? n != 4 : !(n == 4 || n == 5 || n == 8 || n == 12 || n == 14)) {
        error = path + ": distortion_coefficients has " + std::to_string(n) + " terms; the " +
                (cal.fisheye ? "fisheye model takes 4" : "pinhole model takes 4, 5, 8, 12 or 14");
        return false;
    }
    const cv::FileNode w = fs["image_width"], h = fs["image_height"];
    if (!w.isInt() || !h.isInt() || int(w) <= 0 || int(h) <= 0 || int(w) > 1 << 20 ||
        int(h) > 1 << 20) {
        error = path + ": image_width and image_height must be positive integers";
        return false;
    }
    cal.width = int(w);
    cal.height = int(h);
    out = cal;
    return true;
}

bool load_camera_matrix(const std::string& path, cv::Matx33d& out, std::string& error) {
    if (access(path.c_str(), R_OK) != 0) {
        error = path + ": cannot read the file";
        return false;
    }
    cv::FileStorage fs;
    if (!open_storage(path, cv::FileStorage::READ, fs, error)) return false;
    cv::Mat k;
    const bool found =
        read_matrix(fs["new_camera_matrix"], k) || read_matrix(fs["camera_matrix"], k);
    if (!found || !to_matx33(k, out)) {
        error = path +
                ": new_camera_matrix (or camera_matrix) must be a 3x3 matrix "
                "[fx s cx; 0 fy cy; 0 0 1] with fx, fy > 0";
        return false;
    }
    return true;
}

bool save_calibration(const std::string& path, const Calibration& cal, const CalibrationRecord& rec,
                      std::string& error) {
    // FileStorage picks the format from the name, so the temporary file keeps the extension.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                ? path.substr(dot)
                                : ".yml";
    const std::string tmp = path + ".tmp" + std::to_string(getpid()) + ext;
    try {
        cv::FileStorage fs(tmp, cv::FileStorage::WRITE);
        if (!fs.isOpened()) {
            error = "cannot write " + path;
            return false;
        }
        fs << "nframes" << rec.frames;
        fs << "image_width" << cal.width << "image_height" << cal.height;
        fs << "board_width" << rec.board_width << "board_height" << rec.board_height;
        fs << "square_size" << rec.square_size;
        fs << "fisheye_model" << int(cal.fisheye);
        fs << "camera_matrix" << cv::Mat(cal.camera);
        fs << "distortion_coefficients" << cv::Mat(cal.distortion, true);
        fs << "avg_reprojection_error" << rec.rms;
        fs.release();
    } catch (const cv::Exception& e) {
        std::remove(tmp.c_str());
        error = "cannot write " + path + ": " + e.err;
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

Calibration scaled_to(const Calibration& cal, int width, int height) {
    Calibration s = cal;
    const double ax = double(width) / cal.width, ay = double(height) / cal.height;
    s.camera(0, 0) *= ax, s.camera(0, 1) *= ax, s.camera(0, 2) *= ax;
    s.camera(1, 1) *= ay, s.camera(1, 2) *= ay;
    s.width = width;
    s.height = height;
    return s;
}

std::string describe(const Calibration& cal) {
    return std::string(cal.fisheye ? "fisheye" : "pinhole") + ", " +
           std::to_string(cal.distortion.size()) + " terms";
}

}  // namespace vw
