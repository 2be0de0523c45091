// Region, crop offsets and the frame/mesh checks of the processing calls (no runtime needed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VERUZLib/DewarpGeometry.h"
#include "VERUZLib/DewarpPlan.h"
#include "VERUZLib/FrameDescriptor.h"
#include "VERUZLib/WarpFusionGeometry.h"
#include "VERUZLib/WarpFusionPlan.h"
#include "reference/packed10_reference.h"
#include "reference/warpfusion_reference.h"
#include "support/image_desc.h"

namespace {

using veruz::DewarpLayout;
using veruz::DewarpRegion;

// Describes a frame by its sizes alone: the address is null and 3 is just a nonzero descriptor
// number that no test here opens. That is what lets the fit tables name frames with extents of
// 2^24 without allocating them.
VImageEx Frame(int width, int height, int stride, int scanline,
               VImageFormat format = VIMAGE_FORMAT_YUV420SP) {
    return veruz::DescribeImage(format, width, height, stride, scanline, nullptr, 3);
}

// Rows are input size W x H, output size w x h and an optional rectangle. Without a rectangle the
// window is centred, or the whole input where the output is larger. A rectangle wider than the
// output is refused when the widths differ (2000 to 1920) but accepted when they are equal (1920
// to 1920).
TEST(DewarpRegion, TableOfSizesAndRectangles) {
    // The second rectangle starts left of the frame: its left edge of -16 is expected to come back
    // as 0, while its right edge of 5000 is kept as given.
    const VRect wide{0, 0, 2000, 1080}, leftNeg{-16, 4, 5000, 1000}, any{100, 0, 1900, 1080};
    const VRect insideMargin{40, 420, 3880, 2580};  // left edge inside the centring margin
    const struct {
        int W, H, w, h;
        const VRect* roi;
        bool accepted;
        DewarpRegion expected;
    } cases[] = {
        {4000, 3000, 3840, 2160, nullptr, true, {80, 420, 3920, 2580, 80, 420}},
        {4000, 3000, 3840, 2160, &insideMargin, true, {40, 420, 3880, 2580, 40, 420}},
        {1920, 1080, 2000, 1100, nullptr, true, {0, 0, 1920, 1080, 0, 0}},
        {1920, 1080, 1920, 1080, nullptr, true, {0, 0, 1920, 1080, 0, 0}},
        {1920, 1080, 1920, 1080, &wide, true, {0, 0, 2000, 1080, 0, 0}},
        {2000, 1080, 1920, 1080, &wide, false, {}},
        {1920, 1080, 1920, 1080, &leftNeg, true, {0, 4, 5000, 1000, 0, 0}},
        {1921, 1080, 1920, 1080, &any, true, {100, 0, 1900, 1080, 0, 0}},
        {1922, 1084, 1920, 1080, &any, true, {100, 0, 1900, 1080, 1, 0}},
    };
    for (const auto& c : cases) {
        DewarpRegion r{};
        const bool ok = veruz::DeriveDewarpRegion(c.roi, c.W, c.H, c.w, c.h, &r);
        ASSERT_EQ(ok, c.accepted) << c.W << "x" << c.H << " -> " << c.w << "x" << c.h;
        // The region of a refused row is left uncompared, so this table sets no rule for what the
        // call leaves in it.
        if (!ok) continue;
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        // In these rows the crop offset is the smaller of the centring margin and the region's own
        // edge. For 4000 to 3840 the margin is (4000 - 3840) / 2 = 80, yet a region starting at 40
        // is cropped by 40. For 1922 to 1920 the margin is 1, so a region starting at 100 is
        // cropped by 1.
        EXPECT_EQ(r.cropX, c.expected.cropX);
        EXPECT_EQ(r.cropY, c.expected.cropY);
    }
}

TEST(DewarpRegion, ExtremeSizesDoNotOverflow) {
    DewarpRegion r{};
    // Differences of extreme sizes are taken without wrapping: the centred window of a 1 x 1
    // output in an INT32_MAX-sized input is the one pixel at the centre.
    ASSERT_TRUE(veruz::DeriveDewarpRegion(nullptr, INT32_MAX, INT32_MAX, 1, 1, &r));
    // The margin is (2147483647 - 1) / 2 = 1073741823, the same value as INT32_MAX / 2, and the
    // one-pixel window ends one further on.
    EXPECT_EQ(r.left, INT32_MAX / 2);
    EXPECT_EQ(r.right, INT32_MAX / 2 + 1);
    EXPECT_EQ(r.top, INT32_MAX / 2);
    EXPECT_EQ(r.bottom, INT32_MAX / 2 + 1);
    EXPECT_EQ(r.cropX, INT32_MAX / 2);
    // The width of this rectangle is 2^32 - 1 and does not fit in an int32, so a 32-bit right -
    // left would wrap.
    const VRect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_TRUE(veruz::DeriveDewarpRegion(&huge, 64, 64, 64, 64, &r));
    // The negative left edge is raised to 0 while the right edge stays far outside the 64-column
    // frame. Accepting a region therefore does not mean it lies inside the input.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, INT32_MAX);
}

// A float holds 24 significant bits, so 2^24 + 1 = 16777217 has no float of its own and rounds to
// 2^24. The tables take kTall as the last accepted extent and kTall + 1 as the first refused one.
constexpr int kTall = (1 << 24) - 1;  // the largest extent float positions name exactly

// Each row derives a region from its frame sizes and then asks whether the reads and writes of
// that region stay inside both frames. Many rows come in pairs that differ by one column, row or
// byte, so they pin the exact limit rather than a rough one.
TEST(DewarpFits, AcceptsWhatTheKernelKeepsInsideTheFrames) {
    // clang-format off
    const struct {
        const char* what;
        // The sizes are given as width, height, stride in bytes and scanline. In the overflow row,
        // a stride of 2^20 by a scanline of 2^12 makes 2^32 bytes of luma alone, more than 32 bits
        // can count.
        VImageEx in, out;
        // The layout decides where chroma is measured from: in one buffer it follows stride x
        // scanline bytes of luma, in separate planes it starts a plane of its own. The 16-bit
        // layout needs two bytes a sample, so 1920 columns need a stride of 3840.
        DewarpLayout layout;
        // Mesh columns and rows. One column is refused, and so is 2^16 by 2^14, although its 2^30
        // points would still fit in an int32 as a count.
        int bx, by;
        bool fits;
        // The region's place in the output is its edge minus the crop offset. With 480 rows in and
        // 470 out the margin is 5, so rows 8 to 478 land on 3 to 473. A scanline of 480 holds
        // them, one of 472 does not, and the output's height of 470 is not the limit.
        VRect roi = {0, 0, 0, 0};  // used when right > 0; else the centred window
    } cases[] = {
        {"4000x3000 to 3840x2160",
         Frame(4000, 3000, 4096, 3008), Frame(3840, 2160, 3840, 2160), DewarpLayout::OneBuffer8, 33, 25, true},
        {"equal sizes, tight",
         Frame(1920, 1080, 1920, 1080), Frame(1920, 1080, 1920, 1080), DewarpLayout::OneBuffer8, 9, 7, true},
        {"16-bit tight",
         Frame(1920, 1080, 3840, 1080), Frame(1920, 1080, 3840, 1080), DewarpLayout::OneBuffer16, 9, 7, true},
        {"16-bit stride below 2 x width",
         Frame(1920, 1080, 1920, 1080), Frame(1920, 1080, 3840, 1080), DewarpLayout::OneBuffer16, 9, 7, false},
        {"input stride below width",
         Frame(1920, 1080, 1900, 1080), Frame(1920, 1080, 1920, 1080), DewarpLayout::OneBuffer8, 9, 7, false},
        {"output scanline below height",
         Frame(1920, 1080, 1920, 1080), Frame(1920, 1080, 1920, 1000), DewarpLayout::OneBuffer8, 9, 7, false},
        {"output narrower than the written extent",
         Frame(1920, 1080, 1920, 1080), Frame(1900, 1080, 1920, 1080), DewarpLayout::OneBuffer8, 9, 7, true},
        {"frame size overflows",
         Frame(1920, 1080, 1 << 20, 1 << 12), Frame(1920, 1080, 1920, 1080), DewarpLayout::OneBuffer8, 9, 7, false},
        {"mesh of one column",
         Frame(64, 32, 64, 32), Frame(64, 32, 64, 32), DewarpLayout::OneBuffer8, 1, 3, false},
        {"mesh size overflows",
         Frame(64, 32, 64, 32), Frame(64, 32, 64, 32), DewarpLayout::OneBuffer8, 1 << 16, 1 << 14, false},
        {"negative width",
         Frame(-64, 32, 64, 32), Frame(64, 32, 64, 32), DewarpLayout::OneBuffer8, 3, 3, false},
        {"separate planes, tight",
         Frame(1920, 1080, 1920, 1080), Frame(1920, 1080, 1920, 1080), DewarpLayout::SeparatePlanes8, 9, 7, true},
        // The chroma plane of separate planes holds stride x scanline / 2 bytes: the last pair
        // read ends it exactly (64 wide), or lies one byte past it (63 wide, nearest pair 62..63).
        {"separate planes 64x4 tight: last chroma pair ends the chroma plane",
         Frame(64, 4, 64, 4), Frame(64, 4, 64, 4), DewarpLayout::SeparatePlanes8, 3, 3, true},
        {"separate planes 63x4 tight: last chroma pair one byte past the chroma plane",
         Frame(63, 4, 63, 4), Frame(63, 4, 63, 4), DewarpLayout::SeparatePlanes8, 3, 3, false},
        {"16-bit 64x4 tight: last chroma pair ends the frame",
         Frame(64, 4, 128, 4), Frame(64, 4, 128, 4), DewarpLayout::OneBuffer16, 3, 3, true},
        {"16-bit 63x4 tight: last chroma pair one sample past the input",
         Frame(63, 4, 126, 4), Frame(63, 4, 126, 4), DewarpLayout::OneBuffer16, 3, 3, false},
        // An odd width in a tight stride: the nearest chroma pair of the last column lies one
        // byte past the frame. One column more, and it fits.
        {"63x4 tight: last chroma pair one byte past the input",
         Frame(63, 4, 63, 4), Frame(63, 4, 63, 4), DewarpLayout::OneBuffer8, 3, 3, false},
        {"64x4 tight",
         Frame(64, 4, 64, 4), Frame(64, 4, 64, 4), DewarpLayout::OneBuffer8, 3, 3, true},
        // The last bilinear neighbour (column 64 of row 2) is one byte past a tight frame.
        {"64x2 tight: last neighbour one byte past the input",
         Frame(64, 2, 64, 2), Frame(64, 2, 64, 2), DewarpLayout::OneBuffer8, 3, 3, false},
        // One column less in the same stride: the last neighbour is the frame's last byte.
        {"63x2 in stride 64: last neighbour the frame's last byte",
         Frame(63, 2, 64, 2), Frame(64, 2, 64, 2), DewarpLayout::OneBuffer8, 3, 3, true},
        // An odd output scanline leaves half a chroma row: the last chroma pair written would
        // start exactly at the end of the frame.
        {"odd scanline: last chroma write at the frame's end",
         Frame(14, 4, 16, 4), Frame(8, 3, 8, 3), DewarpLayout::OneBuffer8, 3, 3, false, {3, 0, 8, 3}},
        // Regions off the centre: writes past the output's width or height stay in its row
        // padding and scanline.
        {"region right of centre, into the row padding",
         Frame(1920, 1080, 1920, 1080), Frame(1900, 1080, 1920, 1088), DewarpLayout::OneBuffer8, 9, 7, true, {100, 0, 2000, 1080}},
        {"region 12..1912, into the row padding",
         Frame(1920, 1080, 1920, 1080), Frame(1900, 1080, 1920, 1088), DewarpLayout::OneBuffer8, 9, 7, true, {12, 0, 1912, 1080}},
        {"region below centre, into the scanline",
         Frame(640, 480, 640, 480), Frame(640, 470, 640, 480), DewarpLayout::OneBuffer8, 5, 5, true, {0, 8, 640, 478}},
        {"region below centre, 16-bit",
         Frame(640, 480, 1280, 480), Frame(640, 470, 1280, 480), DewarpLayout::OneBuffer16, 5, 5, true, {0, 8, 640, 478}},
        {"region right of centre, past a tight stride",
         Frame(1920, 1080, 1920, 1080), Frame(1900, 1080, 1900, 1088), DewarpLayout::OneBuffer8, 9, 7, false, {100, 0, 2000, 1080}},
        {"region below centre, past the scanline",
         Frame(640, 480, 640, 480), Frame(640, 470, 640, 472), DewarpLayout::OneBuffer8, 5, 5, false, {0, 8, 640, 478}},
        // The kernels' float positions name every row and column only below 2^24.
        {"height 2^24 - 1",
         Frame(4, kTall, 4, kTall + 1), Frame(4, kTall, 4, kTall + 1), DewarpLayout::OneBuffer8, 3, 3, true},
        {"height 2^24",
         Frame(4, kTall + 1, 4, kTall + 1), Frame(4, kTall, 4, kTall + 1), DewarpLayout::OneBuffer8, 3, 3, false},
        {"height 2^24 + 4",
         Frame(4, kTall + 5, 4, kTall + 5), Frame(4, kTall, 4, kTall + 5), DewarpLayout::OneBuffer8, 3, 3, false},
        {"width 2^24 - 1",
         Frame(kTall, 4, kTall + 1, 4), Frame(kTall, 4, kTall + 1, 4), DewarpLayout::OneBuffer8, 3, 3, true},
        {"width 2^24",
         Frame(kTall + 1, 4, kTall + 1, 4), Frame(kTall, 4, kTall + 1, 4), DewarpLayout::OneBuffer8, 3, 3, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Starts from zeros because the fit check below also runs when no region could be derived.
        DewarpRegion r{};
        // A row expected to fit has to yield a region first. A row expected not to fit may already
        // fail here, and the check below must then still answer false.
        ASSERT_TRUE(veruz::DeriveDewarpRegion(c.roi.right > 0 ? &c.roi : nullptr, c.in.width,
                                              c.in.height, c.out.width, c.out.height, &r) ||
                    !c.fits)
            << c.what;
        // Two limits traced. A tight 63x4 frame has 63 * 6 = 378 bytes, and its last chroma row
        // starts at 315, so the pair at columns 62 and 63 ends at offset 378, one past the last
        // byte. With the 8x3 output, chroma starts at 24 and its second row at 32, so the pair at
        // column 4 starts at 36, the size of the frame.
        EXPECT_EQ(veruz::DewarpFitsFrames(c.in, c.out, r, c.layout, c.bx, c.by), c.fits) << c.what;
    }
}

TEST(DewarpFits, RegionWiderThanOutputOnEqualWidthsStaysInside) {
    // Equal widths accept a region wider than the frames; the launch covers the input width only.
    const VRect wide{0, 0, 2000, 1080};
    DewarpRegion r{};
    ASSERT_TRUE(veruz::DeriveDewarpRegion(&wide, 1920, 1080, 1920, 1080, &r));
    // The region's right edge of 2000 lies beyond the tight stride of 1920, so a check that took
    // the region at its word would refuse this call.
    EXPECT_TRUE(veruz::DewarpFitsFrames(Frame(1920, 1080, 1920, 1080),
                                        Frame(1920, 1080, 1920, 1080), r, DewarpLayout::OneBuffer8,
                                        9, 7));
    // A region taller than a shorter output, with equal heights, would write below it.
    const VRect tall{0, 0, 1920, 1080};
    // The region is derived for an output of 1080 rows but measured below against one of 1000.
    // Deriving it therefore succeeds, and the refusal has to come from the fit check.
    ASSERT_TRUE(veruz::DeriveDewarpRegion(&tall, 1920, 1080, 1920, 1080, &r));
    EXPECT_FALSE(veruz::DewarpFitsFrames(Frame(1920, 1080, 1920, 1080),
                                         Frame(1920, 1000, 1920, 1000), r, DewarpLayout::OneBuffer8,
                                         9, 7));
}

TEST(DewarpFits, RegionAcceptedByWidthButCroppedPastTheOutputIsRefused) {
    // 3800 columns fit the 3840 output, but the crop offset is only 80: the last group lands at
    // output column 3919.
    const VRect roi{200, 420, 4000, 2580};
    // The width test and the placement test are separate: deriving the region compares 4000 - 200
    // = 3800 columns with 3840, while the fit check looks at where those columns end up.
    DewarpRegion r{};
    ASSERT_TRUE(veruz::DeriveDewarpRegion(&roi, 4000, 3000, 3840, 2160, &r));
    // The margin (4000 - 3840) / 2 = 80 is smaller than the region's left edge of 200, so the
    // region is shifted by 80 and starts at output column 120.
    EXPECT_EQ(r.cropX, 80);
    // Output column 3919 is past both the width and the stride of 3840, so there is no row padding
    // to take the extra columns.
    EXPECT_FALSE(veruz::DewarpFitsFrames(Frame(4000, 3000, 4096, 3008),
                                         Frame(3840, 2160, 3840, 2160), r, DewarpLayout::OneBuffer8,
                                         33, 25));
}

// Starts from frames that fit and then spoils one thing per call: the mask's width or stride, the
// output's stride or scanline, the right frame's scanline, or the sample size. The later tables
// then walk the size limits one step at a time.
TEST(WarpFusionFits, TableOfGeometries) {
    VImage mask{};
    mask.width = 100;
    mask.height = 75;
    mask.stride[0] = 100;
    // The mask claims 100 x 75 bytes but has one byte behind it. The checks may use its sizes and
    // whether it has an address, but must not read its contents.
    static unsigned char maskBytes[1];
    mask.plane[0] = maskBytes;
    VImage tinyMask = mask;
    // One column is too few for a mask, as it is for a dewarp mesh.
    tinyMask.width = 1;
    VImage narrowStrideMask = mask;
    narrowStrideMask.stride[0] = 99;

    const VImageEx l8 = Frame(400, 300, 416, 304);
    // The 16-bit frame has the same 416 samples to a row as the 8-bit one, hence twice the stride
    // in bytes.
    const VImageEx l16 = Frame(400, 300, 832, 304, VIMAGE_FORMAT_P010);
    EXPECT_TRUE(veruz::WarpFusionFits(l8, l8, l8, mask, false));
    EXPECT_TRUE(veruz::WarpFusionFits(l16, l16, l16, mask, true));
    EXPECT_FALSE(veruz::WarpFusionFits(l8, l8, l8, tinyMask, false));
    EXPECT_FALSE(veruz::WarpFusionFits(l8, l8, l8, narrowStrideMask, false));
    EXPECT_FALSE(veruz::WarpFusionFits(l8, l8, Frame(400, 300, 390, 304), mask, false));
    EXPECT_FALSE(veruz::WarpFusionFits(l8, l8, Frame(400, 300, 416, 290), mask, false));
    EXPECT_FALSE(veruz::WarpFusionFits(l8, Frame(400, 300, 416, 200), l8, mask, false));
    // An output stride of 416 bytes is enough for 400 8-bit samples but holds only 208 16-bit
    // ones, so the same frame that fits above is refused here.
    EXPECT_FALSE(veruz::WarpFusionFits(l16, l16, Frame(400, 300, 416, 304), mask, true));
    // Odd sizes: the last column and row are not written. The nearest chroma pair of the last
    // column needs a padded stride (width + 1), and an odd scanline leaves half a chroma row.
    EXPECT_TRUE(veruz::WarpFusionFits(Frame(401, 301, 402, 302), Frame(401, 301, 402, 302),
                                      Frame(400, 300, 400, 300), mask, false));
    EXPECT_FALSE(veruz::WarpFusionFits(Frame(401, 301, 401, 301), Frame(401, 301, 401, 301),
                                       Frame(400, 300, 400, 300), mask, false));

    // Each size rule at its limit and one past it. Wide strides keep the read and write fits
    // from deciding the scanline rows.
    // clang-format off
    const struct {
        const char* what;
        // With a 65x33 input the last column and row are not written, so the output needs 64
        // columns and 32 rows. A 64x32 output is exactly enough, and a stride of 63 or a scanline
        // of 31 is one short.
        VImageEx left, out;
        bool fits;
    } limits[] = {
        {"left scanline equal to the height", Frame(64, 32, 160, 32), Frame(64, 32, 64, 32), true},
        {"left scanline one below the height", Frame(64, 32, 160, 31), Frame(64, 32, 64, 32), false},
        {"left stride equal to the width", Frame(64, 32, 64, 34), Frame(64, 32, 64, 32), true},
        {"left stride one below the width", Frame(64, 32, 63, 40), Frame(64, 32, 64, 32), false},
        {"output stride equal to the even width", Frame(65, 33, 66, 34), Frame(64, 32, 64, 32), true},
        {"output stride one below the even width", Frame(65, 33, 66, 34), Frame(64, 32, 63, 40), false},
        {"output scanline equal to the even height", Frame(65, 33, 66, 34), Frame(64, 32, 64, 32), true},
        {"output scanline one below the even height", Frame(65, 33, 66, 34), Frame(64, 32, 160, 31), false},
    };
    // clang-format on
    for (const auto& c : limits) {
        SCOPED_TRACE(c.what);
        // The right frame copies the left one's stride and scanline, so an input limit moves on
        // both frames together and the row does not fail for a mismatch between them.
        VImageEx right = c.left;
        right.width = right.height = 0;  // read with the left frame's geometry
        EXPECT_EQ(veruz::WarpFusionFits(c.left, right, c.out, mask, false), c.fits);
    }

    // Packed-10 puts four samples in five bytes, so 400 columns need 400 * 5 / 4 = 500 bytes a
    // row. The stride of 480 below is therefore too short.
    const VImageEx p10 = Frame(400, 300, 500, 304, VIMAGE_FORMAT_PACKED10);
    EXPECT_TRUE(veruz::WarpFusionPacked10Fits(p10, p10, p10, mask));
    EXPECT_FALSE(veruz::WarpFusionPacked10Fits(Frame(400, 300, 480, 304, VIMAGE_FORMAT_PACKED10),
                                               p10, p10, mask));
    EXPECT_FALSE(veruz::WarpFusionPacked10Fits(p10, p10, Frame(400, 300, 500, 200), mask));
    // The right frame is larger than needed and still refused: packed-10 needs planes of matching
    // height, not merely enough bytes. The chain test further down shows what a mismatch does.
    EXPECT_FALSE(veruz::WarpFusionPacked10Fits(p10, Frame(400, 300, 500, 320), p10, mask));
    // The output has more room than the inputs, but its width sets a pitch of 800 samples where
    // the inputs have 400, and that mismatch is refused too.
    EXPECT_FALSE(veruz::WarpFusionPacked10Fits(p10, p10, Frame(800, 304, 1000, 304), mask));
}

// The same 2^24 limit as for the dewarp, here for both sample formats. For packed-10 the height
// that counts is the plane's scanline, not the frame's height.
TEST(WarpFusionFits, ExtentsTheFloatPositionsNameExactly) {
    VImage mask{};
    static unsigned char maskBytes[1];
    mask.width = mask.height = mask.stride[0] = 8;
    mask.plane[0] = maskBytes;
    // Builds a tight frame whose height equals its scanline. Widths must be multiples of 4 to make
    // whole five-byte groups, which is why the accepted width below is 2^24 - 4 rather than 2^24 -
    // 1.
    const auto p10 = [](int w, int s) { return Frame(w, s, 5 * w / 4, s, VIMAGE_FORMAT_PACKED10); };
    const struct {
        const char* what;
        VImageEx frame;
        // The row with a height of 4 in a plane of 2^24 rows is refused, which shows that a small
        // visible height does not excuse a plane that is too tall.
        bool packed10, fits;
    } cases[] = {
        {"height 2^24 - 1", Frame(4, kTall, 4, kTall + 1), false, true},
        {"height 2^24", Frame(4, kTall + 1, 4, kTall + 1), false, false},
        {"width 2^24 - 1", Frame(kTall, 4, kTall + 1, 4), false, true},
        {"width 2^24", Frame(kTall + 1, 4, kTall + 1, 4), false, false},
        {"packed-10 plane height 2^24 - 2", p10(4, kTall - 1), true, true},
        {"packed-10 plane height 2^24 (height 4)",
         Frame(4, 4, 5, kTall + 1, VIMAGE_FORMAT_PACKED10), true, false},
        {"packed-10 width 2^24 - 4", p10(kTall - 3, 4), true, true},
        {"packed-10 width 2^24", p10(kTall + 1, 4), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One frame plays left, right and output, so the three geometries agree and the extent
        // alone decides.
        const VImageEx& f = c.frame;
        EXPECT_EQ(c.packed10 ? veruz::WarpFusionPacked10Fits(f, f, f, mask)
                             : veruz::WarpFusionFits(f, f, f, mask, false),
                  c.fits);
    }
}

}  // namespace

namespace {

// The packed-10 fusion chain as the call runs it, on the reference kernels, with every scratch
// element first set to `poison`: unpack left and right, blend into the output scratch, pack.
std::vector<uint8_t> Packed10Chain(const VImageEx& l, const VImageEx& r, const VImageEx& o,
                                   const std::vector<uint8_t>& left,
                                   const std::vector<uint8_t>& right, uint16_t poison) {
    // The left frame's width, scanline and stride drive the whole chain. The right frame and the
    // output add just their own scanline, and the output its width, which is where a mismatch
    // enters.
    const int W = l.width, S = l.scanline[0], stride = l.stride[0];
    // Unpacking and packing handle four columns and two rows per work item: 64 x 32 gives 16 x 16
    // items.
    const size_t groupsX = static_cast<size_t>(W >> 2), rowsHalf = static_cast<size_t>(S >> 1);
    // Twice the library's scratch size, so that geometries refused for writing past it run too.
    const size_t scratch = static_cast<size_t>(S) * static_cast<size_t>(W) * 3;
    // Scratch elements that no kernel writes keep the poison value. If such an element reaches the
    // packed result, two runs with different poisons give different bytes.
    std::vector<uint16_t> l16(scratch, poison), r16(scratch, poison), o16(scratch, poison);
    std::vector<uint8_t> mask(8 * 8);
    // The bytes wrap modulo 256, so the mask holds varied weights instead of a flat value.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 37);
    // The scratch pitch is passed in bytes: 2 * W, since each unpacked sample takes two bytes.
    veruz::reference::parsepacked10data(left.data(), l16.data(), W, S, stride, 2 * W, groupsX,
                                        rowsHalf);
    // The right frame is unpacked over its own scanline. At 30 rows against the left's 32 this
    // runs 15 row pairs instead of 16, so part of what the blend reads from r16 is still poison.
    veruz::reference::parsepacked10data(right.data(), r16.data(), W, r.scanline[0], stride, 2 * W,
                                        groupsX, static_cast<size_t>(r.scanline[0] >> 1));
    // The launch below is filled with braces, which do not allow an int variable to narrow to an
    // unsigned field without a cast.
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    // The blend takes both inputs with the left's pitch and chroma offset S * W, but places output
    // chroma at the output's own scanline times width. For an output of 34 rows that is 34 * 64 =
    // 2176, while the pack step below is told 32 rows, whose chroma starts at 2048, so it reads
    // elements the blend skipped.
    const veruz::FusionLaunch launch{
        {u(W), u(S), u(W), u(o.width), S * W, o.scanline[0] * o.width, 8, 8, 8},
        {{{0.98f, 0.02f, -0.01f, 1.01f}, {1.5f, -0.5f}, 0, 0},
         {{1.0f, 0.0f, 0.0f, 1.0f}, {-2.0f, 1.0f}, 0, 0},
         100}};
    // The blend covers two columns and two rows per work item, so it runs W / 2 items across where
    // unpacking runs W / 4.
    veruz::reference::warpfusion_16bit_ION(l16.data(), r16.data(), o16.data(), mask.data(), launch,
                                           static_cast<size_t>(W >> 1), rowsHalf);
    // Zero-filled in every run, so bytes that packing leaves untouched compare equal and a
    // difference between two runs can come only from the scratch.
    std::vector<uint8_t> packed(static_cast<size_t>(stride) * static_cast<size_t>(S) * 3 / 2, 0);
    // Packing reads the output scratch with the left frame's width and plane height, whatever the
    // output's own are. The result is complete only if the blend wrote it with the same pitch and
    // chroma offset.
    veruz::reference::savepacked10data(packed.data(), o16.data(), W, S, stride, 2 * W, groupsX,
                                       rowsHalf);
    return packed;
}

// Ties the yes or no of the fit check to its reason: each geometry is also run through the
// reference chain under two poisons, and the answer has to match whether the packed bytes depend
// on them.
TEST(WarpFusionFits, Packed10AcceptsOnlyGeometriesThatReadWrittenScratch) {
    VImage mask{};
    static unsigned char maskBytes[1];
    mask.width = mask.height = mask.stride[0] = 8;
    mask.plane[0] = maskBytes;
    // 64 columns at four samples in five bytes make a tight stride of 80.
    const VImageEx l = Frame(64, 32, 80, 32, VIMAGE_FORMAT_PACKED10);
    const struct {
        const char* what;
        VImageEx right, out;
        // Used twice per row: as the expected answer of the fit check and as the expected
        // stability of the packed bytes.
        bool fits;
    } cases[] = {
        {"frames of one geometry", l, l, true},
        {"output width and height 0 on a wider allocation", l, Frame(64, 0, 80, 32), true},
        {"right plane shorter than the left", Frame(64, 30, 80, 30), l, false},
        {"right plane shorter, allocation as large", Frame(64, 30, 96, 30), l, false},
        {"output plane shorter, allocation as large", l, Frame(64, 32, 96, 30), false},
        {"output plane taller than the left", l, Frame(64, 32, 80, 34), false},
        {"output pitch wider than the left", l, Frame(66, 32, 80, 32), false},
        {"output pitch wider, plane shorter", l, Frame(66, 32, 96, 30), false},
    };
    std::mt19937 rng(11);
    // 80 * 48 = 3840 bytes is the left frame: a stride of 80 by 32 luma and 16 chroma rows. It is
    // enough for the right frame too, as the chain reads that one with the left's stride and at
    // most 32 rows.
    std::vector<uint8_t> left(static_cast<size_t>(80) * 48), right(left.size());
    for (auto& b : left) b = static_cast<uint8_t>(rng());
    for (auto& b : right) b = static_cast<uint8_t>(rng());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(veruz::WarpFusionPacked10Fits(l, c.right, c.out, mask), c.fits);
        // What an accepted geometry packs never depends on scratch memory nobody wrote; the
        // refused ones read some.
        const bool stable = Packed10Chain(l, c.right, c.out, left, right, 0) ==
                            Packed10Chain(l, c.right, c.out, left, right, 0x2AA);
        // This is an equality, not an implication. An accepted geometry must give the same bytes
        // under poisons 0 and 0x2AA, and a refused one must differ, so a check that refused too
        // much would fail here as well.
        EXPECT_EQ(stable, c.fits);
    }
}

}  // namespace

namespace {

// The dewarp plan from the arguments alone: the layout, the refusals, the imported sizes and the
// launcher's values (16-bit in samples). Frames are memfds of the frame's (or plane's) size.
TEST(DewarpPlan, TableOfFrames) {
    // Collects the descriptors made for the table so that they can be closed together after the
    // loop; the plans just examine them.
    std::vector<int> fds;
    // The descriptor is recorded before it is resized, so it gets closed even when resizing fails
    // and the row receives -1.
    const auto memfd = [&](int64_t bytes) {
        const int fd = memfd_create("plan", MFD_CLOEXEC);
        fds.push_back(fd);
        return ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? fd : -1;
    };
    // All frames are 64 x 32 with a scanline of 32. The byte count is passed separately from the
    // stride, so a row can back a frame with a file that is too small.
    const auto frame = [&](VImageFormat f, int stride, int64_t bytes) {
        return veruz::DescribeImage(f, 64, 32, stride, 32, nullptr, memfd(bytes));
    };
    // With two buffers the first descriptor has to hold just the luma plane, 64 * 32 = 2048 bytes.
    // A chroma size of 0 sets the second descriptor to 0, which stands for no second buffer.
    const auto planes = [&](VImageFormat f, int64_t luma, int64_t chroma) {
        VImageEx d = frame(f, 64, luma);
        d.fd[1] = chroma > 0 ? memfd(chroma) : 0;
        return d;
    };
    // 3072 bytes for an 8-bit frame and 6144 for a 16-bit one. The row that is one byte short
    // offers 3071.
    const int64_t frame8 = 64 * 32 * 3 / 2, frame16 = 2 * frame8;
    const VImageFormat f17 = VIMAGE_FORMAT_YUV420SP, f18 = VIMAGE_FORMAT_YUV420SP_SWAPPED;
    const VImageFormat p010 = VIMAGE_FORMAT_P010;
    const gpu_platform_type_t Q = GPU_PLATFORM_QUALCOMM, S = GPU_PLATFORM_SAMSUNG;
    // A platform value the plan does not know. The table expects it to be accepted for 16-bit
    // frames and refused for 8-bit ones.
    const gpu_platform_type_t unknown = static_cast<gpu_platform_type_t>(3);
    using L = DewarpLayout;
    struct Case {
        const char* what;
        VImageEx in, out;
        VImageFormat initFormat;
        gpu_platform_type_t platform;
        bool accepted;
        L layout;
        // The size imported for the input's first descriptor: the whole frame of 3072 bytes with
        // one buffer, but just the 2048 luma bytes with separate planes.
        int32_t inBytes;
        // Counted in samples. A 16-bit stride of 128 bytes becomes 64, and the chroma offset is 64
        // * 32 = 2048, the same as for 8-bit.
        uint32_t uvIn, inStride;
        // 1 in the row whose input and init format have the swapped chroma order, 0 in the other
        // accepted ones.
        int32_t uvExchange;
    };
    // clang-format off
    const Case cases[] = {
        {"8-bit one buffer", frame(f17, 64, frame8), frame(f17, 64, frame8), f17, Q, true, L::OneBuffer8, int32_t{frame8}, 64 * 32, 64, 0},
        {"8-bit, chroma order swapped", frame(f18, 64, frame8), frame(f17, 64, frame8), f18, Q, true, L::OneBuffer8, int32_t{frame8}, 64 * 32, 64, 1},
        {"16-bit: offsets and strides in samples", frame(p010, 128, frame16), frame(p010, 128, frame16), p010, GPU_PLATFORM_MTK, true, L::OneBuffer16, int32_t{frame16}, 64 * 32, 64, 0},
        {"16-bit on an unknown platform", frame(p010, 128, frame16), frame(p010, 128, frame16), p010, unknown, true, L::OneBuffer16, int32_t{frame16}, 64 * 32, 64, 0},
        {"8-bit on an unknown platform", frame(f17, 64, frame8), frame(f17, 64, frame8), f17, unknown, false, L::OneBuffer8, 0, 0, 0, 0},
        {"Samsung two buffers: luma planes imported", planes(f17, 64 * 32, 64 * 16), planes(f17, 64 * 32, 64 * 16), f17, S, true, L::SeparatePlanes8, 64 * 32, 64 * 32, 64, 0},
        {"Samsung, input fd[1] 0: one buffer", frame(f17, 64, frame8), frame(f17, 64, frame8), f17, S, true, L::OneBuffer8, int32_t{frame8}, 64 * 32, 64, 0},
        {"Samsung, output fd[1] 0", planes(f17, 64 * 32, 64 * 16), planes(f17, 64 * 32, 0), f17, S, false, L::SeparatePlanes8, 0, 0, 0, 0},
        {"output descriptor one byte short", frame(f17, 64, frame8), frame(f17, 64, frame8 - 1), f17, Q, false, L::OneBuffer8, 0, 0, 0, 0},
        {"Samsung chroma descriptor one byte short", planes(f17, 64 * 32, 64 * 16 - 1), planes(f17, 64 * 32, 64 * 16), f17, S, false, L::SeparatePlanes8, 0, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const veruz::DewarpPlan plan =
            veruz::PlanDewarp(c.in, c.out, nullptr, c.initFormat, c.platform, 3, 3);
        ASSERT_EQ(plan.accepted, c.accepted);
        // The layout is compared for refused rows as well: it is chosen before the descriptors are
        // found wanting.
        EXPECT_EQ(plan.layout, c.layout);
        // The zeros in the refused rows are fillers; the plan's sizes and launch values are not
        // compared there.
        if (!c.accepted) continue;
        EXPECT_EQ(plan.inBytes, c.inBytes);
        EXPECT_EQ(plan.launch.geometry.uvIn, c.uvIn);
        EXPECT_EQ(plan.launch.geometry.inStride, c.inStride);
        EXPECT_EQ(plan.launch.uvExchange, c.uvExchange);
        EXPECT_EQ(plan.launch.geometry.width, 64u);
        // Equal input and output sizes without a rectangle make the window the full 64 x 32 frame.
        EXPECT_EQ(plan.launch.window.right, 64u);
        EXPECT_EQ(plan.launch.window.bottom, 32u);
    }
    for (int fd : fds) close(fd);
}

// The fusion plan from the arguments alone: path, platform gating, refusals, in-place analysis
// and the blend's values. Frames are memfds of the frame's size (the plan examines descriptors);
// plane addresses are only compared and measured, never touched.
TEST(FusionPlan, TableOfCalls) {
    // As in the dewarp table, the descriptors outlive the rows that use them. Some rows overwrite
    // a descriptor number in their copy of a frame, and this list still closes the replaced one.
    std::vector<int> fds;
    const auto memfd = [&](size_t bytes) {
        const int fd = memfd_create("plan", MFD_CLOEXEC);
        fds.push_back(fd);
        return ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? fd : -1;
    };
    // Four separate address blocks, one per frame index. Each has 64 * 32 * 3 = 6144 bytes, the
    // size of the largest ordinary frame here, a 16-bit one, so frames with different indices do
    // not overlap.
    static unsigned char maskBytes[1], planes[4][64 * 32 * 3];
    VImage mask{};
    mask.width = mask.height = mask.stride[0] = 8;
    mask.plane[0] = maskBytes;
    // The index picks the address block, while each call makes a new descriptor. Two frames with
    // the same index would share addresses but not a descriptor, so the two kinds of sharing can
    // be set up independently.
    const auto frame = [&](VImageFormat f, int w, int h, int stride, int index) {
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h) * 3 / 2;
        return veruz::DescribeImage(f, w, h, stride, h, planes[index], memfd(bytes));
    };
    using P = veruz::FusionPath;
    struct Case {
        const char* what;
        VImageEx l, r, o;
        gpu_platform_type_t platform;
        int32_t refusal;
        P path;
        // An output that shares memory with an input is handled in two ways: the 8-bit rows expect
        // a copy back afterwards, while the packed-10 rows expect packing straight into the shared
        // input and no copy.
        bool served, inPlace, packsIntoLeft, packsIntoRight, copyBack;
        // Strides count samples, so the three formats agree on 64 although their byte strides are
        // 64, 128 and 80. For packed-10 they describe the unpacked scratch frames.
        uint32_t inStride, outStride, height;
        int32_t uvIn;
    };
    const auto e8 = [&](int i) { return frame(VIMAGE_FORMAT_YUV420SP, 64, 32, 64, i); };
    const auto e16 = [&](int i) { return frame(VIMAGE_FORMAT_P010, 64, 32, 128, i); };
    const auto p10 = [&](int i) { return frame(VIMAGE_FORMAT_PACKED10, 64, 32, 80, i); };
    // Makes an output that shares the input's descriptor, its addresses or both. Rows that share
    // only one of them show that either is enough to count as in place.
    const auto same = [](VImageEx o, const VImageEx& in, bool fd, bool address) {
        if (fd) o.fd[0] = in.fd[0];
        if (address) {
            o.plane[0] = in.plane[0];
            o.plane[1] = in.plane[1];
        }
        return o;
    };
    // Three null addresses are equal to each other, and the row built from this expects that not
    // to be taken for sharing.
    const auto noPlanes = [](VImageEx f) {
        f.plane[0] = f.plane[1] = nullptr;
        return f;
    };
    // Its stride of 256 makes a frame of 256 * 32 * 3 / 2 = 12288 bytes, four times the left
    // frame's 3072.
    VImageEx bigOwn = frame(VIMAGE_FORMAT_YUV420SP, 64, 32, 4 * 64, 3);  // 4x the stride
    const VImageEx L8 = e8(0), R8 = e8(1), l10 = p10(0), r10 = p10(1);
    // Gives the large output the left frame's address while it keeps its own descriptor. The plan
    // recognises it as in place but refuses it, since the sizes under the shared address disagree.
    bigOwn.plane[0] = L8.plane[0];
    // Chroma follows the output's own luma plane, 256 * 32 = 8192 bytes on. This is past the left
    // frame's 3072 bytes and is used as an address to compare, not to read.
    bigOwn.plane[1] = static_cast<unsigned char*>(L8.plane[0]) + 4 * 64 * 32;
    VImageEx format16 = L8, noFd = e8(2);
    format16.format = static_cast<VImageFormat>(16);
    noFd.fd[0] = 0;
    const gpu_platform_type_t Q = GPU_PLATFORM_QUALCOMM, M = GPU_PLATFORM_MTK;
    // clang-format off
    const Case cases[] = {
        {"8-bit, three frames", L8, R8, e8(2), Q, 0, P::EightBit, true, false, false, false, false, 64, 64, 32, 64 * 32},
        {"16-bit: strides and offsets in samples", e16(0), e16(1), e16(2), M, 0, P::SixteenBit, true, false, false, false, false, 64, 64, 32, 64 * 32},
        {"packed-10: the scratch frames' pitch and plane height", l10, r10, p10(2), M, 0, P::Packed10, true, false, false, false, false, 64, 64, 32, 64 * 32},
        {"8-bit output shares the left descriptor: copied back", L8, R8, same(e8(2), L8, true, true), M, 0, P::EightBit, true, true, false, false, true, 64, 64, 32, 64 * 32},
        {"8-bit output shares the left address only: copied back", L8, R8, same(e8(2), L8, false, true), Q, 0, P::EightBit, true, true, false, false, true, 64, 64, 32, 64 * 32},
        {"packed-10 output shares the left descriptor: packed into it", l10, r10, same(p10(2), l10, true, false), M, 0, P::Packed10, true, true, true, false, false, 64, 64, 32, 64 * 32},
        {"packed-10 output shares the right descriptor: packed into it", l10, r10, same(p10(2), r10, true, false), M, 0, P::Packed10, true, true, false, true, false, 64, 64, 32, 64 * 32},
        {"three descriptors without addresses: not in place", noPlanes(L8), noPlanes(R8), noPlanes(e8(2)), M, 0, P::EightBit, true, false, false, false, false, 64, 64, 32, 64 * 32},
        {"left address under a 4x larger descriptor: refused", L8, R8, bigOwn, Q, -30, P::EightBit, true, true, false, false, true, 0, 0, 0, 0},
        {"output descriptor 0", L8, R8, noFd, Q, -38, P::EightBit, false, false, false, false, false, 0, 0, 0, 0},
        {"Samsung: not served, nothing checked", L8, R8, e8(2), GPU_PLATFORM_SAMSUNG, 0, P::EightBit, false, false, false, false, false, 0, 0, 0, 0},
        {"packed-10 on Qualcomm: not served", l10, r10, p10(2), Q, 0, P::Packed10, false, false, false, false, false, 0, 0, 0, 0},
        {"format 16: no path", format16, R8, e8(2), Q, 0, P::Unsupported, false, false, false, false, false, 0, 0, 0, 0},
    };
    // clang-format on
    const veruz::FusionTransforms t{
        {{1, 0, 0, 1}, {0.5f, 0}, 1, 2}, {{1, 0, 0, 1}, {0, 0}, 0, 0}, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const veruz::FusionPlan plan = veruz::PlanFusion(c.l, c.r, mask, c.o, t, c.platform);
        EXPECT_EQ(plan.refusal, c.refusal);
        // For this refusal the path and the other fields are not compared, so the values in that
        // row are fillers.
        if (c.refusal == -38) continue;
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.served, c.served);
        // The other refusal still has its path and served flag compared above, but not its
        // in-place flags.
        if (c.refusal != 0) continue;
        EXPECT_EQ(plan.inPlace, c.inPlace);
        EXPECT_EQ(plan.packsIntoLeft, c.packsIntoLeft);
        EXPECT_EQ(plan.packsIntoRight, c.packsIntoRight);
        EXPECT_EQ(plan.copyBack, c.copyBack);
        // Calls that are not served have their in-place flags compared and then stop, as no sizes
        // or blend values are expected of them.
        if (!c.served) continue;
        // Imported sizes follow the byte stride and scanline of the frame itself, not the sample
        // strides of the blend: for packed-10 the stride that counts here is 80.
        EXPECT_EQ(plan.leftBytes, veruz::FrameBytes(c.l.stride[0], c.l.scanline[0]));
        EXPECT_EQ(plan.outBytes, veruz::FrameBytes(c.o.stride[0], c.o.scanline[0]));
        const veruz::FusionGeometry& g = plan.blend.geometry;
        EXPECT_EQ(g.width, 64u);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.inStride, c.inStride);
        EXPECT_EQ(g.outStride, c.outStride);
        EXPECT_EQ(g.uvIn, c.uvIn);
        EXPECT_EQ(g.maskWidth, 8u);
        // The transforms have to reach the blend unchanged. The left start of 2 and shift of 0.5
        // differ from the right's zeros, so swapped sides would show.
        EXPECT_EQ(plan.blend.transforms.left.b[0], 0.5f);
        EXPECT_EQ(plan.blend.transforms.left.startY, 2.0f);
        EXPECT_EQ(plan.blend.transforms.leftWeight, 100);
        // Packed-10 works with two strides: 80 bytes in the packed frame and 64 * 2 = 128 bytes in
        // the 16-bit scratch.
        if (c.path == P::Packed10) {
            EXPECT_EQ(plan.packedStride, 80u);
            EXPECT_EQ(plan.wideStride, 128u);
            EXPECT_EQ(plan.leftRows, 32u);
        }
    }
    for (int fd : fds) close(fd);
}

}  // namespace

