// parsepacked10data and savepacked10data through their launchers: the bit layout of a group, the
// loss of bits above bit 9, exact round trips over padded packed rows, and the samples a frame of
// awkward size leaves unconverted. Device results are compared with the host model too.
#include <algorithm>
#include <random>

#include "VERUZLib/VERUZLibInterface.h"
#include "reference/packed10_reference.h"
#include "tests/reference/packed10_group_cases.h"
#include "tests/support/device_buffer.h"
#include "tests/support/kernel_engine.h"

namespace warpfusion_test {
namespace {

using veruz::test::DeviceBuffer;
using veruz::test::Download;
using veruz::test::KernelEngine;
using veruz::test::Upload;

// A packed frame of width x height (chroma rows after the luma rows, `stride` bytes per row) and
// its 16-bit counterpart (rows of `width` elements, chroma plane right after the luma plane).
struct Packed10Frames {
    int width, height, stride;
    std::vector<uint8_t> packed;
    std::vector<uint16_t> samples;

    Packed10Frames(int w, int h, int s, unsigned seed) : width(w), height(h), stride(s) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> byte(0, 255), word(0, 0xFFFF);
        packed.resize(static_cast<size_t>(stride) * static_cast<size_t>(height + height / 2));
        for (uint8_t& b : packed) b = static_cast<uint8_t>(byte(rng));
        samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
        for (uint16_t& v : samples) v = static_cast<uint16_t>(word(rng));
    }
    unsigned OutStride() const { return 2u * static_cast<unsigned>(width); }
};

// Element index of an offset computed in int (never negative here).
size_t At(int i) {
    return static_cast<size_t>(i);
}

using Launcher = int (*)(OpenCLEngine*, cl_mem, cl_mem, unsigned, unsigned, unsigned, unsigned,
                         gpu_platform_type_t, cl_event*);

// Runs one conversion on the device over both buffers of `f` and reads both back.
void RunOnDevice(Launcher launch, Packed10Frames& f) {
    DeviceBuffer packed, samples;
    ASSERT_NO_FATAL_FAILURE(Upload(f.packed, packed));
    ASSERT_NO_FATAL_FAILURE(Upload(f.samples, samples));
    ASSERT_EQ(launch(KernelEngine(), packed.get(), samples.get(), static_cast<unsigned>(f.width),
                     static_cast<unsigned>(f.height), static_cast<unsigned>(f.stride),
                     f.OutStride(), GPU_PLATFORM_QUALCOMM, nullptr),
              CL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Download(packed, f.packed));
    ASSERT_NO_FATAL_FAILURE(Download(samples, f.samples));
}

size_t GlobalX(const Packed10Frames& f) {
    return static_cast<unsigned>(f.width) >> 2;
}
size_t GlobalY(const Packed10Frames& f) {
    return static_cast<unsigned>(f.height) >> 1;
}

void Parse(Packed10Frames& f) {
    RunOnDevice(ZMCParsePacked10Data, f);
}
void Save(Packed10Frames& f) {
    RunOnDevice(ZMCSavePacked10Data, f);
}

class Packed10Kernel : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(KernelEngine(), nullptr); }
};

// Each group of the bit-layout table sits in luma row 0, luma row 1 and the chroma row of a 4 x 2
// frame (the host model is checked against the same table in the reference tests).
TEST_F(Packed10Kernel, GroupsUnpackAndPackAsTheBitLayoutSays) {
    for (const packed10_cases::Group& g : packed10_cases::kGroups) {
        SCOPED_TRACE(testing::PrintToString(g.samples));
        Packed10Frames f(4, 2, 5, 1);
        for (int row = 0; row < 3; row++)
            std::copy(g.bytes, g.bytes + 5, f.packed.begin() + 5 * row);
        ASSERT_NO_FATAL_FAILURE(Parse(f));
        for (int row = 0; row < 3; row++)
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(f.samples[At(4 * row + k)], g.samples[k]) << "row " << row;

        std::fill(f.packed.begin(), f.packed.end(), 0xA5);
        ASSERT_NO_FATAL_FAILURE(Save(f));
        for (int i = 0; i < 15; i++) ASSERT_EQ(f.packed[At(i)], g.bytes[i % 5]) << "byte " << i;
    }
}

