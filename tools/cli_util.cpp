#include "cli_util.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "raw_io.h"

namespace vw {

void parse_size(const std::string& text, const std::string& what, int& w, int& h) {
    char* end = nullptr;
    errno = 0;
    const long a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X'))
        throw ToolError(what + " \"" + text + "\" is not of the form WIDTHxHEIGHT");
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno || a <= 0 || b <= 0 || a > 1 << 20 || b > 1 << 20)
        throw ToolError(what + " \"" + text + "\" is not of the form WIDTHxHEIGHT");
    w = static_cast<int>(a);
    h = static_cast<int>(b);
}

std::vector<double> parse_numbers(const std::string& text, const std::string& what, size_t count) {
    std::vector<double> out;
    const char* p = text.c_str();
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

void GeometryOptions::add(CLI::App& app, const std::string& prefix, const std::string& what,
                          bool size_required) {
    app.add_option("--" + prefix + "format", format,
                   what +
                       " pixel format: 17 (nv21), 18 (nv12), 0x2001 (p010: 16-bit, 10-bit "
                       "values in the low bits), 0x2008 (packed10)")
        ->capture_default_str();
    auto* s = app.add_option("--" + prefix + "size", size, what + " size WIDTHxHEIGHT");
    if (size_required) s->required();
    app.add_option("--" + prefix + "stride", stride,
                   what + " row stride in bytes (default: the smallest for the width)");
    app.add_option("--" + prefix + "scanline", scanline,
                   what + " rows of the luma plane; chroma starts there (default: the height)");
}

FrameGeometry GeometryOptions::resolve(const std::string& what) const {
    FrameGeometry geo;
    if (!parse_format(format, geo.format))
        throw ToolError(what + " format \"" + format +
                        "\" is not one of 17, 18, 0x2001, 0x2008 (nv21, nv12, p010, packed10)");
    parse_size(size, what + " size", geo.width, geo.height);
    geo.stride = stride;
    geo.scanline = scanline;
    if (stride < 0 || scanline < 0) throw ToolError(what + " stride and scanline must be positive");
    geo = with_defaults(geo);
    std::string error;
    if (!validate_geometry(geo, error)) throw ToolError(what + ": " + error);
    return geo;
}

Frame load_frame(const std::string& path, const FrameGeometry& geo) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_file(path, bytes, error)) throw ToolError(error);
    Frame f;
    if (!parse_frame(bytes.data(), bytes.size(), geo, f, error))
        throw ToolError(path + ": " + error);
    return f;
}

void save_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!write_file_atomic(path, bytes, error)) throw ToolError(error);
}

Mesh load_mesh(const std::string& path, const std::string& nodes) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_file(path, bytes, error)) throw ToolError(error);
    Mesh m;
    bool ok;
    if (nodes.empty()) {
        ok = parse_mesh_text(bytes.data(), bytes.size(), m, error);
    } else {
        int nx, ny;
        parse_size(nodes, "mesh node count", nx, ny);
        ok = parse_mesh_raw(bytes.data(), bytes.size(), nx, ny, m, error);
    }
    if (!ok) throw ToolError(path + ": " + error);
    return m;
}

}  // namespace vw
