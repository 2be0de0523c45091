// Entry points of the host's OpenCL ICD loader, resolved by dlopen/dlsym of "libOpenCL.so.1".
// The emulator exports the same names, so it never calls a host function by name: every call
// to the host goes through this table.
#pragma once

#include "clruntime/OpenclEntryPointList.h"
#include "devicesim/devsim_cl.h"
#include "devicesim/entry_point_list.h"

// The host entry points: every row of the product's table and of the emulator's own that the
// host serves as well (not the Alone rows), and the two the emulator calls for itself (a split
// launch joins its pieces with a marker; a kernel's argument qualifiers tell which objects a
// launch reads). DEVSIM_HOST_ENTRY(name) is defined where the list is expanded.
#define DEVSIM_HOST_PassThrough(name) DEVSIM_HOST_ENTRY(name)
#define DEVSIM_HOST_Emulated(name) DEVSIM_HOST_ENTRY(name)
#define DEVSIM_HOST_Alone(name)
#define DEVSIM_HOST_PRODUCT_ROW_(name, arity, missing, serve, trace) DEVSIM_HOST_##serve(name)
#define DEVSIM_HOST_OWN_ROW_(name, arity, serve, trace) DEVSIM_HOST_##serve(name)
#define DEVSIM_HOST_FUNCTIONS                        \
    VERUZ_OPENCL_FORWARDED(DEVSIM_HOST_PRODUCT_ROW_) \
    DEVSIM_ENTRY_POINTS(DEVSIM_HOST_OWN_ROW_)        \
    DEVSIM_HOST_ENTRY(clEnqueueMarkerWithWaitList) DEVSIM_HOST_ENTRY(clGetKernelArgInfo)

namespace devicesim {

struct HostApi {
#define DEVSIM_HOST_ENTRY(name) decltype(&::name) name = nullptr;
    DEVSIM_HOST_FUNCTIONS
#undef DEVSIM_HOST_ENTRY
    bool loaded = false;  // libOpenCL.so.1 opened and every host entry point above resolved
};

// The table, loaded on first use (thread-safe). When loading failed, `loaded` is false, a
// message has been written to standard error once, and every pointer may be null.
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
const HostApi& host();

// Status the entry points return when the host runtime is missing.
constexpr cl_int kNoHostStatus = -1001;  // CL_PLATFORM_NOT_FOUND_KHR

}  // namespace devicesim
