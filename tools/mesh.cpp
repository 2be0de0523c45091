/*
 * Builds warp meshes from a parametric lens model and converts them to and from a text form and a
 * raw float32 form. A mesh has an X and a Y plane, stored row by row, holding each node's grid
 * position minus its source position in input pixels. MakeMesh fills them by calling ModelSource
 * at each node. Both parsers check the node counts before allocating, reject non-finite values and
 * assign `out` only once the whole input has passed. The raw form carries neither counts nor frame
 * size, so its reader must be given the counts.
 */
#include "tools/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

bool ValidateMeshSize(int nx, int ny, std::string& error) {
    // The product is formed in 64 bits so that large counts cannot overflow before the comparison.
    // Two nodes per axis are the minimum because MakeMesh divides by the count less one.
    if (nx < 2 || ny < 2 || int64_t{nx} * ny > kMaxMeshNodes) {
        error = "mesh of " + std::to_string(nx) + "x" + std::to_string(ny) +
                " nodes: each count must be at least 2 and the total at most " +
                std::to_string(kMaxMeshNodes);
        return false;
    }
    return true;
}

// Takes an output position to its source in a fixed order: rotate about the centre, shift, then
// distort. With all coefficients, rotation and shift at zero the position comes back unchanged,
// apart from rounding.
void ModelSource(const LensModel& m, int width, int height, double px, double py, double& sx,
                 double& sy) {
    const double cx = m.hasCentre ? m.cx : width / 2.0;
    const double cy = m.hasCentre ? m.cy : height / 2.0;
    double scale = m.scale;
    // Without a given scale, radius 1 is the corner farthest from the centre. For 800x600 with the
    // default centre that is sqrt(400² + 300²) = 500; k1 = 0.1 alone then moves corner (800, 600)
    // to (840, 630).
    if (scale <= 0) {
        const double fx = std::max(cx, width - cx), fy = std::max(cy, height - cy);
        scale = std::sqrt(fx * fx + fy * fy);
    }
    const double a = m.rotationDeg * M_PI / 180.0;
    // A positive angle turns +x towards +y. The shift is added after the rotation, so it stays
    // along the frame's axes and in pixels.
    const double qx = cx + std::cos(a) * (px - cx) - std::sin(a) * (py - cy) + m.shiftX;
    const double qy = cy + std::sin(a) * (px - cx) + std::cos(a) * (py - cy) + m.shiftY;
    const double nx = (qx - cx) / scale, ny = (qy - cy) / scale;
    const double r2 = nx * nx + ny * ny;
    // Radial and tangential terms follow OpenCV's convention for k1, k2, p1 and p2, but on
    // coordinates divided by `scale` rather than by a focal length.
    const double radial = 1 + m.k1 * r2 + m.k2 * r2 * r2;
    const double dx = nx * radial + 2 * m.p1 * nx * ny + m.p2 * (r2 + 2 * nx * nx);
    const double dy = ny * radial + m.p1 * (r2 + 2 * ny * ny) + 2 * m.p2 * nx * ny;
    sx = cx + scale * dx;
    sy = cy + scale * dy;
}

// Both counts must be at least 2, or the block size divides by zero; run ValidateMeshSize first.
// The frame size is not recorded in the mesh.
Mesh MakeMesh(const LensModel& model, int width, int height, int nx, int ny) {
    Mesh mesh;
    mesh.size.nodesX = nx;
    mesh.size.nodesY = ny;
    mesh.x.resize(size_t(nx) * size_t(ny));
    mesh.y.resize(size_t(nx) * size_t(ny));
    // Block sizes as the kernel holds them: a 32-bit float of width / (nx - 1).
    const float bx = static_cast<float>(width * 1.0 / (nx - 1));
    const float by = static_cast<float>(height * 1.0 / (ny - 1));
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            // The product is rounded to float before widening, so the offset is taken from the
            // node position in float arithmetic and not from the exact one.
            const double gx = double(float(i) * bx), gy = double(float(j) * by);
            double sx, sy;
            ModelSource(model, width, height, gx, gy, sx, sy);
            // The subtraction is done in double and rounded once. A node at 100 whose source is 97
            // stores 3, and a reader recovers 97 as 100 - 3.
            mesh.x[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gx - sx);
            mesh.y[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gy - sy);
        }
    }
    return mesh;
}

