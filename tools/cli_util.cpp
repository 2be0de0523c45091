/*
 * Turns command-line text and files into checked values for the subcommands, and throws ToolError
 * as soon as something does not fit. GeometryOptions works in two steps: Add registers options
 * that write into its fields, and once the command line is parsed Resolve turns those fields into
 * a validated geometry. LoadFrame uses that geometry to bound its read, and LoadMesh likewise
 * settles the node counts first, so that an oversized file is refused instead of being read whole.
 */
#include "tools/cli_util.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tools/raw_io.h"

namespace tool {

namespace {
// A raw float32 mesh given without its node counts: bytes no text file holds.
bool LooksBinary(const std::vector<uint8_t>& bytes) {
    // Float data nearly always holds such bytes: 1.0f is 00 00 80 3F in little-endian order. Bytes
    // of 128 and above do not count, so text in UTF-8 is not taken for binary.
    for (uint8_t b : bytes)
        if (b == 0 || (b < 32 && b != '\n' && b != '\r' && b != '\t') || b == 127) return true;
    return false;
}
}  // namespace

void ParseSize(const std::string& text, const std::string& what, int& w, int& h) {
    char* end = nullptr;
    // Cleared once for both conversions: strtol sets errno on overflow but never resets it, so the
    // check after the second number also catches an overflow in the first.
    errno = 0;
    const long a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X'))
        throw ToolError(what + " \"" + text + "\" is not of the form WIDTHxHEIGHT");
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    // The shift binds tighter than the comparison, so each side may be at most 1048576. Text after
    // the second number is refused, as in "640x480x2". w and h are written only after all checks
    // pass.
    if (end == second || *end != '\0' || errno || a <= 0 || b <= 0 || a > 1 << 20 || b > 1 << 20)
        throw ToolError(what + " \"" + text + "\" is not of the form WIDTHxHEIGHT");
    w = static_cast<int>(a);
    h = static_cast<int>(b);
}

std::vector<double> ParseNumbers(const std::string& text, const std::string& what, size_t count) {
    std::vector<double> out;
    const char* p = text.c_str();
    // Each round reads one number and then needs either the end of the text or a comma. For
    // "1,2.5,3" and a count of 3 it returns in the third round. Every break leads to the throw
    // below, so a trailing comma, an empty text, an infinity or a wrong count gives the same
    // message.
    for (;;) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v)) break;
        out.push_back(v);
        p = end;
        if (*p == '\0') {
            if (out.size() == count) return out;
            break;
        }
        if (*p != ',') break;
        ++p;
    }
    throw ToolError(what + " \"" + text + "\" must be " + std::to_string(count) +
                    " comma-separated numbers");
}

std::vector<int> ParseInts(const std::string& text, const std::string& what, size_t count) {
    std::vector<int> out;
    const char* p = text.c_str();
    for (;;) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // Where long has 64 bits the range test catches values too large for int; where it has 32
        // bits, strtol reports them through errno.
        if (end == p || errno || v < INT_MIN || v > INT_MAX) break;
        out.push_back(static_cast<int>(v));
        p = end;
        if (*p == '\0') {
            if (out.size() == count) return out;
            break;
        }
        if (*p != ',') break;
        ++p;
    }
    throw ToolError(what + " \"" + text + "\" must be " + std::to_string(count) +
                    " comma-separated integers that fit in 32 bits");
}

// CLI11 keeps references to the fields, so this object must stay alive and in place until parsing
// is done. `inherits` changes only the help text; copying the other frame's format and size is
// left to the caller.
void GeometryOptions::Add(CLI::App& app, const std::string& prefix, const std::string& what,
                          bool sizeRequired, const std::string& inherits) {
    const std::string dflt = inherits.empty() ? "" : " (default: the " + inherits + "'s)";
    auto* f = app.add_option("--" + prefix + "format", format,
                             "pixel format of the " + what +
                                 ": 17 (nv21), 18 (nv12), 0x2001 (p010: 16-bit, 10-bit values in "
                                 "the low bits), 0x2008 (packed10)" +
                                 dflt);
    // The built-in format is shown as the default only when no other frame supplies it.
    if (inherits.empty()) f->capture_default_str();
    auto* s = app.add_option("--" + prefix + "size", size,
                             "size of the " + what + ", WIDTHxHEIGHT" + dflt);
    if (sizeRequired) s->required();
    app.add_option("--" + prefix + "stride", stride,
                   "row stride of the " + what + " in bytes (default: the smallest for the width)");
    app.add_option("--" + prefix + "scanline", scanline,
                   "rows of the " + what +
                       "'s luma plane; chroma starts there (default: the "
                       "height)");
}

