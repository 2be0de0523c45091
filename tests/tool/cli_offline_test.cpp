// veruz-warp without an OpenCL runtime: chart, mesh and png output, argument errors, and the
// message when no device can be found.
#include <png.h>

#include <regex>

#include "tests/tool/tool_runner.h"
#include "tools/chart.h"
#include "tools/mesh.h"
#include "tools/png_io.h"

namespace tool::test {
namespace {

// Each case spells the format a different way (decimal code, hex code or name) and pairs the flags
// with the geometry they should produce; a stride or scanline of 0 stands for the default layout.
// The file the tool writes is then read back through that geometry and compared with a chart made
// in this process.
TEST_F(ToolTest, ChartInEveryFormatAndLayout) {
    struct Case {
        std::string format, size, stride, scanline;
        FrameGeometry geo;
    } cases[] = {
        {"17", "64x32", "0", "0", Geometry(kFormatNV21, 64, 32)},
        {"18", "66x34", "80", "40", Geometry(kFormatNV12, 66, 34, 80, 40)},
        {"0x2001", "64x32", "0", "0", Geometry(kFormatP010, 64, 32)},
        {"p010", "62x30", "160", "32", Geometry(kFormatP010, 62, 30, 160, 32)},
        {"0x2008", "64x32", "0", "0", Geometry(kFormatPacked10, 64, 32)},
        {"8200", "70x32", "96", "34", Geometry(kFormatPacked10, 70, 32, 96, 34)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " " + c.size);
        Ok({"chart", "--format", c.format, "--size", c.size, "--stride", c.stride, "--scanline",
            c.scanline, "-o", "chart.raw"});
        const Frame f = frame("chart.raw", c.geo);
        // Stops here on a wrong length, because the sample reads below index straight into the
        // bytes.
        ASSERT_EQ(int64_t(f.bytes.size()), FrameByteCount(c.geo));
        // The expected values are 10-bit codes; dropping two bits gives the 8-bit ones: 64 becomes
        // 16, 940 becomes 235 and 512 becomes 128.
        const int s = Is8bit(c.geo.format) ? 2 : 0;
        EXPECT_EQ(GetLuma(f, 0, 0), 64 >> s);
        // The last visible pixel, not the last one of the stride: x is 65 in the 66-wide case,
        // whose rows are 80 bytes long.
        EXPECT_EQ(GetLuma(f, c.geo.width - 1, 0), 940 >> s);
        EXPECT_EQ(GetChroma(f, 0, 0, 0), 512 >> s);
        // The three samples above pin absolute values; this compares the whole buffer, so row
        // padding and spare scanlines have to match too.
        EXPECT_EQ(f.bytes, MakeChart(c.geo).bytes);
    }
}

// The same model is written once as text and once as raw floats, and both files must give the
// nodes that MakeMesh computes from the same parameters.
TEST_F(ToolTest, MeshTextAndRawHoldTheSameModel) {
    Ok({"mesh", "--size", "4000x3000", "--nodes", "41x31", "--k1", "-0.12", "--k2", "0.01", "--p1",
        "0.001", "--rotate", "0.5", "--shift", "2,-1", "-o", "m.txt"});
    // Must repeat the arguments of the first run exactly, apart from --format, or the node
    // comparison below means nothing.
    Ok({"mesh", "--size", "4000x3000", "--nodes", "41x31", "--k1", "-0.12", "--k2", "0.01", "--p1",
        "0.001", "--rotate", "0.5", "--shift", "2,-1", "--format", "f32", "-o", "m.f32"});
    const std::vector<uint8_t> text = Bytes("m.txt"), raw = Bytes("m.f32");
    Mesh a, b;
    std::string error;
    ASSERT_TRUE(ParseMeshText(text.data(), text.size(), a, error)) << error;
    // The node counts are passed in here, while the text parser is given only the bytes.
    ASSERT_TRUE(ParseMeshRaw(raw.data(), raw.size(), 41, 31, b, error)) << error;
    // Two 4-byte values per node and no header: 41 * 31 * 8 = 10168 bytes.
    EXPECT_EQ(raw.size(), 41u * 31 * 8);
    // Compared without a tolerance, so the text form has to print enough digits to give back the
    // very same values.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    LensModel m;
    m.k1 = -0.12, m.k2 = 0.01, m.p1 = 0.001, m.rotationDeg = 0.5, m.shiftX = 2, m.shiftY = -1;
    const Mesh expect = MakeMesh(m, 4000, 3000, 41, 31);
    EXPECT_EQ(a.x, expect.x);
    EXPECT_EQ(a.y, expect.y);

    // Only k1 is set this time, so the corner offset can be worked out by hand: half the frame is
    // 2000 by 1500, and scaling that by -0.12 gives -240 and -180.
    Ok({"mesh", "--size", "4000x3000", "--nodes", "41x31", "--k1", "-0.12", "-o", "barrel.txt"});
    const std::vector<uint8_t> bt = Bytes("barrel.txt");
    ASSERT_TRUE(ParseMeshText(bt.data(), bt.size(), a, error)) << error;
    EXPECT_NEAR(a.x[0], -240, 1e-3);  // corner: k1 * (centre to corner), r = 1
    EXPECT_NEAR(a.y[0], -180, 1e-3);
}

TEST_F(ToolTest, PngOfEveryFormatAndSideBySide) {
    // Keep 0x2008 last: the c.raw it leaves behind is read again after the loop, both for
    // --full-range and for the before-and-after picture.
    for (const std::string format : {"17", "18", "0x2001", "0x2008"}) {
        SCOPED_TRACE(format);
        Ok({"chart", "--format", format, "--size", "320x240", "-o", "c.raw"});
        Ok({"png", "-i", "c.raw", "--format", format, "--size", "320x240", "-o", "c.png"});
        const std::vector<uint8_t> b = Bytes("c.png");
        RgbImage img;
        std::string error;
        ASSERT_TRUE(DecodePngRgb(b.data(), b.size(), img, error)) << error;
        // The pixel index below is built from a width of 320, so a wrong size has to end the test
        // before it is used.
        ASSERT_EQ(img.width, 320);
        ASSERT_EQ(img.height, 240);
        // Patch colours are read at one pixel in the patch centre. The tolerance of 4 leaves room
        // for the rounding on the way from RGB to YUV and back.
        for (int i : {0, 12, 13, 14, 18}) {
            int x, y;
            ChartPatchCentre(320, 240, i, x, y);
            // Rows are packed without padding, three bytes to a pixel, so pixel (x, y) starts at
            // (y * 320 + x) * 3.
            const uint8_t* p = &img.rgb[static_cast<size_t>(y * 320 + x) * 3];
            EXPECT_NEAR(p[0], kChartPatches[i].r, 4) << "patch " << i;
            EXPECT_NEAR(p[1], kChartPatches[i].g, 4) << "patch " << i;
            EXPECT_NEAR(p[2], kChartPatches[i].b, 4) << "patch " << i;
        }
        EXPECT_EQ(img.rgb[0], 0);  // black ramp start, limited range
    }
    // Full range reads Y 16 as a dark grey, not black.
    Ok({"png", "-i", "c.raw", "--format", "0x2008", "--size", "320x240", "--full-range", "-o",
        "full.png"});
    std::vector<uint8_t> b = Bytes("full.png");
    RgbImage img;
    std::string error;
    ASSERT_TRUE(DecodePngRgb(b.data(), b.size(), img, error)) << error;
    // The same top-left luma as in the loop, 64 in 10 bits, is 64 / 4 = 16 on the 8-bit scale.
    // Limited range maps it to 0; full range leaves it at 16.
    EXPECT_EQ(img.rgb[0], 16);

    // The after frame differs from the first one in both size and format, so --after-size and
    // --after-format must really be applied to it.
    Ok({"chart", "--size", "160x120", "--format", "18", "-o", "after.raw"});
    Ok({"png", "-i", "c.raw", "--format", "0x2008", "--size", "320x240", "--after", "after.raw",
        "--after-format", "18", "--after-size", "160x120", "--downscale", "2", "-o", "ba.png"});
    b = Bytes("ba.png");
    ASSERT_TRUE(DecodePngRgb(b.data(), b.size(), img, error)) << error;
    // With --downscale 2 the 320-wide frame becomes 160 and the 160-wide one 80; the other 8
    // columns belong to neither picture. The height is that of the taller picture, 240 / 2 = 120,
    // not 60.
    EXPECT_EQ(img.width, 160 + 8 + 80);
    EXPECT_EQ(img.height, 120);
}

// Every case must end with a non-zero status, print its message fragment and leave the directory
// holding just the three inputs prepared here. The cases share that directory, so a file left by
// one of them makes the later ones fail as well.
TEST_F(ToolTest, BadArgumentsFailWithAMessageAndWriteNothing) {
    // The sizes quoted in the cases follow from this file: 64 * 32 * 3 / 2 = 3072 bytes. Read as
    // 64x34 it would need 3264, as 64x30 2880, and as a 64x64 mask with one byte per pixel 4096.
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "-o", "m.txt"});
    // The header announces 3 by 3 nodes but only three numbers follow, fewer than one per node, so
    // the parser runs out of data.
    std::string shortMesh = "3 3\n0 0 0\n";
    SaveFile(Path("short.txt"), shortMesh);
    struct Case {
        std::vector<std::string> args;
        // A fragment to look for anywhere in the output, not the full text of the message.
        std::string message;
    } cases[] = {
        {{"chart", "--size", "63x32", "-o", "out.raw"}, "must be even"},
        {{"chart", "--size", "64x32", "--format", "16", "-o", "out.raw"}, "format \"16\""},
        {{"chart", "--size", "64by32", "-o", "out.raw"}, "WIDTHxHEIGHT"},
        {{"chart", "--size", "64x32", "--stride", "60", "-o", "out.raw"}, "stride 60"},
        {{"chart", "--size", "64x32"}, "--out is required"},
        {{"chart", "--size", "64x32", "-o", "nodir/out.raw"}, "cannot create nodir/out.raw"},
        {{"mesh", "--size", "64x32", "--nodes", "1x5", "-o", "out.txt"}, "at least 2"},
        {{"mesh", "--size", "64x32", "--shift", "1", "-o", "out.txt"}, "2 comma-separated"},
        {{"png", "-i", "in.raw", "--size", "64x34", "-o", "out.png"},
         "has 3072 bytes, expected 3264 bytes"},
        {{"png", "-i", "missing.raw", "--size", "64x32", "-o", "out.png"},
         "cannot open missing.raw"},
        {{"dewarp", "-i", "in.raw", "--size", "64x30", "-m", "m.txt", "-o", "out.raw"},
         "has 3072 bytes, expected 2880 bytes"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "short.txt", "-o", "out.raw"},
         "ends early"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--mesh-nodes", "4x4", "-o",
          "out.raw"},
         "expected 128 bytes for 4x4 nodes"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--roi", "64,0,80,32", "-o",
          "out.raw"},
         "outside the 64x32 input"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--out-size", "32x16",
          "--roi", "0,0,40,16", "-o", "out.raw"},
         "larger than the 32x16 output"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--out-format", "0x2001",
          "-o", "out.raw"},
         "both be 8-bit or both 16-bit"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--two-buffers", "-o",
          "out.raw"},
         "--platform samsung"},
        {{"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "--platform", "nokia", "-o",
          "out.raw"},
         "nokia"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "--mask", "in.raw", "-o",
          "out.raw"},
         "--mask-size"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "--mask", "in.raw",
          "--mask-size", "64x64", "-o", "out.raw"},
         "mask has 3072 bytes, expected 4096 bytes"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "-o", "out.raw"},
         "--mask FILE or --mask-value"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "--mask-value", "9",
          "--a-left", "1,0,0", "-o", "out.raw"},
         "--a-left \"1,0,0\" must be 4"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "--format", "0x2008",
          "--mask-value", "9", "-o", "out.raw"},
         "mtk only"},
        {{"warp"}, "unknown command 'warp'; the commands are chart, mesh, dewarp"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = RunTool(c.args);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Compares the whole listing rather than checking for one name, so an empty or
        // half-written output shows up whatever it is called.
        const std::vector<std::string> left = Files();
        EXPECT_EQ(left, (std::vector<std::string>{"in.raw", "m.txt", "short.txt"}));
    }
}

