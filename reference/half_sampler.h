// Model of the image reads of the image dewarp kernels: read_imageh through a sampler with
// normalized coordinates, clamp-to-edge addressing and linear filtering, on an image in a
// normalized integer format (8 or 16 bits per channel).
//
// The filter follows the OpenCL rule without any half-texel correction by the caller:
//   u = s * width - 0.5, i0 = floor(u), i1 = i0 + 1 (both clamped to the edge), a = frac(u),
// likewise for t, and the result is the weighted sum of the four texels. The float operation
// order is that of the host runtime (PoCL): each texel is converted as value * (1/255) (or
// 1/65535), the weights are (1 - a)(1 - b), a(1 - b), (1 - a)b, ab, and the four terms are
// accumulated in that order starting from 0. Each component of the result is then rounded to
// half precision (round to nearest even), as read_imageh returns it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veruz::reference {

// A 2-D image as the sampler sees it. Texel (x, y), channel c lives at
// data + y * rowPitch + (x * channels + c) * bytesPerChannel (host byte order).
struct NormImage {
    const void* data = nullptr;
    int width = 0;
    int height = 0;
    size_t rowPitch = 0;      // bytes per row
    int channels = 1;         // 1 to 4; missing channels read as 0 (alpha as 1)
    int bytesPerChannel = 1;  // 1: unsigned normalized 8-bit, 2: unsigned normalized 16-bit
};

// Rounds a float to the nearest binary16 value (ties to even, subnormals kept) and returns it as
// float. Values beyond the half range become infinities.
float RoundToHalf(float value);

// Texel value of one channel as the runtime converts it (value / max as a float product).
float NormTexel(const NormImage& image, int x, int y, int channel);

// Linear filter at normalized coordinates (s, t), clamp to edge, in float (before half rounding).
void SampleLinearFloat(const NormImage& image, float s, float t, float out[4]);

// read_imageh: SampleLinearFloat with every component rounded to half.
void ReadImageHalfLinear(const NormImage& image, float s, float t, float out[4]);

// The exact bilinear filter at (s, t): the same texel selection rule, exact weights and texel
// values, in double precision (no rounding anywhere). Result in [0, 1].
double SampleLinearExact(const NormImage& image, float s, float t, int channel);

// An interval of output sample values.
struct SampleBounds {
    float lo = 0.0f, hi = 0.0f;
};

// Sub-texel precision assumed of any sampler: its filter weights are within 2^-8 of the exact
// weights (texture units keep at least 8 fractional bits; OpenCL itself does not fix it).
constexpr double kLinearWeightError = 1.0 / 256.0;

// Where `(T)(read_imageh(...).channel * scale + 0.5f)` of a conformant device lands: the exact
// bilinear value, moved by the weight error of each axis (times the largest difference of the
// four texels), the texel conversion (1.5 ulp), the rounding to half (half an ulp of the result)
// and the float scaling, then truncated as the kernel converts.
SampleBounds LinearSampleBounds(const NormImage& image, float s, float t, int channel, float scale);

}  // namespace veruz::reference
