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

namespace tool {

namespace {
// Builds a grid of source offsets from one of three lens descriptions and writes it as text or raw
// floats. AddMeshCommand binds the options, and its callback records which of them were actually
// typed before calling RunMesh. RunMesh first refuses combinations that mix lens descriptions; a
// calibration is then handed over whole to RunCalibrationMesh, while the lensfun and built-in
// models share the size checks, the finite-offset check, WriteMesh and the summary. The offsets
// are stored row by row, as grid position minus source position.
struct MeshOptions {
    std::string nodes = "33x25", centre, shift, format = "text", out;
    std::vector<std::string> lensfun;  // maker, model
    std::string lensfunDir = "/usr/share/lensfun/version_1";
    // NAN means the option was not given, which RunMesh and LensfunMesh test with isnan.
    double focal = NAN, crop = NAN;
    LensOptions lens;
    // 0 means no error limit was asked for, and the node count then comes from --nodes.
    double maxError = 0;
    // Set by the callback from the option counts, because a value typed equal to its default could
    // not be told apart from one left out.
    bool ownModelGiven = false, nodesGiven = false;
    LensModel model;
};

// Everything but "text" is written raw; the IsMember check on --format leaves f32 as the only
// other value.
void WriteMesh(const MeshOptions& o, const Mesh& m) {
    if (o.format == "text") {
        const std::string text = MeshToText(m);
        SaveBytes(o.out, std::vector<uint8_t>(text.begin(), text.end()));
    } else {
        SaveBytes(o.out, MeshToRaw(m));
    }
}

// A lensfun lens: each node's source is where lensfun's model puts the distorted position of its
// grid position (the corrected picture at the frame's own scale).
Mesh LensfunMesh(const MeshOptions& o, int w, int h, int nx, int ny, std::string& text) {
    if (std::isnan(o.focal)) throw ToolError("--lensfun needs --focal MM (the focal length)");
    std::vector<LensfunLens> lenses;
    std::string error;
    LensfunLens lens;
    LensfunDistortion entry;
    // Each step needs the result of the one before it, and the short-circuit stops at the first
    // failure, so error describes that step.
    if (!LoadLensfunDir(o.lensfunDir, lenses, error) ||
        !FindLensfunLens(lenses, o.lensfun[0], o.lensfun[1], lens, error) ||
        !LensfunEntry(lens, o.focal, entry, error))
        throw ToolError(error);
    if (lens.centreShift)
        throw ToolError("\"" + lens.model +
                        "\" has a distortion centre shift, which the tool does "
                        "not handle");
    // An explicit --crop overrides the lens's own crop factor. The test is written as !(crop > 0)
    // so that a NaN from either source is refused as well.
    const double crop = std::isnan(o.crop) ? lens.cropFactor : o.crop;
    if (!(crop > 0) || !std::isfinite(crop)) throw ToolError("--crop must be a positive number");
    Mesh m;
    m.size.nodesX = nx, m.size.nodesY = ny;
    m.x.resize(size_t(nx) * size_t(ny));
    m.y.resize(m.x.size());
    // Spacing between nodes, with the last one on the frame's far edge: 33 columns over 1920
    // pixels lie 60 apart, and node 32 is at 1920. One node per axis would divide by zero, so
    // RunMesh validates the counts first.
    const float bx = static_cast<float>(w * 1.0 / (nx - 1));
    const float by = static_cast<float>(h * 1.0 / (ny - 1));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // The product is formed in float and widened afterwards, so the grid position carries
            // float rounding. The same rounded position goes into both the lens model and the
            // offset below.
            const double gx = double(float(i) * bx), gy = double(float(j) * by);
            double sx, sy;
            LensfunSource(lens, entry, crop, w, h, gx, gy, sx, sy);
            // The mesh stores grid minus source: a node at x = 60 whose source is at 57.5 gets the
            // offset 2.5. Swapping the operands would reverse the correction.
            m.x[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gx - sx);
            m.y[size_t(j) * size_t(nx) + size_t(i)] = static_cast<float>(gy - sy);
        }
    // Only the short numeric summary goes through the fixed buffer, where snprintf cuts off any
    // excess; maker, lens and file names are joined as strings and can have any length.
    char line[160];
    std::snprintf(line, sizeof line, "%s at %g mm, crop factor %g (lens %g, aspect %.4g)",
                  entry.model.c_str(), entry.focal, crop, lens.cropFactor, lens.aspectRatio);
    text = lens.maker + " \"" + lens.model + "\" (" + lens.file + "): " + line;
    return m;
}

// Takes a copy because the parsed centre and shift are stored into the model. Combinations of
// options are checked before any number is parsed, so a conflict is reported ahead of a bad value.
void RunMesh(MeshOptions o) {
    const bool useLensfun = !o.lensfun.empty();
    if (useLensfun && !o.lens.calibration.empty())
        throw ToolError("give --calibration or --lensfun, not both");
    if (!useLensfun && (!std::isnan(o.focal) || !std::isnan(o.crop)))
        throw ToolError("--focal and --crop go with --lensfun");
    if (useLensfun && o.ownModelGiven)
        throw ToolError(
            "--lensfun holds the lens: leave out --k1, --k2, --p1, --p2, --centre, --scale, "
            "--rotate and --shift");
    if (!o.lens.calibration.empty()) {
        if (o.ownModelGiven)
            throw ToolError(
                "--calibration holds the lens: leave out --k1, --k2, --p1, --p2, "
                "--centre, --scale, --rotate and --shift");
        // A positive --max-error picks the node count itself, which an explicit --nodes would
        // contradict. The default node count does not trigger this, since nodesGiven reflects what
        // was typed.
        if (o.maxError > 0 && o.nodesGiven)
            throw ToolError("--max-error chooses the node count: leave out --nodes");
        // The calibration path ends here and does its own writing; none of the checks below apply
        // to it. The braces fill the argument by position, so their order has to follow the
        // struct's fields.
        return RunCalibrationMesh({o.lens, o.nodes, o.format, o.out, o.maxError});
    }
    // AddLensOptions also registers calibration-only options on this command. Refusing them here
    // keeps them from being ignored silently.
    if (!o.lens.outSize.empty() || !std::isnan(o.lens.alpha) || !o.lens.newCamera.empty() ||
        o.maxError != 0)
        throw ToolError(
            "--out-size, --alpha, --new-camera-matrix and --max-error need "
            "--calibration");
    if (o.lens.size.empty()) throw ToolError("--size is required (or --calibration)");
    int w, h, nx, ny;
    ParseSize(o.lens.size, "mesh grid size", w, h);
    ParseSize(o.nodes, "mesh node count", nx, ny);
    std::string error;
    if (!ValidateMeshSize(nx, ny, error)) throw ToolError(error);
    if (!o.centre.empty()) {
        const auto c = ParseNumbers(o.centre, "--centre", 2);
        // The flag separates a centre given as 0,0 from no centre at all, which means the frame
        // centre.
        o.model.hasCentre = true;
        o.model.cx = c[0];
        o.model.cy = c[1];
    }
    if (!o.shift.empty()) {
        const auto s = ParseNumbers(o.shift, "--shift", 2);
        o.model.shiftX = s[0];
        o.model.shiftY = s[1];
    }
    // 0 is let through as the request for an automatic radius; the negated comparison also refuses
    // NaN.
    if (!(o.model.scale >= 0) || !std::isfinite(o.model.scale))
        throw ToolError("--scale must be a positive number (0: automatic)");
    const struct {
        const char* name;
        double value;
    } params[] = {{"--k1", o.model.k1},
                  {"--k2", o.model.k2},
                  {"--p1", o.model.p1},
                  {"--p2", o.model.p2},
                  {"--rotate", o.model.rotationDeg}};
    for (const auto& p : params)
        if (!std::isfinite(p.value))
            throw ToolError(p.name + std::string(" must be a finite number"));
    std::string lensText;
    // Both builders give row-major offsets, so the check below turns an index into column and row:
    // with 33 columns, index 70 is reported as node 4,2.
    Mesh m = useLensfun ? LensfunMesh(o, w, h, nx, ny, lensText) : MakeMesh(o.model, w, h, nx, ny);
    // Coefficients too large for the frame give offsets beyond float.
    for (size_t k = 0; k < m.x.size(); ++k)
        if (!std::isfinite(m.x[k]) || !std::isfinite(m.y[k]))
            throw ToolError("the lens model gives no finite offset for node " +
                            std::to_string(k % size_t(nx)) + "," + std::to_string(k / size_t(nx)) +
                            ": check --k1, --k2, --p1, --p2 and --scale");
    // RunDewarp compares these fields with its input frame, so they are set before WriteMesh
    // serialises the mesh.
    m.frameW = w, m.frameH = h;
    WriteMesh(o, m);
    // The largest single component, not the length of the offset vector: an offset of 3,4 counts
    // as 4, not 5.
    float maxAbs = 0;
    for (size_t k = 0; k < m.x.size(); ++k)
        maxAbs = std::max({maxAbs, std::fabs(m.x[k]), std::fabs(m.y[k])});
    if (useLensfun) std::cout << "mesh: lensfun " << lensText << "\n";
    std::cout << "mesh: " << nx << "x" << ny << " nodes over " << w << "x" << h
              << ", largest offset " << maxAbs << " px, " << o.format << " -> " << o.out << "\n";
}
}  // namespace

