/*
 * Loads camera calibrations and single camera matrices from FileStorage text and writes
 * calibrations back. Both loaders open the file through the same bounded reader, which checks size
 * and nesting before OpenCV parses anything. They then pass matrices through one reader that
 * accepts OpenCV's and ROS's layouts and one check of the 3x3 form. Failures come back as false
 * with a message in the caller's error string, and OpenCV's exceptions are turned into the same
 * result. Saving builds the whole text in memory first and touches the disk in a single last step.
 */
#include "tools/calibration_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/raw_io.h"

namespace tool {

namespace {

// How deep the text nests: brackets and braces (YAML flow, JSON), XML elements, and for YAML's
// block style the column where a line's content starts past its indentation and "- " markers.
// Quoted strings and XML comments are skipped; the figure errs high, never low.
int NestingDepth(const std::string& t) {
    int depth = 0, deepest = 0;
    bool lineStart = true;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (lineStart) {
            // j runs ahead to measure the line while i stays, so the characters are still scanned
            // below. Eight spaces and one "- " marker are 10 columns, which counts as 10 / 4 = 2
            // levels. The cap keeps the cast to int in range on a very long run of blanks.
            size_t j = i;
            while (j < t.size() && (t[j] == ' ' || t[j] == '\t' ||
                                    (t[j] == '-' && j + 1 < t.size() && t[j + 1] == ' ')))
                ++j;
            // Indentation of up to four columns a level, as YAML writers lay it out.
            deepest = std::max(deepest, int(std::min<size_t>(j - i, 1u << 20) / 4));
            lineStart = false;
        }
        if (c == '\n') {
            lineStart = true;
        } else if (c == '"' || c == '\'') {
            // A string closed on its line; a lone quote (an apostrophe in a comment) is text.
            const size_t end = t.find_first_of(std::string(1, c) + "\n", i + 1);
            // Jumps to the closing quote, and the loop's ++i steps past it, so brackets inside a
            // string do not count. If the line ends first, i stays and the text after the quote is
            // scanned as usual.
            if (end != std::string::npos && t[end] == c) i = end;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '<' && t.compare(i, 4, "<!--") == 0) {
            const size_t end = t.find("-->", i);
            if (end == std::string::npos) break;
            // Lands on the '>' of the closing marker; the loop's ++i then moves past it.
            i = end + 2;
        } else if (c == '<' && i + 1 < t.size()) {
            // An opening tag goes one level down and a closing tag one up, while declarations such
            // as "<?xml" and "<!" leave the depth as it is.
            if (t[i + 1] == '/')
                --depth;
            else if (t[i + 1] != '?' && t[i + 1] != '!')
                deepest = std::max(deepest, ++depth);
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '>') {
            // A self-closing element such as "<a/>" was counted at its '<', so its end takes that
            // level back.
            --depth;
        }
    }
    return deepest;
}

// Reads the file (bounded), checks its nesting and opens it from memory, so that OpenCV parses
// exactly the bytes checked. YAML without the "%YAML" directive (ROS writes none) gets one.
bool OpenStorage(const std::string& path, cv::FileStorage& fs, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileAtMost(path, kMaxCalibrationBytes, "the largest calibration file taken", bytes,
                        error))
        return false;
    std::string text(bytes.begin(), bytes.end());
    if (text.find('\0') != std::string::npos) {
        error = path + ": not a text file (YAML, XML or JSON)";
        return false;
    }
    // This has to come before fs.open, since the limit is there to keep deeply nested text away
    // from the parser.
    if (NestingDepth(text) > kMaxCalibrationNesting) {
        error = path + ": nested deeper than " + std::to_string(kMaxCalibrationNesting) +
                " levels; not a calibration file";
        return false;
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        error = path + ": empty file";
        return false;
    }
    // The first character that is not blank tells the format: '%' for a YAML directive, '<' for
    // XML, '{' for JSON. Other text, such as a file starting with "image_width:" or a '#' comment,
    // is taken as YAML and gets the directive in front.
    if (text[first] != '%' && text[first] != '<' && text[first] != '{') text = "%YAML:1.0\n" + text;
    try {
        // With MEMORY the first argument is the content itself and not a file name. A syntax error
        // arrives as an exception, so both the catch and the isOpened test below are needed.
        fs.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception& e) {
        error = path + ": not an OpenCV FileStorage file (" + e.err + ")";
        return false;
    }
    if (!fs.isOpened()) {
        error = path + ": cannot open as an OpenCV FileStorage file (YAML, XML or JSON)";
        return false;
    }
    return true;
}

