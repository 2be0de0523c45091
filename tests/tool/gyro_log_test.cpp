// Gyro logs (plain CSV and gcsv), frame-time files, and the simulator's shake path and gyro
// sampling.
#include "tools/gyro_log.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/shake_path.h"

namespace tool {
namespace {

// Five rows, 2.5 ms apart. Every reading depends on both row and axis, so swapped columns or
// shifted rows show up in a comparison. Without accel the a values stay zero.
GyroLog SampleLog(bool accel) {
    GyroLog log;
    log.hasAccel = accel;
    for (int i = 0; i < 5; ++i) {
        GyroRow r;
        r.t = 0.25 + i * 0.0025;
        for (int k = 0; k < 3; ++k) {
            r.w[k] = 0.1 * (k + 1) * std::sin(i + k) - 0.03;
            r.a[k] = accel ? 9.8 * std::cos(i * 0.3 + k) : 0;
        }
        log.rows.push_back(r);
    }
    return log;
}

// Writes the sample log in each format, with and without accelerometer columns, and parses it
// back. The parser is not told the format; it has to recognise it from the text.
TEST(GyroLogFile, BothFormatsRoundTrip) {
    struct Case {
        bool gcsv, accel;
        double tolT, tolW, tolA;  // half a raw step of the gcsv scales; CSV is exact
    };
    const double gscale = 1e-5, ascale = 1e-4;
    // The accelerometer scale counts in g while rows hold m/s², hence the factor kStandardGravity
    // in the last tolerance.
    for (const Case c : {Case{false, false, 0, 0, 0}, Case{false, true, 0, 0, 0},
                         Case{true, false, 0.5e-6, gscale / 2, 0},
                         Case{true, true, 0.5e-6, gscale / 2, ascale * kStandardGravity / 2}}) {
        const GyroLog log = SampleLog(c.accel);
        const std::string text = c.gcsv ? GyroGcsvText(log, gscale, ascale) : GyroCsvText(log);
        GyroLog back;
        std::string error;
        ASSERT_TRUE(ParseGyroLog(text, back, error)) << error;
        EXPECT_EQ(back.gcsv, c.gcsv);
        EXPECT_EQ(back.hasAccel, c.accel);
        ASSERT_EQ(back.rows.size(), log.rows.size());
        for (size_t i = 0; i < log.rows.size(); ++i) {
            // The small factor covers floating-point error when a value lies right at half a step.
            // For CSV the tolerance stays 0, so the text must reproduce each number exactly.
            EXPECT_NEAR(back.rows[i].t, log.rows[i].t, c.tolT * 1.0001);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(back.rows[i].w[k], log.rows[i].w[k], c.tolW * 1.0001);
                if (c.accel) {
                    EXPECT_NEAR(back.rows[i].a[k], log.rows[i].a[k], c.tolA * 1.0001);
                }
            }
        }
    }
}

// The example of the format's documentation: raw values, scales, and an orientation that swaps
// and negates axes.
TEST(GyroLogFile, GcsvScalesAndOrientation) {
    // The first data row ends in CRLF and the second in LF, so both line endings have to parse
    // within one file.
    const std::string text =
        "GYROFLOW IMU LOG\nversion,1.3\nid,custom_logger_name\norientation,YxZ\n"
        "note,development_test\nframe_readout_time,15.23\ntscale,0.001\n"
        "gscale,0.00122173047\nascale,0.00048828125\nt,gx,gy,gz,ax,ay,az\n"
        "0,39,86,183,-1137,-15689,-2986\r\n1,56,100,202,-1179,-15694,-2887\n";
    GyroLog log;
    std::string error;
    ASSERT_TRUE(ParseGyroLog(text, log, error)) << error;
    ASSERT_EQ(log.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(log.rows[1].t, 0.001);
    // Angular rate is only multiplied by its scale; acceleration also goes from g to m/s².
    EXPECT_DOUBLE_EQ(log.rows[1].w[2], 202 * 0.00122173047);
    // This is the log's own ay, neither swapped nor negated: rows keep the axes of the file, and
    // the orientation goes into toCamera alone.
    EXPECT_DOUBLE_EQ(log.rows[0].a[1], -15689 * 0.00048828125 * kStandardGravity);
    // Camera x takes the log's Y, camera y the log's negated X, camera z its Z.
    const double want[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(log.toCamera[k], want[k]) << k;
}

// Each of the three axes must appear exactly once, in either case; a lower-case letter negates it.
// "xYy" fails because y and Y are the same axis.
TEST(GyroLogFile, OrientationStrings) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case c :
         {Case{"XYZ", true}, Case{"zyx", true}, Case{"yXz", true}, Case{"XXZ", false},
          Case{"XY", false}, Case{"XYW", false}, Case{"XYZX", false}, Case{"xYy", false}}) {
        double m[9];
        std::string error;
        EXPECT_EQ(ParseGcsvOrientation(c.text, m, error), c.ok) << c.text;
        if (!c.ok) continue;
        // A signed permutation: a rotation or a reflection, each row one unit entry.
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(std::fabs(m[r * 3]) + std::fabs(m[r * 3 + 1]) + std::fabs(m[r * 3 + 2]), 1.0);
    }
}

TEST(GyroLogFile, MalformedFilesNameTheLine) {
    const std::string gcsvHead = "CAMERA IMU LOG\nversion,1.3\nid,x\norientation,XYZ\n";
    struct Case {
        std::string text, line;
    };
    // Numbers must be finite after scaling as well: in the last case 1e10 and 1e300 are both
    // valid, but their product is beyond the range of a double.
    const Case cases[] = {
        {"time,gx,gy,gz\n0,1,2,3\n", "line 1:"},
        {"t,gx,gy,gz\n0,1,2,3\n0.1,1,x,3\n", "line 3:"},
        {"t,gx,gy,gz\n0,1,2,3\n0.1,1,2\n", "line 3:"},
        {"t,gx,gy,gz\n0,1,2,3,4\n", "line 2:"},
        {"t,gx,gy,gz\n0,nan,2,3\n", "line 2:"},
        {"t,gx,gy,gz\n0,1e999,2,3\n", "line 2:"},
        {"t,gx,gy,gz\n0,1,2,3 junk\n", "line 2:"},
        {gcsvHead + "gscale,0.001\nt,gx,gy,gz\n0,1,2,3\n", "line 6:"},             // no tscale
        {gcsvHead + "tscale,0.001\ngscale,-1\nt,gx,gy,gz\n0,1,2,3\n", "line 6:"},  // bad scale
        {gcsvHead + "tscale,1\ngscale,1\nt,gx,gy,gz,ax,ay,az\n0,1,2,3,4,5,6\n", "line 7:"},
        {"CAMERA IMU LOG\nversion,1.3\nid,x\norientation,XYQ\n", "line 4:"},
        {gcsvHead + "tscale,1\ngscale,1e300\nt,gx,gy,gz\n0,1e10,2,3\n", "line 8:"},
    };
    for (const Case& c : cases) {
        GyroLog log;
        std::string error;
        EXPECT_FALSE(ParseGyroLog(c.text, log, error)) << c.text;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.text << " -> " << error;
    }
    // These texts hold no data row at all, so the test asks only for some message, not for a
    // particular line.
    for (const char* text : {"", "t,gx,gy,gz\n", "CAMERA IMU LOG\nversion,1.3\n"}) {
        GyroLog log;
        std::string error;
        EXPECT_FALSE(ParseGyroLog(text, log, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(FrameTimesFile, ParsesAndRefuses) {
    std::vector<double> t;
    std::string error;
    // Blank lines and spaces around a number are skipped.
    ASSERT_TRUE(ParseFrameTimes("0.5\n 0.533333 \n\n0.566666\n", t, error)) << error;
    EXPECT_EQ(t, (std::vector<double>{0.5, 0.533333, 0.566666}));
    std::vector<double> back;
    // Writing the times out and reading them back must give identical doubles, so the text may not
    // round them.
    ASSERT_TRUE(ParseFrameTimes(FrameTimesText(t), back, error));
    EXPECT_EQ(back, t);
    EXPECT_FALSE(ParseFrameTimes("0.5\n0.5s\n", t, error));
    EXPECT_NE(error.find("line 2:"), std::string::npos) << error;
    // A file without a single time is an error, not an empty list.
    EXPECT_FALSE(ParseFrameTimes("\n\n", t, error));
    EXPECT_FALSE(ParseFrameTimes("inf\n", t, error));
}

// Integrating the body rate (R' = R [w]x) from the path's own orientation must come back to the
// path: catches a rate in the wrong frame (world instead of body), the wrong sign or scale.
TEST(ShakePathTest, BodyRateIntegratesToTheOrientation) {
    // Run with and without a pan, because a steady turn under the shake also changes how the rate
    // splits over the body axes.
    for (double pan : {0.0, 8.0}) {
        ShakeSettings s;
        s.amplitudeDeg = 1.5;
        s.panDegPerS = pan;
        const ShakePath path(s);
        Quat q = path.Orientation(0.3);
        const double dt = 1e-4;
        // The small margin keeps rounding in t from adding a 5001st step when the sum lands just
        // below 0.8.
        for (double t = 0.3; t < 0.8 - 1e-9; t += dt) {
            double w[3];
            // Sampling the rate in the middle of the step keeps the integration error far below
            // the 1e-6 limit; the rate at the start of the step would be less accurate.
            path.BodyRate(t + dt / 2, w);
            const double v[3] = {w[0] * dt, w[1] * dt, w[2] * dt};
            // The step is multiplied on the right because the rate is given in body axes.
            // Normalising each time keeps rounding from changing the quaternion's length.
            q = QuatNormalised(QuatMul(q, QuatFromRotvec(v)));
        }
        double err[3];
        // The rotation left between the true and the integrated orientation; the length of its
        // vector is the angle between them in radians.
        QuatToRotvec(QuatMul(QuatConj(path.Orientation(0.8)), q), err);
        EXPECT_LT(std::sqrt(err[0] * err[0] + err[1] * err[1] + err[2] * err[2]), 1e-6) << pan;
    }
}

TEST(ShakePathTest, AmplitudeBandAndPan) {
    ShakeSettings s;
    s.amplitudeDeg = 2;
    s.rollShare = 0.5;
    const ShakePath path(s);
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (double t = 0; t < 20; t += 0.001, ++n) {
        double v[3];
        QuatToRotvec(path.Orientation(t), v);
        for (int k = 0; k < 3; ++k) sum[k] += v[k] * v[k];
    }
    const double peak = 2 * 3.14159265358979 / 180;
    // A sine with peak A has an RMS of A / sqrt(2), so 2 degrees (0.0349 rad) gives about 0.0247
    // on the first two axes and half that on the third, each within 0.0035.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::sqrt(sum[k] / n), (k == 2 ? 0.5 : 1.0) * peak / std::sqrt(2.0), 0.1 * peak)
            << k;
    // With no shake only the pan is left: 10 degrees per second for 2 seconds is 20 degrees, all
    // of it about y.
    ShakeSettings still;
    still.amplitudeDeg = 0;
    still.panDegPerS = 10;
    double v[3];
    QuatToRotvec(ShakePath(still).Orientation(2), v);
    EXPECT_NEAR(v[1], 20 * 3.14159265358979 / 180, 1e-12);
    EXPECT_NEAR(v[0], 0, 1e-12);
    double a[3];
    ShakePath(still).Accelerometer(0, a);
    // A resting accelerometer shows the reaction to gravity, which points up; a negative y reading
    // therefore means that y points down.
    EXPECT_NEAR(a[1], -kStandardGravity, 1e-12);
}

// With the noise off, each row must equal the path's rate plus the bias, read at the shifted time.
TEST(ShakePathTest, GyroSamplesCarryRateOffsetAndBias) {
    ShakeSettings s;
    const ShakePath path(s);
    GyroErrors e;
    e.rateHz = 800;
    e.noiseRadS = 0;
    e.biasRadS[0] = 0.01;
    e.biasRadS[2] = -0.02;
    e.timeOffsetS = 0.0125;
    const GyroLog log = SampleGyro(path, e, 0, 1);
    // One second at 800 Hz with both ends included gives 801 rows.
    ASSERT_EQ(log.rows.size(), 801u);
    for (size_t i : {size_t(0), size_t(333), size_t(800)}) {
        EXPECT_NEAR(log.rows[i].t, double(i) / 800, 1e-12);
        double w[3];
        // The row keeps its nominal time, but its reading belongs to 12.5 ms later, which is 10
        // samples at this rate. An offset with the wrong sign would fail here.
        path.BodyRate(log.rows[i].t + 0.0125, w);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(log.rows[i].w[k], w[k] + e.biasRadS[k], 1e-9) << i << " " << k;
    }
}

}  // namespace
}  // namespace tool
