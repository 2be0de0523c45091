#include "VERUZLib/DewarpPlan.h"

#include "VERUZLib/FrameDescriptor.h"

namespace veruz {
namespace {

bool IsEightBit(VImageFormat format) {
    return format == VIMAGE_FORMAT_YUV420SP || format == VIMAGE_FORMAT_YUV420SP_SWAPPED;
}

DewarpLayout LayoutFor(VImageFormat dewarpFormat, const VImageEx& in,
                       gpu_platform_type_t platform) {
    if (!IsEightBit(dewarpFormat)) return DewarpLayout::OneBuffer16;
    if (platform == GPU_PLATFORM_SAMSUNG && in.fd[1] != 0) return DewarpLayout::SeparatePlanes8;
    return DewarpLayout::OneBuffer8;
}

// True when every frame descriptor of the layout holds what is imported from it, the outputs
// open for writing.
bool DescriptorsHoldFrames(const VImageEx& in, const VImageEx& out, const DewarpPlan& plan) {
    if (plan.layout == DewarpLayout::SeparatePlanes8) {
        const int64_t inLuma = plan.inBytes, outLuma = plan.outBytes;
        return FrameDescriptorHolds(in.fd[0], inLuma, false) &&
               FrameDescriptorHolds(in.fd[1], inLuma / 2, false) &&
               FrameDescriptorHolds(out.fd[0], outLuma, true) &&
               FrameDescriptorHolds(out.fd[1], outLuma / 2, true);
    }
    return FrameDescriptorHolds(in.fd[0], plan.inBytes, false) &&
           FrameDescriptorHolds(out.fd[0], plan.outBytes, true);
}

}  // namespace

DewarpPlan PlanDewarp(const VImageEx& in, const VImageEx& out, const VRect* roi,
                      VImageFormat dewarpFormat, gpu_platform_type_t platform, int32_t blockNumX,
                      int32_t blockNumY) {
    DewarpPlan plan{};
    if (!DeriveDewarpRegion(roi, in.width, in.height, out.width, out.height, &plan.region))
        return plan;
    plan.layout = LayoutFor(dewarpFormat, in, platform);
    if (!DewarpFitsFrames(in, out, plan.region, plan.layout, blockNumX, blockNumY)) return plan;
    // Separate chroma planes need a chroma descriptor on both sides: descriptor 0 is not a frame.
    if (plan.layout == DewarpLayout::SeparatePlanes8 && (in.fd[1] < 1 || out.fd[1] < 1))
        return plan;
    // An 8-bit frame on a platform that no path serves is not processed.
    if (plan.layout != DewarpLayout::OneBuffer16 && platform != GPU_PLATFORM_QUALCOMM &&
        platform != GPU_PLATFORM_SAMSUNG && platform != GPU_PLATFORM_MTK)
        return plan;

    // The geometry check keeps sizes, strides and offsets positive and within 32 bits.
    const int32_t inLuma = in.stride[0] * in.scanline[0];
    const int32_t outLuma = out.stride[0] * out.scanline[0];
    const bool separate = plan.layout == DewarpLayout::SeparatePlanes8;
    plan.inBytes = separate ? inLuma : FrameBytes(in.stride[0], in.scanline[0]);
    plan.outBytes = separate ? outLuma : FrameBytes(out.stride[0], out.scanline[0]);
    if (!DescriptorsHoldFrames(in, out, plan)) return plan;

    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const DewarpRegion& r = plan.region;
    const bool sixteen = plan.layout == DewarpLayout::OneBuffer16;
    const int32_t sampleBytes = sixteen ? 2 : 1;
    DewarpLaunch& launch = plan.launch;
    launch.geometry = GeometryBetween(FrameViewOf(in, sampleBytes), FrameViewOf(out, sampleBytes));
    launch.window.top = u(r.top);
    launch.window.bottom = u(r.bottom);
    launch.window.left = u(r.left);
    launch.window.right = u(r.right);
    launch.window.cropX = r.cropX;
    launch.window.cropY = r.cropY;
    launch.mesh.nodesX = blockNumX;
    launch.mesh.nodesY = blockNumY;
    // The 16-bit kernel has no chroma swap.
    launch.uvExchange = sixteen ? 0 : DewarpChromaSwap(in.format, out.format);
    plan.accepted = true;
    return plan;
}

}  // namespace veruz
