/*
 * Builds test meshes on one flat array, X plane first and Y plane second, each Nodes() long; the
 * other builders start from ZeroMesh and overwrite its offsets.
 */
#include "tests/support/mesh_builders.h"

namespace veruz::test {

std::vector<float> MeshBuffer::XValues() const {
    return std::vector<float>(values.begin(), values.begin() + static_cast<ptrdiff_t>(Nodes()));
}

std::vector<float> MeshBuffer::YValues() const {
    return std::vector<float>(values.begin() + static_cast<ptrdiff_t>(Nodes()), values.end());
}

MeshBuffer ZeroMesh(MeshSize size) {
    return MeshBuffer{size, std::vector<float>(2 * MeshNodeCount(size), 0.0f)};
}

MeshBuffer RandomMesh(MeshSize size, float amplitude, std::mt19937& rng) {
    MeshBuffer mesh = ZeroMesh(size);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    for (float& v : mesh.values) v = dist(rng);
    return mesh;
}

// A fresh generator per call makes equal seeds give equal meshes, whereas the overload above
// advances the caller's generator.
MeshBuffer RandomMesh(MeshSize size, float amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    return RandomMesh(size, amplitude, rng);
}

MeshBuffer ZoomMesh(MeshSize size, int width, int height, float zoom) {
    MeshBuffer mesh = ZeroMesh(size);
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    for (int j = 0; j < size.nodesY; ++j) {
        for (int i = 0; i < size.nodesX; ++i) {
            // Nodes span 0 to width inclusive, so each axis needs at least two. For width 640 and
            // zoom 1.5, node 0 gets (0 - 319.5) * -0.5 = 159.75; subtracting that offset puts its
            // source at -159.75.
            const double gx = double(i) * width / (size.nodesX - 1);
            const double gy = double(j) * height / (size.nodesY - 1);
            mesh.X(i, j) = static_cast<float>((gx - cx) * (1.0 - zoom));
            mesh.Y(i, j) = static_cast<float>((gy - cy) * (1.0 - zoom));
        }
    }
    return mesh;
}

}  // namespace veruz::test
