// Shared pieces of the dewarp kernel tests: one engine with the library's kernel program, plain
// device buffers, meshes and frames filled from a seeded generator.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GPUEng/OpenCLEngine.h"
#include "VERUZLib/VERUZLib.h"

namespace dwtest {

// The process's engine (Init with vendor type 0, program set up by ZMCGPUCVLIBInit). Null when the
// runtime could not be brought up; errorText says why.
OpenCLEngine* Engine();

// The platform codes whose work-group shapes the current emulated profile is run with:
// the Qualcomm code on the qualcomm profile, the Samsung and MediaTek codes on the mali profile.
std::vector<gpu_platform_type_t> PlatformsOfProfile();
const char* PlatformName(gpu_platform_type_t platform);

// A device buffer released at scope end.
class DeviceBuffer {
  public:
    DeviceBuffer(const void* data, size_t bytes);
    ~DeviceBuffer();
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    cl_mem get() const { return mem_; }
    cl_int status() const { return status_; }
    // Waits for the queue, then reads the whole buffer back.
    template <typename T>
    std::vector<T> Read() const {
        std::vector<T> out(bytes_ / sizeof(T));
        ReadInto(out.data());
        return out;
    }

  private:
    void ReadInto(void* data) const;
    cl_mem mem_ = nullptr;
    size_t bytes_ = 0;
    cl_int status_ = CL_SUCCESS;
};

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
