/*
 * Saves and loads the two descriptions of a simulation: the record, kept through OpenCV's
 * FileStorage, and the true orientation path as text. Failures come back as false with a message,
 * and the record functions turn OpenCV exceptions into the same form. LoadOrientationPath refuses
 * fewer than two samples or times out of order, and OrientationAt relies on that when it picks the
 * two neighbours of a time and hands them to QuatSlerp.
 */
#include "tools/sim_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tools/raw_io.h"

namespace tool {

bool SaveSimRecord(const std::string& path, const SimRecord& r, std::string& error) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        if (!fs.isOpened()) {
            error = "cannot write " + path;
            return false;
        }
        // The key names are the file's format and must match those in LoadSimRecord.
        fs << "frame_width" << r.width << "frame_height" << r.height << "format" << r.format;
        fs << "frames" << r.frames << "fps" << r.fps << "readout_s" << r.readoutS;
        fs << "time_offset_s" << r.timeOffsetS;
        fs << "picture_width" << r.pictureWidth << "picture_height" << r.pictureHeight;
        fs << "scene_camera" << cv::Mat(r.sceneCamera);
    } catch (const cv::Exception& e) {
        error = "cannot write " + path + ": " + e.err;
        return false;
    }
    return true;
}

bool LoadSimRecord(const std::string& path, SimRecord& r, std::string& error) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (!fs.isOpened()) {
            error = "cannot read " + path;
            return false;
        }
        fs["frame_width"] >> r.width;
        fs["frame_height"] >> r.height;
        fs["format"] >> r.format;
        fs["frames"] >> r.frames;
        fs["fps"] >> r.fps;
        fs["readout_s"] >> r.readoutS;
        fs["time_offset_s"] >> r.timeOffsetS;
        fs["picture_width"] >> r.pictureWidth;
        fs["picture_height"] >> r.pictureHeight;
        cv::Mat k;
        fs["scene_camera"] >> k;
        // A missing number reads as 0 in OpenCV, so these tests also turn away a file of another
        // kind. The matrix size must be checked before the conversion to Matx33d below.
        if (k.rows != 3 || k.cols != 3 || r.width <= 0 || r.height <= 0 || r.frames <= 0) {
            error = path + ": not a simulation record";
            return false;
        }
        r.sceneCamera = cv::Matx33d(k);
    } catch (const cv::Exception& e) {
        error = path + ": " + e.err;
        return false;
    }
    return true;
}

std::string OrientationText(const std::vector<OrientationSample>& path) {
    std::ostringstream os;
    os << "t,qw,qx,qy,qz\n";
    char buf[160];
    for (const OrientationSample& s : path) {
        // 17 significant digits bring a double back exactly, so the quaternion survives the round
        // trip; the time is rounded to the nanosecond.
        std::snprintf(buf, sizeof buf, "%.9f,%.17g,%.17g,%.17g,%.17g\n", s.t, s.q.w, s.q.x, s.q.y,
                      s.q.z);
        os << buf;
    }
    return os.str();
}

bool LoadOrientationPath(const std::string& path, std::vector<OrientationSample>& out,
                         std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes, error)) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    out.clear();
    size_t n = 0;
    while (std::getline(in, line)) {
        ++n;
        // The first line is taken as the header and skipped unread, but it still counts towards
        // the line number in error messages.
        if (n == 1) continue;
        OrientationSample s{};
        // A blank line fails too, and equal times are refused because OrientationAt divides by
        // their difference.
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &s.t, &s.q.w, &s.q.x, &s.q.y,
                        &s.q.z) != 5 ||
            (!out.empty() && s.t <= out.back().t)) {
            error = path + ": line " + std::to_string(n) + ": expected t,qw,qx,qy,qz in time order";
            return false;
        }
        out.push_back(s);
    }
    if (out.size() < 2) {
        error = path + ": fewer than two orientation samples";
        return false;
    }
    return true;
}

Quat QuatSlerp(const Quat& a, const Quat& bIn, double s) {
    Quat b = bIn;
    // q and -q are the same rotation; matching signs makes the interpolation take the shorter way.
    if (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0) b = {-b.w, -b.x, -b.y, -b.z};
    const Quat delta = QuatMul(QuatConj(a), b);
    double r[3];
    QuatToRotvec(delta, r);
    // Scaling the rotation vector scales the angle about a fixed axis: 90 degrees with s = 0.25
    // becomes 22.5 degrees.
    for (double& c : r) c *= s;
    return QuatNormalised(QuatMul(a, QuatFromRotvec(r)));
}

Quat OrientationAt(const std::vector<OrientationSample>& path, double t) {
    if (t <= path.front().t) return path.front().q;
    if (t >= path.back().t) return path.back().q;
    // Finds the first sample later than t; the clamps above ensure that it exists and has a
    // predecessor. With samples at 0, 0.0005 and 0.001, t = 0.0006 lies between the last two and
    // gives s = 0.2.
    const auto it = std::upper_bound(path.begin(), path.end(), t,
                                     [](double v, const OrientationSample& s) { return v < s.t; });
    const OrientationSample& b = *it;
    const OrientationSample& a = *(it - 1);
    return QuatSlerp(a.q, b.q, (t - a.t) / (b.t - a.t));
}

}  // namespace tool
