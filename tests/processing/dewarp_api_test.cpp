// The dewarp entry points as the emulated runtime sees them: which calls a frame makes or does
// not make, refused input left untouched, and nothing left alive after tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devicesim/devsim_control.h"
#include "reference/dewarp_reference.h"
#include "tests/processing/e2e_support.h"
#include "tests/support/dewarp_records.h"

namespace {

using end_to_end::Buffer;

size_t Calls(const char* name) {
    return devicesim_control::trace_calls(name).size();
}

struct Frames {
    Frames(int W, int H, int inStride, int inScanline, int w, int h, int outStride, int outScanline)
        : in(end_to_end::FrameSize(inStride, inScanline), 1),
          out(end_to_end::FrameSize(outStride, outScanline), 2) {
        din = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, inStride, inScanline, in);
        dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, w, h, outStride, outScanline, out);
    }
    Buffer in, out;
    VImageEx din, dout;
};

class DewarpApi : public testing::Test {
  protected:
    void SetUp() override {
        handle_ = ZMCDeWarpCreate();
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(devsim_available());
        devsim_trace_enable(1);
    }
    void TearDown() override {
        devsim_trace_enable(0);
        EXPECT_EQ(ZMCDeWarpUnInit(handle_), 1);
        EXPECT_EQ(ZMCDeWarpDestroy(handle_), 1);
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }
    void* handle_ = nullptr;
};

TEST_F(DewarpApi, RegionTableAcceptsAndRefusesBeforeAnyUpload) {
    const VRect wide{0, 0, 2000, 1080}, leftNeg{-16, 0, 1920, 1080};
    const struct {
        const char* what;
        int W, H, w, h;
        const VRect* roi;
        int expected;
    } rows[] = {
        {"4000x3000 to 3840x2160", 4000, 3000, 3840, 2160, nullptr, 1},
        {"1920x1080 to 2000x1100", 1920, 1080, 2000, 1100, nullptr, 1},
        {"equal widths, region 2000 wide", 1920, 1080, 1920, 1080, &wide, 1},
        {"unequal widths, region 2000 wide", 2000, 1080, 1920, 1080, &wide, 0},
        {"left -16", 1920, 1080, 1920, 1080, &leftNeg, 1},
        {"width difference 1", 1921, 1080, 1920, 1080, nullptr, 1},
    };
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({9, 7}, 2.0f, 3);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(ZMCDeWarpInit(handle_, row.W, row.H, row.w, row.h, VIMAGE_FORMAT_YUV420SP, 9, 7),
                  1);
        Frames f(row.W, row.H, row.W + 1, row.H, row.w, row.h, row.w, row.h);
        const std::vector<uint8_t> before = f.out.Bytes();
        std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
        VRect roi = row.roi ? *row.roi : VRect{};
        devsim_trace_clear();
        EXPECT_EQ(ZMCDeWarpProcess(handle_, &f.din, &f.dout, mx.data(), my.data(), 0,
                                   row.roi ? &roi : nullptr, nullptr, GPU_PLATFORM_QUALCOMM),
                  row.expected);
        const size_t expectWork = row.expected == 1 ? 1 : 0;
        EXPECT_EQ(Calls("clEnqueueMapBuffer"), expectWork);
        EXPECT_EQ(Calls("clEnqueueUnmapMemObject"), expectWork);
        EXPECT_EQ(Calls("clCreateBuffer"), 2 * expectWork);
        // The launch: one or more uniform pieces.
        EXPECT_EQ(Calls("clEnqueueNDRangeKernel") > 0, expectWork == 1);
        EXPECT_EQ(Calls("clFinish"), expectWork);
        if (row.expected == 0) {
            EXPECT_EQ(f.out.Bytes(), before);
        }
        ASSERT_EQ(ZMCDeWarpUnInit(handle_), 1);
        EXPECT_EQ(devsim_live_count("mem"), 0);
    }
}

// "name local" of every kernel launch in the trace since it was last cleared.
std::vector<std::string> LaunchShapes() {
    std::vector<std::string> shapes;
    for (const std::string& line : devicesim_control::trace_calls("clEnqueueNDRangeKernel")) {
        const auto field = [&](const std::string& key) {
            const size_t at = line.find(key + "=");
            if (at == std::string::npos) return std::string();
            const size_t begin = at + key.size() + 1;
            return line.substr(begin, line.find_first_of(",)", begin) - begin);
        };
        shapes.push_back(field("name") + " " + field("local"));
    }
    return shapes;
}

