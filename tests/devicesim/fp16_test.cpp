// cl_khr_fp16 on a host compiler without it: half types lowered to float, read_imageh and
// convert_half results rounded to half precision exactly.
#include <cmath>
#include <cstring>

#include "tests/devicesim/cl_fixture.h"

namespace {

// Reference rounding through the host compiler's own half type (round to nearest even).
float ToHalf(float v) {
    // Widening back to float is exact, so the narrowing cast is the only place where rounding
    // happens.
    return static_cast<float>(static_cast<_Float16>(v));
}

uint32_t Bits(float f) {
    uint32_t u;
    // Comparing bits tells -0 from +0, which == on floats would treat as equal.
    std::memcpy(&u, &f, 4);
    return u;
}

class Fp16Test : public ClTest {};

// Every 16-bit sample read through read_imageh: value/65535 rounded to half, bit for bit, and
// scaled back as the image kernels do (x 65535 + 0.5, truncated).
TEST_F(Fp16Test, ReadImagehRoundsUnorm16SamplesToHalf) {
    // Unnormalised coordinates with nearest filtering make each work item read exactly one texel,
    // with no blending of neighbours. The output index y * 256 + x is the texel's position in the
    // host array.
    const char* src = R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
__constant sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__kernel void readh(__read_only image2d_t img, __global float* out, __global ushort* back) {
  int x = get_global_id(0), y = get_global_id(1);
  half4 v = read_imageh(img, s, (int2)(x, y));
  half h = v.x;
  out[y * 256 + x] = h;
  back[y * 256 + x] = (ushort)(h * 65535.0f + 0.5f);
})";
    cl_kernel k = Kernel(src, "readh");
    ASSERT_NE(k, nullptr);
    std::vector<uint16_t> samples(65536);
    // Each sample holds its own index, so an output position names the input value: x = 1, y = 2
    // is sample 513.
    for (size_t i = 0; i < 65536; ++i) samples[i] = static_cast<uint16_t>(i);
    cl_image_format fmt{CL_R, CL_UNORM_INT16};
    // The zeroed row pitch lets the runtime derive it from the width and the pixel size.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 256;
    desc.image_height = 256;
    cl_int err;
    cl_mem img = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &fmt, &desc,
                               samples.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, 65536 * 4, nullptr, &err);
    cl_mem back = clCreateBuffer(context, CL_MEM_WRITE_ONLY, 65536 * 2, nullptr, &err);
    clSetKernelArg(k, 0, sizeof img, &img);
    clSetKernelArg(k, 1, sizeof out, &out);
    clSetKernelArg(k, 2, sizeof back, &back);
    size_t global[2] = {256, 256};
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    std::vector<float> got(65536);
    std::vector<uint16_t> scaled(65536);
    // The queue was created without out-of-order execution, so this blocking read waits for the
    // kernel to finish.
    clEnqueueReadBuffer(queue, out, CL_TRUE, 0, 65536 * 4, got.data(), 0, nullptr, nullptr);
    clEnqueueReadBuffer(queue, back, CL_TRUE, 0, 65536 * 2, scaled.data(), 0, nullptr, nullptr);
    int mismatches = 0;
    // Stops after ten mismatches, since a systematic rounding error would otherwise print
    // thousands of lines.
    for (size_t v = 0; v < 65536 && mismatches < 10; ++v) {
        float want = ToHalf(static_cast<float>(v) / 65535.0f);
        if (Bits(got[v]) != Bits(want)) {
            ++mismatches;
            ADD_FAILURE() << "sample " << v << ": got " << got[v] << " want " << want;
        }
    }
    // Below 1/32, half values are at most 2^-16 apart, just under one sample step, so adding 0.5
    // and truncating recovers the sample. 2048 / 65535 rounds to 1/32, which scales to about
    // 2047.97 and gives 2048 again.
    for (int v = 0; v <= 2048; ++v)
        ASSERT_EQ(scaled[static_cast<size_t>(v)], v) << "exact up to 2048";
    // Near full scale the half's 11-bit significand leaves steps of 32.
    EXPECT_EQ(scaled[65535], 65535);
    // 65534 / 65535 is closer to 1.0 than to the next lower half, 2047 / 2048, so the two top
    // samples become one.
    EXPECT_EQ(scaled[65534], 65535);
    // Rounding to nearest moves a value by at most half a step, hence the limit of 16.
    for (int v = 32768; v < 65535; ++v)
        ASSERT_TRUE(std::abs(static_cast<int>(scaled[static_cast<size_t>(v)]) - v) <= 16) << v;
    // 65500 / 65535 rounds to 2047 / 2048, which scales back to about 65503.0. That is 32 * 2047 -
    // 1, so the remainder is 31.
    EXPECT_EQ(scaled[65500] % 32, 31);  // multiples of 32/65535 scale back to 32k-1
    clReleaseMemObject(img);
    clReleaseMemObject(out);
    clReleaseMemObject(back);
}

