#include "reference/half_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace veruz::ref {

float RoundToHalf(float value) {
    if (!std::isfinite(value) || value == 0.0f) return value;
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.0f) return std::copysign(std::numeric_limits<float>::infinity(), value);
    // Spacing of half values around `value`: 2^-24 in the subnormal range, else 2^(e - 10) for
    // magnitudes in [2^e, 2^(e+1)). Scaling by a power of two is exact, so one rounding to an
    // integer (ties to even under the default rounding mode) gives the half value.
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude = m * 2^exponent, m in [0.5, 1)
    const int quantumExponent = std::max(exponent - 1 - 10, -24);
    const float scaled = std::ldexp(value, -quantumExponent);
    return std::ldexp(std::nearbyint(scaled), quantumExponent);
}

float NormTexel(const NormImage& image, int x, int y, int channel) {
    if (channel >= image.channels) return channel == 3 ? 1.0f : 0.0f;
    const auto* row = static_cast<const uint8_t*>(image.data) + static_cast<size_t>(y) * image.rowPitch;
    const size_t element = static_cast<size_t>(x) * image.channels + channel;
    if (image.bytesPerChannel == 2) {
        uint16_t v;
        std::memcpy(&v, row + element * 2, sizeof v);
        return static_cast<float>(v) * (1.0f / 65535.0f);
    }
    return static_cast<float>(row[element]) * (1.0f / 255.0f);
}

namespace {

struct Axis {
    int i0, i1;     // texel indices after clamping to the edge
    float a, oneM;  // weight of i1 and of i0
};

Axis LinearAxis(float normalized, int size) {
    const float u = normalized * static_cast<float>(size);
    const float shifted = u - 0.5f;
    const float r0 = std::floor(shifted);
    const float r1 = r0 + 1.0f;
    Axis axis;
    axis.i0 = std::clamp(static_cast<int>(r0), 0, size - 1);
    axis.i1 = std::clamp(static_cast<int>(r1), 0, size - 1);
    axis.a = std::fmin(shifted - std::floor(shifted), 0x1.fffffep-1f);
    axis.oneM = 1.0f - axis.a;
    return axis;
}

}  // namespace

void SampleLinearFloat(const NormImage& image, float s, float t, float out[4]) {
    const Axis ax = LinearAxis(s, image.width);
    const Axis ay = LinearAxis(t, image.height);
    for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        sum += ax.oneM * ay.oneM * NormTexel(image, ax.i0, ay.i0, c);
        sum += ax.a * ay.oneM * NormTexel(image, ax.i1, ay.i0, c);
        sum += ax.oneM * ay.a * NormTexel(image, ax.i0, ay.i1, c);
        sum += ax.a * ay.a * NormTexel(image, ax.i1, ay.i1, c);
        out[c] = sum;
    }
}

void ReadImageHalfLinear(const NormImage& image, float s, float t, float out[4]) {
    SampleLinearFloat(image, s, t, out);
    for (int c = 0; c < 4; ++c) out[c] = RoundToHalf(out[c]);
}

}  // namespace veruz::ref
