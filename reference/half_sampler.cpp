#include "reference/half_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace veruz::reference {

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
    const auto* row =
        static_cast<const uint8_t*>(image.data) + static_cast<size_t>(y) * image.rowPitch;
    const size_t element =
        static_cast<size_t>(x) * static_cast<size_t>(image.channels) + static_cast<size_t>(channel);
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

// Exact bilinear value of one channel; also the smallest and largest of the four texels.
double SampleLinearExactRange(const NormImage& image, float s, float t, int channel, double* lo,
                              double* hi) {
    const double maxValue = image.bytesPerChannel == 2 ? 65535.0 : 255.0;
    auto texel = [&](int x, int y) {
        if (channel >= image.channels) return channel == 3 ? 1.0 : 0.0;
        const auto* row =
            static_cast<const uint8_t*>(image.data) + static_cast<size_t>(y) * image.rowPitch;
        const size_t element = static_cast<size_t>(x) * static_cast<size_t>(image.channels) +
                               static_cast<size_t>(channel);
        if (image.bytesPerChannel == 2) {
            uint16_t v;
            std::memcpy(&v, row + element * 2, sizeof v);
            return v / maxValue;
        }
        return row[element] / maxValue;
    };
    auto axis = [](float normalized, int size, int* i0, int* i1, double* a) {
        const double u = static_cast<double>(normalized) * size - 0.5;
        const double r0 = std::floor(u);
        *a = u - r0;
        const double last = size - 1;
        *i0 = static_cast<int>(std::clamp(r0, 0.0, last));
        *i1 = static_cast<int>(std::clamp(r0 + 1.0, 0.0, last));
    };
    int x0, x1, y0, y1;
    double a, b;
    axis(s, image.width, &x0, &x1, &a);
    axis(t, image.height, &y0, &y1, &b);
    const double t00 = texel(x0, y0), t10 = texel(x1, y0), t01 = texel(x0, y1), t11 = texel(x1, y1);
    *lo = std::min(std::min(t00, t10), std::min(t01, t11));
    *hi = std::max(std::max(t00, t10), std::max(t01, t11));
    return (1 - a) * (1 - b) * t00 + a * (1 - b) * t10 + (1 - a) * b * t01 + a * b * t11;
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

double SampleLinearExact(const NormImage& image, float s, float t, int channel) {
    double lo, hi;
    return SampleLinearExactRange(image, s, t, channel, &lo, &hi);
}

SampleBounds LinearSampleBounds(const NormImage& image, float s, float t, int channel,
                                float scale) {
    double texelLo, texelHi;
    const double exact = SampleLinearExactRange(image, s, t, channel, &texelLo, &texelHi);
    // Both axes' weights may be off by kLinearWeightError; each moves the value by at most that
    // times the spread of the four texels. Texel conversion and float arithmetic: a few ulp.
    const double spread = texelHi - texelLo;
    const double filterError = 2.0 * kLinearWeightError * spread + 8.0 * 0x1p-24;
    const double lo = std::max(exact - filterError, texelLo);
    const double hi = std::min(exact + filterError, texelHi);
    // Rounding to half: half an ulp (relative 2^-11; the subnormal quantum 2^-25 absolute).
    const double halfLo = lo - (lo * 0x1p-11 + 0x1p-25);
    const double halfHi = hi + (hi * 0x1p-11 + 0x1p-25);
    // The kernel adds 0.5 and truncates; one float rounding of the product on each side.
    SampleBounds b;
    b.lo = static_cast<float>(std::floor(std::max(halfLo, 0.0) * scale * (1 - 0x1p-23) + 0.5));
    b.hi = static_cast<float>(std::floor(halfHi * scale * (1 + 0x1p-23) + 0.5));
    return b;
}

void ReadImageHalfLinear(const NormImage& image, float s, float t, float out[4]) {
    SampleLinearFloat(image, s, t, out);
    for (int c = 0; c < 4; ++c) out[c] = RoundToHalf(out[c]);
}

}  // namespace veruz::reference