// ZMCDeWarpInit runs every kernel and work-group shape the frames of its geometry launch, so a
// runtime that compiles per shape on first use does it there; its launches write nothing.
TEST_F(DewarpApi, InitRunsTheLaunchShapesOfItsFrames) {
    const struct {
        const char* what;
        int W, H, w, h;
        VImageFormat format;
    } rows[] = {
        {"main job", 4000, 3000, 3840, 2160, VIMAGE_FORMAT_YUV420SP},
        {"1000x602, every edge strip", 1000, 602, 1000, 602, VIMAGE_FORMAT_YUV420SP},
        {"16-bit 648x488 into 640x480", 648, 488, 640, 480, VIMAGE_FORMAT_P010},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bool sixteen = row.format == VIMAGE_FORMAT_P010;
        devsim_trace_clear();
        ASSERT_EQ(ZMCDeWarpInit(handle_, row.W, row.H, row.w, row.h, row.format, 9, 7), 1);
        const std::vector<std::string> warmed = LaunchShapes();
        const int bps = sixteen ? 2 : 1;
        Buffer in(end_to_end::FrameSize(row.W * bps, row.H), 1),
            out(end_to_end::FrameSize(row.w * bps, row.h), 2);
        VImageEx din = end_to_end::Describe(row.format, row.W, row.H, row.W * bps, row.H, in);
        VImageEx dout = end_to_end::Describe(row.format, row.w, row.h, row.w * bps, row.h, out);
        const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({9, 7}, 2.0f, 5);
        std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
        devsim_trace_clear();
        ASSERT_EQ(ZMCDeWarpProcess(handle_, &din, &dout, mx.data(), my.data(), 0, nullptr, nullptr,
                                   GPU_PLATFORM_QUALCOMM),
                  1);
        const std::vector<std::string> frame = LaunchShapes();
        ASSERT_FALSE(frame.empty());
        for (const std::string& shape : frame) {
            EXPECT_NE(std::find(warmed.begin(), warmed.end(), shape), warmed.end())
                << shape << " was not run by ZMCDeWarpInit";
        }
        ASSERT_EQ(ZMCDeWarpUnInit(handle_), 1);
    }
}

// Not processed, so 0: nothing is uploaded, imported or waited for.
TEST_F(DewarpApi, UnknownPlatformImportsNothingAndLeavesTheOutput) {
    ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 3, 3), 1);
    Frames f(64, 32, 64, 32, 64, 32, 64, 32);
    const std::vector<uint8_t> before = f.out.Bytes();
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({3, 3}, 1.0f, 4);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    devsim_trace_clear();
    EXPECT_EQ(ZMCDeWarpProcess(handle_, &f.din, &f.dout, mx.data(), my.data(), 0, nullptr, nullptr,
                               static_cast<gpu_platform_type_t>(3)),
              0);
    EXPECT_EQ(Calls("clEnqueueMapBuffer"), 0u);
    EXPECT_EQ(Calls("clCreateBuffer"), 0u);
    EXPECT_EQ(Calls("clEnqueueNDRangeKernel"), 0u);
    EXPECT_EQ(Calls("clFinish"), 0u);
    EXPECT_EQ(f.out.Bytes(), before);
    EXPECT_EQ(devsim_live_count("mem"), 1);  // the mesh buffer only
}

