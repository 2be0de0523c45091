// Buffer dewarp kernels on the emulated device against the reference model, sample for sample,
// plus properties that hold independently of the model (worked example, identity mesh, shift).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "reference/dewarp_reference.h"
#include "tests/dewarp_kernels/buffer_job.h"

namespace dewarp_test {
namespace {

class BufferKernels : public testing::Test {
  protected:
    void SetUp() override {
        if (KernelEngine() == nullptr) GTEST_FAIL() << "no OpenCL engine with the kernel program";
    }
};

// Elements the launch may write, derived from the region rules alone: work items of four whole
// pixels inside [left, right) x [top, bottom), luma at the cropped position, chroma pairs on even
// output rows (output strides in these tests are even).
struct Written {
    std::vector<bool> luma, chroma;
};
Written WrittenElements(const BufferJob& job, size_t lumaSize, size_t chromaPlaneSize) {
    Written w{std::vector<bool>(lumaSize, false), std::vector<bool>(chromaPlaneSize, false)};
    const int uvOffset = job.OutUVOffset();
    for (int y = 0; y < job.height; ++y) {
        for (int x = 0; x + 3 < job.width; x += 4) {
            if (x < job.roiLeft || x + 3 >= job.roiRight || y < job.roiTop || y >= job.roiBottom)
                continue;
            const int ox = x - job.cropX, oy = y - job.cropY;
            for (int k = 0; k < 4; ++k) {
                w.luma[static_cast<size_t>(oy * job.outStride + ox + k)] = true;
                if (oy % 2 == 0)
                    w.chroma[static_cast<size_t>(uvOffset + oy / 2 * job.outStride + ox + k)] =
                        true;
            }
        }
    }
    return w;
}

// The device result equals the model everywhere, and every element outside the written set keeps
// the output buffer's previous contents.
void ExpectMatchesReference(const BufferJob& job, const BufferResult& device) {
    ASSERT_EQ(device.status, 0);
    const BufferResult model = RunReference(job);
    ASSERT_EQ(device.out.size(), model.out.size());
    ASSERT_EQ(device.outUVPlane.size(), model.outUVPlane.size());

    const bool separate = job.variant == Variant::kSamsung;
    const size_t lumaSize =
        static_cast<size_t>(job.outStride) * static_cast<size_t>(job.outScanline);
    const Written written =
        WrittenElements(job, lumaSize, separate ? job.outUVPlane.size() : job.out.size());
    size_t mismatches = 0, strayWrites = 0, writtenCount = 0;
    auto check = [&](const std::vector<uint16_t>& dev, const std::vector<uint16_t>& ref,
                     const std::vector<uint16_t>& before, const std::vector<bool>& mayWrite,
                     size_t begin, size_t end, const char* plane) {
        for (size_t i = begin; i < end; ++i) {
            if (dev[i] != ref[i] && mismatches++ < 8)
                ADD_FAILURE() << plane << " element " << i << ": device " << dev[i] << ", model "
                              << ref[i];
            if (mayWrite[i]) {
                ++writtenCount;
            } else if (dev[i] != before[i] && strayWrites++ < 8) {
                ADD_FAILURE() << plane << " element " << i << " outside the region changed";
            }
        }
    };
    if (separate) {
        check(device.out, model.out, job.out, written.luma, 0, lumaSize, "luma");
        check(device.outUVPlane, model.outUVPlane, job.outUVPlane, written.chroma, 0,
              job.outUVPlane.size(), "chroma");
    } else {
        std::vector<bool> mayWrite = written.chroma;
        for (size_t i = 0; i < lumaSize; ++i) mayWrite[i] = written.luma[i];
        check(device.out, model.out, job.out, mayWrite, 0, job.out.size(), "frame");
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(strayWrites, 0u);
    EXPECT_GT(writtenCount, 0u);
}

// clang-format off
const BufferCase kCases[] = {
    // name                         variant            w     h   inS  inSc outS outSc bx by  amp    L   T     R    B  cx  cy sw  zoom
    {"zero_mesh_pow2_blocks",       Variant::k8bit,   256,  128, 320, 136, 320, 136, 5, 5,    0.f,  0,  0,  256, 128,  0,  0, 0, 0.f},
    {"random_odd_size_partial",     Variant::k8bit,  1282,  722,1344, 736,1344, 736, 9, 7,   24.f,  2,  1, 1278, 721,  0,  0, 0, 0.f},
    {"random_stride_equals_width",  Variant::k8bit,  1282,  722,1282, 722,1282, 722, 9, 7,   40.f,  0,  0, 1282, 722,  0,  0, 0, 0.f},
    {"partial_groups_1920",         Variant::k8bit,  1920,   64,1920,  64,1920,  64, 4, 3,    8.f,  2,  0, 1918,  64,  0,  0, 0, 0.f},
    {"clamped_everywhere",          Variant::k8bit,   320,  240, 320, 240, 320, 240, 5, 4,  400.f,  0,  0,  320, 240,  0,  0, 0, 0.f},
    {"crop_odd_y",                  Variant::k8bit,   640,  480, 640, 480, 608, 448, 7, 5,   16.f, 20, 21,  620, 461, 20, 21, 0, 0.f},
    {"uv_swap",                     Variant::k8bit,   642,  362, 656, 368, 656, 368, 6, 6,   12.f,  0,  0,  642, 362,  0,  0, 1, 0.f},
    {"16bit_random_odd_size",       Variant::k16bit, 1282,  722,1296, 736,1296, 736, 9, 7,   24.f,  2,  1, 1278, 721,  0,  0, 0, 0.f},
    {"16bit_crop_odd_y",            Variant::k16bit,  640,  480, 640, 480, 608, 448, 7, 5,   16.f, 20, 21,  620, 461, 20, 21, 0, 0.f},
    {"16bit_clamped_everywhere",    Variant::k16bit,  320,  240, 320, 240, 320, 240, 5, 4,  400.f,  0,  0,  320, 240,  0,  0, 0, 0.f},
    {"samsung_no_slack_row",        Variant::kSamsung,320,  240, 320, 240, 320, 240, 5, 4,   60.f,  0,  0,  320, 240,  0,  0, 0, 0.f},
    {"samsung_odd_size_swap",       Variant::kSamsung,1282, 722,1282, 722,1282, 722, 9, 7,   24.f,  2,  1, 1278, 721,  0,  0, 1, 0.f},
    {"samsung_crop_odd_y_swap",     Variant::kSamsung,644,  482, 656, 482, 608, 448, 8, 6,   20.f, 20, 21,  620, 461, 20, 21, 1, 0.f},
    // Out-of-input areas: walks that start outside the input and enter it, at every edge.
    {"border_zoom_out",             Variant::k8bit,   640,  480, 640, 480, 640, 480, 9, 7,    2.f,  0,  0,  640, 480,  0,  0, 0, 1.3f},
    {"border_zoom_out_crop_swap",   Variant::k8bit,   642,  482, 656, 482, 608, 448, 9, 7,    2.f, 18, 17,  624, 465, 18, 17, 1, 1.6f},
    {"16bit_border_zoom_out",       Variant::k16bit,  640,  480, 640, 480, 640, 480, 9, 7,    2.f,  0,  0,  640, 480,  0,  0, 0, 1.3f},
    {"samsung_border_zoom_out",     Variant::kSamsung,640,  480, 640, 480, 640, 480, 9, 7,    2.f,  0,  0,  640, 480,  0,  0, 1, 1.3f},
    // Widths that are not multiples of 32, blocks narrower than a wide work item's 32 pixels (and
    // than 4); blocks of 20 pixels (a work item's groups in up to three blocks) and of 29.5 (in
    // one block or two neighbouring ones).
    {"width_1000_narrow_blocks",    Variant::k8bit,  1000,   64,1008,  64,1008,  64,126, 3,   3.f,  6,  0,  994,  64,  0,  0, 0, 1.1f},
    {"width_1004_blocks_of_3",      Variant::k8bit,  1004,   40,1004,  40,1004,  40,335, 5,   1.f,  0,  0, 1004,  40,  0,  0, 1, 0.f},
    {"16bit_width_1000_narrow",     Variant::k16bit, 1000,   64,1008,  64,1008,  64,126, 3,   3.f,  6,  0,  994,  64,  0,  0, 0, 1.1f},
    {"width_1000_blocks_of_20",     Variant::k8bit,  1000,   48,1000,  48,1000,  48, 51, 3,   4.f,  0,  0, 1000,  48,  0,  0, 1, 0.f},
    {"16bit_width_1004_blocks_29_5",Variant::k16bit, 1004,   40,1004,  40,1004,  40, 35, 3,   2.f,  4,  0, 1000,  40,  0,  0, 0, 1.2f},
};
// clang-format on

TEST_F(BufferKernels, MatchReferenceModel) {
    for (const BufferCase& c : kCases) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(c.name) + " on " + PlatformName(platform));
            const BufferJob job = JobForCase(c);
            ExpectMatchesReference(job, RunOnDevice(job, platform));
        }
    }
}