void AddMeshCommand(CLI::App& app) {
    auto o = std::make_shared<MeshOptions>();
    CLI::App* sub = app.add_subcommand(
        "mesh",
        "Write a dewarp mesh: per-node source offsets for an OpenCV camera calibration "
        "(--calibration), or for the tool's lens model (radial k1, k2, tangential p1, "
        "p2) and/or a stabilisation rotation and shift");
    // The pointer is kept so that the callback can ask whether --nodes was typed.
    auto* nodes =
        sub->add_option("--nodes", o->nodes, "node columns x rows (BlockNumX x BlockNumY)")
            ->capture_default_str();
    AddLensOptions(*sub, o->lens, false);
    // Replaces the help text of an option that AddLensOptions registered, so it has to come after
    // that call; get_option throws for an unknown name.
    sub->get_option("--size")->description(
        "input frame size WIDTHxHEIGHT the mesh spans (with --calibration default: the "
        "calibrated size; another size scales the camera matrix)");
    sub->add_option("--max-error", o->maxError,
                    "pick the smallest node count whose interpolation error stays within PX");
    // Collects the options of the built-in lens model. One that is added to the command but not to
    // this list would not be refused beside --calibration or --lensfun.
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
        sub->add_option("--rotate", o->model.rotationDeg, "stabilisation rotation in degrees"));
    own.push_back(sub->add_option("--shift", o->shift, "stabilisation shift DX,DY in pixels"));
    // Requiring exactly two values means that a non-empty vector has both the maker and the model
    // LensfunMesh indexes.
    sub->add_option("--lensfun", o->lensfun,
                    "MAKER MODEL: a lens of the lensfun database (MODEL: its name or a part "
                    "naming one lens)")
        ->expected(2);
    sub->add_option("--focal", o->focal, "with --lensfun: the focal length in mm");
    sub->add_option("--crop", o->crop,
                    "with --lensfun: the camera's crop factor (default: the lens's)");
    sub->add_option("--lensfun-dir", o->lensfunDir, "with --lensfun: the database's XML files")
        ->capture_default_str();
    sub->add_option("--format", o->format, "text, or f32 (raw little-endian float32 planes)")
        ->check(CLI::IsMember({"text", "f32"}))
        ->capture_default_str();
    sub->add_option("-o,--out", o->out, "mesh file to write")->required();
    // The option pointers are captured by value and their counts read only here, because the
    // counts are still zero at registration.
    sub->callback([o, own, nodes] {
        // The flags go into a copy, so the shared options keep just what the parser stored.
        MeshOptions opts = *o;
        for (CLI::Option* opt : own) opts.ownModelGiven |= opt->count() > 0;
        opts.nodesGiven = nodes->count() > 0;
        RunMesh(opts);
    });
}

}  // namespace tool
