// Frame imports on the emulated phone runtimes: Qualcomm ION host pointers and the Arm dma-buf
// import, as the runtime sees them (trace) and as the GPU sees the frame (read back).
// Built once and run on both profiles.
#include <gtest/gtest.h>

#include <regex>

#include "VERUZLib/VERUZResourceManager.h"
#include "tests/resource/frame_support.h"
#include "tests/resource/sim_support.h"
#include "tests/support/sim_profile.h"

namespace {

using resource_test::Contains;
using resource_test::Hex;
using resource_test::TraceOf;

constexpr int kWidth = 64, kHeight = 48;
// 64 * 48 * 3 / 2 gives 4608 bytes: 3072 for one byte per pixel, plus half as much again.
constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;

// The fixture clears the trace in SetUp, so a test can count runtime calls from its first import
// on. TearDown expects no live memory object, so a test that gets a handle has to release it
// itself.
class ImportTest : public resource_test::EngineTest {};

// The 0xEE prefill makes a read that delivers nothing, or too little, differ from the frame
// pattern. A failed dump is reported with EXPECT because ASSERT cannot be used in a function that
// returns a value; the comparison in the caller then goes on with the prefill bytes.
std::vector<unsigned char> ReadBack(OpenCLEngine* engine, cl_mem mem, unsigned size) {
    std::vector<unsigned char> out(size, 0xEE);
    EXPECT_EQ(ZMCDumpIONBuffer(engine, mem, out.data(), size, nullptr), CL_SUCCESS);
    return out;
}

// The trace line without the parts that differ between two otherwise identical calls.
std::string Normalized(std::string line) {
    // Addresses and object numbers change per import, so they are masked: "-> mem#4" and "->
    // mem#5" both become "-> mem#*". Flags, properties, size and fd stay in the text and still
    // have to match.
    line = std::regex_replace(line, std::regex("memory=0x[0-9a-f]+"), "memory=*");
    line = std::regex_replace(line, std::regex("map=0x[0-9a-f]+"), "map=*");
    return std::regex_replace(line, std::regex("-> mem#[0-9]+"), "-> mem#*");
}

TEST_F(ImportTest, QualcommImportIsTheFrameMemory) {
    if (!veruz::test::OnQualcommProfile()) GTEST_SKIP() << "ION host pointers: Qualcomm only";
    resource_test::Frame frame(kFrameBytes);
    cl_mem mem = nullptr;
    ASSERT_EQ(CreateIONBuffer(engine.context, &mem, frame.fd, frame.data, kFrameBytes), CL_SUCCESS);
    ASSERT_NE(mem, nullptr);

    // The trace is taken before ReadBack, which goes through the runtime too and would spoil the
    // count of one.
    const auto lines = TraceOf("clCreateBuffer");
    ASSERT_EQ(resource_test::Trace().size(), 1u) << "an import is one runtime call";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        Contains(lines[0], "flags=0x2000000a, size=" + std::to_string(kFrameBytes) +
                               ", ion={type=0x40a8, policy=0x40a9, fd=" + std::to_string(frame.fd) +
                               ", hostptr=" + Hex(reinterpret_cast<uintptr_t>(frame.data)) + "}"))
        << lines[0];

    EXPECT_EQ(ReadBack(&engine, mem, kFrameBytes), frame.Bytes());
    // Not a copy: later host writes show through the buffer.
    frame.Fill(91);
    // Byte 0 is 7 under the constructor's seed 1 and 637 mod 256 = 125 under seed 91. The seed
    // shifts all bytes by the same amount, so a stale copy would fail from the first byte.
    EXPECT_EQ(ReadBack(&engine, mem, kFrameBytes), frame.Bytes());
    EXPECT_EQ(ZMCReleaseResource(mem), CL_SUCCESS);
}

TEST_F(ImportTest, ArmImportWithoutTheExtensionGivesZeroAndNull) {
    if (!veruz::test::OnQualcommProfile()) GTEST_SKIP() << "runtime without clImportMemoryARM";
    resource_test::Frame frame(kFrameBytes);
    using Import = int (*)(cl_context, cl_mem*, int, int);
    for (Import import : {CreateIONBuffer_SAMSUNG, CreateIONBuffer_MTK}) {
        // The made-up non-null handle shows that the import itself writes null. It must not be
        // dereferenced or released.
        cl_mem mem = reinterpret_cast<cl_mem>(uintptr_t{0x1234});
        // Success comes together with a null handle here, so a caller has to look at the handle as
        // well as the status.
        EXPECT_EQ(import(engine.context, &mem, frame.fd, kFrameBytes), CL_SUCCESS);
        EXPECT_EQ(mem, nullptr);
    }
    EXPECT_TRUE(resource_test::Trace().empty()) << "nothing reaches the runtime";
}