// Converting to double first lets one loop serve matrices of integers, floats and doubles. The
// matrix must have a single channel, because total() counts elements and not channel values.
bool AllFinite(const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int k = 0; k < int(d.total()); ++k)
        if (!std::isfinite(d.at<double>(k))) return false;
    return true;
}

// A matrix as OpenCV writes it (!!opencv-matrix, type_id="opencv-matrix"), or as ROS does: a map
// of rows, cols and a data sequence, without a type.
bool ReadMatrix(const cv::FileNode& node, cv::Mat& m) {
    if (node.empty()) return false;
    try {
        // A map with a "data" sequence but no "dt" is the ROS layout, read by hand here; the rest
        // is left to OpenCV's own reader.
        if (node.isMap() && node["dt"].empty() && node["data"].isSeq()) {
            const cv::FileNode rows = node["rows"], cols = node["cols"], data = node["data"];
            // The order of the tests matters: the types are checked before the conversions, and
            // the limit of 64 a side before the product, which therefore stays at 4096 or less and
            // cannot overflow.
            if (!rows.isInt() || !cols.isInt() || int(rows) < 1 || int(cols) < 1 ||
                int(rows) > 64 || int(cols) > 64 || data.size() != size_t(int(rows) * int(cols)))
                return false;
            m.create(int(rows), int(cols), CV_64F);
            for (int k = 0; k < int(data.size()); ++k) {
                if (!data[k].isReal() && !data[k].isInt()) return false;
                m.at<double>(k) = double(data[k]);
            }
        } else {
            node >> m;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    // The channel test has to precede AllFinite, which relies on it.
    return !m.empty() && m.channels() == 1 && AllFinite(m);
}

// Takes fx and fy above zero and a last row of exactly 0 0 1. The values are copied to out before
// they are checked, so out may have changed even when the result is false.
bool ToMatx33(const cv::Mat& m, cv::Matx33d& out) {
    if (m.rows != 3 || m.cols != 3) return false;
    cv::Mat d;
    m.convertTo(d, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out(r, c) = d.at<double>(r, c);
    return out(0, 0) > 0 && out(1, 1) > 0 && out(2, 0) == 0 && out(2, 1) == 0 && out(2, 2) == 1;
}

// The top-level keys, for messages that say what the file holds instead.
std::string KeyList(const cv::FileStorage& fs) {
    std::string keys;
    int n = 0;
    for (const std::string& k : fs.root().keys()) {
        // The ninth key ends the list, so a message names at most eight.
        if (++n > 8) return keys + ", ...";
        keys += (keys.empty() ? "" : ", ") + k;
    }
    return keys.empty() ? "no keys" : keys;
}

// fisheye_model in the forms OpenCV's writers produce (see the header); 1 fisheye, 0 pinhole,
// -1 not a flag.
int FisheyeFlag(const cv::FileNode& n) {
    // NaN equals neither 1 nor 0, so a value that no branch below recognises falls through to -1,
    // as does a number such as 0.5.
    double v = NAN;
    if (n.isInt() || n.isReal()) {
        v = double(n);
    } else if (n.isString()) {
        std::string s = std::string(n);
        // The lambda takes an unsigned char because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(tolower(c)); });
        if (s == "1" || s == "true") v = 1;
        if (s == "0" || s == "false") v = 0;
    } else {
        cv::Mat m;
        if (ReadMatrix(n, m) && m.total() == 4 && (m.rows == 1 || m.cols == 1)) {
            cv::Mat d;
            m.convertTo(d, CV_64F);
            const bool restZero =
                d.at<double>(1) == 0 && d.at<double>(2) == 0 && d.at<double>(3) == 0;
            if (restZero) v = d.at<double>(0);
        }
    }
    return v == 1 ? 1 : v == 0 ? 0 : -1;
}

}  // namespace

// Both limits count: 8192x8192 is exactly 2^26 pixels and passes, while 16384x16384 keeps within
// the side limit but has 2^28 pixels and is refused.
bool LensSizeOk(int w, int h, const std::string& what, std::string& error) {
    if (w >= 2 && h >= 2 && w <= kMaxLensSide && h <= kMaxLensSide &&
        int64_t{w} * h <= kMaxLensPixels)
        return true;
    error = what + " " + std::to_string(w) + "x" + std::to_string(h) +
            " is out of range for the lens commands (2 to " + std::to_string(kMaxLensSide) +
            " a side, at most " + std::to_string(kMaxLensPixels) + " pixels)";
    return false;
}

// The file is read into a local Calibration, and out is assigned at the very end, so a caller's
// value survives a failed load. The checks run from the matrix to the coefficients, the model, the
// number of terms and last the image size.
bool LoadCalibration(const std::string& path, Calibration& out, std::string& error, int camera) {
    if (camera < 0 || camera > 2) {
        error = "--camera must be 1 or 2";
        return false;
    }
    cv::FileStorage fs;
    if (!OpenStorage(path, fs, error)) return false;
    const std::string kKey = camera ? "M" + std::to_string(camera) : "camera_matrix";
    const std::string dKey = camera ? "D" + std::to_string(camera) : "distortion_coefficients";
    Calibration cal;
    if (fs[kKey].empty()) {
        std::string hint;
        if (!camera && !fs["M1"].empty())
            hint = ": use --camera 1 or --camera 2 for a stereo pair's M1/D1, M2/D2";
        error = path + ": no " + kKey + " (found " + KeyList(fs) + hint + ")";
        return false;
    }
    cv::Mat k, d;
    if (!ReadMatrix(fs[kKey], k) || !ToMatx33(k, cal.camera)) {
        error = path + ": " + kKey +
                " must be a 3x3 matrix [fx s cx; 0 fy cy; 0 0 1] of finite numbers with "
                "fx, fy > 0";
        return false;
    }
    if (fs[dKey].empty()) {
        error = path + ": no " + dKey + " (found " + KeyList(fs) + ")";
        return false;
    }
    if (!ReadMatrix(fs[dKey], d) || (d.rows != 1 && d.cols != 1)) {
        error = path + ": " + dKey + " must be a row or column of finite numbers";
        return false;
    }
    cv::Mat dd;
    d.convertTo(dd, CV_64F);
    // convertTo leaves dd as one continuous block of doubles, so the pointer range covers a row
    // and a column alike.
    cal.distortion.assign(dd.ptr<double>(), dd.ptr<double>() + dd.total());
    const size_t n = cal.distortion.size();

    // The model: fisheye_model (OpenCV's tutorial key) and/or distortion_model (ROS).
    int fish = -2;  // not given
    if (!fs["fisheye_model"].empty()) {
        fish = FisheyeFlag(fs["fisheye_model"]);
        if (fish < 0) {
            error = path +
                    ": fisheye_model must be 1 (cv::fisheye) or 0 (pinhole): an integer, a real, "
                    "\"1\", \"true\", or the matrix [1 0 0 0] cv2 writes for True";
            return false;
        }
    }
    const cv::FileNode model = fs["distortion_model"];
    if (!model.empty()) {
        // A value that is not a string becomes "", which matches no model name and is refused
        // below.
        const std::string m = model.isString() ? std::string(model) : "";
        const size_t terms = m == "plumb_bob" ? 5 : m == "rational_polynomial" ? 8 : 0;
        const int isFish = m == "equidistant" ? 1 : 0;
        if (!terms && !isFish) {
            error = path + ": distortion_model \"" + m +
                    "\" is not plumb_bob, rational_polynomial or equidistant";
            return false;
        }
        // Both keys may be present as long as they name the same model; equidistant is the ROS
        // name for what cv::fisheye computes.
        if (fish >= 0 && fish != isFish) {
            error = path + ": fisheye_model and distortion_model \"" + m + "\" disagree";
            return false;
        }
        // Stricter than the general check below: plumb_bob with 4 coefficients is refused here,
        // although the pinhole model by itself takes 4.
        if (terms && n != terms) {
            error = path + ": distortion_coefficients has " + std::to_string(n) +
                    " terms; distortion_model " + m + " takes " + std::to_string(terms);
            return false;
        }
        fish = isFish;
    }
    // With neither key given, fish is still -2 and the lens is taken as pinhole. Four terms fit
    // both models, so the count cannot decide it.
    cal.fisheye = fish == 1;
    if (cal.fisheye ? n != 4 : !(n == 4 || n == 5 || n == 8 || n == 12 || n == 14)) {
        error = path + ": " + dKey + " has " + std::to_string(n) + " terms; the " +
                (cal.fisheye ? "fisheye model takes 4" : "pinhole model takes 4, 5, 8, 12 or 14");
        return false;
    }
    const cv::FileNode w = fs["image_width"], h = fs["image_height"];
    // The size may be missing altogether, which leaves 0x0, but one key without the other is
    // refused because an empty node is not an integer. The message from LensSizeOk is replaced by
    // one that names the file.
    if (!w.empty() || !h.empty()) {
        if (!w.isInt() || !h.isInt() || !LensSizeOk(int(w), int(h), "image size", error)) {
            error = path + ": image_width and image_height must be integers from 2 to " +
                    std::to_string(kMaxLensSide) + " (at most " + std::to_string(kMaxLensPixels) +
                    " pixels)";
            return false;
        }
        cal.width = int(w);
        cal.height = int(h);
    }
    out = cal;
    return true;
}

// A new_camera_matrix that is present but malformed is an error; camera_matrix is not tried in its
// place. ToMatx33 writes straight to out, so out must not be used after a false result.
bool LoadCameraMatrix(const std::string& path, cv::Matx33d& out, std::string& error) {
    cv::FileStorage fs;
    if (!OpenStorage(path, fs, error)) return false;
    cv::Mat k;
    const bool hasNew = !fs["new_camera_matrix"].empty();
    const bool found =
        hasNew ? ReadMatrix(fs["new_camera_matrix"], k) : ReadMatrix(fs["camera_matrix"], k);
    if (!found || !ToMatx33(k, out)) {
        error = path + ": " + (hasNew ? "new_camera_matrix" : "camera_matrix") +
                " must be a 3x3 matrix [fx s cx; 0 fy cy; 0 0 1] with fx, fy > 0";
        return false;
    }
    return true;
}

bool SaveCalibration(const std::string& path, const Calibration& cal, const CalibrationRecord& rec,
                     std::string& error) {
    // FileStorage picks the format from the name's extension; the text is written by our own
    // all-or-nothing writer.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash: "cal.json" gives ".json", while "runs.v2/cal" has
    // its dot in the directory and falls back to ".yml".
    const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                ? path.substr(dot)
                                : ".yml";
    std::string text;
    try {
        cv::FileStorage fs(ext, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        fs << "nframes" << rec.frames;
        fs << "image_width" << cal.width << "image_height" << cal.height;
        fs << "board_width" << rec.boardWidth << "board_height" << rec.boardHeight;
        fs << "square_size" << rec.squareSize;
        // Written as the integer 1 or 0, a form FisheyeFlag reads back.
        fs << "fisheye_model" << int(cal.fisheye);
        fs << "camera_matrix" << cv::Mat(cal.camera);
        // The vector becomes a matrix of one column, which LoadCalibration accepts.
        fs << "distortion_coefficients" << cv::Mat(cal.distortion, true);
        fs << "avg_reprojection_error" << rec.rms;
        // Closes the storage and hands over the finished text, so it has to follow the last value
        // written.
        text = fs.releaseAndGetString();
    } catch (const cv::Exception& e) {
        error = "cannot write " + path + ": " + e.err;
        return false;
    }
    return WriteFileAtomic(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

// cal must have its image size recorded, as width and height are divisors here. Going from
// 1280x720 to 640x360, both ratios are 0.5, so fx = 1000 becomes 500 and cx = 640 becomes 320. The
// distortion terms stay as they are, since they apply to coordinates already divided by the focal
// length.
Calibration ScaledTo(const Calibration& cal, int width, int height) {
    Calibration s = cal;
    const double ax = double(width) / cal.width, ay = double(height) / cal.height;
    s.camera(0, 0) *= ax, s.camera(0, 1) *= ax, s.camera(0, 2) *= ax;
    s.camera(1, 1) *= ay, s.camera(1, 2) *= ay;
    s.width = width;
    s.height = height;
    return s;
}

std::string Describe(const Calibration& cal) {
    return std::string(cal.fisheye ? "fisheye" : "pinhole") + ", " +
           std::to_string(cal.distortion.size()) + " terms";
}

}  // namespace tool
