// Gyro logs and frame-time files as text.
//
// Plain CSV: a header line "t,gx,gy,gz" (optionally ",ax,ay,az"), then one sample per line: t in
// seconds, the body rate in rad/s in camera axes (x right, y down, z forward), accelerometer in
// m/s^2. The gcsv format of open gyro-stabilisation tools: a first line "GYROFLOW IMU LOG" or
// "CAMERA IMU LOG", then key,value lines (version, id, orientation, tscale, gscale, ascale, any
// other metadata), then the column line "t,gx,gy,gz[,ax,ay,az]" and rows of raw values that the
// scales turn into seconds, rad/s and g. Its orientation string (e.g. "XYZ", "yXz") names, for each
// camera axis in turn, the log's axis it takes, lower case for the negated one.
//
// Frame times: one start-of-readout time in seconds per line.
//
// Readers refuse a malformed file with a message naming the line; sizes are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct GyroRow {
    double t = 0;      // seconds
    double w[3] = {};  // rad/s, in the log's axes
    double a[3] = {};  // m/s^2, in the log's axes (when the log has them)
};

struct GyroLog {
    std::vector<GyroRow> rows;
    bool hasAccel = false;
    // Rotation from the log's axes to camera axes, row by row (identity for the plain CSV).
    double toCamera[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool gcsv = false;
};

constexpr size_t kMaxGyroRows = 8u << 20;  // 8 kHz for more than 17 minutes
constexpr size_t kMaxGyroFileBytes = 512u << 20;
constexpr size_t kMaxFrameTimes = 1u << 20;
constexpr double kStandardGravity = 9.80665;

// Either format, told apart by the first line.
bool ParseGyroLog(const std::string& text, GyroLog& out, std::string& error);
// Reads and parses a file; the error names the file.
bool LoadGyroLog(const std::string& path, GyroLog& out, std::string& error);

// The orientation string of a gcsv file -> rotation from log axes to camera axes.
bool ParseGcsvOrientation(const std::string& text, double toCamera[9], std::string& error);

std::string GyroCsvText(const GyroLog& log);
// gcsv with tscale 1e-6 (t as integer microseconds), gscale and ascale as given, orientation XYZ.
std::string GyroGcsvText(const GyroLog& log, double gscale, double ascale);

bool ParseFrameTimes(const std::string& text, std::vector<double>& out, std::string& error);
bool LoadFrameTimes(const std::string& path, std::vector<double>& out, std::string& error);
std::string FrameTimesText(const std::vector<double>& times);

}  // namespace tool
