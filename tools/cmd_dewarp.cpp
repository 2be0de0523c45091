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

namespace tool {

namespace {
// Takes one raw frame and a mesh through ZMCDeWarpProcess and saves what the device produced.
// AddDewarpCommand binds the command line to a shared DewarpOptions, and its callback gives
// RunDewarp a copy. RunDewarp resolves both geometries, plans the region and loads frame and mesh
// before it opens a Session; the device calls then run as init, process per frame, uninit. The
// output buffer starts black, and with --check the result is compared with a reference model
// before saving, so a mismatch writes no frame.
struct DewarpOptions {
    GeometryOptions inGeo, outGeo;
    std::string in, out, mesh, meshNodes, platform = "qualcomm", roi;
    bool twoBuffers = false, swapUv = false, check = false, forceMeshSize = false;
    int frames = 1;
};

// Any name other than the two tested becomes MTK. The IsMember check on --platform admits only the
// three known names, so a new platform has to be added in both places or it would run as mtk.
int PlatformCode(const std::string& name) {
    if (name == "qualcomm") return GPU_PLATFORM_QUALCOMM;
    if (name == "samsung") return GPU_PLATFORM_SAMSUNG;
    return GPU_PLATFORM_MTK;
}

// The options come by value because the output size and format are completed in place from the
// input's.
void RunDewarp(DewarpOptions o) {
    // Validate everything before any device work; nothing is written on error.
    const FrameGeometry inGeo = o.inGeo.Resolve("input frame");
    if (inGeo.format == kFormatPacked10)
        throw ToolError(
            "dewarp takes formats 17, 18 and 0x2001; packed 10-bit frames go "
            "through fuse");
    // Only the size is taken over; other geometry options given for the input do not carry over to
    // the output.
    if (!o.outGeo.SizeGiven()) o.outGeo.size = o.inGeo.size;
    // The format is empty when --out-format was not given, because AddDewarpCommand clears it. The
    // input's format code is then reused, or exchanged under --swap-uv: 17 gives 18, and 18 gives
    // 17.
    if (o.outGeo.format.empty()) {
        o.outGeo.format = std::to_string(inGeo.format);
        if (o.swapUv) o.outGeo.format = inGeo.format == kFormatNV21 ? "18" : "17";
    } else if (o.swapUv) {
        throw ToolError("--swap-uv chooses the output format itself; leave out --out-format");
    }
    if (o.swapUv && !Is8bit(inGeo.format))
        throw ToolError("--swap-uv needs an 8-bit input (17 or 18)");
    const FrameGeometry outGeo = o.outGeo.Resolve("output frame");
    // Packed 10-bit input was refused above, so the second test concerns the output alone.
    if (Is8bit(inGeo.format) != Is8bit(outGeo.format) || outGeo.format == kFormatPacked10)
        throw ToolError("input format " + FormatName(inGeo.format) + " and output format " +
                        FormatName(outGeo.format) + " must both be 8-bit or both 16-bit");
    const int platform = PlatformCode(o.platform);
    if (o.twoBuffers && platform != GPU_PLATFORM_SAMSUNG)
        throw ToolError("--two-buffers is the samsung frame layout; add --platform samsung");
    if (o.twoBuffers && !Is8bit(inGeo.format))
        throw ToolError("--two-buffers needs 8-bit frames (17 or 18)");
    // The leading true marks the region as given. That flag later decides whether the library gets
    // a rectangle or a null pointer, which selects its default window.
    RequestedRegion region;
    if (!o.roi.empty()) {
        const auto r = ParseInts(o.roi, "--roi", 4);
        region = {true, r[0], r[1], r[2], r[3]};
    }
    DewarpPlan plan;
    std::string error;
    // The library never sees this plan, only the requested rectangle. The plan serves to refuse
    // bad geometry early, to print the region and crop in the summary, and to drive
    // ReferenceDewarp.
    if (!PlanDewarp(inGeo.width, inGeo.height, outGeo.width, outGeo.height, region, inGeo.format,
                    outGeo.format, plan, error))
        throw ToolError(error);
    if (o.frames < 1) throw ToolError("--frames must be at least 1");
    const Frame input = LoadFrame(o.in, inGeo);
    Mesh mesh = LoadMesh(o.mesh, o.meshNodes);
    // A frameW of 0 skips this test. Otherwise a mesh made for 1920x1080 stops a 1280x720 input,
    // unless --force-mesh-size turns the error into a warning on stderr.
    if (mesh.frameW && (mesh.frameW != inGeo.width || mesh.frameH != inGeo.height)) {
        const std::string sizes = o.mesh + " was made for " + std::to_string(mesh.frameW) + "x" +
                                  std::to_string(mesh.frameH) + " frames, the input is " +
                                  std::to_string(inGeo.width) + "x" + std::to_string(inGeo.height);
        if (!o.forceMeshSize) throw ToolError(sizes + " (--force-mesh-size uses it anyway)");
        std::cerr << "veruz-warp: warning: " << sizes << "\n";
    }

    // The known starting content of the output. It is what the device frame is built from, what
    // WarnIfUntouched compares the result with, and what the reference model starts from, so
    // pixels the call does not write begin equal on both sides.
    Frame outInit = MakeFrame(outGeo);
    FillBlack(outInit);
    DeviceFrame din(input, o.twoBuffers);
    DeviceFrame dout(outInit, o.twoBuffers);

    Session session;
    void* h = session.Handle();
    // Success is 1 here. The node counts are fixed by this call, while the offset arrays are
    // passed again with each ZMCDeWarpProcess.
    if (ZMCDeWarpInit(h, inGeo.width, inGeo.height, outGeo.width, outGeo.height,
                      static_cast<VImageFormat>(inGeo.format), mesh.size.nodesX,
                      mesh.size.nodesY) != 1)
        throw ToolError("ZMCDeWarpInit refused the geometry or the mesh buffer");
    VRect rect{region.left, region.top, region.right, region.bottom};
    std::vector<double> times;
    // Starting at the success value lets the loop begin. The first other value ends it, with that
    // call's time still recorded: a failure in the second of three calls leaves two entries in
    // times.
    int result = 1;
    for (int i = 0; i < o.frames && result == 1; ++i) {
        Stopwatch sw;
        result = ZMCDeWarpProcess(h, din.Desc(), dout.Desc(), mesh.x.data(), mesh.y.data(), 0,
                                  region.given ? &rect : nullptr, nullptr,
                                  static_cast<gpu_platform_type_t>(platform));
        times.push_back(sw.Ms());
        if (o.frames > 1) PrintProgress(i + 1, o.frames, times.back());
    }
    // Done before the result is examined, so that a failed process call is also paired with its
    // ZMCDeWarpInit.
    ZMCDeWarpUnInit(h);
    if (result != 1)
        throw ToolError("ZMCDeWarpProcess returned " + std::to_string(result) +
                        ": the frame was not processed (region or geometry refused, a frame "
                        "that could not be imported, or a platform that does not match the "
                        "OpenCL runtime)");
    const Frame output = dout.Read();
    WarnIfUntouched(outInit.bytes, output.bytes);
    std::cout << "dewarp: " << Describe(inGeo) << " -> " << Describe(outGeo) << ", mesh "
              << mesh.size.nodesX << "x" << mesh.size.nodesY << ", region " << plan.left << ","
              << plan.top << "," << plan.right << "," << plan.bottom << ", crop " << plan.cropX
              << "," << plan.cropY << (plan.uvSwap ? ", chroma swapped" : "") << ", platform "
              << o.platform << (o.twoBuffers ? " (two buffers)" : "") << "\n";
    bool same = true;
    if (o.check)
        same = ReportCheck(output, ReferenceDewarp(input, outInit, mesh, plan, o.twoBuffers));
    // At this point the summary has been printed but the output file has not been touched.
    if (!same) throw ToolError("the device result differs from the reference model");
    SaveBytes(o.out, output.bytes);
    std::cout << "wrote " << o.out << "\n";
    PrintTimings(session, "ZMCDeWarpProcess", times.data(), int(times.size()));
}
}  // namespace

void AddDewarpCommand(CLI::App& app) {
    auto o = std::make_shared<DewarpOptions>();
    o->outGeo.format.clear();  // default: the input's format
    CLI::App* sub = app.add_subcommand(
        "dewarp",
        "Dewarp a raw frame through a mesh with the library on the device's OpenCL "
        "runtime, and write the raw output frame");
    sub->add_option("-i,--in", o->in, "raw input frame")->required();
    o->inGeo.Add(*sub, "", "input frame", true);
    sub->add_option("-m,--mesh", o->mesh, "mesh file (text; raw float32 with --mesh-nodes)")
        ->required();
    sub->add_option("--mesh-nodes", o->meshNodes, "node columns x rows of a raw float32 mesh");
    sub->add_option("-o,--out", o->out, "raw output frame to write")->required();
    o->outGeo.Add(*sub, "out-", "output frame", false, "input frame");
    sub->add_option("--platform", o->platform, "qualcomm, samsung or mtk")
        ->check(CLI::IsMember({"qualcomm", "samsung", "mtk"}))
        ->capture_default_str();
    sub->add_flag("--two-buffers", o->twoBuffers,
                  "samsung: luma and chroma planes in two separate buffers");
    sub->add_option("--roi", o->roi,
                    "region LEFT,TOP,RIGHT,BOTTOM in input pixels (default: the output-sized "
                    "window centred in the input)");
    sub->add_flag("--force-mesh-size", o->forceMeshSize,
                  "use a mesh made for another frame size (its spacing stretches to this one)");
    sub->add_flag("--swap-uv", o->swapUv, "swap the chroma order (17 <-> 18) on the way");
    sub->add_option("--frames", o->frames, "repeat the call this many times, as per camera frame");
    sub->add_flag("--check", o->check,
                  "compare with the reference model; differences are an error");
    sub->callback([o] { RunDewarp(*o); });
}

}  // namespace tool