// A mesh made for 32x16 is used on a 64x32 input: refused by default, and accepted with a warning
// once the force flag is given.
TEST_F(ToolTest, MeshFilesRecordTheirFrameSize) {
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "32x16", "--nodes", "5x5", "--k1", "-0.1", "-o", "m32.txt"});
    const std::vector<uint8_t> b = Bytes("m32.txt");
    std::string text(b.begin(), b.end());
    Mesh m;
    std::string error;
    ASSERT_TRUE(ParseMeshText(b.data(), b.size(), m, error)) << error;
    EXPECT_EQ(m.frameW, 32);
    EXPECT_EQ(m.frameH, 16);
    // A file without the line (as older tools wrote them) reads the same, size unknown.
    const size_t line = text.find("# frame 32x16\n");
    ASSERT_NE(line, std::string::npos) << text;
    // Cuts out exactly the matched line; 14 is the length of "# frame 32x16" plus its newline, and
    // changes if the mesh size above does.
    const std::string old = text.substr(0, line) + text.substr(line + 14);
    Mesh o;
    ASSERT_TRUE(ParseMeshText(reinterpret_cast<const uint8_t*>(old.data()), old.size(), o, error))
        << error;
    // A width of 0 is how a mesh says that its frame size is unknown; the nodes themselves must
    // not change.
    EXPECT_EQ(o.frameW, 0);
    EXPECT_EQ(o.x, m.x);
    const std::vector<std::string> dewarp = {"dewarp", "-i",      "in.raw", "--size", "64x32",
                                             "-m",     "m32.txt", "-o",     "out.raw"};
    RunResult r = RunTool(dewarp);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("m32.txt was made for 32x16 frames, the input is 64x32 "
                            "(--force-mesh-size uses it anyway)"),
              std::string::npos)
        << r.output;
    // Told to, the tool goes on to the device (there is none here).
    std::vector<std::string> forced = dewarp;
    // The same command with one more flag, so any difference in the outcome comes from the flag.
    forced.push_back("--force-mesh-size");
    r = RunTool(forced);
    EXPECT_NE(r.output.find("warning: m32.txt was made for 32x16 frames"), std::string::npos)
        << r.output;
    // Getting as far as the device error proves that the size check no longer stops the run.
    EXPECT_NE(r.output.find("no OpenCL device"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists("out.raw"));
}

