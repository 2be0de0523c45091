// A camera-like workload on one instance: fixed guarded frames, a dewarp frame and a fusion frame
// per step with meshes and transforms that change from step to step. Each call's output is
// returned as a hash so that runs can be compared cheaply.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/reliability/reliability_support.h"

namespace reliability {

inline uint64_t Fnv1a(const unsigned char* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

class Workload {
  public:
    static constexpr int kW = 256, kH = 128;
    Workload(void* handle, uint32_t seed)
        : h_(handle),
          in_(end_to_end::FrameSize(kW, kH), seed),
          right_(end_to_end::FrameSize(kW, kH), seed + 1),
          out_(end_to_end::FrameSize(kW, kH), seed + 2),
          platform_(FramePlatform()),
          seed_(seed) {
        din_ = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, in_);
        dright_ = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, right_);
        dout_ = end_to_end::Describe(VIMAGE_FORMAT_YUV420SP, kW, kH, kW, kH, out_);
        for (size_t i = 0; i < sizeof(mask_); ++i) mask_[i] = static_cast<uint8_t>(i * 13 + seed);
        maskImage.width = 32;
        maskImage.height = 16;
        maskImage.stride[0] = 32;
        maskImage.plane[0] = mask_;
    }

    // Mesh of bx x by nodes; Init creates the mesh buffer for it.
    int Init(int bx, int by) {
        bx_ = bx;
        by_ = by;
        return ZMCDeWarpInit(h_, kW, kH, kW, kH, VIMAGE_FORMAT_YUV420SP, bx, by);
    }

    // Dewarp of step i; *ok is false when the call did not return 1.
    uint64_t Dewarp(int i, bool* ok) {
        const veruz::test::MeshBuffer mesh = veruz::test::RandomMesh(
            {bx_, by_}, 2.0f + static_cast<float>(i % 7), seed_ * 7919u + static_cast<uint32_t>(i));
        std::memset(out_.frame.data(), 0x55, out_.frame.size());
        std::vector<float> x = mesh.XValues(), y = mesh.YValues();
        *ok = ZMCDeWarpProcess(h_, &din_, &dout_, x.data(), y.data(), 0, nullptr, nullptr,
                               platform_) == 1;
        return Fnv1a(out_.frame.data(), out_.frame.size());
    }

    // Fusion of step i; *ok is false when the call did not return 0.
    uint64_t Fuse(int i, bool* ok) {
        const double a = 0.001 * (i % 11);
        double aL[4] = {1 - a, -a, a, 1 - a}, bL[2] = {0.25 * (i % 5), -0.5};
        double aR[4] = {1 + a, a, -a, 1 + a}, bR[2] = {-1.5, 0.125 * (i % 9)};
        std::memset(out_.frame.data(), 0xaa, out_.frame.size());
        *ok = ZMCWarpFusionProcess(h_, &din_, &dright_, &maskImage, &dout_, aL, bL, aR, bR,
                                   64 + i % 128, 1.0, 2.0, -1.0, 0.5, platform_) == 0;
        return Fnv1a(out_.frame.data(), out_.frame.size());
    }

    bool FramesClean() const {
        return SlackIsZero(in_.frame) && SlackIsZero(right_.frame) && SlackIsZero(out_.frame);
    }

  private:
    void* h_;
    end_to_end::Buffer in_, right_, out_;
    VImageEx din_{}, dright_{}, dout_{};
    uint8_t mask_[32 * 16];
    VImage maskImage{};
    gpu_platform_type_t platform_;
    uint32_t seed_;
    int bx_ = 5, by_ = 5;
};

}  // namespace reliability
