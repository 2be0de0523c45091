// veruz-warp mesh: writes a dewarp mesh for a camera calibration (OpenCV's lens model), or for the
// tool's own lens model and/or a stabilisation rotation and shift.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/lens_commands.h"
#include "tools/lensfun_db.h"
#include "tools/mesh.h"

namespace vw {

namespace {
struct MeshOptions {
    std::string nodes = "33x25", centre, shift, format = "text", out;
    std::vector<std::string> lensfun;  // maker, model
    std::string lensfun_dir = "/usr/share/lensfun/version_1";
    double focal = NAN, crop = NAN;
    LensOptions lens;
    double max_error = 0;
    bool own_model_given = false, nodes_given = false;
    LensModel model;
};

void write_mesh(const MeshOptions& o, const Mesh& m) {
    if (o.format == "text") {
        const std::string text = mesh_to_text(m);
        save_bytes(o.out, std::vector<uint8_t>(text.begin(), text.end()));
    } else {
        save_bytes(o.out, mesh_to_raw(m));
    }
}

// A lensfun lens: each node's source is where lensfun's model puts the distorted position of its
// grid position (the corrected picture at the frame's own scale).
Mesh lensfun_mesh(const MeshOptions& o, int w, int h, int nx, int ny, std::string& text) {
    if (std::isnan(o.focal)) throw ToolError("--lensfun needs --focal MM (the focal length)");
    std::vector<LensfunLens> lenses;
    std::string error;
    LensfunLens lens;
    LensfunDistortion entry;
    if (!load_lensfun_dir(o.lensfun_dir, lenses, error) ||
        !find_lensfun_lens(lenses, o.lensfun[0], o.lensfun[1], lens, error) ||
        !lensfun_entry(lens, o.focal, entry, error))
        throw ToolError(error);
    if (lens.centre_shift)
        throw ToolError("\"" + lens.model +
                        "\" has a distortion centre shift, which the tool does "
                        "not handle");
    const double crop = std::isnan(o.crop) ? lens.crop_factor : o.crop;
    if (!(crop > 0) || !std::isfinite(crop)) throw ToolError("--crop must be a positive number");
    Mesh m;
    m.size.nodesX = nx, m.size.nodesY = ny;
    m.x.resize(size_t(nx) * size_t(ny));
    m.y.resize(m.x.size());
    const float bx = static_cast<float>(w * 1.0 / (nx - 1));
    const float by = static_cast<float>(h * 1.0 / (ny - 1));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double gx = double(float(i) * bx), gy = double(float(j) * by);
            double sx, sy;
            lensfun_source(lens, entry, crop, w, h, gx, gy, sx, sy);
            m.x[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gx - sx);
            m.y[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gy - sy);
        }
    char line[160];
    std::snprintf(line, sizeof line, "%s at %g mm, crop factor %g (lens %g, aspect %.4g)",
                  entry.model.c_str(), entry.focal, crop, lens.crop_factor, lens.aspect_ratio);
    text = lens.maker + " \"" + lens.model + "\" (" + lens.file + "): " + line;
    return m;
}

void run_mesh(MeshOptions o) {
    const bool use_lensfun = !o.lensfun.empty();
    if (use_lensfun && !o.lens.calibration.empty())
        throw ToolError("give --calibration or --lensfun, not both");
    if (!use_lensfun && (!std::isnan(o.focal) || !std::isnan(o.crop)))
        throw ToolError("--focal and --crop go with --lensfun");
    if (use_lensfun && o.own_model_given)
        throw ToolError(
            "--lensfun holds the lens: leave out --k1, --k2, --p1, --p2, --centre, --scale, "
            "--rotate and --shift");
    if (!o.lens.calibration.empty()) {
        if (o.own_model_given)
            throw ToolError(
                "--calibration holds the lens: leave out --k1, --k2, --p1, --p2, "
                "--centre, --scale, --rotate and --shift");
        if (o.max_error > 0 && o.nodes_given)
            throw ToolError("--max-error chooses the node count: leave out --nodes");
        return run_calibration_mesh({o.lens, o.nodes, o.format, o.out, o.max_error});
    }
    if (!o.lens.out_size.empty() || !std::isnan(o.lens.alpha) || !o.lens.new_camera.empty() ||
        o.max_error != 0)
        throw ToolError(
            "--out-size, --alpha, --new-camera-matrix and --max-error need "
            "--calibration");
    if (o.lens.size.empty()) throw ToolError("--size is required (or --calibration)");
    int w, h, nx, ny;
    parse_size(o.lens.size, "mesh grid size", w, h);
    parse_size(o.nodes, "mesh node count", nx, ny);
    std::string error;
    if (!validate_mesh_size(nx, ny, error)) throw ToolError(error);
    if (!o.centre.empty()) {
        const auto c = parse_numbers(o.centre, "--centre", 2);
        o.model.has_centre = true;
        o.model.cx = c[0];
        o.model.cy = c[1];
    }
    if (!o.shift.empty()) {
        const auto s = parse_numbers(o.shift, "--shift", 2);
        o.model.shift_x = s[0];
        o.model.shift_y = s[1];
    }
    if (!(o.model.scale >= 0) || !std::isfinite(o.model.scale))
        throw ToolError("--scale must be a positive number (0: automatic)");
    const struct {
        const char* name;
        double value;
    } params[] = {{"--k1", o.model.k1},
                  {"--k2", o.model.k2},
                  {"--p1", o.model.p1},
                  {"--p2", o.model.p2},
                  {"--rotate", o.model.rotation_deg}};
    for (const auto& p : params)
        if (!std::isfinite(p.value))
            throw ToolError(p.name + std::string(" must be a finite number"));
    std::string lens_text;
    Mesh m =
        use_lensfun ? lensfun_mesh(o, w, h, nx, ny, lens_text) : make_mesh(o.model, w, h, nx, ny);
    // Coefficients too large for the frame give offsets beyond float.
    for (size_t k = 0; k < m.x.size(); ++k)
        if (!std::isfinite(m.x[k]) || !std::isfinite(m.y[k]))
            throw ToolError("the lens model gives no finite offset for node " +
                            std::to_string(k % size_t(nx)) + "," + std::to_string(k / size_t(nx)) +
                            ": check --k1, --k2, --p1, --p2 and --scale");
    m.frame_w = w, m.frame_h = h;
    write_mesh(o, m);
    float maxAbs = 0;
    for (size_t k = 0; k < m.x.size(); ++k)
        maxAbs = std::max({maxAbs, std::fabs(m.x[k]), std::fabs(m.y[k])});
    if (use_lensfun) std::cout << "mesh: lensfun " << lens_text << "\n";
    std::cout << "mesh: " << nx << "x" << ny << " nodes over " << w << "x" << h
              << ", largest offset " << maxAbs << " px, " << o.format << " -> " << o.out << "\n";
}
}  // namespace

