// The dewarp as the kernels take it, in one plain record: the frames' sizes and strides, the
// region and crop, the mesh's node counts and the chroma exchange. Filled once from the exported
// arguments (or the frame's plan); the launchers bind it, the reference models compute from it,
// the tool and the tests describe a dewarp with it. Beside it the non-owning views of a mesh and a
// frame in host memory. Header-only and free of OpenCL, so the reference models include it
// without the product.
//
// The records group values by meaning, so a value of one group cannot land in another; inside a
// group, fill the fields by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veruz {

// Node counts of a dewarp mesh (BlockNumX, BlockNumY).
struct MeshSize {
    int32_t nodesX, nodesY;
};

inline size_t MeshNodeCount(MeshSize size) {
    return static_cast<size_t>(size.nodesX) * static_cast<size_t>(size.nodesY);
}

// A mesh in host memory, not owned: node (i, j) at j * nodesX + i of each plane. Each value is
// the offset subtracted from the node's grid position to give its source position. The kernels
// take the two planes in one buffer, X then Y.
struct MeshView {
    const float* x;
    const float* y;
    MeshSize size;
};

// A two-plane 4:2:0 frame in host memory, not owned: a luma plane and an interleaved chroma plane
// of height / 2 rows (for a frame in one buffer, `chroma` is luma + stride * scanline).
struct FrameView {
    uint8_t* luma;
    uint8_t* chroma;
    int32_t width, height;  // pixels
    int32_t stride;         // bytes per row, both planes
    int32_t scanline;       // luma rows allocated
    int32_t sampleBytes;    // 1 (8-bit) or 2 (16-bit elements)
};

// Sizes in pixels; strides and chroma plane offsets in samples of the frames' type (the
// separate-plane kernel ignores the offsets). The types are the launchers' parameter types.
struct DewarpGeometry {
    uint32_t width, height;  // the input frame, which is also the launch grid
    uint32_t inStride, outStride;
    uint32_t uvIn, uvOut;
};

// The grid region written (right and bottom exclusive) and the crop subtracted from a grid
// position to give the output one.
struct DewarpWindow {
    uint32_t top, bottom, left, right;
    int32_t cropX, cropY;
};

// The geometry of a launch from `in` onto `out` (frames of one sample size): the input is the
// launch grid; strides and the chroma plane offsets (stride * scanline, which the separate-plane
// kernel does not read) in samples.
inline DewarpGeometry GeometryBetween(const FrameView& in, const FrameView& out) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const uint32_t shift = in.sampleBytes == 2 ? 1 : 0;
    return DewarpGeometry{u(in.width),
                          u(in.height),
                          u(in.stride) >> shift,
                          u(out.stride) >> shift,
                          u(in.stride * in.scanline) >> shift,
                          u(out.stride * out.scanline) >> shift};
}

struct DewarpLaunch {
    DewarpGeometry geometry;
    DewarpWindow window;
    MeshSize mesh;
    int32_t uvExchange;  // 1 when the chroma order differs between input and output
};

}  // namespace veruz
