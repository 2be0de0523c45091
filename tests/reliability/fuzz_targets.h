// Fuzz entry points: each takes arbitrary bytes, drives one parser or check of the library or the
// tool, and traps (__builtin_trap) when a property of the result does not hold. libFuzzer targets
// (fuzz_main.cpp, built with -DVERUZ_FUZZ=ON and clang) and the corpus replay test call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reliability_fuzz {

// The binary cache file's header check (GPUEng/BinaryCacheFile.h).
int CacheHeader(const uint8_t* data, size_t size);
// The dewarp call's region, crop offsets and frame/mesh fit (VERUZLib/DewarpGeometry.h): whatever
// it accepts, every write of the 8-bit kernel (simulated with its 32-bit arithmetic) lands inside
// the output frame and every read inside the input frame.
int DewarpGeometry(const uint8_t* data, size_t size);
// The warp-fusion fit checks (VERUZLib/WarpFusionGeometry.h): no crash or undefined behaviour.
int FusionGeometry(const uint8_t* data, size_t size);
// The tool's text and raw mesh parsers (tools/mesh.h).
int MeshParsers(const uint8_t* data, size_t size);
// The tool's frame geometry check, format names and raw frame parser (tools/frame.h).
int FrameParser(const uint8_t* data, size_t size);

struct Target {
    const char* name;  // also the corpus directory under tests/reliability/corpus/
    int (*run)(const uint8_t*, size_t);
};
// clang-format off
inline constexpr Target kTargets[] = {
    {"cache_header", CacheHeader},   {"dewarp_geometry", DewarpGeometry},
    {"fusion_geometry", FusionGeometry}, {"mesh_parsers", MeshParsers},
    {"frame_parser", FrameParser},
};
// clang-format on

}  // namespace reliability_fuzz