std::string MeshToText(const Mesh& mesh) {
    std::string out =
        "# veruz-warp mesh: node columns and rows, then the X plane, then the Y "
        "plane\n# (offsets in input pixels, subtracted from each node's grid "
        "position)\n";
    if (mesh.frameW > 0 && mesh.frameH > 0)
        out += "# frame " + std::to_string(mesh.frameW) + "x" + std::to_string(mesh.frameH) + "\n";
    out += std::to_string(mesh.size.nodesX) + " " + std::to_string(mesh.size.nodesY) + "\n";
    char buf[32];
    for (const std::vector<float>* plane : {&mesh.x, &mesh.y}) {
        for (int j = 0; j < mesh.size.nodesY; ++j) {
            for (int i = 0; i < mesh.size.nodesX; ++i) {
                // Nine significant digits are enough for a 32-bit float to survive the trip
                // through text unchanged.
                std::snprintf(buf, sizeof buf, "%s%.9g", i ? " " : "",
                              double((*plane)[size_t(j) * size_t(mesh.size.nodesX) + size_t(i)]));
                out += buf;
            }
            out += "\n";
        }
    }
    return out;
}

namespace {

// Splits text into whitespace-separated tokens, dropping '#' comments; remembers the frame size
// of a "# frame WxH" comment.
class Tokens {
  public:
    // Keeps pointers into the caller's buffer, which must outlive this object and need not end in
    // a null byte.
    Tokens(const uint8_t* data, size_t size)
        : p_(reinterpret_cast<const char*>(data)), end_(p_ + size) {}
    int frameW = 0, frameH = 0;
    // A '#' also ends a token, so "12#note" yields "12" and the next call skips the comment. False
    // means that the input is used up.
    bool Next(std::string& tok) {
        for (;;) {
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
            if (p_ < end_ && *p_ == '#') {
                const char* start = p_;
                while (p_ < end_ && *p_ != '\n') ++p_;
                FrameComment(std::string(start, p_));
                continue;
            }
            break;
        }
        if (p_ >= end_) return false;
        const char* start = p_;
        while (p_ < end_ &&
               !(*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n' || *p_ == '#'))
            ++p_;
        tok.assign(start, p_);
        return true;
    }

  private:
    void FrameComment(const std::string& line) {
        int w = 0, h = 0;
        char tail = 0;
        // The %c catches trailing text: "# frame 640x480 b" converts three items and is ignored,
        // while trailing blanks are fine. The width of 9 keeps each number within int. If several
        // comments match, the last one read wins.
        if (std::sscanf(line.c_str(), "# frame %9dx%9d %c", &w, &h, &tail) == 2 && w > 0 && h > 0)
            frameW = w, frameH = h;
    }
    const char* p_;
    const char* end_;
};

// Digits alone are accepted, so signs fail, and the limit of nine digits keeps atoi within a
// 32-bit int.
bool ToInt(const std::string& tok, int& v) {
    if (tok.empty() || tok.size() > 9) return false;
    for (char c : tok)
        if (c < '0' || c > '9') return false;
    v = std::atoi(tok.c_str());
    return true;
}

// The whole token must be consumed, so "1.5x" fails; "nan" and an overflowing "1e50" fail the
// finite test. `v` is written even when the result is false.
bool ToFloat(const std::string& tok, float& v) {
    char* end = nullptr;
    v = std::strtof(tok.c_str(), &end);
    return !tok.empty() && *end == '\0' && std::isfinite(v);
}

bool CheckFinite(const Mesh& m, std::string& error) {
    for (const std::vector<float>* plane : {&m.x, &m.y})
        for (float v : *plane)
            if (!std::isfinite(v)) {
                error = "mesh holds a value that is not a finite number";
                return false;
            }
    return true;
}

}  // namespace

bool ParseMeshText(const uint8_t* data, size_t size, Mesh& out, std::string& error) {
    Tokens tokens(data, size);
    std::string tok;
    int nx = 0, ny = 0;
    if (!tokens.Next(tok) || !ToInt(tok, nx) || !tokens.Next(tok) || !ToInt(tok, ny)) {
        error = "mesh text must start with the node counts \"columns rows\"";
        return false;
    }
    // Must come before the planes are resized: it bounds the memory that counts in the input can
    // request.
    if (!ValidateMeshSize(nx, ny, error)) return false;
    Mesh m;
    m.size.nodesX = nx;
    m.size.nodesY = ny;
    const size_t n = size_t(nx) * size_t(ny);
    for (std::vector<float>* plane : {&m.x, &m.y}) {
        plane->resize(n);
        for (size_t k = 0; k < n; ++k) {
            if (!tokens.Next(tok)) {
                error = "mesh text ends early: expected " + std::to_string(2 * n) + " values for " +
                        std::to_string(nx) + "x" + std::to_string(ny) + " nodes";
                return false;
            }
            if (!ToFloat(tok, (*plane)[k])) {
                error =
                    "mesh text holds \"" + tok.substr(0, 40) + "\" where a finite number belongs";
                return false;
            }
        }
    }
    // Besides detecting surplus values, this call reads through any comments after the last value,
    // so the frame size must be copied after it.
    if (tokens.Next(tok)) {
        error = "mesh text has more than the " + std::to_string(2 * n) + " values of " +
                std::to_string(nx) + "x" + std::to_string(ny) + " nodes";
        return false;
    }
    m.frameW = tokens.frameW;
    m.frameH = tokens.frameH;
    out = std::move(m);
    return true;
}

// Reads the two leading counts without checking their range or looking at the values. `nx` may
// already be set when the result is false.
bool MeshTextCounts(const uint8_t* data, size_t size, int& nx, int& ny) {
    Tokens tokens(data, size);
    std::string tok;
    return tokens.Next(tok) && ToInt(tok, nx) && tokens.Next(tok) && ToInt(tok, ny);
}

// Allows 64 KiB for comments and counts plus 64 bytes for each of the 2 * nx * ny values: 3x2
// nodes give 65536 + 768 = 66304. Widening before multiplying keeps the product out of int.
size_t MeshTextLimit(int nx, int ny) {
    return (size_t{1} << 16) + 2 * size_t(nx) * size_t(ny) * 64;
}

std::vector<uint8_t> MeshToRaw(const Mesh& mesh) {
    std::vector<uint8_t> out((mesh.x.size() + mesh.y.size()) * 4);
    uint8_t* p = out.data();
    for (const std::vector<float>* plane : {&mesh.x, &mesh.y})
        for (float v : *plane) {
            // Copying the bits and shifting them out fixes the order as least significant byte
            // first on any host: 1.0f, 0x3F800000, is written as 00 00 80 3F.
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; ++b) *p++ = static_cast<uint8_t>(bits >> (8 * b));
        }
    return out;
}

bool ParseMeshRaw(const uint8_t* data, size_t size, int nx, int ny, Mesh& out, std::string& error) {
    if (!ValidateMeshSize(nx, ny, error)) return false;
    const size_t n = size_t(nx) * size_t(ny);
    // Two planes of 4-byte values make 8 bytes per node, so 3x2 nodes need exactly 48. The size
    // check above keeps this product small.
    if (size != 8 * n) {
        error = "raw mesh has " + std::to_string(size) + " bytes, expected " +
                std::to_string(8 * n) + " bytes for " + std::to_string(nx) + "x" +
                std::to_string(ny) + " nodes (two planes of float32)";
        return false;
    }
    Mesh m;
    m.size.nodesX = nx;
    m.size.nodesY = ny;
    m.x.resize(n);
    m.y.resize(n);
    const uint8_t* p = data;
    for (std::vector<float>* plane : {&m.x, &m.y})
        for (size_t k = 0; k < n; ++k, p += 4) {
            // Each byte is widened to uint32_t before shifting, since a high byte moved up by 24
            // would not fit a signed int.
            const uint32_t bits =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            std::memcpy(&(*plane)[k], &bits, 4);
        }
    // Any bit pattern decodes to some float, so infinities and NaN are caught here, before `out`
    // is touched.
    if (!CheckFinite(m, error)) return false;
    out = std::move(m);
    return true;
}

}  // namespace tool
