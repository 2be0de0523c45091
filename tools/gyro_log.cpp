/*
 * Turns gyro logs and frame-time lists from text into numbers and back. A load goes through
 * ReadBounded, then through a parser that splits the text into lines and fields; the path is put
 * in front of the parser's message. ParseGyroLog picks the format from the first line, and both
 * formats share ParseRows, which is handed the column count and the scales. Blank lines between
 * samples are skipped but still counted, so messages name the real line. Results count only when a
 * function returns true, because a failed parse may leave some rows behind.
 */
#include "tools/gyro_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/raw_io.h"

namespace tool {

namespace {

// Reads a file no larger than `limit` bytes.
bool ReadBounded(const std::string& path, size_t limit, std::string& text, std::string& error) {
    struct stat st {};
    // Refuses an oversized regular file before loading any of it. Pipes have no useful size here,
    // and a file can grow after stat, so the length is checked again after the read.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit) {
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes, error)) return false;
    if (bytes.size() > limit) {
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    return true;
}

std::string AtLine(size_t line) {
    return "line " + std::to_string(line) + ": ";
}

// Splits text into lines without their end-of-line characters (\n or \r\n).
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty line: "a\n" gives one line, "a\n\nb" gives three. Empty lines
    // in between are kept because callers turn the index into a line number.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Returns at least one field even for an empty line, so callers can read f[0] without a check.
// Spaces and tabs around a field go; "a, b," gives "a", "b" and an empty third field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        std::string f =
            line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t b = f.find_first_not_of(" \t");
        const size_t e = f.find_last_not_of(" \t");
        fields.push_back(b == std::string::npos ? std::string() : f.substr(b, e - b + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// Accepts s only if the whole of it is one number. The end check refuses trailing text such as
// "1.5s", errno catches values outside double's range, and isfinite refuses the "inf" and "nan"
// that strtod itself accepts.
bool ParseDouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(v);
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

// Rows of `columns` numbers from line index `first` on; each number times its scale.
bool ParseRows(const std::vector<std::string>& lines, size_t first, size_t columns,
               const double scale[7], GyroLog& out, std::string& error) {
    for (size_t i = first; i < lines.size(); ++i) {
        if (IsBlank(lines[i])) continue;
        const std::vector<std::string> f = SplitFields(lines[i]);
        if (f.size() != columns) {
            error = AtLine(i + 1) + "expected " + std::to_string(columns) + " values, found " +
                    std::to_string(f.size());
            return false;
        }
        if (out.rows.size() >= kMaxGyroRows) {
            error = AtLine(i + 1) + "more than " + std::to_string(kMaxGyroRows) + " samples";
            return false;
        }
        double v[7] = {};
        // A gcsv row can have ten columns, but v and scale hold seven: later columns count towards
        // the row's length and are not parsed. With four columns v[4] to v[6] stay zero, and so
        // does the accelerometer part.
        for (size_t c = 0; c < columns && c < 7; ++c) {
            if (!ParseDouble(f[c], v[c])) {
                error = AtLine(i + 1) + "value " + std::to_string(c + 1) + " '" + f[c] +
                        "' is not a finite number";
                return false;
            }
            v[c] *= scale[c];
            // Two finite factors can still overflow, as 1e300 times 1e10 does.
            if (!std::isfinite(v[c])) {
                error = AtLine(i + 1) + "value " + std::to_string(c + 1) + " overflows";
                return false;
            }
        }
        GyroRow r;
        r.t = v[0];
        for (int k = 0; k < 3; ++k) {
            r.w[k] = v[1 + k];
            r.a[k] = v[4 + k];
        }
        out.rows.push_back(r);
    }
    if (out.rows.empty()) {
        error = "no samples after the column line";
        return false;
    }
    return true;
}

bool ParsePlainCsv(const std::vector<std::string>& lines, GyroLog& out, std::string& error) {
    const std::vector<std::string> head = SplitFields(lines[0]);
    const std::vector<std::string> gyro = {"t", "gx", "gy", "gz"};
    const std::vector<std::string> both = {"t", "gx", "gy", "gz", "ax", "ay", "az"};
    if (head != gyro && head != both) {
        error = AtLine(1) + "expected the header t,gx,gy,gz[,ax,ay,az] or a gcsv first line";
        return false;
    }
    out.hasAccel = head.size() == 7;
    const double scale[7] = {1, 1, 1, 1, 1, 1, 1};
    return ParseRows(lines, 1, head.size(), scale, out, error);
}

// Walks the header until the column line, gathering scales and orientation, then hands the rest to
// ParseRows. Other keys, such as version or id, need a value but are otherwise ignored; a scale
// given twice keeps the later value.
bool ParseGcsv(const std::vector<std::string>& lines, GyroLog& out, std::string& error) {
    out.gcsv = true;
    // NaN marks a scale not seen yet. ParseDouble accepts finite values only, so isfinite later
    // tells whether the line was there.
    double tscale = NAN, gscale = NAN, ascale = NAN;
    bool orientation = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (IsBlank(lines[i])) continue;
        const std::vector<std::string> f = SplitFields(lines[i]);
        if (f[0] == "t") {
            const size_t n = f.size();
            const bool accel = n >= 7;
            const std::vector<std::string> want = {"t",  "gx", "gy", "gz", "ax",
                                                   "ay", "az", "mx", "my", "mz"};
            // The count test must come first: want has ten names, and std::equal would read past
            // its end for a longer line.
            if ((n != 4 && n != 7 && n != 10) || !std::equal(f.begin(), f.end(), want.begin())) {
                error = AtLine(i + 1) + "expected the columns t,gx,gy,gz[,ax,ay,az[,mx,my,mz]]";
                return false;
            }
            if (!orientation || !std::isfinite(tscale) || !std::isfinite(gscale) ||
                (accel && !std::isfinite(ascale))) {
                error = AtLine(i + 1) + "the header lacks " +
                        std::string(!orientation             ? "orientation"
                                    : !std::isfinite(tscale) ? "tscale"
                                    : !std::isfinite(gscale) ? "gscale"
                                                             : "ascale") +
                        " before the column line";
                return false;
            }
            out.hasAccel = accel;
            // Raw values times ascale are in g, and the gravity factor makes them m/s^2: with
            // ascale 0.001 a raw 1000 becomes 9.80665.
            const double g = accel ? ascale * kStandardGravity : 1;
            const double scale[7] = {tscale, gscale, gscale, gscale, g, g, g};
            // Magnetometer columns are counted but not kept.
            GyroLog rows;
            if (!ParseRows(lines, i + 1, n, scale, rows, error)) return false;
            // Rows are collected aside and moved in only after all of them parsed, so a bad line
            // leaves out.rows empty. The flags and orientation already set in out stay.
            out.rows = std::move(rows.rows);
            return true;
        }
        if (f.size() < 2) {
            error = AtLine(i + 1) + "expected key,value in the header";
            return false;
        }
        double* scale = f[0] == "tscale"   ? &tscale
                        : f[0] == "gscale" ? &gscale
                        : f[0] == "ascale" ? &ascale
                                           : nullptr;
        if (scale) {
            if (!ParseDouble(f[1], *scale) || *scale <= 0) {
                error = AtLine(i + 1) + f[0] + " must be a positive number";
                return false;
            }
        } else if (f[0] == "orientation") {
            std::string why;
            if (!ParseGcsvOrientation(f[1], out.toCamera, why)) {
                error = AtLine(i + 1) + why;
                return false;
            }
            orientation = true;
        }
    }
    error = "no column line t,gx,gy,gz";
    return false;
}

}  // namespace

// Builds a signed permutation matrix: row k has a single 1 or -1, in the column of the log axis
// that camera axis k takes. For "yXz" the rows are (0,-1,0), (1,0,0) and (0,0,-1), so camera x is
// minus the log's y. toCamera is written only on success.
bool ParseGcsvOrientation(const std::string& text, double toCamera[9], std::string& error) {
    bool used[3] = {false, false, false};
    double m[9] = {};
    bool ok = text.size() == 3;
    for (size_t row = 0; ok && row < 3; ++row) {
        const char c = text[row];
        const bool upper = c >= 'X' && c <= 'Z';
        const bool lower = c >= 'x' && c <= 'z';
        if (!upper && !lower) {
            ok = false;
            break;
        }
        const int axis = upper ? c - 'X' : c - 'x';
        // Three letters without a repeat must cover X, Y and Z, so no separate test for a missing
        // axis is needed.
        if (used[axis]) ok = false;
        used[axis] = true;
        m[row * 3 + size_t(axis)] = upper ? 1.0 : -1.0;
    }
    if (!ok) {
        error = "orientation '" + text +
                "' must name each of X, Y, Z once (lower case: negated), e.g. XYZ or yXz";
        return false;
    }
    for (int k = 0; k < 9; ++k) toCamera[k] = m[k];
    return true;
}

bool ParseGyroLog(const std::string& text, GyroLog& out, std::string& error) {
    // A reused object must not keep rows, flags or orientation from an earlier log.
    out = GyroLog{};
    if (text.size() > kMaxGyroFileBytes) {
        error = "larger than " + std::to_string(kMaxGyroFileBytes >> 20) + " MiB";
        return false;
    }
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.empty()) {
        error = "empty file";
        return false;
    }
    // The marker lines are compared as they stand: a trailing space or another case sends the text
    // to the plain CSV parser, which then refuses the header.
    if (lines[0] == "GYROFLOW IMU LOG" || lines[0] == "CAMERA IMU LOG")
        return ParseGcsv(lines, out, error);
    return ParsePlainCsv(lines, out, error);
}

