// veruz-warp fuse: a left and a right frame, each through its own affine transform, blended by an
// 8-bit mask (ZMCWarpFusionProcess) in 8-bit, 16-bit or packed 10-bit frames.
#include <iostream>
#include <memory>
#include <vector>

#include "VERUZLib/VERUZLib.h"
#include "tools/check.h"
#include "tools/cli_util.h"
#include "tools/commands.h"
#include "tools/device_frame.h"
#include "tools/png_io.h"
#include "tools/raw_io.h"
#include "tools/session.h"

namespace tool {

namespace {
// Blends two frames of one geometry with ZMCWarpFusionProcess and saves the result. AddFuseCommand
// binds the options, and its callback calls RunFuse, which checks them, rounds the transforms and
// gets the mask from LoadMask before any device work. LoadMask returns tightly packed pixels and
// reports the row stride separately; RunFuse lays the rows out again with that stride for the
// library. The same transforms, mask and initial output then serve both the device call and, with
// --check, the reference model, which has to agree before anything is saved.
struct FuseOptions {
    GeometryOptions geo;
    std::string left, right, out, mask, maskSize, platform = "qualcomm";
    std::string aLeft = "1,0,0,1", bLeft = "0,0", aRight = "1,0,0,1", bRight = "0,0";
    std::string startLeft = "0,0", startRight = "0,0";
    int maskStride = 0, maskValue = -1, leftWeight = 128, outStride = 0, outScanline = 0;
    int frames = 1;
    bool check = false;
};

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the tail. The comparison is case-sensitive, so LoadMask treats a name ending in ".Png" as a raw
// mask.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The mask as one 8-bit plane: a PNG (any colour type), a raw file of --mask-size, or a constant.
// A mask may have up to four times the frame's pixels; larger ones are refused before reading.
GreyImage LoadMask(const FuseOptions& o, const FrameGeometry& frame, int& stride) {
    // Widened to 64 bits before multiplying, so large frames do not overflow int. A 1920x1080
    // frame allows 8,294,400 mask pixels.
    const uint64_t maxPixels = 4 * uint64_t(frame.width) * uint64_t(frame.height);
    GreyImage m;
    // The two sides are equal when both sources are given or neither is, so exactly one passes.
    // Any negative --mask-value counts as not given.
    if (o.mask.empty() == (o.maskValue < 0))
        throw ToolError("give the blend mask as --mask FILE or --mask-value 0..255");
    if (o.maskValue >= 0) {
        if (o.maskValue > 255) throw ToolError("--mask-value must be 0..255");
        // A uniform mask needs no more than 2x2, the smallest size this function accepts from a
        // file.
        m.width = m.height = 2;
        m.pixels.assign(4, uint8_t(o.maskValue));
        stride = 2;
        return m;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (EndsWith(o.mask, ".png") || EndsWith(o.mask, ".PNG")) {
        // Compressed pixels take no more room than raw ones, bar the format's small overhead.
        if (!ReadFileAtMost(o.mask, size_t(maxPixels) * 4 + (size_t{1} << 16), "a PNG mask", bytes,
                            error))
            throw ToolError(error);
        // A small compressed file can decode to a very large picture, so the pixel limit goes to
        // the decoder as well as the byte limit to the read.
        if (!DecodePngGrey(bytes.data(), bytes.size(), m, error, maxPixels))
            throw ToolError(o.mask + ": " + error);
        stride = m.width;
    } else {
        if (o.maskSize.empty()) throw ToolError("a raw mask needs --mask-size WIDTHxHEIGHT");
        ParseSize(o.maskSize, "mask size", m.width, m.height);
        // A stride of 0 means --mask-stride was not given, and the rows are then taken as tightly
        // packed.
        stride = o.maskStride ? o.maskStride : m.width;
        if (stride < m.width) throw ToolError("--mask-stride is shorter than the mask width");
        if (uint64_t(m.width) * uint64_t(m.height) > maxPixels)
            throw ToolError("a mask of " + o.maskSize + " has more than four times the frame's " +
                            "pixels");
        // The last row must be padded to the full stride too: a 640x480 mask with stride 704 needs
        // exactly 337,920 bytes. The read refuses a longer file, and the comparison after it
        // catches a shorter one.
        const size_t expected = size_t(stride) * size_t(m.height);
        if (!ReadFileAtMost(o.mask, expected, "a mask of " + o.maskSize, bytes, error))
            throw ToolError(error);
        if (bytes.size() != expected)
            throw ToolError(o.mask + ": mask has " + std::to_string(bytes.size()) +
                            " bytes, expected " + std::to_string(expected) + " bytes for " +
                            o.maskSize + " stride " + std::to_string(stride));
        // Row padding is dropped here, so pixels is indexed by width whatever the source. The
        // caller learns the file's stride through the reference parameter.
        m.pixels.resize(size_t(m.width) * size_t(m.height));
        for (int y = 0; y < m.height; ++y)
            std::copy_n(&bytes[size_t(y) * size_t(stride)], m.width,
                        &m.pixels[size_t(y) * size_t(m.width)]);
    }
    if (m.width < 2 || m.height < 2) throw ToolError("the mask must be at least 2x2");
    return m;
}

// All options and input files are checked before the Session is opened. Every refusal leaves by
// ToolError ahead of SaveBytes, so it writes no result.
void RunFuse(const FuseOptions& o) {
    const FrameGeometry geo = o.geo.Resolve("frame");
    // The result shares size and format with the inputs; only its stride and scanline can be
    // replaced below, after which the changed geometry is validated again.
    FrameGeometry outGeo = geo;
    if (o.outStride || o.outScanline) {
        if (geo.format == kFormatPacked10)
            throw ToolError(
                "packed 10-bit results have the left frame's geometry; leave out "
                "--out-stride and --out-scanline");
        if (o.outStride) outGeo.stride = o.outStride;
        if (o.outScanline) outGeo.scanline = o.outScanline;
        std::string error;
        if (!ValidateGeometry(outGeo, error)) throw ToolError("output frame: " + error);
    }
    // Any name but mtk selects qualcomm; the IsMember check on --platform admits only these two.
    const int platform = o.platform == "mtk" ? GPU_PLATFORM_MTK : GPU_PLATFORM_QUALCOMM;
    if (geo.format == kFormatPacked10 && platform != GPU_PLATFORM_MTK)
        throw ToolError("packed 10-bit warp fusion runs on mtk only; add --platform mtk");
    const auto al = ParseNumbers(o.aLeft, "--a-left", 4),
               ar = ParseNumbers(o.aRight, "--a-right", 4);
    const auto bl = ParseNumbers(o.bLeft, "--b-left", 2),
               br = ParseNumbers(o.bRight, "--b-right", 2);
    const auto sl = ParseNumbers(o.startLeft, "--start-left", 2);
    const auto sr = ParseNumbers(o.startRight, "--start-right", 2);
    // The upper bound is 256 rather than 255 because the weight is a fraction of 256: the default
    // 128 is one half, and 256 gives the left frame everything.
    if (o.leftWeight < 0 || o.leftWeight > 256) throw ToolError("--left-weight must be 0..256");
    // The transforms as the library rounds them; the call gets them back exactly.
    const veruz::FusionTransforms t{veruz::AffineFromCaller(al.data(), bl.data(), sl[0], sl[1]),
                                    veruz::AffineFromCaller(ar.data(), br.data(), sr[0], sr[1]),
                                    o.leftWeight};
    // Converted back from the rounded form rather than taken from the parsed numbers, so the
    // device call and ReferenceFuse, which receives t itself, work from the same transforms.
    veruz::CallerAffine cl = veruz::CallerFromAffine(t.left), cr = veruz::CallerFromAffine(t.right);
    if (o.frames < 1) throw ToolError("--frames must be at least 1");
    // LoadMask sets this, so it has a usable value only after the next line.
    int maskStride = 0;
    GreyImage mask = LoadMask(o, geo, maskStride);
    const Frame left = LoadFrame(o.left, geo);
    const Frame right = LoadFrame(o.right, geo);

    // The mask in the layout the library reads: mask_stride bytes per row.
    std::vector<uint8_t> maskBytes(size_t(maskStride) * size_t(mask.height), 0);
    // Row y starts at y times the stride in the target but y times the width in the source. With
    // width 640 and stride 704, row 1 goes from offset 640 to 704, and the 64 padding bytes stay
    // zero.
    for (int y = 0; y < mask.height; ++y)
        std::copy_n(&mask.pixels[size_t(y) * size_t(mask.width)], mask.width,
                    &maskBytes[size_t(y) * size_t(maskStride)]);
    // The descriptor only points into maskBytes, so that vector must be neither resized nor
    // destroyed until the last process call has returned.
    VImage vmask{};
    vmask.width = mask.width;
    vmask.height = mask.height;
    vmask.plane[0] = maskBytes.data();
    vmask.stride[0] = maskStride;

    // Black is the common starting point for the device frame, the reference model and the
    // WarnIfUntouched comparison.
    Frame outInit = MakeFrame(outGeo);
    FillBlack(outInit);
    DeviceFrame dl(left, false), dr(right, false), dout(outInit, false);

    Session session;
    void* h = session.Handle();
    // Only the format is set here. The frames' geometry reaches the library through the
    // descriptors passed with each process call.
    ZMCWarpFusionInit(h, 0, 0, 0, 0, 0, 0, static_cast<VImageFormat>(geo.format));
    std::vector<double> times;
    // Here 0 is success, as usual for OpenCL status codes, whereas ZMCDeWarpProcess reports
    // success as 1. The loop stops at the first nonzero status.
    int status = 0;
    for (int i = 0; i < o.frames && status == 0; ++i) {
        Stopwatch sw;
        status = ZMCWarpFusionProcess(h, dl.Desc(), dr.Desc(), &vmask, dout.Desc(), cl.a, cl.b,
                                      cr.a, cr.b, t.leftWeight, cl.startX, cl.startY, cr.startX,
                                      cr.startY, static_cast<gpu_platform_type_t>(platform));
        times.push_back(sw.Ms());
        if (o.frames > 1) PrintProgress(i + 1, o.frames, times.back());
    }
    // Runs before the status is examined, so a failed process call still gets its matching uninit.
    ZMCWarpFusionUnInit(h);
    if (status != 0)
        throw ToolError("ZMCWarpFusionProcess returned OpenCL status " + std::to_string(status));
    const Frame output = dout.Read();
    WarnIfUntouched(outInit.bytes, output.bytes);
    std::cout << "fuse: " << Describe(geo) << ", mask " << mask.width << "x" << mask.height
              << ", left weight " << t.leftWeight << ", platform " << o.platform << "\n";
    // The reference result is computed only when --check is set, because the left operand
    // short-circuits.
    if (o.check && !ReportCheck(output, ReferenceFuse(left, right, mask, maskStride, outInit, t)))
        throw ToolError("the device result differs from the reference model");
    SaveBytes(o.out, output.bytes);
    std::cout << "wrote " << o.out << "\n";
    PrintTimings(session, "ZMCWarpFusionProcess", times.data(), int(times.size()));
}
}  // namespace

void AddFuseCommand(CLI::App& app) {
    auto o = std::make_shared<FuseOptions>();
    CLI::App* sub = app.add_subcommand(
        "fuse",
        "Fuse a left and a right frame, each warped by its own affine transform and "
        "blended by an 8-bit mask, with the library; write the raw result");
    sub->add_option("-l,--left", o->left, "raw left frame")->required();
    sub->add_option("-r,--right", o->right, "raw right frame (same geometry)")->required();
    o->geo.Add(*sub, "", "left and right frame", true);
    sub->add_option("-o,--out", o->out, "raw result frame to write")->required();
    sub->add_option(
        "--out-stride", o->outStride,
        "row stride of the result in bytes (8- and 16-bit formats; default: the left frame's)");
    sub->add_option("--out-scanline", o->outScanline,
                    "rows of the result's luma plane (default: the left frame's)");
    sub->add_option("--mask", o->mask, "blend mask: a PNG, or raw 8-bit with --mask-size");
    sub->add_option("--mask-size", o->maskSize, "raw mask size WIDTHxHEIGHT");
    sub->add_option("--mask-stride", o->maskStride, "raw mask row stride (default: width)");
    // The default of -1 stands for "not given", which leaves 0 usable as a real mask value.
    sub->add_option("--mask-value", o->maskValue, "uniform mask value instead of a file");
    // Matrices, translations and start points stay text until RunFuse parses them with the number
    // of values expected, so an option with the wrong count can be reported by name.
    sub->add_option("--a-left", o->aLeft, "left 2x2 matrix a00,a01,a10,a11")->capture_default_str();
    sub->add_option("--b-left", o->bLeft, "left translation b0,b1")->capture_default_str();
    sub->add_option("--a-right", o->aRight, "right 2x2 matrix")->capture_default_str();
    sub->add_option("--b-right", o->bRight, "right translation")->capture_default_str();
    sub->add_option("--start-left", o->startLeft, "left start point X,Y")->capture_default_str();
    sub->add_option("--start-right", o->startRight, "right start point X,Y")->capture_default_str();
    sub->add_option("--left-weight", o->leftWeight, "left weight out of 256 where the mask is 255")
        ->capture_default_str();
    sub->add_option("--platform", o->platform, "qualcomm or mtk (packed 10-bit: mtk)")
        ->check(CLI::IsMember({"qualcomm", "mtk"}))
        ->capture_default_str();
    sub->add_option("--frames", o->frames, "repeat the call this many times, as per camera frame");
    sub->add_flag("--check", o->check,
                  "compare with the reference model; differences are an error");
    sub->callback([o] { RunFuse(*o); });
}

}  // namespace tool
