// Buffers and images from a description record: sizes, the memFlags table, host pointers and
// the error line, as the runtime sees the calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "VERUZLib/VERUZResourceManager.h"
#include "tests/resource/sim_support.h"

namespace {

using resource_test::Contains;
using resource_test::Hex;
using resource_test::TraceOf;

// Adds a patterned host memory block to the engine fixture, for tests that hand a host pointer to
// the creators.
class CreateTest : public resource_test::EngineTest {
  protected:
    void SetUp() override {
        resource_test::EngineTest::SetUp();
        // aligned_alloc needs a size that is a multiple of the alignment; 65536 is 16 times 4096.
        // The fill starts 5, 18, 31 and, as 13 is odd, goes through all 256 byte values before
        // repeating, so shifted data shows.
        host = static_cast<unsigned char*>(std::aligned_alloc(4096, kHostBytes));
        for (size_t i = 0; i < kHostBytes; ++i) host[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    void TearDown() override {
        // The base goes first, so the host block is still allocated while the engine is taken
        // down.
        resource_test::EngineTest::TearDown();
        std::free(host);
    }
    static constexpr size_t kHostBytes = 1 << 16;
    unsigned char* host = nullptr;
};

using Creator = int (*)(cl_context, void*, cl_mem*, sImageDesp*);

TEST_F(CreateTest, BufferSizeFollowsTheChannelDataType) {
    // 1920 x 1080 is 2073600 samples. The 8-bit rows expect 3/2 bytes per sample (3110400) and the
    // 16-bit rows twice that (6220800), while float expects 4 bytes per sample with no chroma
    // share (8294400).
    const struct {
        uint32_t width, height, depth;
        cl_channel_order order;
        cl_channel_type type;
        size_t bytes;
    } cases[] = {
        {1920, 1080, 1, CL_R, CL_UNORM_INT16, 6220800},
        {1920, 1080, 1, CL_R, CL_FLOAT, 8294400},
        {1920, 1080, 1, CL_R, CL_UNORM_INT8, 3110400},
        {1920, 1080, 1, CL_RGBA, CL_SIGNED_INT32, 3110400},  // any other type: 8-bit 4:2:0
        {1920, 1080, 9, CL_RGBA, CL_UNORM_INT16, 6220800},   // order and depth are not read
        {3, 1, 1, CL_R, CL_UNORM_INT8, 4},                   // 9 / 2 rounded down
        {3, 1, 1, CL_R, CL_UNORM_INT16, 9},
    };
    for (const auto& c : cases) {
        sImageDesp desc{c.width, c.height, c.depth, {c.order, c.type}, 1};
        // Clearing per case lets the test demand exactly one clCreateBuffer line.
        devsim_trace_clear();
        cl_mem mem = nullptr;
        ASSERT_EQ(ZMCCreateBuffer(engine.context, nullptr, &mem, &desc), CL_SUCCESS);
        ASSERT_NE(mem, nullptr);
        const auto lines = TraceOf("clCreateBuffer");
        ASSERT_EQ(lines.size(), 1u);
        // The comma closes the number, so an expected 4 does not match a size such as 41.
        EXPECT_TRUE(Contains(lines[0], "size=" + std::to_string(c.bytes) + ",")) << lines[0];
        ZMCReleaseResource(mem);
    }
}

// One row per (creator, memFlags): the flags the runtime receives and whether the caller's
// host pointer travels with them.
TEST_F(CreateTest, MemFlagsTable) {
    // The values combine OpenCL flag bits: 10 is write-only plus use-host-pointer (2 + 8), 36 is
    // read-only plus copy-host-pointer (4 + 32). The pointer goes along just for those two. A 3D
    // image adds the alloc-host-pointer bit 0x10 to plain read-write and write-only, but not to
    // read-only.
    const struct {
        uint8_t memFlags;
        cl_mem_flags flags, flags3D;
        bool hostPtr;
    } rows[] = {
        {1, 0x01, 0x11, false}, {2, 0x02, 0x12, false}, {4, 0x04, 0x04, false},
        {10, 0x0A, 0x0A, true}, {36, 0x24, 0x24, true},
    };
    const struct {
        const char* name;
        Creator create;
        const char* entry;
        bool threeD;
    } creators[] = {{"buffer", ZMCCreateBuffer, "clCreateBuffer", false},
                    {"2D", ZMCCreateImage, "clCreateImage", false},
                    {"3D", ZMCCreate3DImage, "clCreateImage", true}};
    for (const auto& c : creators) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(c.name) + " memFlags " + std::to_string(r.memFlags));
            sImageDesp desc{16, 8, 4, {CL_RGBA, CL_UNORM_INT8}, r.memFlags};
            devsim_trace_clear();
            cl_mem mem = nullptr;
            // host is passed in every row, so a null in the trace proves that the creator dropped
            // it. OpenCL refuses a host pointer that comes without a use or copy flag.
            ASSERT_EQ(c.create(engine.context, host, &mem, &desc), CL_SUCCESS);
            ASSERT_NE(mem, nullptr);
            // Counts lines of every kind, so an additional runtime call of another name fails
            // here.
            ASSERT_EQ(resource_test::Trace().size(), 1u);
            const auto lines = TraceOf(c.entry);
            ASSERT_EQ(lines.size(), 1u);
            const std::string& l = lines[0];
            EXPECT_TRUE(Contains(l, "flags=" + Hex(c.threeD ? r.flags3D : r.flags) + ",")) << l;
            EXPECT_TRUE(
                Contains(l, std::string("host_ptr=") +
                                (r.hostPtr ? Hex(reinterpret_cast<uintptr_t>(host)) : "null")))
                << l;
            // The hex codes are the OpenCL values for RGBA, 8-bit normalised, and the 2D and 3D
            // image types. The description has depth 4 for each creator, but only the 3D image is
            // expected to pass it on.
            if (c.create != ZMCCreateBuffer) {
                EXPECT_TRUE(Contains(l, "order=0x10b5, type=0x10d2, ")) << l;
                EXPECT_TRUE(
                    Contains(l, std::string("image_type=") + (c.threeD ? "0x10f2" : "0x10f1") +
                                    ", width=16, height=8" + (c.threeD ? ", depth=4," : ", ")))
                    << l;
                EXPECT_FALSE(Contains(l, "array_size=")) << l;
                EXPECT_FALSE(Contains(l, "row_pitch=")) << l;
                EXPECT_FALSE(Contains(l, "mem_object=")) << l;
            }
            ZMCReleaseResource(mem);
        }
    }
}

