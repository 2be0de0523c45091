// Shared by the library benchmark and the peer benchmark, so that both see the same frames,
// geometry and meshes: a 4000 x 3000 input, a 3840 x 2160 output centred in it, and a 33 x 25
// mesh that changes every frame (a barrel lens plus a small random shake).
#pragma once

#include <time.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VERUZLib/DewarpLaunch.h"
#include "VERUZLib/WarpFusionLaunch.h"

namespace bench {

constexpr int kInWidth = 4000;
constexpr int kInHeight = 3000;
constexpr int kOutWidth = 3840;
constexpr int kOutHeight = 2160;
constexpr int kNodesX = 33;
constexpr int kNodesY = 25;
// The output window centred in the input (what the library derives without a region).
constexpr int kCropX = (kInWidth - kOutWidth) / 2;
constexpr int kCropY = (kInHeight - kOutHeight) / 2;
// Warp fusion: two full input frames and a quarter-size blend mask.
constexpr int kMaskWidth = 1000;
constexpr int kMaskHeight = 750;
// Distinct meshes cycled through; more than a cache or a predictor would keep.
constexpr int kMeshCount = 16;

// Bytes of a two-plane 4:2:0 frame with `stride` bytes per row and `rows` luma rows.
inline size_t FrameBytes(int stride, int rows) {
    return static_cast<size_t>(stride) * static_cast<size_t>(rows) * 3 / 2;
}
// Packed 10-bit rows: four samples in five bytes.
constexpr int kPacked10Stride = kInWidth * 5 / 4;

// The storage of one mesh: X plane then Y plane, node (i, j) at j * kNodesX + i; each value is
// the offset that is subtracted from the node's grid position (i * W / 32, j * H / 24) to give its
// source.
struct Mesh {
    std::vector<float> x, y;
    veruz::MeshView View() const { return veruz::MeshView{x.data(), y.data(), {kNodesX, kNodesY}}; }
};

// Barrel lens (k1 < 0 pulls the corners in) with a per-frame shift of up to +-3 pixels and a
// rotation of up to +-0.2 degrees: the mesh of an electronic stabiliser on a wide lens.
inline Mesh MakeMesh(int frame) {
    uint32_t s = 0x9E3779B9u * static_cast<uint32_t>(frame + 1);
    auto uniform = [&s]() {  // in [-1, 1)
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s >> 8) / static_cast<double>(1u << 23) - 1.0;
    };
    const double shiftX = 3.0 * uniform(), shiftY = 3.0 * uniform();
    const double angle = 0.2 * uniform() * 3.14159265358979 / 180.0;
    const double cx = kInWidth / 2.0, cy = kInHeight / 2.0;
    const double scale = std::sqrt(cx * cx + cy * cy);
    const double k1 = -0.06;
    Mesh m;
    m.x.resize(kNodesX * kNodesY);
    m.y.resize(kNodesX * kNodesY);
    for (int j = 0; j < kNodesY; ++j) {
        for (int i = 0; i < kNodesX; ++i) {
            const double gx = i * (kInWidth / double(kNodesX - 1));
            const double gy = j * (kInHeight / double(kNodesY - 1));
            const double qx =
                cx + std::cos(angle) * (gx - cx) - std::sin(angle) * (gy - cy) + shiftX;
            const double qy =
                cy + std::sin(angle) * (gx - cx) + std::cos(angle) * (gy - cy) + shiftY;
            const double nx = (qx - cx) / scale, ny = (qy - cy) / scale;
            const double f = 1.0 + k1 * (nx * nx + ny * ny);
            const double sx = cx + scale * nx * f, sy = cy + scale * ny * f;
            const auto node = static_cast<size_t>(j * kNodesX + i);
            m.x[node] = static_cast<float>(gx - sx);
            m.y[node] = static_cast<float>(gy - sy);
        }
    }
    return m;
}

inline std::vector<Mesh> MakeMeshes() {
    std::vector<Mesh> meshes;
    for (int f = 0; f < kMeshCount; ++f) meshes.push_back(MakeMesh(f));
    return meshes;
}

// Fills bytes with a smooth chart plus noise: realistic enough for caches and branch predictors.
inline void FillFrame(unsigned char* data, size_t bytes, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1u;
    for (size_t i = 0; i < bytes; ++i) {
        s = s * 1664525u + 1013904223u;
        data[i] = static_cast<unsigned char>(((i >> 4) & 0x7F) + ((s >> 24) & 0x3F));
    }
}

// The transforms of the warp-fusion case, as the library rounds them: the left frame nearly
// identity, the right one shifted and slightly rotated and scaled, as two cameras of one scene;
// starts at the origin, equal weights.
inline veruz::FusionTransforms FusionCase() {
    const double leftA[4] = {1.0, 0.0, 0.0, 1.0}, leftB[2] = {0.5, 0.25};
    const double rightA[4] = {0.998, 0.012, -0.012, 0.998}, rightB[2] = {-24.0, 10.0};
    return veruz::FusionTransforms{veruz::AffineFromCaller(leftA, leftB, 0, 0),
                                   veruz::AffineFromCaller(rightA, rightB, 0, 0), 128};
}

// CPU time of the whole process (every runtime thread included), in seconds: a figure that
// other load on the machine disturbs less than the wall time.
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace bench
