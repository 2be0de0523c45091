// veruz-warp against hostile arguments and files: each is refused with one line and exit status 1
// (no OpenCV abort, no crash, no unbounded read), and special files named as output are written
// through, never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/tool/tool_runner.h"
#include "tools/png_io.h"

namespace tool::test {
namespace {

uint32_t Crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) {
        c ^= static_cast<uint8_t>(b);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
    return Be32(uint32_t(data.size())) + type + data + Be32(Crc32(type + data));
}

// A valid PNG head declaring w x h 8-bit grey pixels, with a token IDAT: a few dozen bytes.
std::string PngDeclaring(uint32_t w, uint32_t h) {
    const std::string idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);  // zlib of "\0\0"
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           PngChunk("IHDR", Be32(w) + Be32(h) + std::string("\x08\x00\x00\x00\x00", 5)) +
           PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

const char* kCalibration =
    "%YAML:1.0\nimage_width: %s\nimage_height: 480\ncamera_matrix: !!opencv-matrix\n"
    "   rows: 3\n   cols: 3\n   dt: d\n   data: [ 500., 0., 320., 0., 500., 240., 0., 0., 1. ]\n"
    "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
    "   data: [ -0.2, 0.05, 0., 0., 0. ]\n";

std::string CalibrationText(const char* width) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, kCalibration, width);
    return buf;
}

TEST_F(ToolTest, HostileInvocationsFailWithOneLine) {
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    Ok({"mesh", "--size", "64x32", "--nodes", "5x5", "-o", "m.txt"});
    SaveFile(Path("good.yml"), CalibrationText("640"));
    SaveFile(Path("wide.yml"), CalibrationText("1048576"));
    SaveFile(Path("flow.yml"),
             "%YAML:1.0\na: " + std::string(50000, '[') + std::string(50000, ']') + "\n");
    {
        std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>";
        for (int i = 0; i < 50000; ++i) xml += "<a>";
        SaveFile(Path("deep.xml"), xml);
    }
    {
        std::string block = "%YAML:1.0\na:\n";
        for (int i = 0; i < 20000; ++i) block += "- ";
        SaveFile(Path("block.yml"), block + "1\n");
    }
    SaveFile(Path("large.yml"), CalibrationText("640") + "# " + std::string(2 << 20, 'x') + "\n");
    // A 600 MiB frame file, sparse: fstat gives its size without a byte read.
    {
        const int fd = ::open(Path("big.raw").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 600 << 20), 0);
        ::close(fd);
    }
    SaveFile(Path("huge.png"), PngDeclaring(65536, 65536));
    // Photos of 3x3 pixels: OpenCV's corner search asserts on them.
    {
        RgbImage tiny{3, 3, std::vector<uint8_t>(27, 128)};
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(EncodePng(tiny, png, error)) << error;
        SaveFile(Path("tiny.png"), std::string(png.begin(), png.end()));
    }
    const std::vector<std::string> mesh = {"mesh", "-o", "out.txt"};
    const std::vector<std::string> dewarp = {"dewarp", "-i", "in.raw", "--size",
                                             "64x32",  "-o", "out.raw"};
    auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        // The tool's own lens model with values no mesh can hold.
        {with(mesh, {"--size", "64x32", "--k1", "nan"}), "--k1 must be a finite number"},
        {with(mesh, {"--size", "64x32", "--k1", "inf"}), "--k1 must be a finite number"},
        {with(mesh, {"--size", "64x32", "--k1", "1e300"}), "no finite offset for node"},
        {with(mesh, {"--size", "64x32", "--scale", "nan"}), "--scale must be a positive number"},
        {with(mesh, {"--size", "64x32", "--rotate", "inf"}), "--rotate must be a finite number"},
        // Sizes OpenCV would try to allocate or assert on.
        {with(mesh, {"--calibration", "wide.yml"}), "image_width and image_height must be"},
        {with(mesh, {"--calibration", "good.yml", "--size", "1048576x1048576"}),
         "input size 1048576x1048576 is out of range"},
        {with(mesh, {"--calibration", "good.yml", "--out-size", "1048576x1048576"}),
         "output size 1048576x1048576 is out of range"},
        // Just past each limit: a side of 16386 (the first even one past 16384), 16384 x 4098
        // (past 2^26 pixels).
        {with(mesh, {"--calibration", "good.yml", "--out-size", "16386x2"}),
         "output size 16386x2 is out of range"},
        {with(mesh, {"--calibration", "good.yml", "--out-size", "16384x4098"}),
         "output size 16384x4098 is out of range"},
        {{"measure", "-i", "in.raw", "--size", "64x32", "--board", "2x2"}, "at least 3x3"},
        {{"calibrate", "--board", "9x6", "-o", "out.yml", "tiny.png", "tiny.png", "tiny.png"},
         "found in 0 photos"},
        // Calibration files that would overflow the parser's stack, or are far too large.
        {with(mesh, {"--calibration", "flow.yml"}), "nested deeper than 32 levels"},
        {with(mesh, {"--calibration", "deep.xml"}), "nested deeper than 32 levels"},
        {with(mesh, {"--calibration", "block.yml"}), "nested deeper than 32 levels"},
        {with(mesh, {"--calibration", "large.yml"}), "large.yml has 2097"},
        // Inputs larger than what they are read as, or without end.
        {{"png", "-i", "big.raw", "--size", "64x32", "-o", "out.png"},
         "big.raw has 629145600 bytes, expected 3072 bytes"},
        {{"png", "-i", "/dev/zero", "--size", "64x32", "-o", "out.png"},
         "holds more than the 3072 bytes"},
        {with(dewarp, {"-m", "/dev/zero", "--mesh-nodes", "5x5"}), "holds more than the 200 bytes"},
        {with(dewarp, {"-m", "/dev/zero"}), "needs --mesh-nodes"},
        {{"fuse", "-l", "in.raw", "-r", "in.raw", "--size", "64x32", "--mask", "huge.png", "-o",
          "out.raw"},
         "PNG size 65536x65536 is out of range"},
        {{"measure", "-i", "in.raw", "--size", "64x32", "--chart", "262144x262144"},
         "more than four times the 64x32 frame"},
        // Integers that do not fit.
        {with(dewarp, {"-m", "m.txt", "--roi", "1e30,0,64,32"}), "comma-separated integers"},
        {with(dewarp, {"-m", "m.txt", "--roi", "4294967296,0,64,32"}), "comma-separated integers"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = RunTool(c.args, 60);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        const size_t errorLines = [&] {
            size_t n = 0;
            for (size_t at = r.output.find("veruz-warp: "); at != std::string::npos;
                 at = r.output.find("veruz-warp: ", at + 1))
                ++n;
            return n;
        }();
        EXPECT_EQ(errorLines, 1u) << r.output;
        EXPECT_FALSE(Exists("out.txt") || Exists("out.raw") || Exists("out.png") ||
                     Exists("out.yml"));
    }
}

