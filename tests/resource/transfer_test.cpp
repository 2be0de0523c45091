// Image writes and dumps, the first-byte line, and the error lines of failed transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "VERUZLib/VERUZResourceManager.h"
#include "tests/resource/sim_support.h"

namespace {

using resource_test::Contains;
using resource_test::TraceOf;

// Fills n bytes with values that depend on position and seed, so a shifted or swapped row shows up
// in a comparison. i * 29 alone would repeat every 256 bytes; adding i / 97 breaks that period.
// With seed 3, byte 0 is 3, byte 1 is 32, and byte 97 is (2813 + 3 + 1) mod 256 = 1.
std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 29 + seed + i / 97);
    return v;
}

class TransferTest : public resource_test::EngineTest {
  protected:
    // Creates an image and hands its ownership to `images`. EXPECT is used because ASSERT cannot
    // return from a function with a result, so a failed creation still returns, possibly with
    // null.
    cl_mem Image(unsigned width, unsigned height, cl_channel_order order, cl_channel_type type) {
        sImageDesp desc{width, height, 1, {order, type}, 1};
        cl_mem image = nullptr;
        EXPECT_EQ(ZMCCreateImage(engine.context, nullptr, &image, &desc), CL_SUCCESS);
        images.push_back(image);
        return image;
    }
    // The images belong to the engine's context, so they go before the base fixture's teardown.
    // The list can hold a null handle when a creation failed.
    void TearDown() override {
        for (cl_mem m : images) ZMCReleaseResource(m);
        resource_test::EngineTest::TearDown();
    }
    std::vector<cl_mem> images;
};

TEST_F(TransferTest, WriteThenDumpReturnsTheBytes) {
    // pixelBytes must agree with the order and type beside it, because it alone sizes the host
    // buffers: 13 * 7 * 4 = 364, 33 * 5 * 2 = 330 and 9 * 11 * 1 = 99 bytes.
    const struct {
        unsigned width, height;
        cl_channel_order order;
        cl_channel_type type;
        size_t pixelBytes;
    } cases[] = {{13, 7, CL_RGBA, CL_UNORM_INT8, 4},
                 {33, 5, CL_R, CL_UNORM_INT16, 2},
                 {9, 11, CL_R, CL_UNSIGNED_INT8, 1}};
    for (const auto& c : cases) {
        cl_mem image = Image(c.width, c.height, c.order, c.type);
        ASSERT_NE(image, nullptr);
        // Seeding with the width gives each format different bytes.
        const auto src = Pattern(c.width * c.height * c.pixelBytes, c.width);
        std::vector<unsigned char> dst(src.size(), 0);
        ASSERT_EQ(ZMCWriteResource(engine.queue, image, const_cast<unsigned char*>(src.data()),
                                   c.width, c.height),
                  CL_SUCCESS);
        ASSERT_EQ(ZMCDumpResource(&engine, image, dst.data(), c.width, c.height), CL_SUCCESS);
        EXPECT_EQ(dst, src) << c.width << "x" << c.height;
    }
}

TEST_F(TransferTest, StrideVariantsWithPitchZeroMatchThePlainOnes) {
    const unsigned w = 13, h = 7;
    // Host rows are tight here, 13 * 4 = 52 bytes each, which is the layout OpenCL assumes for a
    // row pitch of 0.
    cl_mem image = Image(w, h, CL_RGBA, CL_UNORM_INT8);
    const auto src = Pattern(w * h * 4, 3);
    std::vector<unsigned char> plain(src.size()), stride(src.size());

    ASSERT_EQ(ZMCWriteResourceStride(engine.queue, image, const_cast<unsigned char*>(src.data()), w,
                                     h, 0),
              CL_SUCCESS);
    ASSERT_EQ(ZMCDumpResource(&engine, image, plain.data(), w, h), CL_SUCCESS);
    ASSERT_EQ(ZMCDumpResourceStride(&engine, image, stride.data(), w, h, 0), CL_SUCCESS);
    EXPECT_EQ(plain, src);
    EXPECT_EQ(stride, src);

    // The runtime receives the same command from both forms.
    devsim_trace_clear();
    // Each pair passes the same host pointer, which is why both dumps go to `plain`: the trace
    // lines are compared as whole text, so the arguments must not differ.
    ZMCWriteResource(engine.queue, image, const_cast<unsigned char*>(src.data()), w, h);
    ZMCWriteResourceStride(engine.queue, image, const_cast<unsigned char*>(src.data()), w, h, 0);
    ZMCDumpResource(&engine, image, plain.data(), w, h);
    ZMCDumpResourceStride(&engine, image, plain.data(), w, h, 0);
    const auto lines = resource_test::Trace();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[2], lines[3]);
    EXPECT_TRUE(
        Contains(lines[0], "blocking=1, origin=0x0x0, region=13x7x1, row_pitch=0, slice_pitch=0"))
        << lines[0];
    EXPECT_TRUE(Contains(lines[0], "waits=0, event=no) -> 0")) << lines[0];
}

