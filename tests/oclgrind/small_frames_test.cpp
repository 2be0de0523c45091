// Every buffer dewarp kernel through the library's launchers on small frames (64x48 to 320x240),
// run with Oclgrind as the host implementation: bit-exact with the reference model, while
// Oclgrind reports any invalid access or data race (the registration fails on those reports).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference/dewarp_reference.h"
#include "tests/dewarp_kernels/buffer_job.h"

namespace dewarp_test {
namespace {

// clang-format off
const BufferCase kCases[] = {
    // name                     variant            w    h  inS inSc outS outSc bx by   amp   L  T    R    B cx cy sw  zoom
    {"smallest",                Variant::k8bit,    64,  48,  64,  48,  64,  48, 3, 3,   6.f, 0, 0,  64,  48, 0, 0, 0, 0.f},
    {"odd_size_region_stride",  Variant::k8bit,    66,  50,  80,  52,  80,  52, 4, 3,   9.f, 2, 1,  62,  49, 0, 0, 0, 0.f},
    {"crop_odd_y_swap",         Variant::k8bit,   160, 120, 160, 120, 128,  96, 5, 4,  12.f, 16, 13, 144, 109, 16, 13, 1, 0.f},
    {"far_outside",             Variant::k8bit,   320, 240, 320, 240, 320, 240, 5, 4, 400.f, 0, 0, 320, 240, 0, 0, 0, 0.f},
    {"16bit_odd_size_region",   Variant::k16bit,   66,  50,  80,  52,  80,  52, 4, 3,   9.f, 2, 1,  62,  49, 0, 0, 0, 0.f},
    {"16bit_crop_odd_y",        Variant::k16bit,  160, 120, 160, 120, 128,  96, 5, 4,  12.f, 16, 13, 144, 109, 16, 13, 0, 0.f},
    {"16bit_far_outside",       Variant::k16bit,  320, 240, 320, 240, 320, 240, 5, 4, 400.f, 0, 0, 320, 240, 0, 0, 0, 0.f},
    {"two_buffers_no_slack",    Variant::kSamsung, 64,  48,  64,  48,  64,  48, 3, 3,  20.f, 0, 0,  64,  48, 0, 0, 0, 0.f},
    {"two_buffers_crop_swap",   Variant::kSamsung,164, 122, 176, 122, 128,  96, 5, 4,  12.f, 16, 13, 144, 109, 16, 13, 1, 0.f},
    {"two_buffers_far_outside", Variant::kSamsung,320, 240, 320, 240, 320, 240, 5, 4, 400.f, 0, 0, 320, 240, 0, 0, 0, 0.f},
    {"border_zoom_out",         Variant::k8bit,    96,  64,  96,  64,  96,  64, 4, 3,   1.f, 0, 0,  96,  64, 0, 0, 0, 1.4f},
    {"16bit_border_zoom_out",   Variant::k16bit,   96,  64,  96,  64,  96,  64, 4, 3,   1.f, 0, 0,  96,  64, 0, 0, 0, 1.4f},
    {"two_buffers_border_zoom", Variant::kSamsung, 96,  64,  96,  64,  96,  64, 4, 3,   1.f, 0, 0,  96,  64, 0, 0, 1, 1.4f},
    {"width_72_blocks_of_4",    Variant::k8bit,    72,  40,  80,  40,  80,  40,19, 3,   2.f, 2, 0,  70,  40, 0, 0, 0, 1.2f},
};
// clang-format on

TEST(SmallFrames, BufferKernelsMatchTheReferenceModel) {
    ASSERT_NE(KernelEngine(), nullptr);
    for (const BufferCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const BufferJob job = JobForCase(c);
        for (gpu_platform_type_t platform : PlatformsOfProfile()) {
            SCOPED_TRACE(std::string(c.name) + " on " + PlatformName(platform));
            const BufferResult device = RunOnDevice(job, platform);
            const BufferResult model = RunReference(job);
            ASSERT_EQ(device.status, 0);
            EXPECT_EQ(device.out, model.out);
            EXPECT_EQ(device.outUVPlane, model.outUVPlane);
            EXPECT_NE(device.out, job.out);
        }
        if (c.variant != Variant::kSamsung) {
            // The wide kernel of the same variant.
            const BufferResult wide = RunWideOnDevice(job);
            ASSERT_EQ(wide.status, 0);
            EXPECT_EQ(wide.out, RunReference(job).out);
        }
    }
}

// Oclgrind 21.10 computes integer vector clamp (and min/max) with scalar bounds wrongly in lanes
// 1 to 3. The registration works around it by a -D macro in OCLGRIND_BUILD_OPTIONS; this probe
// fails when the workaround is missing, so no result below is Oclgrind's defect.
TEST(SmallFrames, VectorClampWithScalarBoundsIsRight) {
    ASSERT_NE(KernelEngine(), nullptr);
    const char* source = R"(
__kernel void probe(__global int* out) {
  vstore4(clamp((int4)(-5, 3, 200, -1), 0, 95), 0, out);
})";
    cl_int err = 0;
    cl_program program =
        clCreateProgramWithSource(KernelEngine()->context, 1, &source, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "probe", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    const std::vector<int> before(4, -7);
    DeviceBuffer out(before.data(), 16);
    cl_mem mem = out.get();
    clSetKernelArg(kernel, 0, sizeof mem, &mem);
    size_t one = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(KernelEngine()->queue, kernel, 1, nullptr, &one, &one, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(out.Read<int>(), (std::vector<int>{0, 3, 95, 0}));
    clReleaseKernel(kernel);
    clReleaseProgram(program);
}

}  // namespace
}  // namespace dewarp_test
