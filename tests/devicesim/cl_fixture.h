// A context, queue and program builder on the emulated runtime for the devicesim tests. The
// test programs link the emulator library itself (libOpenCL.so of one profile).
#pragma once

// Gives a test a reset emulator, one platform, GPU device, context and profiling queue, and builds
// kernels from source text for it. SetUp resets the emulator before it creates handles, Kernel
// records the programs and kernels it makes, and TearDown releases those before the queue and
// context, then checks that nothing is still alive. Buffers, images and other handles a test
// creates itself must be released in the test body, or that last check fails.
#define CL_TARGET_OPENCL_VERSION 300
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicesim/devsim_control.h"

class ClTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devsim_reset();
        ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
        ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
        cl_int err = 0;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
        ASSERT_EQ(err, CL_SUCCESS);
        queue = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
        ASSERT_EQ(err, CL_SUCCESS);
    }
    void TearDown() override {
        for (cl_kernel k : kernels_) clReleaseKernel(k);
        for (cl_program p : programs_) clReleaseProgram(p);
        // TearDown also runs after a failed assertion in SetUp, so either handle may still be
        // null.
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
        // These switches belong to the emulator, not to this object, so they would otherwise
        // outlive the test.
        devsim_fault_clear();
        devsim_trace_enable(0);
        devsim_set_strict_workgroups(0);
        EXPECT_EQ(devsim_live_count("all"), 0) << devicesim_control::live_summary();
    }

    // Builds `source` and returns kernel `name`; released by the fixture.
    cl_kernel Kernel(const std::string& source, const char* name) {
        cl_int err = 0;
        const char* text = source.c_str();
        cl_program p = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        if (!p) return nullptr;
        // Recorded before the build, so a program that fails to build is released too.
        programs_.push_back(p);
        err = clBuildProgram(p, 0, nullptr, "", nullptr, nullptr);
        if (err != CL_SUCCESS) {
            size_t n = 0;
            clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &n);
            std::string log(n, '\0');
            clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, n, &log[0], nullptr);
            // This does not stop the caller, which must check the returned kernel for null.
            ADD_FAILURE() << "build failed (" << err << "):\n" << log;
            return nullptr;
        }
        cl_kernel k = clCreateKernel(p, name, &err);
        EXPECT_EQ(err, CL_SUCCESS);
        if (k) kernels_.push_back(k);
        return k;
    }

    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;

  private:
    std::vector<cl_program> programs_;
    std::vector<cl_kernel> kernels_;
};
