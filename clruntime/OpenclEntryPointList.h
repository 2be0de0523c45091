// The one table of OpenCL entry points that the runtime binding serves. Each row is
//   X(name, number of parameters, answer when the runtime lacks it)
// and drives the loader's members and their lookup by name (OpenclSymbols), the exported
// forwarders (OpenclEntryPoints.cpp) and the exported names of the linker version script
// (VERUZLib/CMakeLists.txt reads the X(...) rows). Every type comes from the Khronos declaration of
// `name`. This is the one description of the answers below.
//
// Answers when the runtime lacks the entry point (the forwarder never calls through null):
//   InvalidOperation  status calls return CL_INVALID_OPERATION; calls that return a handle or a
//                     mapped pointer return null and store CL_INVALID_OPERATION through their
//                     non-null errcode_ret
//   NoPlatform        CL_PLATFORM_NOT_FOUND_KHR, as an ICD loader answers without platforms
//   MinusOne          -1, nothing written
//   KeepErrorCode     null handle, errcode_ret left untouched
#pragma once

// clang-format off
// The 48 entry points looked up by name in the OpenCL library, in member order.
#define VERUZ_OPENCL_ENTRY_POINTS(X)                           \
    X(clReleaseDevice, 1, InvalidOperation)                    \
    X(clReleaseContext, 1, InvalidOperation)                   \
    X(clReleaseCommandQueue, 1, InvalidOperation)              \
    X(clCreateImage, 6, InvalidOperation)                      \
    X(clReleaseMemObject, 1, InvalidOperation)                 \
    X(clRetainDevice, 1, InvalidOperation)                     \
    X(clGetDeviceInfo, 5, InvalidOperation)                    \
    X(clCreateContext, 6, InvalidOperation)                    \
    X(clCreateCommandQueue, 4, InvalidOperation)               \
    X(clGetPlatformIDs, 3, NoPlatform)                         \
    X(clGetDeviceIDs, 5, InvalidOperation)                     \
    X(clReleaseProgram, 1, InvalidOperation)                   \
    X(clGetProgramBuildInfo, 6, InvalidOperation)              \
    X(clGetKernelWorkGroupInfo, 6, InvalidOperation)           \
    X(clEnqueueNDRangeKernel, 9, InvalidOperation)             \
    X(clWaitForEvents, 2, InvalidOperation)                    \
    X(clReleaseEvent, 1, InvalidOperation)                     \
    X(clCreateProgramWithSource, 5, InvalidOperation)          \
    X(clBuildProgram, 6, InvalidOperation)                     \
    X(clCreateProgramWithBinary, 7, InvalidOperation)          \
    X(clRetainProgram, 1, InvalidOperation)                    \
    X(clCreateKernel, 3, InvalidOperation)                     \
    X(clReleaseKernel, 1, InvalidOperation)                    \
    X(clCreateBuffer, 5, InvalidOperation)                     \
    X(clGetProgramInfo, 5, InvalidOperation)                   \
    X(clSetKernelArg, 4, InvalidOperation)                     \
    X(clEnqueueReadBuffer, 9, InvalidOperation)                \
    X(clEnqueueWriteBuffer, 9, InvalidOperation)               \
    X(clRetainKernel, 1, InvalidOperation)                     \
    X(clGetEventProfilingInfo, 5, InvalidOperation)            \
    X(clFinish, 1, InvalidOperation)                           \
    X(clFlush, 1, InvalidOperation)                            \
    X(clCreateKernelsInProgram, 4, InvalidOperation)           \
    X(clGetImageInfo, 5, InvalidOperation)                     \
    X(clRetainContext, 1, InvalidOperation)                    \
    X(clRetainCommandQueue, 1, InvalidOperation)               \
    X(clRetainEvent, 1, InvalidOperation)                      \
    X(clGetPlatformInfo, 5, InvalidOperation)                  \
    X(clCreateCommandQueueWithProperties, 4, InvalidOperation) \
    X(clGetSupportedImageFormats, 6, InvalidOperation)         \
    X(clGetKernelInfo, 5, InvalidOperation)                    \
    X(clEnqueueWriteImage, 11, InvalidOperation)               \
    X(clEnqueueReadImage, 11, InvalidOperation)                \
    X(clEnqueueMapImage, 12, InvalidOperation)                 \
    X(clEnqueueUnmapMemObject, 6, InvalidOperation)            \
    X(clEnqueueMapBuffer, 10, InvalidOperation)                \
    X(clEnqueueCopyBuffer, 9, InvalidOperation)                \
    X(clGetDeviceImageInfoQCOM, 8, MinusOne)

// The Arm import, fetched through clGetExtensionFunctionAddress once a Mali driver library loaded.
#define VERUZ_OPENCL_IMPORT_ENTRY_POINT(X) \
    X(clImportMemoryARM, 6, KeepErrorCode)
// clang-format on

// All exported forwarders: the 48 above and the Arm import.
#define VERUZ_OPENCL_FORWARDED(X) VERUZ_OPENCL_ENTRY_POINTS(X) VERUZ_OPENCL_IMPORT_ENTRY_POINT(X)

// The table holds what the loader and the exports promise: 48 entries looked up by name, plus the
// Arm import.
#define VERUZ_OPENCL_COUNT_(name, arity, missing) +1
static_assert(0 VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_COUNT_) == 48, "48 loader entry points");
static_assert(0 VERUZ_OPENCL_FORWARDED(VERUZ_OPENCL_COUNT_) == 48 + 1, "49 exported forwarders");
#undef VERUZ_OPENCL_COUNT_
