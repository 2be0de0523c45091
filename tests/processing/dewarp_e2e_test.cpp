// Dewarp through the exported API on the emulated runtimes, frames in memfd descriptors: the
// output equals the reference model byte for byte, untouched bytes included.
#include <gtest/gtest.h>

#include "devicesim/devsim_control.h"
#include "reference/dewarp_reference.h"
#include "tests/processing/e2e_support.h"
#include "tests/support/instance_suite.h"
#include "tests/support/sim_profile.h"

namespace {

using end_to_end::Buffer;
using Mesh = veruz::test::MeshBuffer;

struct DewarpCase {
    const char* name;
    gpu_platform_type_t platform;
    VImageFormat inFormat, outFormat;
    int W, H, inStride, inScanline;
    int w, h, outStride, outScanline;
    bool twoBuffers;
    bool hasRoi;
    VRect roi;
    int bx, by;
    // What the call derives: the kernel's region and crop offsets.
    VRect expectRegion;
    int cropX, cropY;
};

class DewarpEndToEnd : public veruz::test::InstanceSuite<DewarpEndToEnd> {};

// A random mesh, and for zoom > 0 a view zoomed out by that factor about the input's centre on
// top of it: the walks near every edge start outside the input and enter it.
Mesh CaseMesh(const DewarpCase& c, float zoom) {
    Mesh mesh = veruz::test::RandomMesh({c.bx, c.by}, 6.0f, 7);
    if (zoom == 0.0f) return mesh;
    for (int j = 0; j < c.by; ++j) {
        for (int i = 0; i < c.bx; ++i) {
            const size_t n = static_cast<size_t>(j * c.bx + i);
            const double gx = double(i) * c.W / (c.bx - 1), gy = double(j) * c.H / (c.by - 1);
            mesh.XPlane()[n] += static_cast<float>((gx - 0.5 * (c.W - 1)) * (1.0 - zoom));
            mesh.YPlane()[n] += static_cast<float>((gy - 0.5 * (c.H - 1)) * (1.0 - zoom));
        }
    }
    return mesh;
}

// Runs one case through ZMCDeWarpProcess and through the reference kernel; compares the frames.
void RunCase(void* handle, const DewarpCase& c, float zoom = 0.0f) {
    SCOPED_TRACE(c.name);
    const bool sixteen = c.inFormat == VIMAGE_FORMAT_P010;
    ASSERT_EQ(ZMCDeWarpInit(handle, c.W, c.H, c.w, c.h, c.inFormat, c.bx, c.by), 1);
    const Mesh mesh = CaseMesh(c, zoom);
    const int inLuma = c.inStride * c.inScanline, outLuma = c.outStride * c.outScanline;

    std::unique_ptr<Buffer> in, inUVPlane, out, outUVPlane;
    VImageEx din, dout;
    if (c.twoBuffers) {
        in.reset(new Buffer(static_cast<size_t>(inLuma), 1));
        inUVPlane.reset(new Buffer(static_cast<size_t>(inLuma / 2), 2));
        out.reset(new Buffer(static_cast<size_t>(outLuma), 3));
        outUVPlane.reset(new Buffer(static_cast<size_t>(outLuma / 2), 4));
        din = end_to_end::DescribePlanes(c.inFormat, c.W, c.H, c.inStride, c.inScanline, *in,
                                         *inUVPlane);
        dout = end_to_end::DescribePlanes(c.outFormat, c.w, c.h, c.outStride, c.outScanline, *out,
                                          *outUVPlane);
    } else {
        in.reset(new Buffer(end_to_end::FrameSize(c.inStride, c.inScanline), 1));
        out.reset(new Buffer(end_to_end::FrameSize(c.outStride, c.outScanline), 3));
        din = end_to_end::Describe(c.inFormat, c.W, c.H, c.inStride, c.inScanline, *in);
        dout = end_to_end::Describe(c.outFormat, c.w, c.h, c.outStride, c.outScanline, *out);
    }
    const std::vector<uint8_t> before = out->Bytes();
    std::vector<uint8_t> expected = before;
    std::vector<uint8_t> expectedUV = outUVPlane ? outUVPlane->Bytes() : std::vector<uint8_t>();
    const std::vector<float> meshPlanes = mesh.values;

    VRect roi = c.roi;
    std::vector<float> mx = mesh.XValues(), my = mesh.YValues();
    devsim_trace_enable(1);
    devsim_trace_clear();
    ASSERT_EQ(ZMCDeWarpProcess(handle, &din, &dout, mx.data(), my.data(), 0,
                               c.hasRoi ? &roi : nullptr, nullptr, c.platform),
              1);
    devsim_trace_enable(0);
    // The input planes are imported read-only, the output planes as the import functions do.
    const end_to_end::ImportFlags imports =
        end_to_end::CountImports(devicesim_control::trace_lines());
    EXPECT_EQ(imports.readOnly, c.twoBuffers ? 2 : 1);
    EXPECT_EQ(imports.written, c.twoBuffers ? 2 : 1);
    EXPECT_EQ(imports.other, 0);
    // Only the mesh buffer outlives the call; UnInit releases it.
    EXPECT_EQ(devsim_live_count("mem"), 1) << devicesim_control::live_summary();
    ASSERT_EQ(ZMCDeWarpUnInit(handle), 1);
    EXPECT_EQ(devsim_live_count("mem"), 0) << devicesim_control::live_summary();

    const VRect& r = c.expectRegion;
    const int swap =
        (c.inFormat == VIMAGE_FORMAT_YUV420SP && c.outFormat == VIMAGE_FORMAT_YUV420SP_SWAPPED) ||
        (c.inFormat == VIMAGE_FORMAT_YUV420SP_SWAPPED && c.outFormat == VIMAGE_FORMAT_YUV420SP);
    const std::vector<uint8_t> src = in->Bytes();
    // Strides and offsets in samples: 16-bit elements on the 16-bit path.
    const int shift = sixteen ? 1 : 0;
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    veruz::DewarpLaunch launch{};
    launch.geometry.width = u(c.W);
    launch.geometry.height = u(c.H);
    launch.geometry.inStride = u(c.inStride >> shift);
    launch.geometry.outStride = u(c.outStride >> shift);
    launch.geometry.uvIn = c.twoBuffers ? 0 : u(inLuma >> shift);
    launch.geometry.uvOut = c.twoBuffers ? 0 : u(outLuma >> shift);
    launch.window.top = u(r.top);
    launch.window.bottom = u(r.bottom);
    launch.window.left = u(r.left);
    launch.window.right = u(r.right);
    launch.window.cropX = c.cropX;
    launch.window.cropY = c.cropY;
    launch.mesh = {c.bx, c.by};
    launch.uvExchange = sixteen ? 0 : swap;
    if (sixteen) {
        veruz::reference::dewarp_filter_16bit_ION(
            reinterpret_cast<const uint16_t*>(src.data()), meshPlanes.data(),
            reinterpret_cast<uint16_t*>(expected.data()), launch);
    } else if (c.twoBuffers) {
        const std::vector<uint8_t> srcUV = inUVPlane->Bytes();
        veruz::reference::dewarp_filter_SamsungION(src.data(), srcUV.data(), meshPlanes.data(),
                                                   expected.data(), expectedUV.data(), launch);
    } else {
        veruz::reference::dewarp_filter_8bit_ION(src.data(), meshPlanes.data(), expected.data(),
                                                 launch);
    }
    const std::vector<uint8_t> got = out->Bytes();
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += got[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_NE(got, before);  // the call wrote the frame
    if (outUVPlane) {
        EXPECT_EQ(outUVPlane->Bytes(), expectedUV);
    }
    // The input is never written.
    EXPECT_EQ(in->Bytes(), src);
}

constexpr VImageFormat k17 = VIMAGE_FORMAT_YUV420SP;
constexpr VImageFormat k18 = VIMAGE_FORMAT_YUV420SP_SWAPPED;
constexpr VImageFormat k16 = VIMAGE_FORMAT_P010;

// clang-format off
const DewarpCase kQualcommCases[] = {
    {"qualcomm 8-bit centred crop", GPU_PLATFORM_QUALCOMM, k17, k17, 640, 480, 640, 480, 600, 440,
     608, 448, false, false, {}, 9, 7, {20, 20, 620, 460}, 20, 20},
    {"qualcomm 8-bit swap, odd crop y", GPU_PLATFORM_QUALCOMM, k17, k18, 322, 243, 336, 244, 300,
     240, 320, 240, false, false, {}, 5, 4, {11, 1, 311, 241}, 11, 1},
    {"qualcomm 8-bit region, odd sizes", GPU_PLATFORM_QUALCOMM, k18, k17, 1282, 722, 1296, 736,
     1282, 722, 1296, 736, false, true, {2, 3, 1201, 700}, 9, 7, {2, 3, 1201, 700}, 0, 0},
    {"4000x3000 to 3840x2160", GPU_PLATFORM_QUALCOMM, k17, k17, 4000, 3000, 4096, 3008, 3840,
     2160, 3840, 2160, false, false, {}, 33, 25, {80, 420, 3920, 2580}, 80, 420},
    // Regions whose left (top) edge lies past the centring offset: the writes pass the output's
    // width (height) but stay inside its row padding (scanline).
    {"region right of centre, writes in the row padding", GPU_PLATFORM_QUALCOMM, k17, k17, 1920,
     1080, 1920, 1080, 1900, 1080, 1920, 1088, false, true, {100, 0, 2000, 1080}, 9, 7,
     {100, 0, 2000, 1080}, 10, 0},
    {"region 12..1912 of 1920 into 1900", GPU_PLATFORM_QUALCOMM, k17, k17, 1920, 1080, 1920,
     1080, 1900, 1080, 1920, 1088, false, true, {12, 0, 1912, 1080}, 9, 7, {12, 0, 1912, 1080},
     10, 0},
    {"region below centre, writes in the scanline", GPU_PLATFORM_QUALCOMM, k17, k17, 640, 480,
     640, 480, 640, 470, 640, 480, false, true, {0, 8, 640, 478}, 5, 5, {0, 8, 640, 478}, 0, 5},
    {"16-bit on platform 0", GPU_PLATFORM_QUALCOMM, k16, k16, 320, 240, 704, 256, 300, 220, 640,
     224, false, false, {}, 5, 5, {10, 10, 310, 230}, 10, 10},
    {"16-bit on platform 1", GPU_PLATFORM_SAMSUNG, k16, k16, 320, 240, 640, 240, 320, 240, 640,
     240, false, false, {}, 5, 5, {0, 0, 320, 240}, 0, 0},
    {"16-bit on platform 2", GPU_PLATFORM_MTK, k16, k16, 256, 128, 512, 128, 256, 128, 512, 128,
     false, true, {-16, 0, 300, 128}, 3, 3, {0, 0, 300, 128}, 0, 0},
};
// clang-format on

// clang-format off
const DewarpCase kMaliCases[] = {
    {"mtk 8-bit centred crop", GPU_PLATFORM_MTK, k17, k17, 640, 480, 640, 480, 600, 440, 608, 448,
     false, false, {}, 9, 7, {20, 20, 620, 460}, 20, 20},
    {"mtk region below centre, writes in the scanline", GPU_PLATFORM_MTK, k17, k17, 640, 480, 640,
     480, 640, 470, 640, 480, false, true, {0, 8, 640, 478}, 5, 5, {0, 8, 640, 478}, 0, 5},
    {"samsung one buffer, swap", GPU_PLATFORM_SAMSUNG, k18, k17, 320, 240, 320, 240, 320, 240,
     320, 240, false, false, {}, 5, 5, {0, 0, 320, 240}, 0, 0},
    {"samsung two buffers, no slack row", GPU_PLATFORM_SAMSUNG, k17, k17, 320, 240, 320, 240, 320,
     240, 320, 240, true, false, {}, 5, 5, {0, 0, 320, 240}, 0, 0},
    {"samsung two buffers, crop and swap", GPU_PLATFORM_SAMSUNG, k17, k18, 646, 486, 656, 486,
     640, 480, 640, 480, true, false, {}, 9, 7, {3, 3, 643, 483}, 3, 3},
};
// clang-format on

// Views reaching past the input on every side (zoomed out by `zoom`), on both profiles' paths.
struct BorderCase {
    DewarpCase c;
    float zoom;
};
// clang-format off
const BorderCase kBorderCases[] = {
    {{"qualcomm 8-bit zoomed out, width not a multiple of 32", GPU_PLATFORM_QUALCOMM, k17, k17,
      1000, 600, 1024, 608, 1000, 600, 1024, 608, false, false, {}, 33, 25, {0, 0, 1000, 600}, 0, 0},
     1.4f},
    {{"qualcomm 16-bit zoomed out, crop", GPU_PLATFORM_QUALCOMM, k16, k16, 648, 488, 1312, 496,
      640, 480, 1280, 480, false, false, {}, 9, 7, {4, 4, 644, 484}, 4, 4}, 1.3f},
    {{"mtk 8-bit zoomed out, swap", GPU_PLATFORM_MTK, k17, k18, 644, 484, 656, 484, 640, 480, 640,
      480, false, false, {}, 9, 7, {2, 2, 642, 482}, 2, 2}, 1.3f},
    // Blocks narrower than a wide work item's 32 pixels, a width that is not a multiple of 32.
    {{"qualcomm 8-bit, blocks of 8 pixels", GPU_PLATFORM_QUALCOMM, k17, k18, 1000, 240, 1008, 240,
      1000, 240, 1008, 240, false, false, {}, 126, 9, {0, 0, 1000, 240}, 0, 0}, 0.0f},
    {{"qualcomm 16-bit, blocks of 8 pixels, region", GPU_PLATFORM_QUALCOMM, k16, k16, 1000, 240,
      2016, 240, 1000, 240, 2016, 240, false, true, {6, 2, 990, 237}, 126, 9, {6, 2, 990, 237}, 0,
      0}, 1.2f},
    {{"samsung two buffers zoomed out", GPU_PLATFORM_SAMSUNG, k17, k17, 320, 240, 320, 240, 320,
      240, 320, 240, true, false, {}, 5, 5, {0, 0, 320, 240}, 0, 0}, 1.5f},
};
// clang-format on

TEST_F(DewarpEndToEnd, OutputEqualsReference) {
    ASSERT_NE(suiteHandle, nullptr);
    const bool qualcomm = veruz::test::OnQualcommProfile();
    if (qualcomm) {
        for (const auto& c : kQualcommCases) RunCase(suiteHandle, c);
    } else {
        for (const auto& c : kMaliCases) RunCase(suiteHandle, c);
    }
    for (const BorderCase& b : kBorderCases) {
        if ((b.c.platform == GPU_PLATFORM_QUALCOMM) == qualcomm) RunCase(suiteHandle, b.c, b.zoom);
    }
}

}  // namespace