FrameGeometry GeometryOptions::Resolve(const std::string& what) const {
    FrameGeometry geo;
    if (!ParseFormat(format, geo.format))
        throw ToolError(what + " format \"" + format +
                        "\" is not one of 17, 18, 0x2001, 0x2008 (nv21, nv12, p010, packed10)");
    ParseSize(size, what + " size", geo.width, geo.height);
    geo.stride = stride;
    geo.scanline = scanline;
    // Zero passes because it stands for an option not given, which WithDefaults fills in. That has
    // to happen before ValidateGeometry, which then checks the values really used.
    if (stride < 0 || scanline < 0) throw ToolError(what + " stride and scanline must be positive");
    geo = WithDefaults(geo);
    std::string error;
    if (!ValidateGeometry(geo, error)) throw ToolError(what + ": " + error);
    return geo;
}

Frame LoadFrame(const std::string& path, const FrameGeometry& geo) {
    std::vector<uint8_t> bytes;
    std::string error;
    // The geometry fixes the expected byte count, which serves as the limit for the read.
    if (!ReadFileAtMost(path, size_t(FrameByteCount(geo)), Describe(geo), bytes, error))
        throw ToolError(error);
    Frame f;
    if (!ParseFrame(bytes.data(), bytes.size(), geo, f, error))
        throw ToolError(path + ": " + error);
    return f;
}

void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!WriteFileAtomic(path, bytes, error)) throw ToolError(error);
}

Mesh LoadMesh(const std::string& path, const std::string& nodes) {
    std::vector<uint8_t> bytes;
    std::string error;
    Mesh m;
    bool ok;
    if (nodes.empty()) {
        // The node counts at the head bound the rest of the file.
        InputFile f;
        // The first 64 KiB are enough to look for the node counts, so nothing larger is read
        // before they are known.
        if (!f.Open(path, error) || !f.ReadUpTo(size_t{1} << 16, bytes, error))
            throw ToolError(error);
        int nx = 0, ny = 0;
        if (!MeshTextCounts(bytes.data(), bytes.size(), nx, ny) ||
            !ValidateMeshSize(nx, ny, error)) {
            // MeshTextCounts reports no message of its own, so an empty error means the counts
            // could not be read, while a filled one comes from ValidateMeshSize and is kept.
            if (error.empty() && LooksBinary(bytes))
                error = "this is not a text mesh; a raw float32 mesh needs --mesh-nodes NXxNY";
            else if (error.empty())
                error = "mesh text must start with the node counts \"columns rows\"";
            throw ToolError(path + ": " + error);
        }
        const size_t limit = MeshTextLimit(nx, ny);
        // A size known beforehand allows the refusal without reading on; the check after the read
        // covers the other inputs.
        if (f.KnownSize() > int64_t(limit))
            throw ToolError(path + " has " + std::to_string(f.KnownSize()) +
                            " bytes, more than a text mesh of " + std::to_string(nx) + "x" +
                            std::to_string(ny) + " nodes can take (" + std::to_string(limit) + ")");
        // Asking for one byte more than the limit tells a file that ends exactly there from one
        // that goes on.
        if (!f.ReadUpTo(limit + 1, bytes, error)) throw ToolError(error);
        if (bytes.size() > limit)
            throw ToolError(path + " holds more than a text mesh of " + std::to_string(nx) + "x" +
                            std::to_string(ny) + " nodes can take (" + std::to_string(limit) +
                            " bytes)");
        ok = ParseMeshText(bytes.data(), bytes.size(), m, error);
    } else {
        int nx, ny;
        ParseSize(nodes, "mesh node count", nx, ny);
        if (!ValidateMeshSize(nx, ny, error)) throw ToolError(error);
        // Each node takes 8 bytes, a float32 x and a float32 y, so 3x2 nodes make 48 bytes. The
        // counts are validated before they are multiplied.
        if (!ReadFileAtMost(path, 8 * size_t(nx) * size_t(ny),
                            nodes + " nodes (two planes of float32)", bytes, error))
            throw ToolError(error);
        ok = ParseMeshRaw(bytes.data(), bytes.size(), nx, ny, m, error);
    }
    if (!ok) throw ToolError(path + ": " + error);
    return m;
}

}  // namespace tool
