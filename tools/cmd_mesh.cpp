// veruz-warp mesh: writes a dewarp mesh for a lens model and/or a stabilisation rotation and shift.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "cli_util.h"
#include "commands.h"
#include "mesh.h"

namespace vw {

namespace {
struct MeshOptions {
    std::string size, nodes = "33x25", centre, shift, format = "text", out;
    LensModel model;
};

void run_mesh(MeshOptions o) {
    int w, h, nx, ny;
    parse_size(o.size, "mesh grid size", w, h);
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
    if (o.model.scale < 0) throw ToolError("--scale must be positive (0: automatic)");
    const Mesh m = make_mesh(o.model, w, h, nx, ny);
    if (o.format == "text") {
        const std::string text = mesh_to_text(m);
        save_bytes(o.out, std::vector<uint8_t>(text.begin(), text.end()));
    } else {
        save_bytes(o.out, mesh_to_raw(m));
    }
    float maxAbs = 0;
    for (size_t k = 0; k < m.x.size(); ++k)
        maxAbs = std::max({maxAbs, std::fabs(m.x[k]), std::fabs(m.y[k])});
    std::cout << "mesh: " << nx << "x" << ny << " nodes over " << w << "x" << h
              << ", largest offset " << maxAbs << " px, " << o.format << " -> " << o.out << "\n";
}
}  // namespace

void add_mesh_command(CLI::App& app) {
    auto o = std::make_shared<MeshOptions>();
    CLI::App* sub = app.add_subcommand(
        "mesh", "Write a dewarp mesh: per-node source offsets for a lens model (radial k1, k2, "
                "tangential p1, p2) and/or a stabilisation rotation and shift");
    sub->add_option("--size", o->size, "input frame size WIDTHxHEIGHT the mesh spans")->required();
    sub->add_option("--nodes", o->nodes, "node columns x rows (BlockNumX x BlockNumY)")
        ->capture_default_str();
    sub->add_option("--k1", o->model.k1, "radial coefficient k1 (negative: barrel)");
    sub->add_option("--k2", o->model.k2, "radial coefficient k2");
    sub->add_option("--p1", o->model.p1, "tangential coefficient p1");
    sub->add_option("--p2", o->model.p2, "tangential coefficient p2");
    sub->add_option("--centre", o->centre, "distortion centre X,Y in pixels (default: frame centre)");
    sub->add_option("--scale", o->model.scale,
                    "normalising radius in pixels (default: centre to farthest corner)");
    sub->add_option("--rotate", o->model.rotation_deg, "stabilisation rotation in degrees");
    sub->add_option("--shift", o->shift, "stabilisation shift DX,DY in pixels");
    sub->add_option("--format", o->format, "text, or f32 (raw little-endian float32 planes)")
        ->check(CLI::IsMember({"text", "f32"}))
        ->capture_default_str();
    sub->add_option("-o,--out", o->out, "mesh file to write")->required();
    sub->callback([o] { run_mesh(*o); });
}

}  // namespace vw
