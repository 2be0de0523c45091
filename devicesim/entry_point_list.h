// The entry points the emulated runtime exports beyond the product's table
// (clruntime/OpenclEntryPointList.h, whose rows it serves as well). Each row is
//   X(name, number of parameters, emulated runtime, trace)
// with the last two columns as in the product's table: PassThrough rows are generated
// (entry_pass_through.cpp), Emulated rows are written by hand in entry_*.cpp.
#pragma once

// clang-format off
#define DEVSIM_ENTRY_POINTS(X)                                                             \
    X(clCreateContextFromType, 5, Emulated, "")                                            \
    X(clGetContextInfo, 5, PassThrough, "context=h param=x - - -")                         \
    X(clRetainMemObject, 1, PassThrough, "mem=h")                                          \
    X(clSetMemObjectDestructorCallback, 3, PassThrough, "mem=h - -")                       \
    X(clGetMemObjectInfo, 5, PassThrough, "mem=h param=x - - -")                           \
    X(clCreateSampler, 5, PassThrough, "context=h normalized=u addressing=x filter=x -")   \
    X(clCreateSamplerWithProperties, 3, PassThrough, "context=h - -")                      \
    X(clRetainSampler, 1, PassThrough, "sampler=h")                                        \
    X(clReleaseSampler, 1, PassThrough, "sampler=h")                                       \
    X(clGetCommandQueueInfo, 5, Emulated, "")                                              \
    X(clGetEventInfo, 5, PassThrough, "event=h param=x - - -")                             \
    X(clGetExtensionFunctionAddress, 1, Emulated, "")
// clang-format on
