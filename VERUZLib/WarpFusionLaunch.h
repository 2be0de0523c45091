// The warp-fusion blend as the kernels take it, in one plain record: the geometry of the launch
// and the two inputs' transforms. Filled once from the exported arguments; the launcher binds it,
// the reference model computes from it, the tool and the tests describe a blend with it.
// Header-only and free of OpenCL, so the reference models include it without the product.
#pragma once

#include <cstdint>

namespace veruz {

// One input's transform, single precision: the output position minus (startX, startY), times the
// row-major 2 x 2 part `a`, plus the translation `b`, is the position in that input.
struct FusionAffine {
    float a[4];  // a00, a01, a10, a11
    float b[2];
    float startX, startY;
};

// The caller's double-precision values of one input, each rounded to the nearest float.
inline FusionAffine AffineFromCaller(const double a[4], const double b[2], double startX,
                                     double startY) {
    return FusionAffine{{static_cast<float>(a[0]), static_cast<float>(a[1]),
                         static_cast<float>(a[2]), static_cast<float>(a[3])},
                        {static_cast<float>(b[0]), static_cast<float>(b[1])},
                        static_cast<float>(startX),
                        static_cast<float>(startY)};
}

// One input's transform in the exported call's double-precision form, each value the float's
// exactly: the call rounds it back to the same record.
struct CallerAffine {
    double a[4];
    double b[2];
    double startX, startY;
};

inline CallerAffine CallerFromAffine(const FusionAffine& t) {
    return CallerAffine{{t.a[0], t.a[1], t.a[2], t.a[3]}, {t.b[0], t.b[1]}, t.startX, t.startY};
}

struct FusionTransforms {
    FusionAffine left, right;
    int32_t leftWeight;  // out of 256, where the mask is 255
};

// Sizes, strides and chroma offsets in samples of the frames' type, the mask's in bytes; the
// types are the launchers' parameter types.
struct FusionGeometry {
    uint32_t width, height;
    uint32_t inStride, outStride;
    int32_t uvIn, uvOut;
    uint32_t maskWidth, maskHeight, maskStride;
};

struct FusionLaunch {
    FusionGeometry geometry;
    FusionTransforms transforms;
};

}  // namespace veruz