// The wide kernels (32 pixels per work item, the path of ZMCDeWarpProcess) write exactly what the
// four-pixel kernels write, over the same table: widths that are not multiples of 32, blocks
// narrower than a work item's 32 pixels, regions and crops that end inside a work item.
TEST_F(BufferKernels, WideKernelsMatchReferenceModel) {
    for (const BufferCase& c : kCases) {
        if (c.variant == Variant::kSamsung) continue;
        SCOPED_TRACE(c.name);
        const BufferJob job = JobForCase(c);
        ExpectMatchesReference(job, RunWideOnDevice(job));
    }
}

const Variant kAllVariants[] = {Variant::k8bit, Variant::k16bit, Variant::kSamsung};

// 64 x 32 frame, 3 x 3 nodes (blocks of 32 x 16), X value 8.0 at node (1, 0), luma 3 x column.
BufferJob WorkedExample(Variant variant, std::mt19937& rng) {
    Mesh mesh = ZeroMesh({3, 3});
    mesh.X(1, 0) = 8.0f;
    BufferJob job = MakeJob(variant, 64, 32, 64, 32, mesh, rng);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            job.in[static_cast<size_t>(y * 64 + x)] = static_cast<uint16_t>(3 * x);
    return job;
}

TEST_F(BufferKernels, WorkedExample) {
    float px[4], py[4];
    const Mesh mesh = [] {
        Mesh m = ZeroMesh({3, 3});
        m.X(1, 0) = 8.0f;
        return m;
    }();
    const veruz::reference::DewarpWalk row0 =
        veruz::reference::DewarpBlockWalk(mesh.values.data(), 16, 0, 64, 32, 3, 3);
    EXPECT_EQ(row0.stepX, 0.75f);
    veruz::reference::DewarpClampedPositions(mesh.values.data(), 16, 0, 64, 32, 3, 3, px, py);
    EXPECT_EQ(std::vector<float>(px, px + 4), (std::vector<float>{12.f, 12.75f, 13.5f, 14.25f}));
    const veruz::reference::DewarpWalk row8 =
        veruz::reference::DewarpBlockWalk(mesh.values.data(), 16, 8, 64, 32, 3, 3);
    EXPECT_EQ(row8.stepX, 0.875f);
    veruz::reference::DewarpClampedPositions(mesh.values.data(), 16, 8, 64, 32, 3, 3, px, py);
    EXPECT_EQ(std::vector<float>(px, px + 4), (std::vector<float>{14.f, 14.875f, 15.75f, 16.625f}));

    for (Variant variant : kAllVariants) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(VariantName(variant)) + " on " + PlatformName(platform));
            std::mt19937 rng(7);
            const BufferJob job = WorkedExample(variant, rng);
            const BufferResult r = RunOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            std::vector<int> luma0, luma8;
            for (int x = 16; x < 20; ++x) {
                luma0.push_back(r.Luma(job, x, 0));
                luma8.push_back(r.Luma(job, x, 8));
            }
            EXPECT_EQ(luma0, (std::vector<int>{36, 38, 40, 42}));
            EXPECT_EQ(luma8, (std::vector<int>{42, 44, 47, 49}));  // 44.625 and 49.875 truncate
            // Both chroma pairs of work item (16, 0) come from input chroma columns 12 and 13.
            for (int pair = 0; pair < 2; ++pair) {
                EXPECT_EQ(r.Chroma(job, 16 + 2 * pair, 0), job.InChroma(12, 0));
                EXPECT_EQ(r.Chroma(job, 17 + 2 * pair, 0), job.InChroma(13, 0));
            }
            // Row 8 writes chroma row 4 from P0 = (14, 8) and P2 = (15.75, 8).
            EXPECT_EQ(r.Chroma(job, 16, 4), job.InChroma(14, 4));
            EXPECT_EQ(r.Chroma(job, 17, 4), job.InChroma(15, 4));
            EXPECT_EQ(r.Chroma(job, 18, 4), job.InChroma(14, 4));
        }
    }
}

