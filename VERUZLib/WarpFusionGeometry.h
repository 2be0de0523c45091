// Checks that keep every warp-fusion kernel read and write inside the frames, the mask and the
// scratch buffers, for the geometry the call derives from the left frame.
#pragma once

#include "VERUZLib/VERUZLib.h"

namespace veruz {

// 8-bit (17/18) and 16-bit (0x2001) paths.
bool WarpFusionFits(const VImageEx& left, const VImageEx& right, const VImageEx& out,
                    const VImage& mask, bool sixteenBit);

// Packed 10-bit path (0x2008): unpack, 16-bit blend into a scratch frame, pack back.
bool WarpFusionPacked10Fits(const VImageEx& left, const VImageEx& right, const VImageEx& out,
                            const VImage& mask);

}  // namespace veruz
