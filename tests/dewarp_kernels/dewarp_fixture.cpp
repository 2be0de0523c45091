#include "tests/dewarp_kernels/dewarp_fixture.h"

#include <cstdlib>
#include <cstring>

#include "VERUZLib/VERUZLibInterface.h"

namespace dwtest {

OpenCLEngine* Engine() {
    static OpenCLEngine* engine = [] {
        auto* e = new OpenCLEngine();
        if (!e->Init(0, nullptr, nullptr) || ZMCGPUCVLIBInit(e) != 0 ||
            e->FindKernel("Dummy_Kernel") == nullptr) {
            std::fprintf(stderr, "engine bring-up failed: %s\n", e->errorText.c_str());
            return static_cast<OpenCLEngine*>(nullptr);
        }
        return e;
    }();
    return engine;
}

std::vector<gpu_platform_type_t> PlatformsOfProfile() {
    const char* profile = std::getenv("VERUZ_SIM_PROFILE");
    if (profile != nullptr && std::strcmp(profile, "mali") == 0)
        return {GPU_PLATFORM_SAMSUNG, GPU_PLATFORM_MTK};
    return {GPU_PLATFORM_QUALCOMM};
}

const char* PlatformName(gpu_platform_type_t platform) {
    switch (platform) {
        case GPU_PLATFORM_QUALCOMM:
            return "qualcomm";
        case GPU_PLATFORM_SAMSUNG:
            return "samsung";
        case GPU_PLATFORM_MTK:
            return "mtk";
        default:
            return "other";
    }
}

DeviceBuffer::DeviceBuffer(const void* data, size_t bytes) : bytes_(bytes) {
    mem_ = clCreateBuffer(Engine()->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                          const_cast<void*>(data), &status_);
}

DeviceBuffer::~DeviceBuffer() {
    if (mem_ != nullptr) clReleaseMemObject(mem_);
}

void DeviceBuffer::ReadInto(void* data) const {
    clFinish(Engine()->queue);
    clEnqueueReadBuffer(Engine()->queue, mem_, CL_TRUE, 0, bytes_, data, 0, nullptr, nullptr);
}

Mesh ZeroMesh(int blockNumX, int blockNumY) {
    return Mesh{blockNumX, blockNumY,
                std::vector<float>(
                    static_cast<size_t>(blockNumX) * static_cast<size_t>(blockNumY) * 2, 0.0f)};
}

Mesh RandomMesh(int blockNumX, int blockNumY, float amplitude, std::mt19937& rng) {
    Mesh mesh = ZeroMesh(blockNumX, blockNumY);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    for (float& v : mesh.values) v = dist(rng);
    return mesh;
}

Mesh ZoomMesh(int blockNumX, int blockNumY, int width, int height, float zoom) {
    Mesh mesh = ZeroMesh(blockNumX, blockNumY);
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    for (int j = 0; j < blockNumY; ++j) {
        for (int i = 0; i < blockNumX; ++i) {
            const double gx = double(i) * width / (blockNumX - 1);
            const double gy = double(j) * height / (blockNumY - 1);
            mesh.X(i, j) = static_cast<float>((gx - cx) * (1.0 - zoom));
            mesh.Y(i, j) = static_cast<float>((gy - cy) * (1.0 - zoom));
        }
    }
    return mesh;
}

}  // namespace dwtest
