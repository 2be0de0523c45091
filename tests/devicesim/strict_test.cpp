// The strict-driver profile: the rules of a conformant phone driver that the lenient profile
// relaxes. Non-uniform ranges follow each program's language version (also for programs loaded
// from binaries), there is no cl_khr_fp64, reads of write-only objects are counted and can be
// refused, and a variant has no on-device queue.
#include <cmath>

#include "tests/devicesim/cl_fixture.h"

namespace {

// Switches the emulator between its lenient and strict behaviour and checks what changes for
// launches, constants, kernel arguments and device queues. The switches are emulator state rather
// than members of the fixture, so the tests set them before the calls they concern and TearDown
// clears them. For the language-version rules, a program goes from Build, optionally through
// FromBinary, to Launch, which runs this kernel over a range that does not divide evenly. The
// trace then shows whether a call was marked as refused or counted.
const char* kFill = R"(
__kernel void fill(__global int* out) { out[get_global_id(0)] = 1; })";

class StrictTest : public ClTest {
  protected:
    // Runs even when an ASSERT has left the test early, so a strict setting cannot leak into the
    // next test.
    void TearDown() override {
        devsim_set_strict("strict", 0);
        devsim_set_strict("no_device_queue", 0);
        devsim_set_strict("refuse_write_only_reads", 0);
        ClTest::TearDown();
    }

    cl_program Build(const char* source, const char* options) {
        cl_int err = 0;
        cl_program p = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        // EXPECT is used because ASSERT cannot return from a function with a result; the caller
        // gets p even after a failed build and releases it.
        EXPECT_EQ(clBuildProgram(p, 1, &device, options, nullptr, nullptr), CL_SUCCESS) << options;
        return p;
    }

    // Rebuilds `p` from its own binary with `options` at the second build.
    cl_program FromBinary(cl_program p, const char* options) {
        // The query returns one size per device, and a single size_t is enough because the program
        // has one device.
        size_t size = 0;
        EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr),
                  CL_SUCCESS);
        std::vector<unsigned char> bin(size);
        // CL_PROGRAM_BINARIES fills an array of pointers, so the address of ptr is passed and the
        // bytes land in bin, which must already have its full size.
        unsigned char* ptr = bin.data();
        EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARIES, sizeof ptr, &ptr, nullptr), CL_SUCCESS);
        const unsigned char* cptr = bin.data();
        cl_int status = 0, err = 0;
        cl_program q = clCreateProgramWithBinary(context, 1, &device, &size, &cptr, &status, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        // A program made from a binary still has to be built before kernels can be created from
        // it. The caller owns p and the new program separately.
        EXPECT_EQ(clBuildProgram(q, 1, &device, options, nullptr, nullptr), CL_SUCCESS);
        return q;
    }

    // Launches `fill` from `p` over 100 items in groups of 32; returns the status and checks that
    // a refused launch wrote nothing and an accepted one wrote every item once.
    cl_int Launch(cl_program p) {
        cl_int err = 0;
        cl_kernel k = clCreateKernel(p, "fill", &err);
        EXPECT_EQ(err, CL_SUCCESS);
        // 128 items are 512 bytes, 28 more than the launch covers, so a launch rounded up to whole
        // groups would show as 128 instead of 100.
        std::vector<int> data(128, 0);
        cl_mem buf = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, 512,
                                    data.data(), &err);
        clSetKernelArg(k, 0, sizeof buf, &buf);
        // 100 is three groups of 32 and a rest of 4, so the range is non-uniform.
        size_t global = 100, local = 32;
        cl_int st =
            clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr);
        // A blocking read, so data is complete when the items are summed. It also runs after a
        // refused launch, to show that the buffer is still all zeros.
        clEnqueueReadBuffer(queue, buf, CL_TRUE, 0, 512, data.data(), 0, nullptr, nullptr);
        int written = 0;
        for (int v : data) written += v;
        EXPECT_EQ(written, st == CL_SUCCESS ? 100 : 0);
        clReleaseMemObject(buf);
        clReleaseKernel(k);
        return st;
    }
};

