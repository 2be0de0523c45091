// simulate and stabilise end to end on a tiny clip, and stabilise's answer to hostile inputs: gyro
// gaps, saturated and out-of-order samples, a rate change, frames outside the log, a lens without
// distortion, absurd margins and node counts. Every run either refuses with a message naming what
// is wrong, or writes meshes that are finite and sample only inside the input.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "tests/tool/tool_runner.h"
#include "tools/gyro_log.h"
#include "tools/motion_measure.h"

namespace tool::test {
namespace {

// Has simulate make a small clip for each test, then runs stabilise on it, with the inputs intact
// or spoiled, and judges the exit status, the printed text and the files left behind. The fixture
// loads the simulated gyro log and frame times so that a test can edit copies and save them as new
// inputs. The clip's size and length also appear as text in the tests ("96x72", "frame 15/15"), so
// these constants and those strings must change together.
constexpr int kW = 96, kH = 72, kFrames = 15;

class StabiliseTest : public ToolTest {
  protected:
    void SetUp() override {
        // The base sets the tool path and empties the scratch directory, so it has to run before
        // Calibration writes a file there and Ok starts the program.
        ToolTest::SetUp();
        // The 20 ms readout and 5 ms offset are the ones Stabilise passes, so the unedited clip is
        // stabilised with the timing it was made with.
        Ok({"simulate", "--calibration", Calibration(), "--size", "96x72", "--frames",
            std::to_string(kFrames), "--readout-ms", "20", "--time-offset-ms", "5", "-o", "sim"});
        std::string error;
        ASSERT_TRUE(LoadGyroLog(Path("sim/gyro.csv"), log_, error)) << error;
        ASSERT_TRUE(LoadFrameTimes(Path("sim/frame-times.txt"), times_, error)) << error;
    }

    std::string Calibration(bool distortion = true) const {
        const std::string file = Path(distortion ? "camera.yml" : "pinhole.yml");
        // The calibrated image is far larger than the clip but has the same 4:3 shape: 4000/96 and
        // 3000/72 are both about 41.67, so one scale factor fits both axes.
        SaveFile(file, std::string("%YAML:1.0\n---\nimage_width: 4000\nimage_height: 3000\n") +
                           "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                           "   data: [ 2900., 0., 2003.5, 0., 2900., 1497.25, 0., 0., 1. ]\n" +
                           "distortion_coefficients: !!opencv-matrix\n   rows: 1\n"
                           "   cols: 5\n   dt: d\n" +
                           (distortion ? "   data: [ -0.28, 0.10, 0.0006, -0.0004, -0.015 ]\n"
                                       : "   data: [ 0., 0., 0., 0., 0. ]\n"));
        return file;
    }

