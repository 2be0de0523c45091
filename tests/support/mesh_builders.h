// Meshes for the tests: the storage of one mesh as the kernels' buffer holds it, and the meshes the
// tests build (flat, random, a zoom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "VERUZLib/DewarpLaunch.h"

namespace veruz::test {

// Every X value (node (i, j) at j * nodesX + i), then every Y value.
struct MeshBuffer {
    MeshSize size;
    std::vector<float> values;

    size_t Nodes() const { return MeshNodeCount(size); }
    float& X(int i, int j) { return values[Index(i, j)]; }
    float& Y(int i, int j) { return values[Nodes() + Index(i, j)]; }
    // The planes as the exported call takes them (its arrays are not const).
    float* XPlane() { return values.data(); }
    float* YPlane() { return values.data() + Nodes(); }
    // Copies of the planes, for a call that must not reach this mesh.
    std::vector<float> XValues() const;
    std::vector<float> YValues() const;
    MeshView View() const { return MeshView{values.data(), values.data() + Nodes(), size}; }

  private:
    size_t Index(int i, int j) const { return static_cast<size_t>(j * size.nodesX + i); }
};

// Every offset 0: each node at its grid position.
MeshBuffer ZeroMesh(MeshSize size);
// Offsets uniform in [-amplitude, amplitude), the X plane drawn first.
MeshBuffer RandomMesh(MeshSize size, float amplitude, std::mt19937& rng);
MeshBuffer RandomMesh(MeshSize size, float amplitude, uint32_t seed);
// A view zoomed out about the centre of a width x height frame: grid pixel g takes its source at
// centre + (g - centre) * zoom, so for zoom > 1 the walks near every edge start outside the input
// and enter it (the out-of-input areas of a wide view).
MeshBuffer ZoomMesh(MeshSize size, int width, int height, float zoom);

}  // namespace veruz::test
