// Per-frame dewarp geometry: region of interest, crop offsets, and the checks that keep every
// kernel read and write inside the frames and the mesh.
#pragma once

#include <cstdint>

#include "VERUZLib/FrameDescriptor.h"
#include "VERUZLib/VERUZLib.h"

namespace veruz {

struct DewarpRegion {
    int32_t left, top, right, bottom;  // grid region; right and bottom exclusive
    int32_t cropX, cropY;              // subtracted from a grid position to give the output one
};

// Region from the caller's rectangle (or the centred output-sized window) and the crop offsets.
// False when the region is wider or taller than the output in a direction where input and output
// sizes differ.
bool DeriveDewarpRegion(const VRect* roi, int32_t inWidth, int32_t inHeight, int32_t outWidth,
                        int32_t outHeight, DewarpRegion* region);

// 1 when the kernel exchanges the two chroma samples of a pair: one side is format 17, the
// other 18.
int32_t DewarpChromaSwap(int32_t inFormat, int32_t outFormat);

enum class DewarpLayout {
    OneBuffer8,       // 8-bit, chroma plane in the frame's buffer
    OneBuffer16,      // 16-bit samples, chroma plane in the frame's buffer
    SeparatePlanes8,  // 8-bit, luma and chroma in buffers of their own
};

// True when the descriptors, the mesh size and the region let the kernel run without reading or
// writing outside the input, the output or the mesh buffer.
bool DewarpFitsFrames(const VImageEx& in, const VImageEx& out, const DewarpRegion& region,
                      DewarpLayout layout, int32_t blockNumX, int32_t blockNumY);

}  // namespace veruz