TEST_F(CreateTest, UnlistedMemFlagsCreateNothingAndKeepTheHandle) {
    // A made-up non-null handle makes an unwanted write visible, even a write of null. It is
    // compared and not dereferenced.
    const cl_mem preset = reinterpret_cast<cl_mem>(uintptr_t{0xabc});
    for (Creator create : {ZMCCreateBuffer, ZMCCreateImage, ZMCCreate3DImage}) {
        for (uint8_t memFlags : std::initializer_list<uint8_t>{0, 3, 8, 16, 255}) {
            sImageDesp desc{16, 8, 4, {CL_RGBA, CL_UNORM_INT8}, memFlags};
            cl_mem mem = preset;
            // Success is returned although nothing was made, so a caller cannot tell from the
            // status. This differs from a failed creation, which sets the handle to null.
            EXPECT_EQ(create(engine.context, host, &mem, &desc), CL_SUCCESS);
            EXPECT_EQ(mem, preset);
        }
    }
    EXPECT_EQ(ZMCReleaseResource(nullptr), CL_SUCCESS);
    EXPECT_TRUE(resource_test::Trace().empty()) << "no runtime call at all";
}

TEST_F(CreateTest, CopiedHostDataIsTheImageContent) {
    // memFlags 36 copies the host bytes at creation. The image holds 16 * 8 * 4 = 512 bytes, and
    // reading it back must give the first 512 bytes of host with no row padding.
    sImageDesp desc{16, 8, 1, {CL_RGBA, CL_UNORM_INT8}, 36};
    cl_mem image = nullptr;
    ASSERT_EQ(ZMCCreateImage(engine.context, host, &image, &desc), CL_SUCCESS);
    std::vector<unsigned char> back(16 * 8 * 4, 0);
    ASSERT_EQ(ZMCDumpResource(&engine, image, back.data(), 16, 8), CL_SUCCESS);
    EXPECT_EQ(back, std::vector<unsigned char>(host, host + back.size()));
    ZMCReleaseResource(image);
}