// A mesh that did not reach the device would give a wrong frame: a failed map or unmap of the
// mesh buffer is reported with the error line, and the frame is not processed (0, nothing
// imported, the output untouched). ZMCPrePareCoordinate itself still answers 1.
TEST_F(DewarpApi, FailedMeshUploadIsNotAProcessedFrame) {
    ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 3, 3), 1);
    Frames f(64, 32, 64, 32, 64, 32, 64, 32);
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({3, 3}, 1.0f, 4);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    for (const char* failing : {"clEnqueueMapBuffer", "clEnqueueUnmapMemObject"}) {
        SCOPED_TRACE(failing);
        const std::vector<uint8_t> before = f.out.Bytes();
        devsim_trace_clear();
        devsim_fault_set(failing, 1, -5);  // CL_OUT_OF_RESOURCES
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZMCDeWarpProcess(handle_, &f.din, &f.dout, mx.data(), my.data(), 0, nullptr,
                                   nullptr, GPU_PLATFORM_QUALCOMM),
                  0);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("clDeWarp.cpp"), std::string::npos) << errors;
        EXPECT_NE(errors.find("CL_OUT_OF_RESOURCES"), std::string::npos) << errors;
        EXPECT_EQ(Calls("clEnqueueNDRangeKernel"), 0u);
        EXPECT_EQ(f.out.Bytes(), before);
        EXPECT_EQ(devsim_live_count("mem"), 1);  // the mesh buffer only
        devsim_fault_clear();
        devsim_fault_set(failing, 1, -5);  // CL_OUT_OF_RESOURCES
        testing::internal::CaptureStderr();
        EXPECT_EQ(ZMCPrePareCoordinate(static_cast<GPUPARAM*>(handle_), nullptr, 3, 3), 1);
        testing::internal::GetCapturedStderr();
        devsim_fault_clear();
    }
    EXPECT_EQ(ZMCDeWarpProcess(handle_, &f.din, &f.dout, mx.data(), my.data(), 0, nullptr, nullptr,
                               GPU_PLATFORM_QUALCOMM),
              1);
}

// A camera that changes resolution initialises its instance again: the earlier mesh buffer is
// released, and frames use the new one.
TEST_F(DewarpApi, InitAgainReplacesTheMeshBuffer) {
    ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 3, 3), 1);
    ASSERT_EQ(devsim_live_count("mem"), 1);
    ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 32, 64, 32, VIMAGE_FORMAT_YUV420SP, 5, 4), 1);
    EXPECT_EQ(devsim_live_count("mem"), 1) << devicesim_control::live_summary();
    Frames f(64, 32, 64, 32, 64, 32, 64, 32);
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({5, 4}, 2.0f, 8);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    std::vector<uint8_t> expected = f.out.Bytes();
    const std::vector<uint8_t> src = f.in.Bytes();
    ASSERT_EQ(ZMCDeWarpProcess(handle_, &f.din, &f.dout, mx.data(), my.data(), 0, nullptr, nullptr,
                               GPU_PLATFORM_QUALCOMM),
              1);
    const std::vector<float> planes = mesh.values;
    veruz::reference::dewarp_filter_8bit_ION(src.data(), planes.data(), expected.data(),
                                             veruz::test::WholeFrameDewarp(64, 32, 64, {5, 4}));
    EXPECT_EQ(f.out.Bytes(), expected);
    ASSERT_EQ(ZMCDeWarpUnInit(handle_), 1);
    EXPECT_EQ(devsim_live_count("mem"), 0);
}

TEST_F(DewarpApi, NullMeshArraysKeepTheMeshOnTheDevice) {
    const int W = 64, H = 32, bx = 3, by = 3;
    ASSERT_EQ(ZMCDeWarpInit(handle_, W, H, W, H, VIMAGE_FORMAT_YUV420SP, bx, by), 1);
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({bx, by}, 3.0f, 5);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    Frames first(W, H, W, H, W, H, W, H);
    ASSERT_EQ(ZMCDeWarpProcess(handle_, &first.din, &first.dout, mx.data(), my.data(), 0, nullptr,
                               nullptr, GPU_PLATFORM_QUALCOMM),
              1);

    Buffer in(end_to_end::FrameSize(W, H), 77), out(end_to_end::FrameSize(W, H), 78);
    VImageEx din = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, in);
    VImageEx dout = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, W, H, W, H, out);
    std::vector<uint8_t> expected = out.Bytes();
    const std::vector<uint8_t> src = in.Bytes();
    devsim_trace_clear();
    ASSERT_EQ(ZMCDeWarpProcess(handle_, &din, &dout, nullptr, my.data(), 0, nullptr, nullptr,
                               GPU_PLATFORM_QUALCOMM),
              1);
    EXPECT_EQ(Calls("clEnqueueMapBuffer"), 0u);
    const std::vector<float> planes = mesh.values;
    veruz::reference::dewarp_filter_8bit_ION(src.data(), planes.data(), expected.data(),
                                             veruz::test::WholeFrameDewarp(W, H, W, {bx, by}));
    EXPECT_EQ(out.Bytes(), expected);
}