TEST_F(Packed10Kernel, BitsAboveBit9AreDroppedOnPacking) {
    for (const packed10_cases::HighBits& c : packed10_cases::kHighBits) {
        SCOPED_TRACE(testing::PrintToString(c.samples));
        Packed10Frames f(4, 2, 5, 2);
        for (int row = 0; row < 3; row++)
            std::copy(c.samples, c.samples + 4, f.samples.begin() + 4 * row);
        ASSERT_NO_FATAL_FAILURE(Save(f));
        for (int i = 0; i < 15; i++) ASSERT_EQ(f.packed[At(i)], c.bytes[i % 5]) << "byte " << i;
    }
}

// Unpacking then packing gives the packed frame back; bytes past a packed row are never touched.
TEST_F(Packed10Kernel, RoundTripIsExactAndLeavesRowPaddingAlone) {
    struct Size {
        int width, height, padding;
    };
    for (Size size : {Size{64, 20, 7}, Size{128, 6, 1}, Size{36, 42, 0}, Size{400, 10, 12}}) {
        SCOPED_TRACE(testing::Message()
                     << size.width << "x" << size.height << " padding " << size.padding);
        const int rowBytes = size.width * 5 / 4;
        Packed10Frames f(size.width, size.height, rowBytes + size.padding, 3);
        const Packed10Frames original = f;

        ASSERT_NO_FATAL_FAILURE(Parse(f));
        std::vector<uint16_t> model = original.samples;
        veruz::reference::parsepacked10data(original.packed.data(), model.data(), f.width, f.height,
                                            f.stride, static_cast<int>(f.OutStride()), GlobalX(f),
                                            GlobalY(f));
        ASSERT_EQ(f.samples, model);
        for (uint16_t v : f.samples) ASSERT_LE(v, 1023);
        ASSERT_EQ(f.packed, original.packed);  // the source is only read

        std::fill(f.packed.begin(), f.packed.end(), 0x5A);
        ASSERT_NO_FATAL_FAILURE(Save(f));
        for (int row = 0; row < f.height * 3 / 2; row++)
            for (int b = 0; b < f.stride; b++) {
                const size_t i = At(row * f.stride + b);
                ASSERT_EQ(f.packed[i], b < rowBytes ? original.packed[i] : 0x5A)
                    << "row " << row << " byte " << b;
            }
    }
}

// Width 22: the last two pixels of each row stay; height 7: the last luma row stays.
TEST_F(Packed10Kernel, PartialGroupsAndAnOddLastRowAreNotConverted) {
    Packed10Frames f(22, 7, 30, 4);
    const Packed10Frames original = f;
    ASSERT_NO_FATAL_FAILURE(Parse(f));
    std::vector<uint16_t> model = original.samples;
    veruz::reference::parsepacked10data(original.packed.data(), model.data(), f.width, f.height,
                                        f.stride, static_cast<int>(f.OutStride()), GlobalX(f),
                                        GlobalY(f));
    EXPECT_EQ(f.samples, model);

    const int chromaStart = f.width * f.height;  // (2 * width * height) / 2
    auto converted = [&](int element) {
        return f.samples[At(element)] != original.samples[At(element)];
    };
    for (int row = 0; row < f.height; row++)
        for (int col = 20; col < 22; col++)
            ASSERT_EQ(f.samples[At(row * f.width + col)],
                      original.samples[At(row * f.width + col)]);
    for (int col = 0; col < f.width; col++)
        ASSERT_EQ(f.samples[At(6 * f.width + col)], original.samples[At(6 * f.width + col)])
            << "col " << col;
    for (int row = 0; row < f.height / 2; row++)
        for (int col = 20; col < 22; col++)
            ASSERT_EQ(f.samples[At(chromaStart + row * f.width + col)],
                      original.samples[At(chromaStart + row * f.width + col)]);
    // Random 16-bit values above 1023 cannot come out of unpacking: the converted ones changed.
    int changed = 0;
    for (int row = 0; row < 6; row++)
        for (int col = 0; col < 20; col++) changed += converted(row * f.width + col);
    EXPECT_GT(changed, 6 * 20 * 9 / 10);

    // Packing the same frame writes the same groups only.
    Packed10Frames g = original;
    ASSERT_NO_FATAL_FAILURE(Save(g));
    std::vector<uint8_t> packedModel = original.packed;
    veruz::reference::savepacked10data(packedModel.data(), original.samples.data(), f.width,
                                       f.height, f.stride, static_cast<int>(f.OutStride()),
                                       GlobalX(f), GlobalY(f));
    EXPECT_EQ(g.packed, packedModel);
    for (int b = 0; b < f.stride; b++)  // the last luma row, packed at row 6
        ASSERT_EQ(g.packed[At(6 * f.stride + b)], original.packed[At(6 * f.stride + b)])
            << "byte " << b;
}

}  // namespace
}  // namespace warpfusion_test
