// veruz-warp on the emulated phone runtime: dewarp and fuse in every format and layout, compared
// with the reference models (--check) and with pixels known from the mesh and transforms.
// Run on both profiles: the Qualcomm-like runtime serves the qualcomm platform, the Mali-like one
// samsung and mtk.
#include <cstring>

#include "GPUEng/OpenCLEngine.h"
#include "tests/support/sim_profile.h"
#include "tests/tool/tool_runner.h"
#include "tools/chart.h"
#include "tools/png_io.h"

namespace tool::test {
namespace {

// The Qualcomm-like runtime serves the qualcomm platform, the Mali-like one every other.
bool PlatformEnabled(const std::string& name) {
    if (veruz::test::OnQualcommProfile()) return name == "qualcomm";
    return veruz::test::OnMaliProfile() && name != "qualcomm";
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DewarpCase {
    std::string platform;
    std::vector<std::string> in;   // format / size / stride / scanline options of the input
    std::vector<std::string> out;  // further options (output geometry, region, flags)
    FrameGeometry inGeo, outGeo;
};

TEST_F(ToolTest, DewarpMatchesTheReferenceInEveryLayout) {
    // clang-format off
    const DewarpCase cases[] = {
        {"qualcomm", {"--size", "64x32"}, {}, Geometry(17, 64, 32), Geometry(17, 64, 32)},
        {"qualcomm", {"--size", "64x32"}, {"--swap-uv"}, Geometry(17, 64, 32), Geometry(18, 64, 32)},
        {"qualcomm", {"--format", "18", "--size", "64x32", "--stride", "80", "--scanline", "40"},
         {"--out-size", "48x24", "--out-stride", "64"}, Geometry(18, 64, 32, 80, 40),
         Geometry(18, 48, 24, 64)},
        {"qualcomm", {"--size", "64x32"}, {"--roi", "8,4,56,28"}, Geometry(17, 64, 32),
         Geometry(17, 64, 32)},
        {"qualcomm", {"--size", "48x24"}, {"--out-size", "64x32"}, Geometry(17, 48, 24),
         Geometry(17, 64, 32)},
        {"qualcomm", {"--format", "0x2001", "--size", "64x32"}, {}, Geometry(0x2001, 64, 32),
         Geometry(0x2001, 64, 32)},
        {"qualcomm", {"--format", "0x2001", "--size", "64x32"},
         {"--out-size", "48x24", "--out-stride", "112", "--out-scanline", "26"},
         Geometry(0x2001, 64, 32), Geometry(0x2001, 48, 24, 112, 26)},
        {"samsung", {"--size", "64x32"}, {}, Geometry(17, 64, 32), Geometry(17, 64, 32)},
        {"samsung", {"--size", "64x32", "--stride", "72", "--scanline", "36"},
         {"--two-buffers", "--swap-uv", "--out-size", "48x24"}, Geometry(17, 64, 32, 72, 36),
         Geometry(18, 48, 24)},
        {"mtk", {"--format", "18", "--size", "64x32"}, {"--out-size", "56x28"},
         Geometry(18, 64, 32), Geometry(18, 56, 28)},
    };
    // clang-format on
    Ok({"mesh", "--size", "64x32", "--nodes", "9x5", "--k1", "-0.15", "--p2", "0.01", "-o",
        "m.txt"});
    Ok({"mesh", "--size", "48x24", "--nodes", "9x5", "--k1", "-0.15", "--format", "f32", "-o",
        "m48.f32"});
    int runCount = 0;
    for (const DewarpCase& c : cases) {
        if (!PlatformEnabled(c.platform)) continue;
        ++runCount;
        std::string line = c.platform;
        for (const auto& a : Cat(c.in, c.out)) line += " " + a;
        SCOPED_TRACE(line);
        std::vector<std::string> chart = Cat({"chart", "-o", "in.raw"}, c.in);
        Ok(chart);
        const bool small = c.inGeo.width == 48;
        const std::vector<std::string> mesh =
            small ? std::vector<std::string>{"-m", "m48.f32", "--mesh-nodes", "9x5"}
                  : std::vector<std::string>{"-m", "m.txt"};
        const std::string out = Ok(Cat(Cat(Cat({"dewarp", "-i", "in.raw", "-o", "out.raw",
                                                "--platform", c.platform, "--check"},
                                               c.in),
                                           mesh),
                                       c.out));
        EXPECT_NE(out.find("check: 0 of"), std::string::npos) << out;
        EXPECT_EQ(int64_t(Bytes("out.raw").size()), FrameByteCount(c.outGeo));
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    }
    EXPECT_GT(runCount, 0);
}

// Meshes whose effect is known: an all-zero mesh copies the frame; a mesh of X offsets +1 moves
// the picture one column right (except in the first four columns, where the source is clamped).
TEST_F(ToolTest, DewarpKnownMeshesGiveKnownPixels) {
    const std::string platform = PlatformEnabled("qualcomm") ? "qualcomm" : "mtk";
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "-o", "zero.txt"});  // blocks 16 x 8
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "--shift", "-1,0", "-o", "right.txt"});
    // 16-bit frames are imported with the Qualcomm host-pointer import on every platform.
    const std::vector<std::string> formats = platform == "qualcomm"
                                                 ? std::vector<std::string>{"17", "0x2001"}
                                                 : std::vector<std::string>{"17"};
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        FrameGeometry g;
        ASSERT_TRUE(ParseFormat(format, g.format));
        g = Geometry(g.format, 64, 32);
        Ok({"chart", "--format", format, "--size", "64x32", "-o", "in.raw"});
        Ok({"dewarp", "-i", "in.raw", "--format", format, "--size", "64x32", "-m", "zero.txt",
            "--platform", platform, "-o", "same.raw"});
        EXPECT_EQ(Bytes("same.raw"), Bytes("in.raw"));
        Ok({"dewarp", "-i", "in.raw", "--format", format, "--size", "64x32", "-m", "right.txt",
            "--platform", platform, "-o", "moved.raw"});
        const Frame in = frame("in.raw", g), moved = frame("moved.raw", g);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                // Column 0's source lies left of the frame: the edge column is repeated.
                ASSERT_EQ(GetLuma(moved, x, y), GetLuma(in, x == 0 ? 0 : x - 1, y))
                    << x << "," << y;
    }
    // The chroma swap keeps each component's meaning while storing the pairs the other way round.
    Ok({"chart", "--format", "17", "--size", "64x32", "-o", "nv21.raw"});
    Ok({"dewarp", "-i", "nv21.raw", "--size", "64x32", "-m", "zero.txt", "--swap-uv", "--platform",
        platform, "-o", "nv12.raw"});
    const Frame a = frame("nv21.raw", Geometry(17, 64, 32)),
                b = frame("nv12.raw", Geometry(18, 64, 32));
    int differingBytes = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c)
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(GetChroma(a, c, r, k), GetChroma(b, c, r, k));
                const size_t at = static_cast<size_t>(2048 + r * 64 + 2 * c + k);
                differingBytes += a.bytes[at] != b.bytes[at];
            }
    EXPECT_GT(differingBytes, 0);
}

