// Blend rounding of the warp-fusion kernels, written out from the blend rules: identity
// transforms, mask 255 everywhere and leftWeight 128 (w = 128), left and right frames each one
// constant value. Luma: 8-bit adds 128 before >> 8, 16-bit truncates; chroma adds 128 in both.
// One table for the host model (reference tests, also run on the target architecture without a
// runtime) and for the device kernels.
#pragma once

namespace blend_cases {

struct Rounding {
    int bits;  // 8 or 16
    int left, right;
    int luma, chroma;
};
// clang-format off
const Rounding kRounding[] = {
    {8, 201, 200, 201, 201},       // 200.5: rounded up
    {16, 1001, 1000, 1000, 1001},  // 1000.5: luma truncated, chroma rounded
    {8, 1, 0, 1, 1},
    {16, 1, 0, 0, 1},
    {8, 255, 254, 255, 255},  // no wrap of the 8-bit store
    {16, 65535, 65534, 65534, 65535},
};
// clang-format on

}  // namespace blend_cases