bool LoadGyroLog(const std::string& path, GyroLog& out, std::string& error) {
    std::string text;
    if (!ReadBounded(path, kMaxGyroFileBytes, text, error)) return false;
    if (!ParseGyroLog(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace {
// Seventeen significant digits bring a finite double back unchanged when read again. The longest
// such text, like -1.7976931348623157e+308, has 24 characters and fits buf.
void Put(std::ostringstream& os, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    os << buf;
}
}  // namespace

std::string GyroCsvText(const GyroLog& log) {
    std::ostringstream os;
    os << (log.hasAccel ? "t,gx,gy,gz,ax,ay,az\n" : "t,gx,gy,gz\n");
    for (const GyroRow& r : log.rows) {
        Put(os, r.t);
        for (double w : r.w) {
            os << ',';
            Put(os, w);
        }
        if (log.hasAccel)
            for (double a : r.a) {
                os << ',';
                Put(os, a);
            }
        os << '\n';
    }
    return os.str();
}

// Inverts the scaling ParseGcsv applies and rounds to whole counts, so reading back can differ by
// half a scale step. gscale, and ascale when there is accelerometer data, must not be zero because
// they are divisors.
std::string GyroGcsvText(const GyroLog& log, double gscale, double ascale) {
    std::ostringstream os;
    os << "CAMERA IMU LOG\nversion,1.3\nid,veruz_warp_simulate\norientation,XYZ\n";
    os << "tscale,0.000001\ngscale,";
    Put(os, gscale);
    os << '\n';
    if (log.hasAccel) {
        os << "ascale,";
        Put(os, ascale);
        os << '\n';
    }
    os << (log.hasAccel ? "t,gx,gy,gz,ax,ay,az\n" : "t,gx,gy,gz\n");
    for (const GyroRow& r : log.rows) {
        os << std::llround(r.t * 1e6);
        for (double w : r.w) os << ',' << std::llround(w / gscale);
        // Dividing by gravity first gives g, the unit ascale works in: 9.80665 m/s^2 with ascale
        // 0.0005 is written as 2000.
        if (log.hasAccel)
            for (double a : r.a) os << ',' << std::llround(a / kStandardGravity / ascale);
        os << '\n';
    }
    return os.str();
}

bool ParseFrameTimes(const std::string& text, std::vector<double>& out, std::string& error) {
    out.clear();
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsBlank(lines[i])) continue;
        std::string s = lines[i];
        const size_t b = s.find_first_not_of(" \t");
        const size_t e = s.find_last_not_of(" \t");
        s = s.substr(b, e - b + 1);
        double t;
        if (!ParseDouble(s, t)) {
            error = AtLine(i + 1) + "'" + s + "' is not a finite time in seconds";
            return false;
        }
        if (out.size() >= kMaxFrameTimes) {
            error = AtLine(i + 1) + "more than " + std::to_string(kMaxFrameTimes) + " frames";
            return false;
        }
        out.push_back(t);
    }
    if (out.empty()) {
        error = "no frame times";
        return false;
    }
    return true;
}

bool LoadFrameTimes(const std::string& path, std::vector<double>& out, std::string& error) {
    std::string text;
    // Forty bytes a line leave room for the longest number FrameTimesText writes, 24 characters,
    // and its newline; the limit comes to 40 MiB.
    if (!ReadBounded(path, kMaxFrameTimes * 40, text, error)) return false;
    if (!ParseFrameTimes(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string FrameTimesText(const std::vector<double>& times) {
    std::ostringstream os;
    for (double t : times) {
        Put(os, t);
        os << '\n';
    }
    return os.str();
}

}  // namespace tool