TEST_F(DewarpApi, MendedBadInputIsRefusedBeforeAnyUpload) {
    Frames f(64, 64, 64, 64, 64, 64, 64, 64);
    const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh({3, 3}, 1.0f, 6);
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    const std::vector<uint8_t> before = f.out.Bytes();

    VImageEx narrowStride = f.din;
    narrowStride.stride[0] = 60;
    VImageEx shortScanline = f.dout;
    shortScanline.scanline[0] = 60;
    VImageEx overflow = f.din;
    overflow.stride[0] = 1 << 20;
    overflow.scanline[0] = 1 << 12;
    VImageEx shortOut = f.dout;  // 64 x 32 in 32 rows: the region below would write rows 24 .. 47
    shortOut.height = 32;
    shortOut.scanline[0] = 32;
    const VRect lowRegion{0, 40, 64, 64};

    const struct {
        const char* what;
        int bx, by;
        VImageEx *in, *out;
        const VRect* roi;
    } rows[] = {
        {"null input", 3, 3, nullptr, &f.dout, nullptr},
        {"null output", 3, 3, &f.din, nullptr, nullptr},
        {"one mesh column", 1, 3, &f.din, &f.dout, nullptr},
        {"zero mesh rows", 3, 0, &f.din, &f.dout, nullptr},
        {"huge mesh", 1 << 16, 1 << 15, &f.din, &f.dout, nullptr},
        {"stride below width", 3, 3, &narrowStride, &f.dout, nullptr},
        {"scanline below height", 3, 3, &f.din, &shortScanline, nullptr},
        {"frame size overflows", 3, 3, &overflow, &f.dout, nullptr},
        {"region written below the output", 3, 3, &f.din, &shortOut, &lowRegion},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 64, 64, 64, VIMAGE_FORMAT_YUV420SP, row.bx, row.by),
                  1);
        VRect roi = row.roi ? *row.roi : VRect{};
        devsim_trace_clear();
        EXPECT_EQ(ZMCDeWarpProcess(handle_, row.in, row.out, mx.data(), my.data(), 0,
                                   row.roi ? &roi : nullptr, nullptr, GPU_PLATFORM_QUALCOMM),
                  0);
        EXPECT_EQ(Calls("clEnqueueMapBuffer"), 0u);
        EXPECT_EQ(Calls("clEnqueueNDRangeKernel"), 0u);
        EXPECT_EQ(f.out.Bytes(), before);
        ASSERT_EQ(ZMCDeWarpUnInit(handle_), 1);
    }
    EXPECT_EQ(ZMCDeWarpProcess(nullptr, &f.din, &f.dout, mx.data(), my.data(), 0, nullptr, nullptr,
                               GPU_PLATFORM_QUALCOMM),
              0);
    // Samsung two-buffer input with an output that has no chroma descriptor.
    VImageEx planes = f.din;
    planes.fd[1] = f.din.fd[0];
    ASSERT_EQ(ZMCDeWarpInit(handle_, 64, 64, 64, 64, VIMAGE_FORMAT_YUV420SP, 3, 3), 1);
    devsim_trace_clear();
    EXPECT_EQ(ZMCDeWarpProcess(handle_, &planes, &f.dout, mx.data(), my.data(), 0, nullptr, nullptr,
                               GPU_PLATFORM_SAMSUNG),
              0);
    EXPECT_EQ(Calls("clEnqueueMapBuffer"), 0u);
    EXPECT_EQ(f.out.Bytes(), before);
    ASSERT_EQ(ZMCDeWarpUnInit(handle_), 1);
    EXPECT_EQ(ZMCDeWarpInit(nullptr, 1, 1, 1, 1, VIMAGE_FORMAT_YUV420SP, 2, 2), 0);
    EXPECT_EQ(ZMCDeWarpUnInit(nullptr), 0);
    EXPECT_EQ(ZMCDeWarpDestroy(nullptr), 0);
    EXPECT_EQ(ZMCUpdateInputImage(handle_, &f.din), 0);
}

}  // namespace
