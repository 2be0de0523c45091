// veruz-warp dewarp: one raw frame through a mesh on a chosen platform, exactly as a camera process
// calls the library: ZMCDeWarpCreate, ZMCDeWarpInit, ZMCDeWarpProcess per frame, ZMCDeWarpUnInit,
// ZMCDeWarpDestroy.
#include <iostream>
#include <memory>
#include <vector>

#include "VERUZLib/VERUZLib.h"
#include "tools/check.h"
#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/device_frame.h"
#include "tools/dewarp_plan.h"
#include "tools/session.h"

namespace vw {

namespace {
struct DewarpOptions {
    GeometryOptions in_geo, out_geo;
    std::string in, out, mesh, mesh_nodes, platform = "qualcomm", roi;
    bool two_buffers = false, swap_uv = false, check = false, force_mesh_size = false;
    int frames = 1;
};

int platform_code(const std::string& name) {
    if (name == "qualcomm") return GPU_PLATFORM_QUALCOMM;
    if (name == "samsung") return GPU_PLATFORM_SAMSUNG;
    return GPU_PLATFORM_MTK;
}

void run_dewarp(DewarpOptions o) {
    // Validate everything before any device work; nothing is written on error.
    const FrameGeometry in_geo = o.in_geo.resolve("input frame");
    if (in_geo.format == kFormatPacked10)
        throw ToolError(
            "dewarp takes formats 17, 18 and 0x2001; packed 10-bit frames go "
            "through fuse");
    if (!o.out_geo.size_given()) o.out_geo.size = o.in_geo.size;
    if (o.out_geo.format.empty()) {
        o.out_geo.format = std::to_string(in_geo.format);
        if (o.swap_uv) o.out_geo.format = in_geo.format == kFormatNV21 ? "18" : "17";
    } else if (o.swap_uv) {
        throw ToolError("--swap-uv chooses the output format itself; leave out --out-format");
    }
    if (o.swap_uv && !is_8bit(in_geo.format))
        throw ToolError("--swap-uv needs an 8-bit input (17 or 18)");
    const FrameGeometry out_geo = o.out_geo.resolve("output frame");
    if (is_8bit(in_geo.format) != is_8bit(out_geo.format) || out_geo.format == kFormatPacked10)
        throw ToolError("input format " + format_name(in_geo.format) + " and output format " +
                        format_name(out_geo.format) + " must both be 8-bit or both 16-bit");
    const int platform = platform_code(o.platform);
    if (o.two_buffers && platform != GPU_PLATFORM_SAMSUNG)
        throw ToolError("--two-buffers is the samsung frame layout; add --platform samsung");
    if (o.two_buffers && !is_8bit(in_geo.format))
        throw ToolError("--two-buffers needs 8-bit frames (17 or 18)");
    DewarpRegion region;
    if (!o.roi.empty()) {
        const auto r = parse_ints(o.roi, "--roi", 4);
        region = {true, r[0], r[1], r[2], r[3]};
    }
    DewarpPlan plan;
    std::string error;
    if (!plan_dewarp(in_geo.width, in_geo.height, out_geo.width, out_geo.height, region,
                     in_geo.format, out_geo.format, plan, error))
        throw ToolError(error);
    if (o.frames < 1) throw ToolError("--frames must be at least 1");
    const Frame input = load_frame(o.in, in_geo);
    Mesh mesh = load_mesh(o.mesh, o.mesh_nodes);
    if (mesh.frame_w && (mesh.frame_w != in_geo.width || mesh.frame_h != in_geo.height)) {
        const std::string sizes = o.mesh + " was made for " + std::to_string(mesh.frame_w) + "x" +
                                  std::to_string(mesh.frame_h) + " frames, the input is " +
                                  std::to_string(in_geo.width) + "x" +
                                  std::to_string(in_geo.height);
        if (!o.force_mesh_size) throw ToolError(sizes + " (--force-mesh-size uses it anyway)");
        std::cerr << "veruz-warp: warning: " << sizes << "\n";
    }

    Frame out_init = make_frame(out_geo);
    fill_black(out_init);
    DeviceFrame din(input, o.two_buffers);
    DeviceFrame dout(out_init, o.two_buffers);

    Session session;
    void* h = session.handle();
    if (ZMCDeWarpInit(h, in_geo.width, in_geo.height, out_geo.width, out_geo.height,
                      static_cast<VImageFormat>(in_geo.format), mesh.size.nodesX,
                      mesh.size.nodesY) != 1)
        throw ToolError("ZMCDeWarpInit refused the geometry or the mesh buffer");
    VRect rect{region.left, region.top, region.right, region.bottom};
    std::vector<double> times;
    int result = 1;
    for (int i = 0; i < o.frames && result == 1; ++i) {
        Stopwatch sw;
        result = ZMCDeWarpProcess(h, din.desc(), dout.desc(), mesh.x.data(), mesh.y.data(), 0,
                                  region.given ? &rect : nullptr, nullptr,
                                  static_cast<gpu_platform_type_t>(platform));
        times.push_back(sw.ms());
        if (o.frames > 1) print_progress(i + 1, o.frames, times.back());
    }
    ZMCDeWarpUnInit(h);
    if (result != 1)
        throw ToolError("ZMCDeWarpProcess returned " + std::to_string(result) +
                        ": the frame was not processed (region or geometry refused, a frame "
                        "that could not be imported, or a platform that does not match the "
                        "OpenCL runtime)");
    const Frame output = dout.read();
    warn_if_untouched(out_init.bytes, output.bytes);
    std::cout << "dewarp: " << describe(in_geo) << " -> " << describe(out_geo) << ", mesh "
              << mesh.size.nodesX << "x" << mesh.size.nodesY << ", region " << plan.left << ","
              << plan.top << "," << plan.right << "," << plan.bottom << ", crop " << plan.crop_x
              << "," << plan.crop_y << (plan.uv_swap ? ", chroma swapped" : "") << ", platform "
              << o.platform << (o.two_buffers ? " (two buffers)" : "") << "\n";
    bool same = true;
    if (o.check)
        same = report_check(output, reference_dewarp(input, out_init, mesh, plan, o.two_buffers));
    if (!same) throw ToolError("the device result differs from the reference model");
    save_bytes(o.out, output.bytes);
    std::cout << "wrote " << o.out << "\n";
    print_timings(session, "ZMCDeWarpProcess", times.data(), int(times.size()));
}
}  // namespace

void add_dewarp_command(CLI::App& app) {
    auto o = std::make_shared<DewarpOptions>();
    o->out_geo.format.clear();  // default: the input's format
    CLI::App* sub = app.add_subcommand(
        "dewarp",
        "Dewarp a raw frame through a mesh with the library on the device's OpenCL "
        "runtime, and write the raw output frame");
    sub->add_option("-i,--in", o->in, "raw input frame")->required();
    o->in_geo.add(*sub, "", "input frame", true);
    sub->add_option("-m,--mesh", o->mesh, "mesh file (text; raw float32 with --mesh-nodes)")
        ->required();
    sub->add_option("--mesh-nodes", o->mesh_nodes, "node columns x rows of a raw float32 mesh");
    sub->add_option("-o,--out", o->out, "raw output frame to write")->required();
    o->out_geo.add(*sub, "out-", "output frame", false, "input frame");
    sub->add_option("--platform", o->platform, "qualcomm, samsung or mtk")
        ->check(CLI::IsMember({"qualcomm", "samsung", "mtk"}))
        ->capture_default_str();
    sub->add_flag("--two-buffers", o->two_buffers,
                  "samsung: luma and chroma planes in two separate buffers");
    sub->add_option("--roi", o->roi,
                    "region LEFT,TOP,RIGHT,BOTTOM in input pixels (default: the output-sized "
                    "window centred in the input)");
    sub->add_flag("--force-mesh-size", o->force_mesh_size,
                  "use a mesh made for another frame size (its spacing stretches to this one)");
    sub->add_flag("--swap-uv", o->swap_uv, "swap the chroma order (17 <-> 18) on the way");
    sub->add_option("--frames", o->frames, "repeat the call this many times, as per camera frame");
    sub->add_flag("--check", o->check,
                  "compare with the reference model; differences are an error");
    sub->callback([o] { run_dewarp(*o); });
}

}  // namespace vw
