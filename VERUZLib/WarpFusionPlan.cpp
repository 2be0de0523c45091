#include "VERUZLib/WarpFusionPlan.h"

#include <algorithm>
#include <cstdint>

#include "VERUZLib/FrameDescriptor.h"
#include "VERUZLib/WarpFusionGeometry.h"

namespace veruz {
namespace {

FusionPath PathFor(VImageFormat format) {
    switch (format) {
        case VIMAGE_FORMAT_YUV420SP:
        case VIMAGE_FORMAT_YUV420SP_SWAPPED:
            return FusionPath::EightBit;
        case VIMAGE_FORMAT_P010:
            return FusionPath::SixteenBit;
        case VIMAGE_FORMAT_PACKED10:
            return FusionPath::Packed10;
        default:
            return FusionPath::Unsupported;
    }
}

bool Serves(FusionPath path, gpu_platform_type_t platform) {
    if (path == FusionPath::Unsupported) return false;
    if (path == FusionPath::Packed10) return platform == GPU_PLATFORM_MTK;
    return platform == GPU_PLATFORM_QUALCOMM || platform == GPU_PLATFORM_MTK;
}

// True when the copy-back of an in-place result (stride * scanline bytes to plane[0], half as
// many to plane[1]) stays inside the memory it really writes: the output's descriptor, of which
// plane[0] is the start, and, when plane[0] is an input's address under a descriptor of its own,
// that input's descriptor as well.
bool CopyBackFits(const VImageEx& out, const VImageEx& left, const VImageEx& right) {
    if (out.plane[0] == nullptr || out.plane[1] == nullptr) return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(out.plane[0]);
    const uintptr_t chroma = reinterpret_cast<uintptr_t>(out.plane[1]);
    if (chroma < base) return false;
    const int64_t luma = int64_t{out.stride[0]} * out.scanline[0];
    const uint64_t chromaEnd = (chroma - base) + static_cast<uint64_t>(luma / 2);
    if (chromaEnd > static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t end = std::max<int64_t>(luma, static_cast<int64_t>(chromaEnd));
    for (const VImageEx* input : {&left, &right}) {
        if (out.plane[0] == input->plane[0] && out.fd[0] != input->fd[0] &&
            !FrameDescriptorHolds(input->fd[0], end, true))
            return false;
    }
    return FrameDescriptorHolds(out.fd[0], end, true);
}

// The blend's geometry per path (sizes in samples). The geometry checks keep every size and
// stride positive and every plane offset within a frame's byte count.
FusionGeometry BlendGeometry(FusionPath path, const VImageEx& L, const VImageEx& O,
                             const VImage& mask) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    FusionGeometry g{u(L.width),
                     u(L.height),
                     u(L.stride[0]),
                     u(O.stride[0]),
                     L.stride[0] * L.scanline[0],
                     O.stride[0] * O.scanline[0],
                     u(mask.width),
                     u(mask.height),
                     u(mask.stride[0])};
    if (path == FusionPath::SixteenBit) {
        g.inStride = u(L.stride[0] / 2);
        g.outStride = u(O.stride[0] / 2);
        g.uvIn = L.scanline[0] * (L.stride[0] / 2);
        g.uvOut = O.scanline[0] * (O.stride[0] / 2);
    } else if (path == FusionPath::Packed10) {
        // The scratch frames: the left width as input pitch, the output's width as output pitch.
        g.height = u(L.scanline[0]);
        g.inStride = u(L.width);
        g.outStride = u(O.width);
        g.uvIn = L.scanline[0] * L.width;
        g.uvOut = O.scanline[0] * O.width;
    }
    return g;
}

}  // namespace

FusionPlan PlanFusion(const VImageEx& left, const VImageEx& right, const VImage& mask,
                      const VImageEx& out, const FusionTransforms& transforms,
                      gpu_platform_type_t platform) {
    FusionPlan plan{};
    if (left.fd[0] < 1 || right.fd[0] < 1 || out.fd[0] < 1) {
        plan.refusal = kFusionMissingDescriptor;
        return plan;
    }
    plan.path = PathFor(left.format);
    plan.served = Serves(plan.path, platform);
    const bool checked = plan.served;
    // Geometry that would make a kernel read or write outside a frame, the mask or a scratch
    // buffer is refused before anything is created.
    if (checked) {
        const bool fits =
            plan.path == FusionPath::Packed10
                ? WarpFusionPacked10Fits(left, right, out, mask)
                : WarpFusionFits(left, right, out, mask, plan.path == FusionPath::SixteenBit);
        if (!fits) {
            plan.refusal = kFusionRefused;
            return plan;
        }
    }

    plan.leftBytes = FrameBytes(left.stride[0], left.scanline[0]);
    plan.outBytes = FrameBytes(out.stride[0], out.scanline[0]);
    const bool sharesLeftFd = out.fd[0] == left.fd[0];
    const bool sharesRightFd = out.fd[0] == right.fd[0];
    const bool sharesAddress = out.plane[0] != nullptr &&
                               (out.plane[0] == left.plane[0] || out.plane[0] == right.plane[0]);
    plan.inPlace = sharesLeftFd || sharesRightFd || sharesAddress;
    plan.packsIntoLeft = plan.path == FusionPath::Packed10 && sharesLeftFd;
    plan.packsIntoRight = plan.path == FusionPath::Packed10 && !sharesLeftFd && sharesRightFd;
    plan.copyBack = plan.inPlace && !plan.packsIntoLeft && !plan.packsIntoRight;
    if (checked) {
        // Every descriptor must hold what is imported from it, and the output's must be
        // writable; an in-place result needs both planes, inside the memory the copy writes.
        if ((plan.copyBack && !CopyBackFits(out, left, right)) ||
            !FrameDescriptorHolds(left.fd[0], plan.leftBytes, plan.packsIntoLeft) ||
            !FrameDescriptorHolds(right.fd[0], plan.leftBytes, plan.packsIntoRight) ||
            !FrameDescriptorHolds(out.fd[0], plan.inPlace ? 1 : plan.outBytes, true)) {
            plan.refusal = kFusionRefused;
            return plan;
        }
        plan.blend = FusionLaunch{BlendGeometry(plan.path, left, out, mask), transforms};
    }
    if (checked && plan.path == FusionPath::Packed10) {
        plan.packedWidth = static_cast<uint32_t>(left.width);
        plan.leftRows = static_cast<uint32_t>(left.scanline[0]);
        plan.rightRows = static_cast<uint32_t>(right.scanline[0]);
        plan.packedStride = static_cast<uint32_t>(left.stride[0]);
        plan.wideStride = 2 * plan.packedWidth;
    }
    return plan;
}

}  // namespace veruz