TEST_F(ImportTest, ArmImportIsTheFrameMemoryAndBothVendorsMakeTheSameCall) {
    if (!veruz::test::OnMaliProfile()) GTEST_SKIP() << "Arm dma-buf import: Mali only";
    resource_test::Frame frame(kFrameBytes);
    cl_mem samsung = nullptr, mtk = nullptr;
    ASSERT_EQ(CreateIONBuffer_SAMSUNG(engine.context, &samsung, frame.fd, kFrameBytes), CL_SUCCESS);
    ASSERT_EQ(CreateIONBuffer_MTK(engine.context, &mtk, frame.fd, kFrameBytes), CL_SUCCESS);
    ASSERT_NE(samsung, nullptr);
    ASSERT_NE(mtk, nullptr);

    // Both imports use the same descriptor, and their calls are recorded in the order made:
    // lines[0] is the SAMSUNG call, lines[1] the MTK one.
    const auto lines = TraceOf("clImportMemoryARM");
    ASSERT_EQ(resource_test::Trace().size(), 2u) << "an import is one runtime call";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Contains(lines[0], "flags=0x1, properties={0x40b2:0x40b4}, memory=0x")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "size=" + std::to_string(kFrameBytes) +
                                       ", dma_buf fd=" + std::to_string(frame.fd)))
        << lines[0];
    EXPECT_EQ(Normalized(lines[0]), Normalized(lines[1]));

    EXPECT_EQ(ReadBack(&engine, samsung, kFrameBytes), frame.Bytes());
    frame.Fill(17);
    EXPECT_EQ(ReadBack(&engine, mtk, kFrameBytes), frame.Bytes());
    // The first buffer is read again after the refill: both handles have to follow the one frame,
    // not just the one read last.
    EXPECT_EQ(ReadBack(&engine, samsung, kFrameBytes), frame.Bytes());
    ZMCReleaseResource(samsung);
    ZMCReleaseResource(mtk);
}

TEST_F(ImportTest, ImportFailureReturnsTheCodeAndNullSilently) {
    resource_test::Frame frame(kFrameBytes);
    const bool mali = veruz::test::OnMaliProfile();
    // The fault goes on the entry point that the profile's import uses, so this test runs on both
    // profiles without a skip.
    devsim_fault_set(mali ? "clImportMemoryARM" : "clCreateBuffer", 0, CL_OUT_OF_RESOURCES);
    cl_mem mem = reinterpret_cast<cl_mem>(uintptr_t{0x1234});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status =
        mali ? CreateIONBuffer_MTK(engine.context, &mem, frame.fd, kFrameBytes)
             : CreateIONBuffer(engine.context, &mem, frame.fd, frame.data, kFrameBytes);
    // Both captures end before the first check, because a failing check prints its own message and
    // would otherwise land in the captured text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(mem, nullptr);
}

TEST_F(ImportTest, BufferDumpOfZeroBytesAndTheUnusedEvent) {
    cl_mem mem = nullptr;
    sImageDesp desc{16, 16, 1, {CL_R, CL_UNORM_INT8}, 1};
    ASSERT_EQ(ZMCCreateBuffer(engine.context, nullptr, &mem, &desc), CL_SUCCESS);
    // 0x77 is no real event slot. If the dump stored an event through it the test would crash, and
    // if it replaced the pointer the comparison with marker would fail.
    cl_event* const marker = reinterpret_cast<cl_event*>(uintptr_t{0x77});
    cl_event* event = marker;
    unsigned char dst[4] = {1, 2, 3, 4};
    devsim_trace_clear();
    testing::internal::CaptureStderr();
    const int status = ZMCDumpIONBuffer(&engine, mem, dst, 0, &event);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto lines = TraceOf("clEnqueueReadBuffer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], "size=0")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "-> " + std::to_string(status))) << lines[0];
    // The test does not fix which status a zero-byte read gives. It ties the parts together
    // instead: the returned status must be the traced one, and stderr holds one matching error
    // line on failure and nothing on success.
    if (status == CL_SUCCESS)
        EXPECT_EQ(err, "");
    else
        EXPECT_TRUE(resource_test::IsResourceErrorLine(err, status, cluPrintError(status)));
    EXPECT_EQ(event, marker);
    EXPECT_EQ(dst[0], 1);
    ZMCReleaseResource(mem);
}

}  // namespace