namespace {

// A block device over a memory file of `bytes` bytes (a loop device that detaches when closed):
// fstat reports no size for it, only a seek to its end does. -1 where no loop device can be set
// up (not root, no loop driver).
int LoopDeviceOver(off_t bytes) {
    // The backing file lives in memory and has no name, so nothing is left on disk once its last
    // user is gone.
    const int backing = memfd_create("loop-backing", MFD_CLOEXEC);
    if (backing < 0 || ftruncate(backing, bytes) != 0) return -1;
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int device = -1;
    // Up to eight tries. The loop also ends when the control device could not be opened or a
    // device has been set up.
    for (int attempt = 0; control >= 0 && device < 0 && attempt < 8; ++attempt) {
        // Returns the number of a free device without reserving it, so another process can take it
        // before the configure call below.
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        const int fd = open(("/dev/loop" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) break;
        loop_config config{};
        config.fd = static_cast<uint32_t>(backing);
        // Makes the kernel detach the file when the device is last closed, so closing the returned
        // descriptor is all the clean-up a caller needs.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // Attaches the file and sets the flags in one step, so the device is not seen attached
        // without its auto-detach flag.
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            device = fd;
        } else {
            close(fd);  // taken by another process in the meantime: ask again
        }
    }
    if (control >= 0) close(control);
    close(backing);  // the device holds the file
    // The caller owns the returned descriptor and closes it; -1 means that no attempt succeeded.
    return device;
}

// Descriptors as a caller may hand them over, each asked to hold a 4096-byte frame for reading
// and for writing.
TEST(FrameDescriptor, TableOfDescriptors) {
    // This name hides the system call inside the test, which is why the calls below are written
    // ::open.
    std::vector<int> open;
    const auto own = [&](int fd) {
        open.push_back(fd);
        return fd;
    };
    // Sealing is off unless asked for by flag. The file is registered for closing before it is
    // resized, so a failed resize does not leave it out.
    const auto memfd = [&](off_t bytes, unsigned flags = MFD_CLOEXEC) {
        const int fd = own(memfd_create("frame", flags));
        return ftruncate(fd, bytes) == 0 ? fd : -1;
    };
    // Opening through /proc creates a new open file with its own access mode. Duplicating the
    // descriptor would keep the original's read and write rights.
    const auto reopen = [&](int fd, int flags) {
        return own(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags | O_CLOEXEC));
    };
    // The file has 8192 bytes, twice the frame asked for, so a refusal of a sealed file comes from
    // the seal and not from its size. A failed seal returns -1, which the fixture check below
    // catches.
    const auto sealed = [&](int seal) {
        const int fd = memfd(8192, MFD_CLOEXEC | MFD_ALLOW_SEALING);
        return fcntl(fd, F_ADD_SEALS, seal) == 0 ? fd : -1;
    };
    int fds[2], sockets[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    own(fds[0]);
    own(fds[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    own(sockets[0]);
    own(sockets[1]);
    // Closed, and high enough not to be handed out again by the opens below.
    const int closed = fcntl(memfd(4096), F_DUPFD_CLOEXEC, 900);
    // Closes just the high-numbered duplicate. The memory file it came from stays open in the
    // list, so the file itself still exists.
    close(closed);
    // Kinds refused whatever their size: asked for a 1-byte frame, so that no size decides (a
    // directory on tmpfs reports a few bytes, on ext4 4096; an O_PATH descriptor of a memory
    // file reports the file's size).
    const int dirOnTmpfs = own(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int dirOnDisk = own(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const struct {
        const char* what;
        int fd;
    } refusedKinds[] = {
        {"O_PATH descriptor of a memory file", reopen(memfd(4096), O_PATH)},
        {"directory on tmpfs", dirOnTmpfs},
        {"directory on the root file system", dirOnDisk},
        {"pipe", fds[0]},
        {"socket", sockets[1]},
    };
    for (const auto& k : refusedKinds) {
        SCOPED_TRACE(k.what);
        ASSERT_NE(k.fd, -1) << "fixture";
        // Both directions are asked, since a kind that cannot hold a frame must be refused for
        // reading as well as for writing.
        EXPECT_FALSE(veruz::FrameDescriptorHolds(k.fd, 1, false));
        EXPECT_FALSE(veruz::FrameDescriptorHolds(k.fd, 1, true));
    }
    const struct {
        const char* what;
        int fd;
        // Writing asks for more than reading: a read-only descriptor or one sealed against writes
        // serves for reading alone. A write-only descriptor serves for neither, so write access
        // without read access is not enough.
        bool forReading, forWriting;
    } cases[] = {
        {"memory file of the frame's size", memfd(4096), true, true},
        {"memory file larger than the frame", memfd(1 << 20), true, true},
        {"memory file one byte short", memfd(4095), false, false},
        {"read-only descriptor", reopen(memfd(4096), O_RDONLY), true, false},
        {"write-only descriptor", reopen(memfd(4096), O_WRONLY), false, false},
        {"sealed against writes", sealed(F_SEAL_WRITE), true, false},
        {"sealed against future writes", sealed(0x0010 /* F_SEAL_FUTURE_WRITE */), true, false},
        {"sealed against shrinking only", sealed(F_SEAL_SHRINK), true, true},
        {"pipe (read end)", fds[0], false, false},
        {"pipe (write end)", fds[1], false, false},
        {"socket", sockets[0], false, false},
        {"directory", own(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), false, false},
        {"/dev/null", own(::open("/dev/null", O_RDWR | O_CLOEXEC)), false, false},
        {"/dev/zero", own(::open("/dev/zero", O_RDWR | O_CLOEXEC)), false, false},
        {"closed", closed, false, false},
        {"-1", -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A -1 in any other row means that the fixture could not be made. Without this check such
        // a row would be refused and pass for the wrong reason.
        ASSERT_TRUE(c.fd != -1 || std::string(c.what) == "-1") << "fixture";
        EXPECT_EQ(veruz::FrameDescriptorHolds(c.fd, 4096, false), c.forReading);
        EXPECT_EQ(veruz::FrameDescriptorHolds(c.fd, 4096, true), c.forWriting);
    }
    // The size check leaves the descriptor's position where it was.
    const int fd = memfd(8192);
    // From position 100 just 8092 bytes remain, so asking for all 8192 also shows that the size is
    // taken for the whole file and not from the current position.
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    EXPECT_TRUE(veruz::FrameDescriptorHolds(fd, 8192, true));
    // A seek by 0 from the current position reads it without moving it.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
    for (int d : open) close(d);
}

// A descriptor whose size only a seek to its end tells (a block device: fstat says 0): its size
// is that end, exactly, and the position is put back where the caller left it.
TEST(FrameDescriptor, SizeFromTheEndOffsetKeepsThePosition) {
    // 8192 bytes are 16 sectors of 512, so the device reports exactly the file's size and the
    // 8193-byte row is just one byte over.
    const int device = LoopDeviceOver(8192);
    if (device < 0) GTEST_SKIP() << "no loop device can be set up here (needs root)";
    struct stat st {};
    // These checks make sure that the device really is a case where fstat gives no size; otherwise
    // the test could pass without the seek being used.
    ASSERT_EQ(fstat(device, &st), 0);
    ASSERT_TRUE(S_ISBLK(st.st_mode));
    ASSERT_EQ(st.st_size, 0) << "fixture: the size must come from the seek";
    const struct {
        // The positions include 4096 and the last byte, 8191, so neither a rewind to 0 nor a
        // position left at the end would pass for the original one.
        off_t position;
        int64_t bytes;
        bool holds;
    } cases[] = {{100, 8192, true}, {4096, 8193, false}, {8191, 1, true}, {0, 8192, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " / " + std::to_string(c.bytes));
        ASSERT_EQ(lseek(device, c.position, SEEK_SET), c.position);
        EXPECT_EQ(veruz::FrameDescriptorHolds(device, c.bytes, false), c.holds);
        EXPECT_EQ(veruz::FrameDescriptorHolds(device, c.bytes, true), c.holds);
        // Compared after both calls and in the refused row too: the position has to be restored
        // whatever the answer is.
        EXPECT_EQ(lseek(device, 0, SEEK_CUR), c.position);
    }
    close(device);
}

}  // namespace
