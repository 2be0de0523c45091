/*
 * Builds the meshes for the dewarp tests, with the random and zoom builders overwriting the
 * offsets of a zero mesh.
 */
#include "tests/dewarp_kernels/dewarp_fixture.h"

namespace dwtest {

Mesh ZeroMesh(int blockNumX, int blockNumY) {
    return Mesh{blockNumX, blockNumY,
                std::vector<float>(
                    static_cast<size_t>(blockNumX) * static_cast<size_t>(blockNumY) * 2, 0.0f)};
}

Mesh RandomMesh(int blockNumX, int blockNumY, float amplitude, std::mt19937& rng) {
    Mesh mesh = ZeroMesh(blockNumX, blockNumY);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    // Advances the caller's rng, so later draws from it depend on the mesh size.
    for (float& v : mesh.values) v = dist(rng);
    return mesh;
}

Mesh ZoomMesh(int blockNumX, int blockNumY, int width, int height, float zoom) {
    Mesh mesh = ZeroMesh(blockNumX, blockNumY);
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    for (int j = 0; j < blockNumY; ++j) {
        for (int i = 0; i < blockNumX; ++i) {
            // Nodes run from 0 to width inclusive, so each axis needs at least two.
            const double gx = double(i) * width / (blockNumX - 1);
            const double gy = double(j) * height / (blockNumY - 1);
            // The source is node minus offset, cx + zoom * (gx - cx): width 320, zoom 1.5, node 0
            // gives offset 79.75, source -79.75.
            mesh.X(i, j) = static_cast<float>((gx - cx) * (1.0 - zoom));
            mesh.Y(i, j) = static_cast<float>((gy - cy) * (1.0 - zoom));
        }
    }
    return mesh;
}

}  // namespace dwtest