bool IsSpecial(const std::string& p, mode_t type) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

TEST_F(ToolTest, OutputToSpecialFilesWritesThroughThem) {
    Ok({"chart", "--size", "64x32", "-o", "in.raw"});
    const std::vector<uint8_t> chart = Bytes("in.raw");
    // A FIFO with a reader: the frame arrives through it, and the FIFO stays.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    std::system(
        ("timeout 30 cat " + Quote(Path("fifo")) + " > " + Quote(Path("got")) + " &").c_str());
    Ok({"chart", "--size", "64x32", "-o", "fifo"});
    EXPECT_TRUE(IsSpecial(Path("fifo"), S_IFIFO));
    for (int i = 0; i < 100 && Bytes("got").size() < chart.size(); ++i) usleep(50000);
    EXPECT_EQ(Bytes("got"), chart);
    // Device nodes (made here, so that a fault replaces no system file): the null device takes
    // the frame and stays a device; the full device's error is reported.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (not root)";
    Ok({"chart", "--size", "64x32", "-o", "null"});
    EXPECT_TRUE(IsSpecial(Path("null"), S_IFCHR));
    const RunResult r = RunTool({"chart", "--size", "64x32", "-o", "full"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write full: No space left on device"), std::string::npos)
        << r.output;
    EXPECT_TRUE(IsSpecial(Path("full"), S_IFCHR));
}

}  // namespace
}  // namespace tool::test
