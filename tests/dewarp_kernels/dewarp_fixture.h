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
#include "tests/support/mesh_builders.h"
#include "tests/support/profile_platforms.h"

namespace dewarp_test {

using veruz::test::DeviceBuffer;
using veruz::test::KernelEngine;
using veruz::test::PlatformName;
using veruz::test::PlatformsOfProfile;

using Mesh = veruz::test::MeshBuffer;
using veruz::test::RandomMesh;
using veruz::test::ZeroMesh;
using veruz::test::ZoomMesh;

// The generator seed of a named case: 32-bit FNV-1a of the name, the same with every standard
// library (std::hash is not).
inline uint32_t SeedOf(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

template <typename T>
std::vector<T> RandomSamples(size_t count, int maxValue, std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(0, maxValue);
    std::vector<T> v(count);
    for (auto& s : v) s = static_cast<T>(dist(rng));
    return v;
}

}  // namespace dewarp_test
