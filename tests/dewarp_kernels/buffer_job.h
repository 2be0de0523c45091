// One launch of a buffer dewarp kernel, described as plain data, run on the device through its
// launcher or through the reference model. Samples are held as uint16_t for all variants (the
// 8-bit variants use 0..255) and converted at the boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "VERUZLib/DewarpLaunch.h"
#include "tests/dewarp_kernels/dewarp_fixture.h"

namespace dewarp_test {

enum class Variant { k8bit, k16bit, kSamsung };
const char* VariantName(Variant v);

struct BufferJob {
    Variant variant = Variant::k8bit;
    int width = 0, height = 0;         // uWidth, uHeight: the input frame
    int inStride = 0, inScanline = 0;  // elements
    int outStride = 0, outScanline = 0;
    Mesh mesh{{2, 2}, {}};
    int roiLeft = 0, roiTop = 0, roiRight = 0, roiBottom = 0;
    int cropX = 0, cropY = 0;
    int swap = 0;
    // One-buffer variants: whole frames (luma, then chroma at stride * scanline) in `in`/`out`.
    // Separate planes: luma in `in`/`out`, chroma in `inUVPlane`/`outUVPlane`. `out`/`outUVPlane`
    // hold the output buffers' previous contents.
    std::vector<uint16_t> in, inUVPlane, out, outUVPlane;

    int InUVOffset() const { return variant == Variant::kSamsung ? 0 : inStride * inScanline; }
    int OutUVOffset() const { return variant == Variant::kSamsung ? 0 : outStride * outScanline; }
    uint16_t InLuma(int x, int y) const { return in[static_cast<size_t>(y * inStride + x)]; }
    uint16_t InChroma(int element, int row) const {
        const auto& plane = variant == Variant::kSamsung ? inUVPlane : in;
        return plane[static_cast<size_t>(InUVOffset() + row * inStride + element)];
    }
    // The launch as the launcher binds it and the reference model takes it.
    veruz::DewarpLaunch Launch() const;
};

struct BufferResult {
    int status = 0;
    std::vector<uint16_t> out, outUVPlane;
    uint16_t Luma(const BufferJob& job, int x, int y) const {
        return out[static_cast<size_t>(y * job.outStride + x)];
    }
    uint16_t Chroma(const BufferJob& job, int element, int row) const {
        const auto& plane = job.variant == Variant::kSamsung ? outUVPlane : out;
        return plane[static_cast<size_t>(job.OutUVOffset() + row * job.outStride + element)];
    }
};

// A job over a whole frame (region = frame, no crop), frames filled with random samples and the
// output buffers with random previous contents.
BufferJob MakeJob(Variant variant, int width, int height, int stride, int scanline,
                  const Mesh& mesh, std::mt19937& rng);
// Fills the frame buffers for the job's geometry with random samples.
void FillRandom(BufferJob& job, std::mt19937& rng);

// One row of a kernel table: geometry, mesh, region, crop and swap of a buffer-kernel run.
struct BufferCase {
    const char* name;
    Variant variant;
    int width, height, inStride, inScanline, outStride, outScanline;
    int blockNumX, blockNumY;
    float amplitude;  // random mesh offsets in [-amplitude, amplitude]; 0: all-zero mesh
    int left, top, right, bottom, cropX, cropY, swap;
    float zoom;  // 0: none; else the random offsets are added to ZoomMesh(zoom)
};
// The job of a table row, with random frames and previous output contents, seeded by its name.
BufferJob JobForCase(const BufferCase& c);

BufferResult RunOnDevice(const BufferJob& job, gpu_platform_type_t platform);
// The wide kernel of a one-buffer variant (dewarp_wide_8bit_ION, dewarp_wide_16bit_ION), bound
// here and launched over every group of the four-pixel range (xBegin 0, no offset, the runtime's
// work-group size), so that its own region test alone decides what is written.
BufferResult RunWideOnDevice(const BufferJob& job);
BufferResult RunReference(const BufferJob& job);

}  // namespace dewarp_test