// convert_half over a spread of float bit patterns (normals, half subnormals, overflow, ties).
TEST_F(Fp16Test, ConvertHalfMatchesHostHalfRounding) {
    const char* src = R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
__kernel void conv(__global const float* in, __global float* out) {
  size_t i = get_global_id(0);
  half h = convert_half(in[i]);
  out[i] = h;
})";
    cl_kernel k = Kernel(src, "conv");
    ASSERT_NE(k, nullptr);
    const size_t n = 1 << 20;
    std::vector<float> in(n), out(n);
    for (size_t i = 0; i < n; ++i) {
        // The largest product, 1048575 * 4093 = 4291817475, still fits in 32 bits. The inputs
        // therefore do not repeat and run through positive and negative numbers, infinities'
        // neighbourhoods and NaNs.
        uint32_t u = static_cast<uint32_t>(i) * 4093u;  // odd stride over all bit patterns
        // 0x33000000 is 2^-25, halfway between 0 and the smallest half subnormal, and the last
        // value lies just below 2^-23. Index 3072 gives 1.5 * 2^-24, a tie that must go to the
        // even neighbour 2^-23.
        if (i < 4096)
            u = 0x33000000u +
                static_cast<uint32_t>(i) * 0x1000u;  // around half subnormals and ties
        std::memcpy(&in[i], &u, 4);
    }
    cl_int err;
    cl_mem a =
        clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, n * 4, in.data(), &err);
    cl_mem b = clCreateBuffer(context, CL_MEM_WRITE_ONLY, n * 4, nullptr, &err);
    clSetKernelArg(k, 0, sizeof a, &a);
    clSetKernelArg(k, 1, sizeof b, &b);
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &n, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    clEnqueueReadBuffer(queue, b, CL_TRUE, 0, n * 4, out.data(), 0, nullptr, nullptr);
    int bad = 0;
    for (size_t i = 0; i < n && bad < 10; ++i) {
        float want = ToHalf(in[i]);
        // A NaN may come back with other payload bits, so just its being a NaN is checked. All
        // other results must match to the bit, including the sign of zero.
        if (std::isnan(want) ? !std::isnan(out[i]) : Bits(out[i]) != Bits(want)) {
            ++bad;
            ADD_FAILURE() << std::hex << "input 0x" << Bits(in[i]) << ": got 0x" << Bits(out[i])
                          << " want 0x" << Bits(want);
        }
    }
    clReleaseMemObject(a);
    clReleaseMemObject(b);
}

// 8-bit samples come back unchanged through half (x 255 + 0.5, truncated).
TEST_F(Fp16Test, ReadImagehKeepsUnorm8SamplesExact) {
    const char* src = R"(
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
__constant sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__kernel void read8(__read_only image2d_t img, __global uchar* out) {
  int x = get_global_id(0);
  half4 v = read_imageh(img, s, (int2)(x, 0));
  out[4 * x] = (uchar)(v.x * 255.0f + 0.5f);
  out[4 * x + 1] = (uchar)(v.y * 255.0f + 0.5f);
  out[4 * x + 2] = (uchar)(v.z * 255.0f + 0.5f);
  out[4 * x + 3] = (uchar)(v.w * 255.0f + 0.5f);
})";
    cl_kernel k = Kernel(src, "read8");
    ASSERT_NE(k, nullptr);
    std::vector<uint8_t> px(1024), got(1024);
    // Within one channel i grows by 4, so i * 37 alone would give only 64 different bytes. Adding
    // i / 256, which runs from 0 to 3, fills the gaps and lets each channel see all 256 values.
    for (size_t i = 0; i < 1024; ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 256);
    cl_image_format fmt{CL_RGBA, CL_UNORM_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 256;
    desc.image_height = 1;
    cl_int err;
    cl_mem img = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &fmt, &desc,
                               px.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, 1024, nullptr, &err);
    clSetKernelArg(k, 0, sizeof img, &img);
    clSetKernelArg(k, 1, sizeof out, &out);
    // One work item per pixel; each writes four bytes, which fills the 1024-byte buffer.
    size_t n = 256;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &n, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    clEnqueueReadBuffer(queue, out, CL_TRUE, 0, 1024, got.data(), 0, nullptr, nullptr);
    // Rounding to half moves a sample by at most 2^-12, about 0.06 of an 8-bit step, so truncation
    // after adding 0.5 restores it. For example, 254 / 255 becomes 2040 / 2048, which scales to
    // 254.004.
    EXPECT_EQ(got, px);
    clReleaseMemObject(img);
    clReleaseMemObject(out);
}

}  // namespace