void add_mesh_command(CLI::App& app) {
    auto o = std::make_shared<MeshOptions>();
    CLI::App* sub = app.add_subcommand(
        "mesh",
        "Write a dewarp mesh: per-node source offsets for an OpenCV camera calibration "
        "(--calibration), or for the tool's lens model (radial k1, k2, tangential p1, "
        "p2) and/or a stabilisation rotation and shift");
    auto* nodes =
        sub->add_option("--nodes", o->nodes, "node columns x rows (BlockNumX x BlockNumY)")
            ->capture_default_str();
    add_lens_options(*sub, o->lens, false);
    sub->get_option("--size")->description(
        "input frame size WIDTHxHEIGHT the mesh spans (with --calibration default: the "
        "calibrated size; another size scales the camera matrix)");
    sub->add_option("--max-error", o->max_error,
                    "pick the smallest node count whose interpolation error stays within PX");
    std::vector<CLI::Option*> own;
    own.push_back(sub->add_option("--k1", o->model.k1, "radial coefficient k1 (negative: barrel)"));
    own.push_back(sub->add_option("--k2", o->model.k2, "radial coefficient k2"));
    own.push_back(sub->add_option("--p1", o->model.p1, "tangential coefficient p1"));
    own.push_back(sub->add_option("--p2", o->model.p2, "tangential coefficient p2"));
    own.push_back(sub->add_option("--centre", o->centre,
                                  "distortion centre X,Y in pixels (default: frame centre)"));
    own.push_back(
        sub->add_option("--scale", o->model.scale,
                        "normalising radius in pixels (default: centre to farthest corner)"));
    own.push_back(
        sub->add_option("--rotate", o->model.rotation_deg, "stabilisation rotation in degrees"));
    own.push_back(sub->add_option("--shift", o->shift, "stabilisation shift DX,DY in pixels"));
    sub->add_option("--lensfun", o->lensfun,
                    "MAKER MODEL: a lens of the lensfun database (MODEL: its name or a part "
                    "naming one lens)")
        ->expected(2);
    sub->add_option("--focal", o->focal, "with --lensfun: the focal length in mm");
    sub->add_option("--crop", o->crop,
                    "with --lensfun: the camera's crop factor (default: the lens's)");
    sub->add_option("--lensfun-dir", o->lensfun_dir, "with --lensfun: the database's XML files")
        ->capture_default_str();
    sub->add_option("--format", o->format, "text, or f32 (raw little-endian float32 planes)")
        ->check(CLI::IsMember({"text", "f32"}))
        ->capture_default_str();
    sub->add_option("-o,--out", o->out, "mesh file to write")->required();
    sub->callback([o, own, nodes] {
        MeshOptions opts = *o;
        for (CLI::Option* opt : own) opts.own_model_given |= opt->count() > 0;
        opts.nodes_given = nodes->count() > 0;
        run_mesh(opts);
    });
}

}  // namespace vw
