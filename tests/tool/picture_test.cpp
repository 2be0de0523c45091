// The chart, YUV to RGB conversion, PNG encoding and decoding, frame comparison.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include "tools/chart.h"
#include "tools/compare.h"
#include "tools/png_io.h"
#include "tools/yuv_rgb.h"

namespace tool {
namespace {

// A stride or scanline of 0 leaves the choice to WithDefaults; explicit values larger than the
// picture, such as 100 and 70 for 96x64, create padding.
FrameGeometry Geo(int format, int w, int h, int stride = 0, int scanline = 0) {
    return WithDefaults(FrameGeometry{format, w, h, stride, scanline});
}

TEST(Chart, KnownPixelsInEveryFormat) {
    for (int format : {kFormatNV21, kFormatNV12, kFormatP010, kFormatPacked10}) {
        const FrameGeometry g = Geo(format, 320, 240);
        const Frame f = MakeChart(g);
        // Expected values are written as 10-bit samples and shifted down for the 8-bit formats: 64
        // becomes 16, 940 becomes 235 and 512 becomes 128.
        const int s = Is8bit(format) ? 2 : 0;
        // Top-left of the stepped ramp is black, top-right white, both without colour.
        EXPECT_EQ(GetLuma(f, 0, 0), 64 >> s) << FormatName(format);
        EXPECT_EQ(GetLuma(f, 319, 0), 940 >> s) << FormatName(format);
        EXPECT_EQ(GetChroma(f, 0, 0, 0), 512 >> s);
        // Chroma has half the luma resolution, so column 159 is the last one of a 320 pixel wide
        // frame. The last argument selects the chroma component.
        EXPECT_EQ(GetChroma(f, 159, 0, 1), 512 >> s);
        // Mid-grey background between the grid lines at a known spot.
        int Y, cb, cr;
        const double grey[3] = {0.45, 0.45, 0.45};
        // The expected luma comes from the converter rather than a literal; cb and cr are filled
        // but not compared.
        RgbToYuv10(grey, Y, cb, cr);
        EXPECT_EQ(GetLuma(f, 318, 200), Y >> s);
    }
}

TEST(Chart, FormatsCarryTheSameSamples) {
    const Frame nv21 = MakeChart(Geo(kFormatNV21, 96, 64));
    const Frame nv12 = MakeChart(Geo(kFormatNV12, 96, 64, 100, 70));
    const Frame p010 = MakeChart(Geo(kFormatP010, 96, 64));
    const Frame packed = MakeChart(Geo(kFormatPacked10, 96, 64));
    // The comparison goes by sample position, so the different chroma order, stride and scanline
    // of the two frames must not count as differences.
    EXPECT_EQ(CompareFrames(nv21, nv12).differing, 0);
    EXPECT_EQ(CompareFrames(p010, packed).differing, 0);
    // The raw bytes must differ, or the equality above would say nothing about layout. The padded
    // nv12 is cut to nv21's length because vectors of unequal size would differ anyway.
    EXPECT_NE(nv21.bytes, std::vector<uint8_t>(
                              nv12.bytes.begin(),
                              nv12.bytes.begin() + static_cast<std::ptrdiff_t>(nv21.bytes.size())));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) ASSERT_EQ(GetLuma(nv21, x, y), GetLuma(p010, x, y) >> 2);
    // Padding columns and rows past the height hold black.
    EXPECT_EQ(nv12.bytes[98], 16);
    EXPECT_EQ(nv12.bytes[66 * 100], 16);
}

TEST(Chart, PatchesComeBackAsTheirColours) {
    const Frame f = MakeChart(Geo(kFormatNV12, 640, 480));
    const RgbImage img = FrameToRgb(f, false);
    for (int i = 0; i < kChartPatchCount; ++i) {
        int x, y;
        ChartPatchCentre(640, 480, i, x, y);
        // Clearing the low bit moves to the top-left pixel of the 2x2 block that shares one chroma
        // sample, for example 161 to 160.
        x &= ~1, y &= ~1;
        const uint8_t* p = &img.rgb[static_cast<size_t>(y * 640 + x) * 3];
        // The tolerance absorbs the rounding of the trip through 8-bit YUV.
        EXPECT_NEAR(p[0], kChartPatches[i].r, 3) << "patch " << i;
        EXPECT_NEAR(p[1], kChartPatches[i].g, 3) << "patch " << i;
        EXPECT_NEAR(p[2], kChartPatches[i].b, 3) << "patch " << i;
    }
}

// Limited range puts black at 16 and white at 235, full range at 0 and 255. Grey 126 gives (126 -
// 16) * 255 / 219, about 128.
TEST(YuvToRgb, LimitedAndFullRange) {
    struct Case {
        double y, cb, cr;
        bool full;
        int r, g, b;
    } cases[] = {
        {16, 128, 128, false, 0, 0, 0},   {235, 128, 128, false, 255, 255, 255},
        {0, 128, 128, true, 0, 0, 0},     {255, 128, 128, true, 255, 255, 255},
        {81, 90, 240, false, 255, 0, 0},  {145, 54, 34, false, 0, 255, 0},
        {41, 240, 110, false, 0, 0, 255}, {126, 128, 128, false, 128, 128, 128},
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        YuvToRgb8(c.y, c.cb, c.cr, c.full, out);
        // The inputs are whole numbers, so a pure colour may come back a step or two off.
        EXPECT_NEAR(out[0], c.r, 2) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_NEAR(out[1], c.g, 2) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_NEAR(out[2], c.b, 2) << c.y << "," << c.cb << "," << c.cr;
    }
}

TEST(YuvToRgb, TenBitSamplesAreScaled) {
    Frame f = MakeFrame(Geo(kFormatP010, 2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) SetLuma(f, x, y, 940);
    // A 2x2 frame has a single chroma position; both components are set to the neutral 512 so that
    // luma 940 must become pure white.
    SetChroma(f, 0, 0, 0, 512);
    SetChroma(f, 0, 0, 1, 512);
    const RgbImage img = FrameToRgb(f, false);
    EXPECT_EQ(img.rgb[0], 255);
    SetLuma(f, 0, 0, 0xFFFF);  // out-of-range container values clamp, never wrap
    EXPECT_EQ(FrameToRgb(f, false).rgb[0], 255);
}

TEST(Pictures, DownscaleAndSideBySide) {
    RgbImage a;
    a.width = 3, a.height = 2;
    a.rgb = {0, 0, 0, 10, 10, 10, 100, 0, 0, 20, 20, 20, 30, 30, 30, 200, 0, 0};
    // A width of 3 halves to 2, rounded up, and the last block averages only the pixels it really
    // has.
    const RgbImage d = Downscale(a, 2);
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 1);
    EXPECT_EQ(d.rgb[0], 15);   // mean of 0, 10, 20, 30
    EXPECT_EQ(d.rgb[3], 150);  // partial block: 100 and 200
    RgbImage b;
    b.width = 1, b.height = 4;
    b.rgb.assign(12, 255);
    // The width is 3 + 2 + 1 = 6 with a gap of 2, the height is the larger of the two, and the
    // shorter picture starts at row (4 - 2) / 2 = 1.
    const RgbImage s = SideBySide(a, b, 2);
    EXPECT_EQ(s.width, 6);
    EXPECT_EQ(s.height, 4);
    EXPECT_EQ(s.rgb[(1 * 6 + 0) * 3], 0);    // a starts on row 1 (centred)
    EXPECT_EQ(s.rgb[(0 * 6 + 0) * 3], 32);   // background above it
    EXPECT_EQ(s.rgb[(3 * 6 + 5) * 3], 255);  // b in the last column
}

TEST(Png, EncodeDecodeRoundTripAndBadInput) {
    RgbImage img;
    img.width = 5, img.height = 3;
    // The 45 bytes run from 0 to 220 without wrapping, so all differ and swapped channels or rows
    // would show.
    for (int i = 0; i < 45; ++i) img.rgb.push_back(uint8_t(i * 5));
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodePng(img, bytes, error)) << error;
    RgbImage back;
    ASSERT_TRUE(DecodePngRgb(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.rgb, img.rgb);
    GreyImage grey;
    // The same RGB file must also decode as grey, with one value per pixel: 5 * 3 = 15.
    ASSERT_TRUE(DecodePngGrey(bytes.data(), bytes.size(), grey, error)) << error;
    EXPECT_EQ(grey.pixels.size(), 15u);
    // Starts like a PNG but breaks off within the 8-byte signature; the half file further down has
    // a good signature and lacks its end.
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    EXPECT_FALSE(DecodePngGrey(junk, sizeof junk, grey, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(DecodePngGrey(bytes.data(), bytes.size() / 2, grey, error));
}

TEST(Compare, CountsAndLargestDifference) {
    // b starts as a copy of a, so the two edits below are the only differences.
    Frame a = MakeFrame(Geo(kFormatP010, 4, 2)), b = a;
    SetLuma(b, 3, 1, 7);
    SetChroma(b, 1, 0, 1, 100);
    const FrameDiff d = CompareFrames(a, b);
    // A 4x2 frame has 8 luma samples and 2x1 chroma positions with two components each.
    EXPECT_EQ(d.samples, 8 + 4);
    EXPECT_EQ(d.differing, 2);
    EXPECT_EQ(d.maxDiff, 100);
    // Luma is reported first although the chroma difference of 100 is larger; first follows scan
    // order, not size.
    EXPECT_EQ(d.first, "luma (3, 1): 0 vs 7");
}

}  // namespace
}  // namespace tool