TEST_F(BufferKernels, ZeroMeshReproducesTheInputInTheRegion) {
    for (Variant variant : kAllVariants) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(VariantName(variant)) + " on " + PlatformName(platform));
            std::mt19937 rng(11);
            const BufferJob job = MakeJob(variant, 256, 128, 288, 130, ZeroMesh({9, 5}), rng);
            const BufferResult r = RunOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            size_t differences = 0;
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 256; ++x) differences += r.Luma(job, x, y) != job.InLuma(x, y);
            for (int row = 0; row < 64; ++row)
                for (int e = 0; e < 256; ++e)
                    differences += r.Chroma(job, e, row) != job.InChroma(e, row);
            EXPECT_EQ(differences, 0u);
        }
    }
}

// X offset +1 everywhere: output column x takes input column x - 1; the first column's source
// lies left of the input and takes the edge column (columns 0 and 1 both show input column 0).
TEST_F(BufferKernels, UnitXOffsetShiftsRightAndReplicatesTheEdge) {
    for (Variant variant : kAllVariants) {
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(VariantName(variant)) + " on " + PlatformName(platform));
            std::mt19937 rng(13);
            Mesh mesh = ZeroMesh({3, 3});
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) mesh.X(i, j) = 1.0f;
            const BufferJob job = MakeJob(variant, 256, 64, 256, 64, mesh, rng);
            const BufferResult r = RunOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            size_t differences = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 256; ++x) {
                    const int source = x == 0 ? 0 : x - 1;
                    differences += r.Luma(job, x, y) != job.InLuma(source, y);
                }
            }
            EXPECT_EQ(differences, 0u);
        }
    }
}

