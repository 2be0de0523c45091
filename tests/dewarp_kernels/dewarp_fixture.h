// Shared pieces of the dewarp kernel tests: meshes and frames filled from a seeded generator, over
// the tests' kernel engine and device buffers.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/device_buffer.h"
#include "tests/support/kernel_engine.h"
#include "tests/support/profile_platforms.h"

namespace dwtest {

using veruz::test::DeviceBuffer;
using veruz::test::KernelEngine;
using veruz::test::PlatformName;
using veruz::test::PlatformsOfProfile;

// Mesh buffer contents: BlockNumX * BlockNumY X values, then as many Y values.
struct Mesh {
    int blockNumX, blockNumY;
    std::vector<float> values;
    float& X(int i, int j) { return values[static_cast<size_t>(j * blockNumX + i)]; }
    float& Y(int i, int j) {
        return values[static_cast<size_t>(blockNumX * blockNumY + j * blockNumX + i)];
    }
};
// The generator seed of a named case: 32-bit FNV-1a of the name, the same with every standard
// library (std::hash is not).
inline uint32_t SeedOf(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

Mesh ZeroMesh(int blockNumX, int blockNumY);
// Offsets uniform in [-amplitude, amplitude] on both planes.
Mesh RandomMesh(int blockNumX, int blockNumY, float amplitude, std::mt19937& rng);
// A view zoomed out about the frame's centre: grid pixel g takes its source at
// centre + (g - centre) * zoom, so for zoom > 1 the walks near every edge start outside the input
// and enter it (the out-of-input areas of a wide view).
Mesh ZoomMesh(int blockNumX, int blockNumY, int width, int height, float zoom);

template <typename T>
std::vector<T> RandomSamples(size_t count, int maxValue, std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(0, maxValue);
    std::vector<T> v(count);
    for (auto& s : v) s = static_cast<T>(dist(rng));
    return v;
}

}  // namespace dwtest
