// Frame geometry, parsing from bytes, sample access in every format, packed 10-bit groups.
#include "tools/frame.h"

#include <gtest/gtest.h>

namespace tool {
namespace {

// A stride or scanline left at 0 is filled in by WithDefaults: a 6-pixel packed 10-bit row, for
// example, gets 10 bytes, and the scanline becomes the height.
FrameGeometry Geo(int format, int w, int h, int stride = 0, int scanline = 0) {
    return WithDefaults(FrameGeometry{format, w, h, stride, scanline});
}

// The frame size is stride * scanline * 3 / 2, because the chroma plane has half as many rows as
// luma. Packed 10-bit stores four samples in five bytes, so 64 pixels take 80 bytes, while 6
// pixels need two groups and 10 bytes.
TEST(FrameGeometry, SizesAndDefaults) {
    struct Case {
        int format, w, h;
        int64_t stride, bytes;
    } cases[] = {
        {kFormatNV21, 64, 32, 64, 64 * 32 * 3 / 2},
        {kFormatNV12, 6, 2, 6, 18},
        {kFormatP010, 64, 32, 128, 128 * 32 * 3 / 2},
        {kFormatPacked10, 64, 32, 80, 80 * 32 * 3 / 2},
        {kFormatPacked10, 6, 2, 10, 30},  // a partial last group still takes five bytes
    };
    for (const Case& c : cases) {
        const FrameGeometry g = Geo(c.format, c.w, c.h);
        EXPECT_EQ(g.stride, c.stride) << FormatName(c.format);
        EXPECT_EQ(g.scanline, c.h);
        EXPECT_EQ(FrameByteCount(g), c.bytes) << FormatName(c.format);
    }
    // The layout the camera stack uses: 4096 x 3072 allocation, chroma at 12,582,912.
    const FrameGeometry big = Geo(kFormatNV21, 4000, 3000, 4096, 3072);
    // Both numbers come from the allocation, not from the 4000x3000 picture: 4096 * 3072 =
    // 12582912 bytes of luma, plus half of that for chroma.
    EXPECT_EQ(FrameByteCount(big), 18874368);
    EXPECT_EQ(UvOffset(big), 12582912);
}

// The smallest stride for 64 pixels is 64, 128 or 80 bytes depending on the format. A P010 stride
// of 129 is long enough but would split a two-byte sample. The last case needs 2.4 billion bytes,
// which fits an unsigned 32-bit number but not a signed one.
TEST(FrameGeometry, RejectsWhatTheLibraryCannotTake) {
    struct Case {
        FrameGeometry g;
        const char* messagePart;
    } cases[] = {
        {{16, 64, 32, 64, 32}, "unknown pixel format"},
        {{kFormatNV21, 63, 32, 64, 32}, "even"},
        {{kFormatNV21, 64, 0, 64, 32}, "even"},
        {{kFormatNV21, 64, 32, 63, 32}, "stride 63"},
        {{kFormatP010, 64, 32, 127, 32}, "stride 127"},
        {{kFormatP010, 64, 32, 129, 32}, "must be even"},
        {{kFormatPacked10, 64, 32, 79, 32}, "stride 79"},
        {{kFormatNV21, 64, 32, 64, 30}, "scanline 30"},
        {{kFormatNV21, 64, 32, 64, 33}, "scanline 33"},
        {{kFormatNV21, 40000, 40000, 40000, 40000}, "32-bit"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ValidateGeometry(c.g, error)) << Describe(c.g);
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    }
}

TEST(FrameParse, SizeMustMatchExactly) {
    const FrameGeometry g = Geo(kFormatNV21, 8, 4);
    // 8 * 4 * 3 / 2 = 48 bytes, the only length this geometry accepts.
    std::vector<uint8_t> bytes(48, 7);
    Frame f;
    std::string error;
    ASSERT_TRUE(ParseFrame(bytes.data(), bytes.size(), g, f, error)) << error;
    EXPECT_EQ(f.bytes, bytes);
    // The vector holds 48 bytes, so the call with 49 relies on the size being compared before any
    // byte is read.
    for (size_t size : {size_t(0), size_t(47), size_t(49)}) {
        EXPECT_FALSE(ParseFrame(bytes.data(), size, g, f, error));
        EXPECT_NE(error.find("has " + std::to_string(size) + " bytes, expected 48 bytes"),
                  std::string::npos)
            << error;
    }
}

// Codes are accepted in hex or decimal (8200 is 0x2008) and names in lower case. The whole string
// has to match, so "17x" is refused.
TEST(FormatNames, ParseCodesAndNames) {
    int f = 0;
    EXPECT_TRUE(ParseFormat("0x2001", f));
    EXPECT_EQ(f, kFormatP010);
    EXPECT_TRUE(ParseFormat("8200", f));
    EXPECT_EQ(f, kFormatPacked10);
    EXPECT_TRUE(ParseFormat("nv12", f));
    EXPECT_EQ(f, kFormatNV12);
    // 4294967313 is 17 + 2^32: it must not wrap to 17.
    for (const char* bad : {"", "16", "0x2002", "17x", "yuv", "4294967313", "-17"})
        EXPECT_FALSE(ParseFormat(bad, f)) << bad;
}

// Sample k occupies bits 10k to 10k + 9 of the five bytes, lowest bits first. Sample 3 starts at
// bit 30, so a last byte of 0xFF sets only its upper eight bits: 1020, not 1023.
TEST(Packed10, GroupLayout) {
    struct Case {
        uint8_t bytes[5];
        uint16_t samples[4];
    } cases[] = {
        {{0xFF, 0x03, 0x00, 0x00, 0x00}, {1023, 0, 0, 0}},
        {{0x00, 0x00, 0x00, 0x00, 0xFF}, {0, 0, 0, 1020}},
        {{0x00, 0xFC, 0x0F, 0x00, 0x00}, {0, 1023, 0, 0}},
        {{0x00, 0x00, 0xF0, 0x3F, 0x00}, {0, 0, 1023, 0}},
    };
    for (const Case& c : cases) {
        uint16_t s[4];
        Unpack10(c.bytes, s);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s[k], c.samples[k]);
        uint8_t b[5];
        Pack10(c.samples, b);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(b[k], c.bytes[k]);
    }
    // Without the masking, the extra bits would run into sample 1 and b[1] would be 0xFF.
    const uint16_t high[4] = {0xFFFF, 0, 0, 0};
    uint8_t b[5];
    Pack10(high, b);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0x03);  // bits above bit 9 are dropped
}

