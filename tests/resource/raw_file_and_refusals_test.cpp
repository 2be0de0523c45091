// Raw row files and the argument refusals of the resource functions. Needs no OpenCL runtime: a
// call that reached one (or its absence) would answer with another code than the refusal's.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VERUZLib/P010Wrapper.h"
#include "VERUZLib/VERUZResourceManager.h"
#include "tests/support/files.h"

namespace {

using veruz::test::Exists;
using veruz::test::WriteFile;

// A missing VERUZ_TEST_WORK fails the test but still yields a usable path in the current
// directory. The name "rows.raw" becomes "<dir>/resource_rows.raw".
std::string WorkPath(const std::string& name) {
    const char* dir = std::getenv("VERUZ_TEST_WORK");
    EXPECT_NE(dir, nullptr);
    return std::string(dir ? dir : ".") + "/resource_" + name;
}

// A file that cannot be opened also reads as empty, so tests that expect an empty file check with
// Exists as well.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Each byte holds its own offset, so the output shows where it was taken from. Values repeat after
// 256 bytes; the tests use 64 at most.
std::vector<unsigned char> Counting(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

TEST(RawFile, GathersRowsWithoutTheirPadding) {
    const std::string path = WorkPath("rows.raw");
    WriteFile(path, "a much longer old content that must be truncated");
    auto src = Counting(64);
    // Two rows of 4 bytes lie 8 apart, so offsets 0 to 3 and 8 to 11 are written and the padding
    // at 4 to 7 is dropped. The longer old text must leave no tail behind these 8 bytes.
    ZMCSaveIntoImageFile(src.data(), const_cast<char*>(path.c_str()), 4, 2, 8);
    EXPECT_EQ(ReadFile(path), (std::vector<unsigned char>{0, 1, 2, 3, 8, 9, 10, 11}));

    // Pitch equal to the row length: the block is copied whole.
    ZMCSaveIntoImageFile(src.data(), const_cast<char*>(path.c_str()), 5, 3, 5);
    // 3 rows of 5 bytes with no gap are the first 15 source bytes, and they replace the 8 bytes of
    // the first call.
    EXPECT_EQ(ReadFile(path), Counting(15));
}

TEST(RawFile, ZeroRowsOrZeroLengthLeaveAnEmptyFile) {
    auto src = Counting(16);
    const struct { unsigned length, count; } cases[] = {{4, 0}, {0, 3}, {0, 0}};
    for (const auto& c : cases) {
        const std::string path = WorkPath("empty.raw");
        // The old text makes sure the file is really emptied, not just left alone because there is
        // nothing to write.
        WriteFile(path, "old");
        ZMCSaveIntoImageFile(src.data(), const_cast<char*>(path.c_str()), c.length, c.count, 8);
        EXPECT_TRUE(Exists(path));
        EXPECT_TRUE(ReadFile(path).empty()) << c.length << "x" << c.count;
    }
    const std::string fresh = WorkPath("fresh_empty.raw");
    // Removed first so that its existence afterwards proves the call creates a file even for zero
    // rows. The result is ignored, as there may be nothing to remove.
    std::remove(fresh.c_str());
    ZMCSaveIntoImageFile(src.data(), const_cast<char*>(fresh.c_str()), 4, 0, 4);
    EXPECT_TRUE(Exists(fresh));
}

TEST(RawFile, NullSourceOrPathWritesNothing) {
    const std::string path = WorkPath("untouched.raw");
    WriteFile(path, "keep");
    ZMCSaveIntoImageFile(nullptr, const_cast<char*>(path.c_str()), 4, 2, 8);
    // The null source has to be noticed before the file is opened for writing, because opening
    // would already truncate "keep".
    EXPECT_EQ(ReadFile(path), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    auto src = Counting(16);
    ZMCSaveIntoImageFile(src.data(), nullptr, 4, 2, 8);  // must simply return

    const std::string missing = WorkPath("never_created.raw");
    std::remove(missing.c_str());
    // With a null source and zero sizes together, the null check wins: no empty file appears,
    // unlike the zero-row case with a valid source.
    ZMCSaveIntoImageFile(nullptr, const_cast<char*>(missing.c_str()), 0, 0, 0);
    EXPECT_FALSE(Exists(missing));
}

TEST(RawFile, UnopenablePathWritesNothing) {
    auto src = Counting(16);
    // The parent directory does not exist, and the call is expected neither to create it nor to
    // report anything to the caller.
    const std::string path = WorkPath("no_such_dir/x.raw");
    ZMCSaveIntoImageFile(src.data(), const_cast<char*>(path.c_str()), 4, 2, 8);
    EXPECT_FALSE(Exists(path));
}

// A handle that is neither null nor real, so a test can tell an output that was left alone from
// one that was set to null. It must not reach a release call.
cl_mem Sentinel() {
    return reinterpret_cast<cl_mem>(static_cast<uintptr_t>(0x5a5a));
}

TEST(Refusals, NullDescriptionOrHandleBeforeAnyCall) {
    sImageDesp desc{16, 16, 1, {CL_R, CL_UNORM_INT8}, 1};
    using Create = int (*)(cl_context, void*, cl_mem*, sImageDesp*);
    // The three creators share one signature, so a single loop holds them to the same rules.
    const struct {
        const char* name;
        Create create;
    } creators[] = {{"buffer", ZMCCreateBuffer}, {"2D", ZMCCreateImage}, {"3D", ZMCCreate3DImage}};
    for (const auto& c : creators) {
        cl_mem mem = Sentinel();
        EXPECT_EQ(c.create(nullptr, nullptr, &mem, nullptr), CL_INVALID_VALUE) << c.name;
        // With a null description the handle keeps its old value, so callers cannot take null as
        // the sign of this refusal.
        EXPECT_EQ(mem, Sentinel()) << c.name;
        EXPECT_EQ(c.create(nullptr, nullptr, nullptr, &desc), CL_INVALID_VALUE) << c.name;
        // An unlisted kind with a valid record: nothing created, handle kept, result 0.
        for (uint8_t kind : std::initializer_list<uint8_t>{0, 3, 8, 255}) {
            desc.memFlags = kind;
            EXPECT_EQ(c.create(nullptr, nullptr, &mem, &desc), CL_SUCCESS) << c.name << int(kind);
            EXPECT_EQ(mem, Sentinel());
        }
        // Puts back a listed kind, since the loop above left 255 in the record and the control
        // call would then stop early with success.
        desc.memFlags = 1;
        // Control: a listed kind does reach the runtime, which refuses the null context with
        // a code of its own (or CL_INVALID_OPERATION when there is no runtime at all).
        testing::internal::CaptureStderr();
        const int reached = c.create(nullptr, nullptr, &mem, &desc);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(reached, CL_SUCCESS) << c.name;
        // If the runtime's answer were CL_INVALID_VALUE too, the refusals above could not be told
        // apart from a call that got through. The captured stderr text is thrown away.
        EXPECT_NE(reached, CL_INVALID_VALUE) << c.name;
        EXPECT_EQ(mem, nullptr);
    }
    // The null handle pointer is what gets refused; descriptor 3 and size 64 are just ordinary
    // values.
    EXPECT_EQ(CreateIONBuffer(nullptr, nullptr, 3, nullptr, 64), CL_INVALID_VALUE);
    EXPECT_EQ(CreateIONBuffer_SAMSUNG(nullptr, nullptr, 3, 64), CL_INVALID_VALUE);
    EXPECT_EQ(CreateIONBuffer_MTK(nullptr, nullptr, 3, 64), CL_INVALID_VALUE);
}

TEST(Refusals, BufferSizesPast32BitsAreRefused) {
    // In the middle two rows 65536 * 32768 is 2^31 and still fits in 32 bits, so the size passes
    // the limit only once the sample size is counted. In the last row the product of width and
    // height already exceeds it.
    const struct {
        uint32_t width, height;
        cl_channel_type type;
    } cases[] = {
        {65536, 65536, CL_UNORM_INT8},   // w*h itself wraps to 0
        {65536, 32768, CL_FLOAT},        // 8 GiB
        {65536, 32768, CL_UNORM_INT16},  // 6 GiB
        {UINT32_MAX, 2, CL_UNORM_INT8},  // 12 GiB
    };
    for (const auto& c : cases) {
        sImageDesp desc{c.width, c.height, 1, {CL_R, c.type}, 1};
        cl_mem mem = Sentinel();
        EXPECT_EQ(ZMCCreateBuffer(nullptr, nullptr, &mem, &desc), CL_INVALID_BUFFER_SIZE)
            << c.width << "x" << c.height;
        // Here the handle is set to null, whereas a null description leaves it untouched. The null
        // context shows that the size is judged before the runtime is asked, which would have
        // given another code.
        EXPECT_EQ(mem, nullptr);
    }
}

TEST(Refusals, HooksAndNullObjects) {
    EXPECT_EQ(ZMCReleaseResource(nullptr), CL_SUCCESS);
    EXPECT_EQ(CreateMemObject(nullptr, 1, 2, 3, 4), 0);
    // There is no result to check; the test passes this point if the call returns without touching
    // the null instance.
    ReleaseMemObj(nullptr);
    cl_mem images[3] = {Sentinel(), Sentinel(), Sentinel()};
    EXPECT_EQ(make_ion_img_p010_from_fd(nullptr, 3, 64, 64, 0, nullptr, images, 0, 0),
              CL_INVALID_VALUE);
    // The null instance is refused before any output is written, so the caller's old handle is
    // still in the first slot.
    EXPECT_EQ(images[0], Sentinel());
}

}  // namespace
