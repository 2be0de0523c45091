// The one table of OpenCL entry points that the runtime binding serves. Each row is
//   X(name, number of parameters, answer when the runtime lacks it, emulated runtime, trace)
// and drives the loader's members and their lookup by name (OpenclSymbols), the exported
// forwarders (OpenclEntryPoints.cpp), the exported names of the linker version script
// (VERUZLib/CMakeLists.txt reads the X(...) rows) and the emulated phone runtime's entry points
// (devicesim/). Every type comes from the Khronos declaration of `name`. This is the one
// description of the answers below. The loader reads the first three columns only.
//
// Answers when the runtime lacks the entry point (the forwarder never calls through null):
//   InvalidOperation  status calls return CL_INVALID_OPERATION; calls that return a handle or a
//                     mapped pointer return null and store CL_INVALID_OPERATION through their
//                     non-null errcode_ret
//   NoPlatform        CL_PLATFORM_NOT_FOUND_KHR, as an ICD loader answers without platforms
//   MinusOne          -1, nothing written
//   KeepErrorCode     null handle, errcode_ret left untouched
//
// How the emulated runtime serves it (devicesim/ of the source tree; not installed):
//   PassThrough  generated: fault check, trace line, the host's entry point (devicesim/
//                pass_through.h says what each shape of entry point does around the call)
//   Emulated     written by hand in devicesim/entry_*.cpp; the trace column is empty
//   Alone        written by hand as Emulated, and answered by the emulated runtime alone: no
//                host loader has it, so it is not looked up there
//
// Trace (PassThrough rows): one field per parameter, in order, separated by spaces: `-` for a
// parameter the trace line leaves out, else `key=format`, shown as `key=value`:
//   h      the handle's registry id (mem#3), "null", or the address of an unknown handle
//   u, x   the number in decimal, in hexadecimal
//   p      the host address in hexadecimal, or "null"
//   s      the text, or "null"
//   ?      "yes" or "no": whether the pointer is non-null
//   [0]    the handle of the list's first element, left out when the list is null or the count
//          (the parameter before it) is 0
//   size3  three sizes as 480x1080x1, or "null"
//   props  a zero-terminated property list as {key:value,...} in hexadecimal (a platform by its
//          id), or "null"
//   *u     the number the pointer points to, in decimal, after the other fields and only when
//          the call succeeded and the pointer is non-null
#pragma once