// A zoomed-out view: outside the input every output pixel repeats the nearest edge pixel of its
// row or column (a flat edge, no repeating pattern), and where a walk enters the input each pixel
// samples its own position. Read back through 16-bit ramps (luma 64 * column, then 64 * row):
// the bilinear value of a ramp at p is exactly 64 p, so the output is floor(64 p) of the position
// the kernel used, which must be the reference's source position of that pixel.
TEST_F(BufferKernels, SourcePositionsReadBackThroughRampsAreTheReferencePositions) {
    const int W = 320, H = 240;
    const Mesh mesh = ZoomMesh({9, 7}, W, H, 1.5f);
    for (gpu_platform_type_t platform : PlatformsOfProfile()) {
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(std::string(axis == 0 ? "x" : "y") + " on " + PlatformName(platform));
            std::mt19937 rng(17);
            BufferJob job = MakeJob(Variant::k16bit, W, H, W + 8, H, mesh, rng);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W + 8; ++x)
                    job.in[static_cast<size_t>(y * job.inStride + x)] =
                        static_cast<uint16_t>(64 * std::min(axis == 0 ? x : y, W - 1));
            const BufferResult r = RunOnDevice(job, platform);
            ASSERT_EQ(r.status, 0);
            size_t differences = 0, edge = 0;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const veruz::reference::SourcePosition p = veruz::reference::DewarpBufferSource(
                        mesh.values.data(), x, y, W, H, mesh.size.nodesX, mesh.size.nodesY);
                    const float along = axis == 0 ? p.x : p.y;
                    const int expected = static_cast<int>(std::floor(64.0f * along));
                    if (r.Luma(job, x, y) != expected && differences++ < 8)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << r.Luma(job, x, y)
                                      << ", source " << along;
                    edge += along == 0.0f || along == float((axis == 0 ? W : H) - 1);
                }
            }
            EXPECT_EQ(differences, 0u);
            EXPECT_GT(edge, 0u);  // the view reaches past the input
            // Outside the input the first columns repeat input column 0: a flat edge.
            if (axis == 0) {
                for (int x = 0; x < 8; ++x) EXPECT_EQ(r.Luma(job, x, H / 2), 0) << x;
            }
        }
    }
}

}  // namespace
}  // namespace dewarp_test