// The library imports 16-bit dewarp frames with the Qualcomm host-pointer import whatever the
// platform; a runtime without it cannot import them, the library says the frame was not
// processed, and the tool fails with that.
TEST_F(ToolTest, DewarpFailsWhenTheFrameIsNotProcessed) {
    if (PlatformEnabled("qualcomm")) GTEST_SKIP() << "the Qualcomm runtime has the import";
    Ok({"chart", "--format", "0x2001", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "-o", "m.txt"});
    const RunResult r = RunTool({"dewarp", "-i", "in.raw", "--format", "0x2001", "--size", "64x32",
                                 "-m", "m.txt", "--platform", "mtk", "-o", "out.raw"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ZMCDeWarpProcess returned 0: the frame was not processed"),
              std::string::npos)
        << r.output;
}

TEST_F(ToolTest, DewarpRepeatsFramesAndReportsTimings) {
    const std::string platform = PlatformEnabled("qualcomm") ? "qualcomm" : "mtk";
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "--k1", "-0.1", "-o", "m.txt"});
    const std::string out = Ok({"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt",
                                "--platform", platform, "--frames", "3", "-o", "out.raw"});
    for (const char* part : {"frame 1/3: ", "frame 3/3: ", "ZMCDeWarpCreate ", " ms (",
                             "ZMCDeWarpProcess per frame over 3 frames: mean "})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    // A second run finds the program in the binary cache written by an earlier one (when the
    // build's cache directory is writable).
    if (out.find("not writable") == std::string::npos) {
        const std::string again = Ok({"dewarp", "-i", "in.raw", "--size", "64x32", "-m", "m.txt",
                                      "--platform", platform, "-o", "out.raw"});
        EXPECT_NE(again.find("loaded from the binary cache"), std::string::npos) << again;
    }
}