TEST(SampleAccess, PlanesAndChromaOrderPerFormat) {
    for (int format : {kFormatNV21, kFormatNV12, kFormatP010, kFormatPacked10}) {
        const FrameGeometry g = Geo(format, 8, 4, 0, 6);  // scanline larger than the height
        Frame f = MakeFrame(g);
        // The values stay below 256 so that the same ones fit the 8-bit formats and, in P010, sit
        // entirely in the low byte.
        SetLuma(f, 5, 3, 201);
        SetChroma(f, 3, 1, 0, 100);  // Cb
        SetChroma(f, 3, 1, 1, 150);  // Cr
        EXPECT_EQ(GetLuma(f, 5, 3), 201);
        EXPECT_EQ(GetChroma(f, 3, 1, 0), 100);
        EXPECT_EQ(GetChroma(f, 3, 1, 1), 150);
        // The neighbours must keep the zero they started with; in packed 10-bit they share bytes
        // with pixel 5, so a careless write would change them.
        EXPECT_EQ(GetLuma(f, 4, 3), 0);
        EXPECT_EQ(GetLuma(f, 6, 3), 0);
        // Where the values sit in the bytes.
        const size_t chromaRow =
            static_cast<size_t>(g.stride) * static_cast<size_t>(g.scanline + 1);
        if (format == kFormatNV21 || format == kFormatNV12) {
            EXPECT_EQ(f.bytes[static_cast<size_t>(3 * g.stride + 5)], 201);
            // Pair 3 starts 3 * 2 = 6 bytes into the row. NV21 stores Cr first and NV12 Cb first.
            const size_t pair = chromaRow + 6;
            EXPECT_EQ(f.bytes[pair], format == kFormatNV21 ? 150 : 100);
            EXPECT_EQ(f.bytes[pair + 1], format == kFormatNV21 ? 100 : 150);
        } else if (format == kFormatP010) {
            // Two bytes per sample, low byte first, with the value in the low bits: pixel 5 is at
            // byte 10, and pair 3 at 3 * 4 = 12.
            EXPECT_EQ(f.bytes[static_cast<size_t>(3 * g.stride + 10)], 201);
            EXPECT_EQ(f.bytes[chromaRow + 12], 100);  // U first
            EXPECT_EQ(f.bytes[chromaRow + 14], 150);
        } else {
            uint16_t s[4];
            // group 1 holds pixels 4..7
            Unpack10(&f.bytes[static_cast<size_t>(3 * g.stride + 5)], s);
            EXPECT_EQ(s[1], 201);
            Unpack10(&f.bytes[chromaRow + 5], s);  // chroma elements 4..7: pairs 2 and 3
            EXPECT_EQ(s[2], 100);
            EXPECT_EQ(s[3], 150);
        }
    }
}

TEST(SampleAccess, FillBlackCoversPaddingAndBothPlanes) {
    for (int format : {kFormatNV21, kFormatP010, kFormatPacked10}) {
        Frame f = MakeFrame(Geo(format, 8, 4, 0, 0));
        FillBlack(f);
        const bool eight = Is8bit(format);
        // Black is luma 16 with neutral chroma 128 in 8 bits, and four times those values in 10
        // bits.
        EXPECT_EQ(GetLuma(f, 7, 3), eight ? 16 : 64);
        EXPECT_EQ(GetChroma(f, 3, 1, 0), eight ? 128 : 512);
        EXPECT_EQ(GetChroma(f, 0, 0, 1), eight ? 128 : 512);
    }
}

}  // namespace
}  // namespace tool