TEST_F(TransferTest, StrideVariantsUseTheHostPitch) {
    // 52 bytes of pixels and 12 of padding make a 64-byte host row, so the padded frame takes 448
    // bytes and the tight one 364.
    const unsigned w = 13, h = 7, pitch = 13 * 4 + 12;
    cl_mem image = Image(w, h, CL_RGBA, CL_UNORM_INT8);
    const auto padded = Pattern(pitch * h, 8);
    ASSERT_EQ(ZMCWriteResourceStride(engine.queue, image, const_cast<unsigned char*>(padded.data()),
                                     w, h, pitch),
              CL_SUCCESS);
    std::vector<unsigned char> tight(w * h * 4);
    ASSERT_EQ(ZMCDumpResource(&engine, image, tight.data(), w, h), CL_SUCCESS);
    // The plain dump packs the rows, so row y is at y * 52 in `tight` and at y * 64 in `padded`;
    // row 2 compares bytes 104 to 155 with bytes 128 to 179.
    for (unsigned y = 0; y < h; ++y)
        EXPECT_TRUE(std::equal(tight.begin() + y * w * 4, tight.begin() + (y + 1) * w * 4,
                               padded.begin() + y * pitch))
            << "row " << y;

    // The filler shows which bytes the dump touched: it may write the first 52 of each row and
    // must leave the 12 after them at 0xEE.
    std::vector<unsigned char> back(pitch * h, 0xEE);
    ASSERT_EQ(ZMCDumpResourceStride(&engine, image, back.data(), w, h, pitch), CL_SUCCESS);
    for (unsigned y = 0; y < h; ++y) {
        EXPECT_TRUE(std::equal(back.begin() + y * pitch, back.begin() + y * pitch + w * 4,
                               padded.begin() + y * pitch))
            << "row " << y;
        for (unsigned x = w * 4; x < pitch; ++x)
            EXPECT_EQ(back[y * pitch + x], 0xEE) << y << "," << x;
    }
}