// clang-format off
// The 48 entry points looked up by name in the OpenCL library, in member order.
#define VERUZ_OPENCL_ENTRY_POINTS(X)                                                         \
    X(clReleaseDevice, 1, InvalidOperation, PassThrough, "device=h")                         \
    X(clReleaseContext, 1, InvalidOperation, PassThrough, "context=h")                       \
    X(clReleaseCommandQueue, 1, InvalidOperation, Emulated, "")                              \
    X(clCreateImage, 6, InvalidOperation, Emulated, "")                                      \
    X(clReleaseMemObject, 1, InvalidOperation, PassThrough, "mem=h")                         \
    X(clRetainDevice, 1, InvalidOperation, PassThrough, "device=h")                          \
    X(clGetDeviceInfo, 5, InvalidOperation, Emulated, "")                                    \
    X(clCreateContext, 6, InvalidOperation, PassThrough,                                     \
      "properties=props num_devices=u device=[0] notify=p - -")                              \
    X(clCreateCommandQueue, 4, InvalidOperation, Emulated, "")                               \
    X(clGetPlatformIDs, 3, NoPlatform, Emulated, "")                                         \
    X(clGetDeviceIDs, 5, InvalidOperation, Emulated, "")                                     \
    X(clReleaseProgram, 1, InvalidOperation, PassThrough, "program=h")                       \
    X(clGetProgramBuildInfo, 6, InvalidOperation, PassThrough,                               \
      "program=h device=h param=x size=u - -")                                               \
    X(clGetKernelWorkGroupInfo, 6, InvalidOperation, PassThrough,                            \
      "kernel=h device=h param=x - - -")                                                     \
    X(clEnqueueNDRangeKernel, 9, InvalidOperation, Emulated, "")                             \
    X(clWaitForEvents, 2, InvalidOperation, PassThrough, "num_events=u first=[0]")           \
    X(clReleaseEvent, 1, InvalidOperation, PassThrough, "event=h")                           \
    X(clCreateProgramWithSource, 5, InvalidOperation, Emulated, "")                          \
    X(clBuildProgram, 6, InvalidOperation, Emulated, "")                                     \
    X(clCreateProgramWithBinary, 7, InvalidOperation, Emulated, "")                          \
    X(clRetainProgram, 1, InvalidOperation, PassThrough, "program=h")                        \
    X(clCreateKernel, 3, InvalidOperation, PassThrough, "program=h name=s -")                \
    X(clReleaseKernel, 1, InvalidOperation, PassThrough, "kernel=h")                         \
    X(clCreateBuffer, 5, InvalidOperation, Emulated, "")                                     \
    X(clGetProgramInfo, 5, InvalidOperation, Emulated, "")                                   \
    X(clSetKernelArg, 4, InvalidOperation, Emulated, "")                                     \
    X(clEnqueueReadBuffer, 9, InvalidOperation, PassThrough,                                 \
      "queue=h buffer=h blocking=u offset=u size=u ptr=p waits=u - event=?")                 \
    X(clEnqueueWriteBuffer, 9, InvalidOperation, PassThrough,                                \
      "queue=h buffer=h blocking=u offset=u size=u ptr=p waits=u - event=?")                 \
    X(clRetainKernel, 1, InvalidOperation, PassThrough, "kernel=h")                          \
    X(clGetEventProfilingInfo, 5, InvalidOperation, Emulated, "")                            \
    X(clFinish, 1, InvalidOperation, Emulated, "")                                           \
    X(clFlush, 1, InvalidOperation, Emulated, "")                                            \
    X(clCreateKernelsInProgram, 4, InvalidOperation, Emulated, "")                           \
    X(clGetImageInfo, 5, InvalidOperation, Emulated, "")                                     \
    X(clRetainContext, 1, InvalidOperation, PassThrough, "context=h")                        \
    X(clRetainCommandQueue, 1, InvalidOperation, Emulated, "")                               \
    X(clRetainEvent, 1, InvalidOperation, PassThrough, "event=h")                            \
    X(clGetPlatformInfo, 5, InvalidOperation, Emulated, "")                                  \
    X(clCreateCommandQueueWithProperties, 4, InvalidOperation, Emulated, "")                 \
    X(clGetSupportedImageFormats, 6, InvalidOperation, PassThrough,                          \
      "context=h flags=x image_type=x num_entries=u - num_image_formats=*u")                 \
    X(clGetKernelInfo, 5, InvalidOperation, PassThrough, "kernel=h param=x size=u - -")      \
    X(clEnqueueWriteImage, 11, InvalidOperation, PassThrough,                                \
      "queue=h image=h blocking=u origin=size3 region=size3 row_pitch=u slice_pitch=u ptr=p "\
      "waits=u - event=?")                                                                   \
    X(clEnqueueReadImage, 11, InvalidOperation, PassThrough,                                 \
      "queue=h image=h blocking=u origin=size3 region=size3 row_pitch=u slice_pitch=u ptr=p "\
      "waits=u - event=?")                                                                   \
    X(clEnqueueMapImage, 12, InvalidOperation, PassThrough,                                  \
      "queue=h image=h blocking=u map_flags=x origin=size3 region=size3 row_pitch=*u - waits=u "\
      "- event=? -")                                                                         \
    X(clEnqueueUnmapMemObject, 6, InvalidOperation, PassThrough,                             \
      "queue=h mem=h ptr=p waits=u - event=?")                                               \
    X(clEnqueueMapBuffer, 10, InvalidOperation, PassThrough,                                 \
      "queue=h buffer=h blocking=u map_flags=x offset=u size=u waits=u - event=? -")         \
    X(clEnqueueCopyBuffer, 9, InvalidOperation, PassThrough,                                 \
      "queue=h src=h dst=h src_offset=u dst_offset=u size=u waits=u - event=?")              \
    X(clGetDeviceImageInfoQCOM, 8, MinusOne, Alone, "")

// The Arm import, fetched through clGetExtensionFunctionAddress once a Mali driver library loaded.
#define VERUZ_OPENCL_IMPORT_ENTRY_POINT(X) \
    X(clImportMemoryARM, 6, KeepErrorCode, Alone, "")
// clang-format on

// All exported forwarders: the 48 above and the Arm import.
#define VERUZ_OPENCL_FORWARDED(X) VERUZ_OPENCL_ENTRY_POINTS(X) VERUZ_OPENCL_IMPORT_ENTRY_POINT(X)

// The table holds what the loader and the exports promise: 48 entries looked up by name, plus the
// Arm import.
#define VERUZ_OPENCL_COUNT_(name, arity, missing, ...) +1
static_assert(0 VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_COUNT_) == 48, "48 loader entry points");
static_assert(0 VERUZ_OPENCL_FORWARDED(VERUZ_OPENCL_COUNT_) == 48 + 1, "49 exported forwarders");
#undef VERUZ_OPENCL_COUNT_
