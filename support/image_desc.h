// Frame descriptors as a camera stack fills them, for the tests, the tool and the benchmarks: the
// library itself only reads descriptors, so the builder lives beside the frame helper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VERUZLib/VERUZLib.h"

namespace veruz {

// A descriptor over one buffer holding both planes (chroma == nullptr: the chroma plane follows
// the luma plane at stride * scanline, fd[1] = 0) or over a luma and a chroma buffer of their own.
// stride[1] and scanline[1] stay 0: the library reads only the first row pitch and plane height.
inline VImageEx DescribeImage(VImageFormat format, int32_t width, int32_t height, int32_t stride,
                              int32_t scanline, uint8_t* luma, int32_t lumaFd,
                              uint8_t* chroma = nullptr, int32_t chromaFd = 0) {
    VImageEx d{};
    d.format = format;
    d.width = width;
    d.height = height;
    d.stride[0] = stride;
    d.scanline[0] = scanline;
    d.plane[0] = luma;
    if (chroma != nullptr)
        d.plane[1] = chroma;
    else if (luma != nullptr)
        d.plane[1] = luma + static_cast<size_t>(stride) * static_cast<size_t>(scanline);
    d.fd[0] = lumaFd;
    d.fd[1] = chroma != nullptr ? chromaFd : 0;
    return d;
}

}  // namespace veruz