TEST_F(TransferTest, DumpLinePrintsTheFirstByteUnsigned) {
    const unsigned w = 8, h = 4;
    cl_mem image = Image(w, h, CL_R, CL_UNORM_INT8);
    auto src = Pattern(w * h, 1);
    // A value above 127 tells the two readings apart: 200 printed through a signed char would come
    // out as -56.
    src[0] = 200;
    ASSERT_EQ(ZMCWriteResource(engine.queue, image, src.data(), w, h), CL_SUCCESS);
    std::vector<unsigned char> dst(w * h, 0);
    // Capture starts after the write, and the whole text is compared, so the dump may print this
    // one line and nothing else.
    testing::internal::CaptureStdout();
    const int status = ZMCDumpBufferResource(&engine, image, dst.data(), w, h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dstMem[0] = 200\n");
    EXPECT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(dst, src);
}

TEST_F(TransferTest, DumpLineComesBeforeTheErrorLineWhenTheReadFails) {
    cl_mem image = Image(8, 4, CL_R, CL_UNORM_INT8);
    devsim_fault_set("clEnqueueReadImage", 0, CL_OUT_OF_RESOURCES);
    // The failed read is expected to leave the buffer alone, so the printed byte is the 255 set
    // here; the other 31 bytes start at 0.
    unsigned char dst[32] = {255};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = ZMCDumpBufferResource(&engine, image, dst, 8, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dstMem[0] = 255\n");
    EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
    EXPECT_TRUE(
        resource_test::IsResourceErrorLine(err, CL_OUT_OF_RESOURCES, "CL_OUT_OF_RESOURCES"));
}

// With no destination there is no first byte to load, so standard output must stay empty. The test
// leaves the error code open but requires the error line to carry the same status the call
// returned, under the name cluPrintError gives it.
TEST_F(TransferTest, DumpIntoANullDestinationPrintsNoByte) {
    cl_mem image = Image(8, 4, CL_R, CL_UNORM_INT8);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = ZMCDumpBufferResource(&engine, image, nullptr, 8, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(status, CL_SUCCESS);
    EXPECT_TRUE(resource_test::IsResourceErrorLine(err, status, cluPrintError(status)));
}

TEST_F(TransferTest, FailedTransfersReportOneLineEach) {
    cl_mem image = Image(8, 4, CL_R, CL_UNORM_INT8);
    sImageDesp bdesc{8, 4, 1, {CL_R, CL_UNORM_INT8}, 1};
    cl_mem buffer = nullptr;
    ASSERT_EQ(ZMCCreateBuffer(engine.context, nullptr, &buffer, &bdesc), CL_SUCCESS);
    // Handing the buffer to the fixture's list gets it released in TearDown even if a later check
    // fails.
    images.push_back(buffer);
    std::vector<unsigned char> host(64, 1);
    // Pairs the OpenCL entry point to fail with the call that should reach it. The lambdas capture
    // by reference, so the handles and `host` must outlive the loop; the pitch of 8 is exactly one
    // row of eight one-byte pixels.
    const struct {
        const char* entry;
        std::function<int()> call;
    } cases[] = {
        {"clEnqueueWriteImage",
         [&] { return ZMCWriteResource(engine.queue, image, host.data(), 8, 4); }},
        {"clEnqueueWriteImage",
         [&] { return ZMCWriteResourceStride(engine.queue, image, host.data(), 8, 4, 8); }},
        {"clEnqueueReadImage", [&] { return ZMCDumpResource(&engine, image, host.data(), 8, 4); }},
        {"clEnqueueReadImage",
         [&] { return ZMCDumpResourceStride(&engine, image, host.data(), 8, 4, 8); }},
        {"clEnqueueReadBuffer",
         [&] { return ZMCDumpIONBuffer(&engine, buffer, host.data(), 48, nullptr); }},
    };
    for (const auto& c : cases) {
        // Clearing first keeps one case's fault from reaching the next, as several cases share an
        // entry point.
        devsim_fault_clear();
        devsim_fault_set(c.entry, 0, CL_MEM_OBJECT_ALLOCATION_FAILURE);
        testing::internal::CaptureStderr();
        const int status = c.call();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, CL_MEM_OBJECT_ALLOCATION_FAILURE) << c.entry;
        EXPECT_TRUE(resource_test::IsResourceErrorLine(err, CL_MEM_OBJECT_ALLOCATION_FAILURE,
                                                       "CL_MEM_OBJECT_ALLOCATION_FAILURE"))
            << c.entry;
    }
}

// With a null engine there is no queue to take, so the dump must report CL_INVALID_COMMAND_QUEUE
// in the same error line format as a failed transfer.
TEST_F(TransferTest, MissingEngineIsAnInvalidQueueNotACrash) {
    cl_mem image = Image(8, 4, CL_R, CL_UNORM_INT8);
    std::vector<unsigned char> host(64, 1);
    testing::internal::CaptureStderr();
    const int status = ZMCDumpResource(nullptr, image, host.data(), 8, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, CL_INVALID_COMMAND_QUEUE);
    EXPECT_TRUE(resource_test::IsResourceErrorLine(err, CL_INVALID_COMMAND_QUEUE,
                                                   "CL_INVALID_COMMAND_QUEUE"));
}

}  // namespace