TEST_F(StrictTest, DeviceReportsOpenClC20OnBothProfiles) {
    for (int strict : {0, 1}) {
        devsim_set_strict("strict", strict);
        char text[64] = {};
        ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_OPENCL_C_VERSION, sizeof text, text, nullptr),
                  CL_SUCCESS);
        // Only the first 13 characters, up to and including the space after 2.0, are compared;
        // whatever follows is left open.
        EXPECT_EQ(std::string(text, 13), "OpenCL C 2.0 ") << strict;
        cl_bool nonUniform = CL_FALSE;
        clGetDeviceInfo(device, CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT, sizeof nonUniform,
                        &nonUniform, nullptr);
        EXPECT_EQ(nonUniform, CL_TRUE) << strict;
    }
}

TEST_F(StrictTest, NonUniformRangesFollowTheProgramsLanguageVersion) {
    // In strict mode a program without -cl-std is treated like 1.2 and refused, while 2.0 and 3.0
    // are accepted. The uniform-work-group option takes that permission away again, and both the
    // version and the option must survive the way through a binary.
    struct Case {
        const char* options;
        bool strict, fromBinary;
        cl_int want;
    } cases[] = {
        {"", false, false, CL_SUCCESS},  // the lenient profile splits every range
        {"", true, false, CL_INVALID_WORK_GROUP_SIZE},
        {"-cl-std=CL1.2", true, false, CL_INVALID_WORK_GROUP_SIZE},
        {"-cl-std=CL1.1", true, true, CL_INVALID_WORK_GROUP_SIZE},
        {"-cl-std=CL2.0", true, false, CL_SUCCESS},
        {"-cl-std=CL3.0", true, false, CL_SUCCESS},
        {"-cl-std=CL2.0", true, true, CL_SUCCESS},
        {"-cl-std=CL2.0 -cl-uniform-work-group-size", true, false, CL_INVALID_WORK_GROUP_SIZE},
        {"-cl-std=CL2.0 -cl-uniform-work-group-size", true, true, CL_INVALID_WORK_GROUP_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.strict ? " strict" : " lenient") +
                     (c.fromBinary ? " from binary" : ""));
        devsim_set_strict("strict", c.strict);
        cl_program p = Build(kFill, c.options);
        if (c.fromBinary) {
            // The second build's options do not change the binary's language.
            cl_program q = FromBinary(p, c.want == CL_SUCCESS ? "" : "-cl-std=CL2.0");
            clReleaseProgram(p);
            p = q;
        }
        devsim_trace_enable(1);
        // Cleared right before the launch, so exactly one launch line belongs to this row.
        devsim_trace_clear();
        EXPECT_EQ(Launch(p), c.want);
        auto launches = devicesim_control::trace_calls("clEnqueueNDRangeKernel");
        ASSERT_EQ(launches.size(), 1u);
        // A refused launch is still traced and carries the marker; an accepted one must not have
        // it.
        EXPECT_EQ(launches[0].find("non_uniform_refused") != std::string::npos,
                  c.want != CL_SUCCESS)
            << launches[0];
        devsim_trace_enable(0);
        clReleaseProgram(p);
    }
}

TEST_F(StrictTest, UniformRangesRunOnOpenClC12Programs) {
    devsim_set_strict("strict", 1);
    cl_program p = Build(kFill, "");
    cl_int err = 0;
    cl_kernel k = clCreateKernel(p, "fill", &err);
    cl_mem buf = clCreateBuffer(context, CL_MEM_READ_WRITE, 512, nullptr, &err);
    clSetKernelArg(k, 0, sizeof buf, &buf);
    // 128 is four full groups of 32, so strict mode has no reason to refuse it although the
    // program was built without a language option.
    size_t global = 128, local = 32;
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    clReleaseMemObject(buf);
    clReleaseKernel(k);
    clReleaseProgram(p);
}