TEST_F(CreateTest, FailedCreationWritesOneErrorLineAndReturnsTheCode) {
    const struct {
        Creator create;
        const char* entry;
    } cases[] = {{ZMCCreateBuffer, "clCreateBuffer"},
                 {ZMCCreateImage, "clCreateImage"},
                 {ZMCCreate3DImage, "clCreateImage"}};
    for (const auto& c : cases) {
        // Removes the previous case's fault first, because two of the cases share the
        // clCreateImage entry.
        devsim_fault_clear();
        devsim_fault_set(c.entry, 0, CL_OUT_OF_RESOURCES);
        sImageDesp desc{16, 8, 4, {CL_RGBA, CL_UNORM_INT8}, 1};
        // Starting from a non-null handle shows that the failing creator itself clears it.
        cl_mem mem = reinterpret_cast<cl_mem>(uintptr_t{0xabc});
        testing::internal::CaptureStderr();
        const int status = c.create(engine.context, nullptr, &mem, &desc);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
        EXPECT_EQ(mem, nullptr);
        EXPECT_TRUE(
            resource_test::IsResourceErrorLine(err, CL_OUT_OF_RESOURCES, "CL_OUT_OF_RESOURCES"));
    }
    // The runtime's own refusal of a zero-width image is reported the same way. Names as the
    // OpenCL headers spell the codes.
    devsim_fault_clear();
    sImageDesp zero{0, 8, 1, {CL_RGBA, CL_UNORM_INT8}, 1};
    cl_mem mem = nullptr;
    testing::internal::CaptureStderr();
    const int status = ZMCCreateImage(engine.context, nullptr, &mem, &zero);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mem, nullptr);
    // The refusal code is left to the runtime, so three are accepted, each tied to its own name.
    // Any other status, success included, leaves name null and stops the test at the assertion.
    const char* name = status == -40   ? "CL_INVALID_IMAGE_SIZE"
                       : status == -61 ? "CL_INVALID_BUFFER_SIZE"
                       : status == -65 ? "CL_INVALID_IMAGE_DESCRIPTOR"
                                       : nullptr;
    ASSERT_NE(name, nullptr) << "unexpected refusal " << status;
    EXPECT_TRUE(resource_test::IsResourceErrorLine(err, status, name));
}

// The creators' own refusals write the line too: a null description or handle, and a buffer size
// past 32 bits.
TEST_F(CreateTest, RefusalsWriteTheErrorLine) {
    sImageDesp desc{16, 8, 1, {CL_R, CL_UNORM_INT8}, 1};
    // 65536 * 65536 * 3 / 2 is 6442450944 bytes, above the 32-bit maximum of 4294967295.
    sImageDesp huge{65536, 65536, 1, {CL_R, CL_UNORM_INT8}, 1};
    cl_mem mem = nullptr;
    const struct {
        const char* what;
        Creator create;
        cl_mem* mem;
        sImageDesp* desc;
        int status;
        const char* name;
    } cases[] = {
        {"buffer, null description", ZMCCreateBuffer, &mem, nullptr, -30, "CL_INVALID_VALUE"},
        {"buffer, null handle", ZMCCreateBuffer, nullptr, &desc, -30, "CL_INVALID_VALUE"},
        {"image, null description", ZMCCreateImage, &mem, nullptr, -30, "CL_INVALID_VALUE"},
        {"3D image, null handle", ZMCCreate3DImage, nullptr, &desc, -30, "CL_INVALID_VALUE"},
        {"buffer past 32 bits", ZMCCreateBuffer, &mem, &huge, -61, "CL_INVALID_BUFFER_SIZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.create(engine.context, nullptr, c.mem, c.desc), c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(resource_test::IsResourceErrorLine(err, c.status, c.name));
    }
    // mem began as null, so this shows only that no refusal stored a handle; clearing an old one
    // is covered by the next test.
    EXPECT_EQ(mem, nullptr);
}

// A product taken in 32 bits would turn this request into a buffer of size 0, so the size has to
// be worked out in a wider type before the range test. The stale handle must become null, and the
// empty trace shows that the refusal came without a runtime call.
TEST_F(CreateTest, OversizedBufferIsRefusedBeforeTheRuntime) {
    sImageDesp desc{65536, 65536, 1, {CL_R, CL_UNORM_INT8}, 1};  // w*h wraps to 0 in 32 bits
    cl_mem mem = reinterpret_cast<cl_mem>(uintptr_t{0xabc});
    EXPECT_EQ(ZMCCreateBuffer(engine.context, nullptr, &mem, &desc), CL_INVALID_BUFFER_SIZE);
    EXPECT_EQ(mem, nullptr);
    EXPECT_TRUE(resource_test::Trace().empty());
}

}  // namespace
