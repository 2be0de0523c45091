#include "devicesim/host_api.h"

#include <dlfcn.h>

#include <cstdio>

namespace devicesim {
namespace {

HostApi LoadHost() {
    HostApi api;
    // RTLD_LOCAL: the host loader's names must not become visible to later lookups by name.
    void* handle = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "devicesim: cannot load the host OpenCL loader libOpenCL.so.1: %s\n",
                     dlerror());
        return api;
    }
    if (dlsym(handle, "devsim_api_reset")) {
        // A copy of the emulator under the versioned name would make it forward to itself.
        std::fprintf(stderr,
                     "devicesim: libOpenCL.so.1 is the emulator itself; remove it from the "
                     "library path\n");
        return api;
    }
    bool all = true;
#define DEVSIM_HOST_ENTRY(name)                                            \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
    if (!api.name) {                                                       \
        std::fprintf(stderr, "devicesim: host OpenCL lacks %s\n", #name);  \
        all = false;                                                       \
    }
    DEVSIM_HOST_FUNCTIONS
#undef DEVSIM_HOST_ENTRY
    api.loaded = all;
    return api;  // the handle stays open for the life of the process
}

}  // namespace

const HostApi& host() {
    static const HostApi api = LoadHost();
    return api;
}

}  // namespace devicesim