// Without cl_khr_fp64 an unsuffixed constant is a float: 16777217 * 1.0 rounds to 2^24.
TEST_F(StrictTest, NoFp64MakesDoubleConstantsFloat) {
    const char* src = R"(
__kernel void widen(__global float* out, int a) { out[0] = (float)(a * 1.0 - 16777216.0); })";
    struct Case {
        bool strict;
        float want;
        bool fp64Listed;
    } cases[] = {{false, 1.0f, true}, {true, 0.0f, false}};
    // The switch is set before Build, so the program is compiled under the profile being tested.
    // With doubles, 16777217 - 16777216 leaves 1; with floats, the product has already become
    // 16777216 and 0 is left.
    for (const Case& c : cases) {
        devsim_set_strict("strict", c.strict);
        // The first query returns only the length, which sizes the string for the second.
        size_t n = 0;
        clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &n);
        std::string ext(n, '\0');
        clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, n, &ext[0], nullptr);
        EXPECT_EQ((" " + ext + " ").find(" cl_khr_fp64 ") != std::string::npos, c.fp64Listed)
            << ext;
        // Half precision stays listed in both modes; strict takes away only the double extension.
        EXPECT_NE(ext.find("cl_khr_fp16"), std::string::npos);
        cl_device_fp_config fp64 = 0;
        clGetDeviceInfo(device, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof fp64, &fp64, nullptr);
        // A configuration of zero means no double support, so it has to agree with the extension
        // list.
        EXPECT_EQ(fp64 != 0, c.fp64Listed);

        cl_program p = Build(src, "");
        cl_int err = 0;
        cl_kernel k = clCreateKernel(p, "widen", &err);
        cl_mem buf = clCreateBuffer(context, CL_MEM_READ_WRITE, 4, nullptr, &err);
        int a = 16777217;
        clSetKernelArg(k, 0, sizeof buf, &buf);
        clSetKernelArg(k, 1, sizeof a, &a);
        size_t one = 1;
        ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, &one, 0, nullptr, nullptr),
                  CL_SUCCESS);
        // Neither mode expects -1, so a read that delivers nothing is noticed.
        float got = -1;
        clEnqueueReadBuffer(queue, buf, CL_TRUE, 0, 4, &got, 0, nullptr, nullptr);
        EXPECT_EQ(got, c.want) << (c.strict ? "strict" : "lenient");
        clReleaseMemObject(buf);
        clReleaseKernel(k);
        clReleaseProgram(p);
    }
}

TEST_F(StrictTest, ReadsOfWriteOnlyObjectsAreCountedAndRefusable) {
    const char* src = R"(
__kernel void rw(__global const int* in, __global int* out, __constant int* table,
                 __read_only image2d_t src, __write_only image2d_t dst) {
  int v = in[0] + table[0] + read_imagei(src, (int2)(0, 0)).x;
  out[0] = v;
  write_imagei(dst, (int2)(0, 0), (int4)(v));
})";
    // A read-write image parameter reads too (OpenCL C 2.0).
    const char* readWriteSrc = R"(
