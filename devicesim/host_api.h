// Entry points of the host's OpenCL ICD loader, resolved by dlopen/dlsym of "libOpenCL.so.1".
// The emulator exports the same names, so it never calls a host function by name: every call
// to the host goes through this table.
#pragma once

#include "devicesim/devsim_cl.h"

// clang-format off
#define DEVSIM_HOST_FUNCTIONS(X)                                                                  \
  X(clGetPlatformIDs) X(clGetPlatformInfo) X(clGetDeviceIDs) X(clGetDeviceInfo)                  \
  X(clRetainDevice) X(clReleaseDevice) X(clCreateContext) X(clCreateContextFromType)             \
  X(clRetainContext) X(clReleaseContext) X(clGetContextInfo) X(clCreateCommandQueue)             \
  X(clCreateCommandQueueWithProperties) X(clRetainCommandQueue) X(clReleaseCommandQueue)         \
  X(clGetCommandQueueInfo) X(clCreateBuffer) X(clCreateImage) X(clRetainMemObject)               \
  X(clReleaseMemObject) X(clGetMemObjectInfo) X(clGetImageInfo) X(clGetSupportedImageFormats)   \
  X(clSetMemObjectDestructorCallback) X(clCreateSampler) X(clCreateSamplerWithProperties)       \
  X(clRetainSampler) X(clReleaseSampler) X(clCreateProgramWithSource)                            \
  X(clCreateProgramWithBinary) X(clBuildProgram) X(clRetainProgram) X(clReleaseProgram)          \
  X(clGetProgramInfo) X(clGetProgramBuildInfo) X(clCreateKernel) X(clCreateKernelsInProgram)     \
  X(clRetainKernel) X(clReleaseKernel) X(clSetKernelArg) X(clGetKernelInfo) X(clGetKernelArgInfo)  \
  X(clGetKernelWorkGroupInfo) X(clWaitForEvents) X(clGetEventInfo) X(clRetainEvent)              \
  X(clReleaseEvent) X(clGetEventProfilingInfo) X(clFlush) X(clFinish) X(clEnqueueReadBuffer)     \
  X(clEnqueueWriteBuffer) X(clEnqueueCopyBuffer) X(clEnqueueReadImage) X(clEnqueueWriteImage)    \
  X(clEnqueueMapBuffer) X(clEnqueueMapImage) X(clEnqueueUnmapMemObject)                          \
  X(clEnqueueNDRangeKernel) X(clEnqueueMarkerWithWaitList) X(clGetExtensionFunctionAddress)
// clang-format on

namespace devicesim {

struct HostApi {
#define DEVSIM_HOST_MEMBER(name) decltype(&::name) name = nullptr;
    DEVSIM_HOST_FUNCTIONS(DEVSIM_HOST_MEMBER)
#undef DEVSIM_HOST_MEMBER
    bool loaded = false;  // libOpenCL.so.1 opened and every entry point above resolved
};

// The table, loaded on first use (thread-safe). When loading failed, `loaded` is false, a
// message has been written to standard error once, and every pointer may be null.
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
const HostApi& host();

// Status the entry points return when the host runtime is missing.
constexpr cl_int kNoHostStatus = -1001;  // CL_PLATFORM_NOT_FOUND_KHR

}  // namespace devicesim
