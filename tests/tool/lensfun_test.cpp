// mesh --lensfun against the lensfun library itself: for lenses of each distortion model (ptlens,
// poly3, poly5), cameras of the lens's own and of another crop factor and frames of another aspect
// ratio, every node's source position in the written mesh must be where lfModifier's
// ApplyGeometryDistortion puts it. Names that match no lens or several, and focal lengths without
// an entry, are refused with what the database holds.
#include <lensfun.h>

#include <cmath>
#include <cstdio>

#include "tests/tool/tool_runner.h"
#include "tools/mesh.h"

namespace tool::test {
namespace {

// Only the refusal test probes this path, to decide whether to skip; the agreement test relies on
// the result of db.Load() instead.
const char* kDatabase = "/usr/share/lensfun/version_1";

// The library picks a lens and a calibration entry, the tool is run with that lens, focal length,
// crop and size, and the mesh it writes is compared node by node with the library's own answer.
TEST_F(ToolTest, LensfunMeshesAgreeWithTheLensfunLibrary) {
    lfDatabase db;
    if (db.Load() != LF_NO_ERROR) GTEST_SKIP() << "no lensfun database (liblensfun-data-v1)";
    const struct {
        const char* maker;
        const char* model;
        const char* expectModel;  // "ptlens", "poly3", "poly5"
        double focal;
        double crop;  // 0: the lens's own
        int w, h;
    } cases[] = {
        {"Apple", "iPhone XS back camera 4.25mm", "ptlens", 4.25, 0, 400, 300},
        {"Apple", "iPhone XS back camera 4.25mm", "ptlens", 4.25, 8.5, 320, 180},
        {"Sony", "FE 28mm f/2", "poly3", 28, 0, 360, 240},
        {"Sony", "FE 28mm f/2", "poly3", 28, 1.6, 300, 200},
        {"Canon", "Canon PowerShot G12 & compatibles (Standard)", "poly5", 6.1, 0, 400, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.maker) + " " + c.model);
        // The first match is used, and its own Model string, not the search text, is later given
        // to the tool, so that both sides work on the same lens.
        const lfLens** found = db.FindLenses(nullptr, c.maker, c.model);
        ASSERT_NE(found, nullptr);
        const lfLens* lens = found[0];
        ASSERT_NE(lens->CalibDistortion, nullptr);
        // The first entry of the expected model: its focal length (or the case's).
        double focal = c.focal;
        bool modelFound = false;
        // CalibDistortion is an array of pointers ended by a null one, which stops the loop.
        for (int k = 0; lens->CalibDistortion[k]; ++k) {
            const lfLensCalibDistortion* d = lens->CalibDistortion[k];
            const char* name = d->Model == LF_DIST_MODEL_PTLENS  ? "ptlens"
                               : d->Model == LF_DIST_MODEL_POLY3 ? "poly3"
                               : d->Model == LF_DIST_MODEL_POLY5 ? "poly5"
                                                                 : "";
            // The focal length is stored as a float, so 6.1 comes back as about 6.0999999 and an
            // exact comparison with the double would fail. A case focal of 0 would accept the
            // first entry of the expected model.
            if (std::string(name) == c.expectModel &&
                (focal == 0 || std::fabs(d->Focal - focal) < 1e-4)) {
                // Rounding to four decimals turns 6.0999999 back into 6.1; otherwise the "%.9g"
                // below would hand the tool 6.0999999.
                focal = std::round(double(d->Focal) * 1e4) / 1e4;  // the XML value, not float
                modelFound = true;
                break;
            }
        }
        ASSERT_TRUE(modelFound) << "the database has no such entry";
        const double crop = c.crop > 0 ? c.crop : lens->CropFactor;
        char focalText[32], cropText[32];
        std::snprintf(focalText, sizeof focalText, "%.9g", focal);
        std::snprintf(cropText, sizeof cropText, "%.9g", crop);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string out =
            Ok({"mesh", "--lensfun", c.maker, lens->Model, "--focal", focalText, "--crop", cropText,
                "--size", size, "--nodes", "17x13", "-o", "m.txt"});
        // The tool's output has to name the model, which shows that it used the same kind of entry
        // as the one found above.
        EXPECT_NE(out.find(c.expectModel), std::string::npos) << out;
        const std::vector<uint8_t> b = Bytes("m.txt");
        Mesh m;
        std::string error;
        ASSERT_TRUE(ParseMeshText(b.data(), b.size(), m, error)) << error;

        lfModifier mod(lens, float(crop), c.w, c.h);
        // Only distortion is requested, at scale 1 and without reversal, so the modifier maps a
        // position in the corrected picture to its source in the photo. Aperture 2.8 and distance
        // 1000 have to be passed but do not affect this geometry.
        mod.Initialize(lens, LF_PF_F32, float(focal), 2.8f, 1000, 1.0f, LF_RECTILINEAR,
                       LF_MODIFY_DISTORTION, false);
        double worst = 0, largest = 0;
        for (int j = 0; j < m.size.nodesY; ++j)
            for (int i = 0; i < m.size.nodesX; ++i) {
                // Nodes run from 0 to the full width inclusive: 17 nodes over 400 pixels are 25
                // apart, and the last sits at 400, one past the last pixel column.
                const float gx = float(i) * float(c.w * 1.0 / (m.size.nodesX - 1));
                const float gy = float(j) * float(c.h * 1.0 / (m.size.nodesY - 1));
                float src[2];
                // A 1x1 block asks for one position. The call returns false when the modifier has
                // no geometry step to apply, so this also proves that distortion was enabled.
                ASSERT_TRUE(mod.ApplyGeometryDistortion(gx, gy, 1, 1, src));
                const size_t n = size_t(j * m.size.nodesX + i);
                // The mesh stores grid minus source, so grid minus offset gives the tool's source
                // position. The limit on worst grows with the frame: 0.008 pixels for 400x300,
                // 0.006 for 300x200.
                worst = std::max(
                    worst, std::hypot(double(gx - m.x[n]) - src[0], double(gy - m.y[n]) - src[1]));
                largest = std::max(largest, std::hypot(double(m.x[n]), double(m.y[n])));
            }
        // lensfun computes in single precision.
        EXPECT_LT(worst, 2e-3 * std::max(c.w, c.h) / 100);
        // Without this, an undistorted mesh could pass against a lens entry that barely bends
        // anything.
        EXPECT_GT(largest, 0.2) << "the lens must bend the mesh";
    }
}

TEST_F(ToolTest, LensfunNamesAndFocalLengthsThatAreRefused) {
    struct stat st;
    if (stat(kDatabase, &st) != 0) GTEST_SKIP() << "no lensfun database (liblensfun-data-v1)";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--lensfun", "Apple", "no such lens", "--focal", "4"},
         "no lensfun lens of maker \"Apple\""},
        {{"--lensfun", "Apple", "iPhone", "--focal", "4"}, "lensfun lenses of Apple:"},
        {{"--lensfun", "Apple", "iPhone XS back camera 4.25mm", "--focal", "5"},
         "has no distortion entry at 5.000000 mm (it has 4.25 mm)"},
        {{"--lensfun", "Apple", "iPhone XS back camera 4.25mm"}, "--focal"},
        {{"--lensfun", "Apple", "iPhone XS back camera 4.25mm", "--focal", "4.25", "--k1", "0.1"},
         "leave out --k1"},
        {{"--lensfun", "Apple", "iPhone XS back camera 4.25mm", "--focal", "4.25", "--lensfun-dir",
          "/nonexistent"},
         "cannot read the lensfun database /nonexistent"},
    };
    for (const auto& c : cases) {
        // The shared arguments are complete except for the lens, so each refusal comes from what
        // the case appends.
        std::vector<std::string> args = {"mesh", "--size", "400x300", "-o", "m.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << c.message << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // No case here may succeed, so m.txt must stay absent throughout; a file written by one
        // case would fail the later ones too.
        EXPECT_FALSE(Exists("m.txt"));
    }
}

}  // namespace
}  // namespace tool::test