    // The gyro and times names are relative to the scratch directory, where RunTool starts the
    // program. The order of the fixed arguments matters to callers: a[6] is the frames file, which
    // the format test replaces by position.
    std::vector<std::string> Stabilise(const std::string& gyro, const std::string& times,
                                       const std::vector<std::string>& extra) const {
        std::vector<std::string> a = {"stabilise",
                                      "--calibration",
                                      Path("sim/lens.yml"),
                                      "--gyro",
                                      gyro,
                                      "--frames",
                                      "sim/frames.nv21",
                                      "--size",
                                      "96x72",
                                      "--frame-times",
                                      times,
                                      "--readout-ms",
                                      "20",
                                      "--time-offset-ms",
                                      "5",
                                      "--meshes-out",
                                      "meshes.f32",
                                      "-o",
                                      "out.nv21"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Every frame's mesh finite and inside the input.
    void ExpectSoundMeshes(int nx, int ny, int format = kFormatNV21) const {
        const std::vector<uint8_t> b = Bytes("meshes.f32");
        // A node takes eight bytes, a 32-bit float each for x and y: a 33x25 mesh is 6600 bytes,
        // so 15 frames give 99000. Any other file size stops the check before an offset into the
        // data is used.
        const size_t size = size_t(nx) * size_t(ny) * 8;
        ASSERT_EQ(b.size(), size * kFrames);
        for (int k = 0; k < kFrames; ++k) {
            Mesh m;
            std::string error;
            ASSERT_TRUE(ParseMeshRaw(b.data() + size_t(k) * size, size, nx, ny, m, error));
            for (size_t i = 0; i < m.x.size(); ++i)
                ASSERT_TRUE(std::isfinite(m.x[i]) && std::isfinite(m.y[i])) << k;
            EXPECT_EQ(PixelsOutside(m, kW, kH, kW, kH), 0) << "frame " << k;
        }
        // The output is named out.nv21 in either format, so the expected size has to come from the
        // format: without row padding, P010 takes two bytes a sample and so twice the bytes of
        // NV21.
        EXPECT_EQ(Bytes("out.nv21").size(),
                  size_t(FrameByteCount(Geometry(format, kW, kH))) * kFrames);
    }

    GyroLog log_;
    std::vector<double> times_;
};

// The clip's frames go through a device node, never replaced by a regular file: a full device's
// error is reported; simulate's frame file onto the null device stays a device.
TEST_F(StabiliseTest, ClipOutputsToDeviceNodesAreWrittenThrough) {
    // On Linux, character device 1:7 is /dev/full, where writes fail with ENOSPC; that gives the
    // message expected below. Making a node needs privilege, so the test is skipped without it.
    if (mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (not root)";
    std::vector<std::string> a = Stabilise("sim/gyro.csv", "sim/frame-times.txt", {"--offline"});
    std::replace(a.begin(), a.end(), std::string("out.nv21"), std::string("full"));
    const RunResult r = RunTool(a);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write full: No space left on device"), std::string::npos)
        << r.output;
    struct stat st;
    ASSERT_EQ(lstat(Path("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // The directory and the node must exist before simulate runs, so that it meets a device under
    // the name it gives its frames. Device 1:3 is /dev/null. The lstat afterwards looks at the
    // name itself, so a link put in its place would show too.
    ASSERT_EQ(mkdir(Path("sim2").c_str(), 0755), 0);
    ASSERT_EQ(mknod(Path("sim2/frames.nv21").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    Ok({"simulate", "--calibration", Calibration(), "--size", "96x72", "--frames", "3", "-o",
        "sim2"});
    ASSERT_EQ(lstat(Path("sim2/frames.nv21").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(StabiliseTest, SimulatedClipStabilisesInEveryMode) {
    const std::vector<std::vector<std::string>> modes = {
        {"--offline"},
        {"--lookahead", "0"},
        {"--lookahead", "3", "--out-size", "80x60", "--margin", "0.2"},
        {"--offline", "--nodes", "9x7", "--sync"},
    };
    for (const auto& mode : modes) {
        const RunResult r = RunTool(Stabilise("sim/gyro.csv", "sim/frame-times.txt", mode));
        ASSERT_EQ(r.status, 0) << mode[0] << "\n" << r.output;
        EXPECT_NE(r.output.find("frame 15/15: mesh"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("from outside the input 0"), std::string::npos) << r.output;
        // The size tests guard the indexing, as {"--offline"} has one element. The mode with
        // --out-size writes 80x60 frames, which cannot match the 96x72 that ExpectSoundMeshes
        // assumes, so it is judged by the printed text alone. Without --nodes, 33x25 nodes are
        // expected.
        const bool small = mode.size() > 2 && mode[2] == "--out-size";
        const bool nine = mode.size() > 1 && mode[1] == "--nodes";
        if (!small) ExpectSoundMeshes(nine ? 9 : 33, nine ? 7 : 25);
    }
}

// --sync finds the simulation's 5 ms offset from the footage, in 8-bit and in 10-bit frames.
TEST_F(StabiliseTest, SyncFindsTheOffsetInEveryFormat) {
    const FrameGeometry g8 = Geometry(kFormatNV21, kW, kH), g10 = Geometry(kFormatP010, kW, kH);
    const std::vector<uint8_t> all = Bytes("sim/frames.nv21");
    std::vector<uint8_t> p010;
    const size_t size8 = size_t(FrameByteCount(g8));
    for (int k = 0; k < kFrames; ++k) {
        Frame in, out = MakeFrame(g10);
        std::string error;
        ASSERT_TRUE(ParseFrame(all.data() + size_t(k) * size8, size8, g8, in, error)) << error;
        // Shifting left by two spreads the 8-bit range over 10 bits (16 becomes 64, 255 becomes
        // 1020), so both clips show the same picture and should give the same offset.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) SetLuma(out, x, y, GetLuma(in, x, y) << 2);
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c)
                for (int comp = 0; comp < 2; ++comp)
                    SetChroma(out, c, r, comp, GetChroma(in, c, r, comp) << 2);
        p010.insert(p010.end(), out.bytes.begin(), out.bytes.end());
    }
    SaveFile(Path("frames.p010"), std::string(p010.begin(), p010.end()));
    for (const char* format : {"nv21", "p010"}) {
        std::vector<std::string> a = Stabilise("sim/gyro.csv", "sim/frame-times.txt",
                                               {"--offline", "--sync", "--format", format});
        if (std::string(format) == "p010") a[6] = "frames.p010";
        const RunResult r = RunTool(a);
        ASSERT_EQ(r.status, 0) << format << "\n" << r.output;
        const size_t at = r.output.find("time offset ");
        ASSERT_NE(at, std::string::npos) << r.output;
        // The label is 12 characters long with its last space, so parsing starts at the number,
        // and atof stops at the first character that cannot belong to it. Results within 1 ms of
        // the simulated offset pass.
        EXPECT_NEAR(std::atof(r.output.c_str() + at + 12), 5.0, 1.0) << format << "\n" << r.output;
        ExpectSoundMeshes(33, 25, std::string(format) == "p010" ? kFormatP010 : kFormatNV21);
    }
}

TEST_F(StabiliseTest, HostileInputsAreRefusedOrHandled) {
    using Edit = std::function<void(GyroLog&, std::vector<double>&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::vector<std::string> extra;
        const char* refusal;      // nullptr: must succeed with sound meshes
        const char* report = "";  // and report this
    };
    // The returned function captures both times by value because it runs after drop has returned.
    // Samples exactly at t0 or t1 are removed too.
    auto drop = [](double t0, double t1) {
        return [t0, t1](GyroLog& g, std::vector<double>&) {
            std::vector<GyroRow> kept;
            for (const GyroRow& r : g.rows)
                if (r.t < t0 || r.t > t1) kept.push_back(r);
            g.rows = kept;
        };
    };
    const Edit none = [](GyroLog&, std::vector<double>&) {};
    const Case cases[] = {
        {"50 ms gap", drop(0.62, 0.67), {"--offline"}, nullptr, "gyro gap bridged"},
        {"1 s gap", drop(0.55, 1.55), {"--offline"}, "frame"},
        {"saturated sample",
         [](GyroLog& g, std::vector<double>&) { g.rows[200].w[1] = 5000; },
         {"--offline"},
         "line 202"},
        {"timestamp backwards",
         [](GyroLog& g, std::vector<double>&) { g.rows[150].t = g.rows[148].t; },
         {"--offline"},
         "line 152"},
        {"rate change to 100 Hz",
         [](GyroLog& g, std::vector<double>&) {
             // Before 0.7 s the log stays whole; from there on one sample in four is kept, so the
             // spacing widens fourfold partway through while the timestamps still rise.
             std::vector<GyroRow> kept;
             for (size_t i = 0; i < g.rows.size(); ++i)
                 if (g.rows[i].t < 0.7 || i % 4 == 0) kept.push_back(g.rows[i]);
             g.rows = kept;
         },
         {"--lookahead", "2"},
         nullptr},
        {"frames outside the log",
         [](GyroLog&, std::vector<double>& t) {
             for (double& v : t) v += 100;
         },
         {"--offline"},
         "frame"},
        {"margin 50", none, {"--offline", "--margin", "50"}, "configuration"},
        {"margin -0.1", none, {"--offline", "--margin", "-0.1"}, "configuration"},
        {"nodes 1x1", none, {"--offline", "--nodes", "1x1"}, "configuration"},
        {"nodes 5000x5000", none, {"--offline", "--nodes", "5000x5000"}, "configuration"},
        {"lookahead -1", none, {"--lookahead", "-1"}, "configuration"},
    };
    for (const Case& c : cases) {
        GyroLog g = log_;
        std::vector<double> t = times_;
        c.edit(g, t);
        SaveFile(Path("gyro.csv"), GyroCsvText(g));
        SaveFile(Path("times.txt"), FrameTimesText(t));
        // Meshes from an earlier case must not pass for this one's. The frame output needs the
        // same care: a successful case deletes it at the end, because a refused case checks that
        // no out.nv21 exists.
        std::remove(Path("meshes.f32").c_str());
        const RunResult r = RunTool(Stabilise("gyro.csv", "times.txt", c.extra));
        if (c.refusal) {
            EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
            EXPECT_NE(r.output.find(c.refusal), std::string::npos) << c.name << "\n" << r.output;
            EXPECT_FALSE(Exists("out.nv21")) << c.name;
        } else {
            ASSERT_EQ(r.status, 0) << c.name << "\n" << r.output;
            EXPECT_NE(r.output.find(c.report), std::string::npos) << c.name << "\n" << r.output;
            ExpectSoundMeshes(33, 25);
            std::remove(Path("out.nv21").c_str());
        }
    }
}

TEST_F(StabiliseTest, LensWithoutDistortionAndGcsvLogs) {
    Ok({"simulate", "--calibration", Calibration(false), "--size", "96x72", "--frames",
        std::to_string(kFrames), "--gyro-format", "gcsv", "--accel", "-o", "flat"});
    // The command is spelled out here because Stabilise names the lens and frames in sim and
    // passes a 5 ms offset, while this clip lies in flat and was simulated without that option.
    const RunResult r =
        RunTool({"stabilise", "--calibration", Path("flat/lens.yml"), "--gyro", "flat/gyro.gcsv",
                 "--frames", "flat/frames.nv21", "--size", "96x72", "--frame-times",
                 "flat/frame-times.txt", "--readout-ms", "20", "--offline", "--horizon-lock",
                 "--meshes-out", "meshes.f32", "-o", "out.nv21"});
    ASSERT_EQ(r.status, 0) << r.output;
    ExpectSoundMeshes(33, 25);
}

TEST_F(StabiliseTest, MismatchedFilesAreRefused) {
    SaveFile(Path("short.txt"), "0.5\n0.533\n");
    SaveFile(Path("bad.csv"), "t,gx,gy,gz\n0,0,0,0\n0.1,0,zero,0\n");
    struct Case {
        std::string gyro, times, refusal;
    };
    for (const Case& c : {Case{"sim/gyro.csv", "short.txt", "2 frame times"},
                          Case{"bad.csv", "sim/frame-times.txt", "line 3"},
                          Case{"missing.csv", "sim/frame-times.txt", "missing.csv"}}) {
        const RunResult r = RunTool(Stabilise(c.gyro, c.times, {"--offline"}));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace tool::test