struct FuseCase {
    std::string platform;
    std::vector<std::string> geo;
    std::vector<std::string> args;
    FrameGeometry outGeo;
};

TEST_F(ToolTest, FuseMatchesTheReferenceInEveryFormat) {
    // A mask PNG: a horizontal ramp, given in colour (the tool takes its luma).
    RgbImage mask;
    mask.width = 16, mask.height = 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) mask.rgb.push_back(uint8_t(x * 17));
    std::string error;
    ASSERT_TRUE(WritePng(Path("mask.png"), mask, error)) << error;
    std::vector<uint8_t> rawMask(20 * 6);
    for (size_t i = 0; i < rawMask.size(); ++i) rawMask[i] = uint8_t(i * 37);
    SaveFile(Path("mask.raw"), std::string(rawMask.begin(), rawMask.end()));
    const std::vector<std::string> warp = {"--a-left",      "1.01,0.02,-0.01,0.99",
                                           "--b-left",      "0.5,0.25",
                                           "--a-right",     "0.98,0,0.015,1.02",
                                           "--b-right",     "-1.5,0.75",
                                           "--start-left",  "2,1",
                                           "--start-right", "-1,0",
                                           "--left-weight", "100"};
    // clang-format off
    const FuseCase cases[] = {
        {"qualcomm", {"--size", "64x32"}, {"--mask", "mask.png"}, Geometry(17, 64, 32)},
        {"qualcomm", {"--format", "18", "--size", "64x32", "--stride", "72"},
         {"--mask", "mask.raw", "--mask-size", "16x6", "--mask-stride", "20", "--out-stride", "96"},
         Geometry(18, 64, 32, 96, 32)},
        {"qualcomm", {"--format", "0x2001", "--size", "64x32"}, {"--mask", "mask.png"},
         Geometry(0x2001, 64, 32)},
        {"qualcomm", {"--format", "0x2001", "--size", "62x32", "--scanline", "36"},
         {"--mask-value", "255", "--out-stride", "128", "--out-scanline", "34"},
         Geometry(0x2001, 62, 32, 128, 34)},
        {"mtk", {"--size", "64x32"}, {"--mask", "mask.png"}, Geometry(17, 64, 32)},
        {"mtk", {"--format", "0x2001", "--size", "64x32"}, {"--mask", "mask.png"},
         Geometry(0x2001, 64, 32)},
        {"mtk", {"--format", "0x2008", "--size", "64x32"}, {"--mask", "mask.png"},
         Geometry(0x2008, 64, 32)},
        {"mtk", {"--format", "0x2008", "--size", "64x32", "--stride", "96", "--scanline", "34"},
         {"--mask", "mask.raw", "--mask-size", "16x6", "--mask-stride", "20"},
         Geometry(0x2008, 64, 32, 96, 34)},
    };
    // clang-format on
    int runCount = 0;
    for (const FuseCase& c : cases) {
        if (!PlatformEnabled(c.platform)) continue;
        ++runCount;
        std::string line = c.platform;
        for (const auto& a : Cat(c.geo, c.args)) line += " " + a;
        SCOPED_TRACE(line);
        Ok(Cat({"chart", "-o", "left.raw"}, c.geo));
        // The right frame: the chart with every seventh byte changed.
        std::vector<uint8_t> right = Bytes("left.raw");
        for (size_t i = 0; i < right.size(); i += 7) right[i] = uint8_t(right[i] ^ 0x15);
        SaveFile(Path("right.raw"), std::string(right.begin(), right.end()));
        const std::string out = Ok(Cat(Cat(Cat({"fuse", "-l", "left.raw", "-r", "right.raw", "-o",
                                                "out.raw", "--platform", c.platform, "--check"},
                                               c.geo),
                                           c.args),
                                       warp));
        EXPECT_NE(out.find("check: 0 of"), std::string::npos) << out;
        EXPECT_EQ(int64_t(Bytes("out.raw").size()), FrameByteCount(c.outGeo));
        EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    }
    EXPECT_GT(runCount, 0);
}