__kernel void both(__read_write image2d_t img) {
  write_imagei(img, (int2)(0, 0), read_imagei(img, (int2)(0, 0)) + 1);
})";
    cl_program p = Build(src, "");
    // Read-write image parameters need OpenCL C 2.0, hence a separate program with its own option.
    cl_program p2 = Build(readWriteSrc, "-cl-std=CL2.0");
    cl_int err = 0;
    cl_kernel k = clCreateKernel(p, "rw", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_kernel k2 = clCreateKernel(p2, "both", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem wo = clCreateBuffer(context, CL_MEM_WRITE_ONLY, 64, nullptr, &err);
    cl_mem ro = clCreateBuffer(context, CL_MEM_READ_ONLY, 64, nullptr, &err);
    cl_mem rw = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &err);
    cl_image_format fmt{CL_R, CL_SIGNED_INT32};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 4;
    desc.image_height = 4;
    cl_mem woImg = clCreateImage(context, CL_MEM_WRITE_ONLY, &fmt, &desc, nullptr, &err);
    cl_mem roImg = clCreateImage(context, CL_MEM_READ_ONLY, &fmt, &desc, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem rwImg = clCreateImage(context, CL_MEM_READ_WRITE, &fmt, &desc, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    // Each row binds one object to one kernel parameter. read is true only where a write-only
    // object meets a parameter that reads: a const or __constant pointer, or a read_only or
    // read_write image. A plain __global pointer is not counted, although a kernel could read
    // through it.
    struct Case {
        const char* what;
        cl_kernel kernel;
        cl_uint index;
        cl_mem value;
        bool read;
    } cases[] = {
        {"write-only buffer, const pointer", k, 0, wo, true},
        {"read-only buffer, const pointer", k, 0, ro, false},
        {"read-write buffer, const pointer", k, 0, rw, false},
        {"write-only buffer, plain pointer", k, 1, wo, false},
        {"write-only buffer, __constant pointer", k, 2, wo, true},
        {"write-only image, read_only image", k, 3, woImg, true},
        {"read-only image, read_only image", k, 3, roImg, false},
        {"write-only image, write_only image", k, 4, woImg, false},
        {"write-only image, read_write image", k2, 0, woImg, true},
        {"read-write image, read_write image", k2, 0, rwImg, false},
    };
    // The lenient profile neither counts nor refuses; strict counts; the refusing switch refuses.
    struct Mode {
        const char* name;
        int strict, refuse;
    } modes[] = {{"lenient", 0, 0}, {"counting", 1, 0}, {"refusing", 1, 1}};
    for (const Mode& mode : modes) {
        devsim_set_strict("strict", mode.strict);
        devsim_set_strict("refuse_write_only_reads", mode.refuse);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode.name);
            // For the write-only buffer on the const pointer this is false in lenient mode and
            // true in the other two.
            const bool seen = c.read && (mode.strict || mode.refuse);
            devsim_trace_enable(1);
            devsim_trace_clear();
            // The counter keeps growing across rows and modes, so only the difference over one
            // call is compared.
            const int before = devsim_write_only_reads();
            // Nothing is launched in this test: the decision is made when the argument is set,
            // from the object's flags and the parameter's declaration.
            cl_int st = clSetKernelArg(c.kernel, c.index, sizeof c.value, &c.value);
            EXPECT_EQ(st, seen && mode.refuse ? CL_INVALID_ARG_VALUE : CL_SUCCESS);
            // A refused argument is counted as well, so the refusing mode also adds 1.
            EXPECT_EQ(devsim_write_only_reads() - before, seen ? 1 : 0);
            auto lines = devicesim_control::trace_calls("clSetKernelArg");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].find("write_only_read") != std::string::npos, seen) << lines[0];
        }
    }
    // Tracing stays on between rows and is switched off once here, before the clean-up calls.
    devsim_trace_enable(0);
    for (cl_mem m : {wo, ro, rw, woImg, roImg, rwImg}) clReleaseMemObject(m);
    clReleaseKernel(k);
    clReleaseKernel(k2);
    clReleaseProgram(p);
    clReleaseProgram(p2);
}

TEST_F(StrictTest, VariantWithoutDeviceQueueReportsAndRefusesOne) {
    for (int none : {0, 1}) {
        SCOPED_TRACE(none ? "no device queue" : "device queue");
        devsim_set_strict("no_device_queue", none);
        // Both values start non-zero, so a zero found with the switch on must have been written by
        // the query.
        cl_uint maxSize = 1;
        cl_device_device_enqueue_capabilities caps = 7;
        ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE, sizeof maxSize,
                                  &maxSize, nullptr),
                  CL_SUCCESS);
        ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES, sizeof caps, &caps,
                                  nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(maxSize == 0, none == 1);
        EXPECT_EQ(caps == 0, none == 1);
        // A valid pair of bits, since on-device queues need out-of-order execution; a refusal can
        // then only come from the variant.
        cl_queue_properties props[] = {
            CL_QUEUE_PROPERTIES, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_ON_DEVICE, 0};
        cl_int err = 0;
        cl_command_queue q = clCreateCommandQueueWithProperties(context, device, props, &err);
        // The error says that the device does not support these properties, unlike the
        // CL_INVALID_VALUE a malformed list gets.
        EXPECT_EQ(err, none ? CL_INVALID_QUEUE_PROPERTIES : CL_SUCCESS);
        EXPECT_EQ(q == nullptr, none == 1);
        if (q) clReleaseCommandQueue(q);
    }
}

}  // namespace