TEST_F(ToolTest, VersionAndTopLevelHelp) {
    const std::string v = Ok({"--version"});
    // Anchored at both ends, so the version line must be the only output.
    EXPECT_TRUE(
        std::regex_search(v, std::regex("^veruz-warp, libVERUZLib [0-9]+\\.[0-9]+\\.[0-9]+\n$")))
        << v;
    // The pattern accepts any three numbers; this ties them to the version the test was built
    // with.
    EXPECT_NE(v.find(VERUZ_TEST_PROJECT_VERSION), std::string::npos) << v;
    const std::string help = Ok({"--help"});
    EXPECT_NE(help.find("emulated phone runtime: LD_LIBRARY_PATH=<build>/devicesim/qualcomm "
                        "VERUZ_SIM_PROFILE=qualcomm"),
              std::string::npos)
        << help;
    // Options defaulting to another frame's value say so once, in plain words.
    const std::string png = Ok({"png", "--help"});
    EXPECT_NE(png.find("size of the after frame, WIDTHxHEIGHT (default: the input frame's)"),
              std::string::npos)
        << png;
}

// Help has to succeed without the options a command otherwise insists on, such as --out for chart,
// and it must name the command it describes.
TEST_F(ToolTest, HelpForEverySubcommand) {
    for (const std::string sub : {"chart", "mesh", "dewarp", "fuse", "png", "info"}) {
        const std::string out = Ok({sub, "--help"});
        EXPECT_NE(out.find("Usage"), std::string::npos) << sub;
        EXPECT_NE(out.find(sub), std::string::npos) << sub;
    }
}

TEST_F(ToolTest, NoDeviceNamesTheRuntimeToUse) {
    // Both inputs are valid and match in size, so the missing device is the only thing left for
    // dewarp to fail on.
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "-o", "m.txt"});
    RunResult r =
        RunTool({"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt", "-o", "out.raw"});
    EXPECT_NE(r.status, 0);
    // The hint once (the note before the engine comes up), and the error pointing at it.
    const std::string hint =
        "run with LD_LIBRARY_PATH=<build>/devicesim/qualcomm VERUZ_SIM_PROFILE=qualcomm";
    // The second search starts one character after the first hit, so it finds only a repeat of the
    // hint. If the hint is absent, at + 1 wraps to 0 and that search just finds nothing again.
    const size_t at = r.output.find(hint);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(hint, at + 1), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no OpenCL device"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists("out.raw"));
    // Takes no input files, so its failure depends on the device search alone.
    r = RunTool({"info"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("no OpenCL device"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tool::test