// Identity transforms and an all-zero mask: the left frame wherever its position is inside
// (x <= width - 2, y <= height - 2), the right frame's nearest pixel in the last column and row.
TEST_F(ToolTest, FuseIdentityKeepsTheLeftFrame) {
    const std::string platform = PlatformEnabled("qualcomm") ? "qualcomm" : "mtk";
    Ok({"chart", "--size", "64x32", "-o", "left.raw"});
    SaveFile(Path("right.raw"), std::string(64 * 32 * 3 / 2, char(100)));
    Ok({"fuse", "-l", "left.raw", "-r", "right.raw", "--size", "64x32", "--mask-value", "0",
        "--platform", platform, "-o", "out.raw"});
    const FrameGeometry g = Geometry(17, 64, 32);
    const Frame left = frame("left.raw", g), out = frame("out.raw", g);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(GetLuma(out, x, y), x <= 62 && y <= 30 ? GetLuma(left, x, y) : 100)
                << x << "," << y;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c)
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(GetChroma(out, c, r, k), GetChroma(left, c, r, k));
}

TEST_F(ToolTest, InfoPrintsTheDeviceCatalogue) {
    const std::string out = Ok({"info"});
    for (const char* part :
         {"device catalogue (59 rows):", "CL_DEVICE_VERSION ", "CL_DEVICE_VENDOR ",
          "CL_DEVICE_MAX_WORK_ITEM_SIZES ", " x ", "CL_DEVICE_EXTENSIONS ",
          "CL Image supported: ", "(CL_RGBA, CL_UNORM_INT8)"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    EXPECT_NE(out.find(PlatformEnabled("qualcomm") ? "QUALCOMM" : "ARM"), std::string::npos) << out;
    // The catalogue asks for these size_t values with 4 bytes and keeps 0; the line also gives
    // the value the device reports to a request of the right size, as a plain query reads it.
    OpenCLEngine engine;
    ASSERT_TRUE(engine.Init(0, nullptr, nullptr)) << engine.errorText;
    struct Row {
        cl_device_info param;
        const char* name;
    };
    const Row rows[] = {
        {static_cast<cl_device_info>(CL_DEVICE_IMAGE2D_MAX_WIDTH), "CL_DEVICE_IMAGE2D_MAX_WIDTH"},
        {static_cast<cl_device_info>(CL_DEVICE_IMAGE2D_MAX_HEIGHT), "CL_DEVICE_IMAGE2D_MAX_HEIGHT"},
        {static_cast<cl_device_info>(CL_DEVICE_IMAGE3D_MAX_DEPTH), "CL_DEVICE_IMAGE3D_MAX_DEPTH"},
    };
    for (const Row& row : rows) {
        size_t value = 0;
        ASSERT_EQ(clGetDeviceInfo(engine.device, row.param, sizeof(value), &value, nullptr),
                  CL_SUCCESS);
        ASSERT_GT(value, 0u);
        const std::string name = row.name;
        const size_t at = out.find(std::string(name) + " ");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(" 0  (the device reports " + std::to_string(value) + " in " +
                            std::to_string(sizeof(size_t)) + " bytes; the catalogue asks 4)"),
                  std::string::npos)
            << line;
    }
    engine.Release();
}

}  // namespace
}  // namespace tool::test
