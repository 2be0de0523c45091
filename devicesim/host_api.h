// Entry points of the host's OpenCL ICD loader, resolved by dlopen/dlsym of "libOpenCL.so.1".
// The emulator exports the same names, so it never calls a host function by name: every call
// to the host goes through this table.
#pragma once

#include <cstring>

#include "clruntime/OpenclEntryPointList.h"
#include "devicesim/devsim_cl.h"
#include "devicesim/entry_point_list.h"

// The host entry points: every row of the product's table and of the emulator's own, and the
// two the emulator calls for itself (a split launch joins its pieces with a marker; a kernel's
// argument qualifiers tell which objects a launch reads). The rows the emulator answers alone
// (clGetDeviceImageInfoQCOM, clImportMemoryARM) keep a null member: no host loader exports them.
#define DEVSIM_HOST_FUNCTIONS(X) \
    VERUZ_OPENCL_FORWARDED(X)    \
    DEVSIM_ENTRY_POINTS(X) X(clEnqueueMarkerWithWaitList, ) X(clGetKernelArgInfo, )

namespace devicesim {

// Entry points that are not looked up in the host loader.
inline bool EmulatedOnly(const char* name) {
    return std::strcmp(name, "clGetDeviceImageInfoQCOM") == 0 ||
           std::strcmp(name, "clImportMemoryARM") == 0;
}

struct HostApi {
#define DEVSIM_HOST_MEMBER(name, ...) decltype(&::name) name = nullptr;
    DEVSIM_HOST_FUNCTIONS(DEVSIM_HOST_MEMBER)
#undef DEVSIM_HOST_MEMBER
    bool loaded = false;  // libOpenCL.so.1 opened and every host entry point above resolved
};

// The table, loaded on first use (thread-safe). When loading failed, `loaded` is false, a
// message has been written to standard error once, and every pointer may be null.
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
const HostApi& host();

// Status the entry points return when the host runtime is missing.
constexpr cl_int kNoHostStatus = -1001;  // CL_PLATFORM_NOT_FOUND_KHR

}  // namespace devicesim
