// Shared pieces of the end-to-end tests: frames in memfd descriptors with guard pages, filled
// with reproducible noise, and descriptors over them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VERUZLib/VERUZLib.h"
#include "support/frames.h"
#include "support/image_desc.h"
#include "tests/support/mesh_builders.h"

namespace end_to_end {

// One frame buffer: a memfd mapping of `bytes`, noise-filled.
struct Buffer {
    explicit Buffer(size_t bytes, uint32_t seed) : frame(bytes) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < bytes; ++i) frame.data()[i] = static_cast<unsigned char>(rng());
    }
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
    }
    veruz::Frame frame;
};

// A descriptor over one buffer (both planes) or over a luma and a chroma buffer.
inline VImageEx Describe(VImageFormat format, int width, int height, int stride, int scanline,
                         const Buffer& whole) {
    return veruz::DescribeImage(format, width, height, stride, scanline, whole.frame.data(),
                                whole.frame.fd());
}

inline VImageEx DescribePlanes(VImageFormat format, int width, int height, int stride, int scanline,
                               const Buffer& luma, const Buffer& chroma) {
    return veruz::DescribeImage(format, width, height, stride, scanline, luma.frame.data(),
                                luma.frame.fd(), chroma.frame.data(), chroma.frame.fd());
}

inline size_t FrameSize(int stride, int scanline) {
    return static_cast<size_t>(stride) * static_cast<size_t>(scanline) * 3 / 2;
}

// Frame imports of one traced call on the emulated runtime, by their flags: frames the kernels
// only read are imported read-only (Qualcomm ION import 0x2000000C, Arm import CL_MEM_READ_ONLY),
// written ones with the import functions' own flags (0x2000000A, CL_MEM_READ_WRITE).
struct ImportFlags {
    int readOnly = 0, written = 0, other = 0;
};
inline ImportFlags CountImports(const std::vector<std::string>& traceLines) {
    ImportFlags n;
    for (const std::string& l : traceLines) {
        const bool ion =
            l.rfind("clCreateBuffer(", 0) == 0 && l.find("type=0x40a8") != std::string::npos;
        const bool arm = l.rfind("clImportMemoryARM(", 0) == 0;
        if (!ion && !arm) continue;
        if (l.find(ion ? "flags=0x2000000c," : "flags=0x4,") != std::string::npos) {
            ++n.readOnly;
        } else if (l.find(ion ? "flags=0x2000000a," : "flags=0x1,") != std::string::npos) {
            ++n.written;
        } else {
            ++n.other;
        }
    }
    return n;
}

}  // namespace end_to_end
