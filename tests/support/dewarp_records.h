// Dewarp records of the launches tests make most: a whole frame in one buffer.
#pragma once

#include <cstdint>

#include "VERUZLib/DewarpLaunch.h"

namespace veruz::test {

// The dewarp of a width x height frame in one buffer onto one of the same geometry: `stride`
// samples per row in both, the chroma plane after `height` rows, the whole frame as the region,
// no crop, no chroma exchange.
inline DewarpLaunch WholeFrameDewarp(int width, int height, int stride, MeshSize mesh) {
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    DewarpLaunch launch{};
    launch.geometry = {u(width),  u(height),          u(stride),
                       u(stride), u(stride * height), u(stride * height)};
    launch.window = {0, u(height), 0, u(width), 0, 0};
    launch.mesh = mesh;
    return launch;
}

}  // namespace veruz::test
