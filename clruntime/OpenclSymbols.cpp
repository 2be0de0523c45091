// Loading the device's OpenCL library and the Arm import extension at run time.
#include "clruntime/OpenclSymbols.h"

#include <dlfcn.h>

#include <CL/opencl.hpp>
#include <iterator>

#include "clruntime/OpenclCandidates.h"

namespace tarnGpuBase {

OpenclSymbols::OpenclSymbols() {
    openclHandle = nullptr;
    maliHandle = nullptr;
    openclLoaded = false;
    maliLoaded = false;
    // No exception leaves the loader: should the candidate texts not fit in memory, nothing
    // loads, as when no candidate exists.
    try {
        using namespace loading;
        LoadCandidates(*this, {std::begin(kOpenclCandidates), std::end(kOpenclCandidates)},
                       {std::begin(kMaliCandidates), std::end(kMaliCandidates)});
    } catch (...) {
    }
}

OpenclSymbols::~OpenclSymbols() {
    if (openclHandle != nullptr) dlclose(openclHandle);
    if (maliHandle != nullptr) dlclose(maliHandle);
}

namespace {

// Start address of this library's image, found from a function of its own.
void* OwnImageBase() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnImageBase), &info) == 0) return nullptr;
    return info.dli_fbase;
}

// True when `entry` lies in this library: a candidate that resolves to the library's own
// forwarders (a "libOpenCL.so" that is this library, or one that merely depends on it) would make
// every OpenCL call recurse forever.
bool IsOwnEntryPoint(void* entry) {
    if (entry == nullptr) return false;
    static void* const ownBase = OwnImageBase();
    Dl_info info{};
    return dladdr(entry, &info) != 0 && info.dli_fbase == ownBase;
}

}  // namespace

bool OpenclSymbols::parseSymbols(const std::string& path) {
    openclHandle = dlopen(path.c_str(), RTLD_NOW);
    if (openclHandle == nullptr) return false;
    // Resolve into a scratch table first: a candidate that is this library counts as not loaded
    // and leaves the table as it was.
    struct Resolved {
#define VERUZ_OPENCL_SCRATCH_(name, arity, missing, ...) void* name;
        VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_SCRATCH_)
#undef VERUZ_OPENCL_SCRATCH_
        void* clGetExtensionFunctionAddress;
    } resolved{};
    bool own = false;
#define VERUZ_OPENCL_LOOKUP_(name, arity, missing, ...) \
    resolved.name = dlsym(openclHandle, #name);         \
    own = own || IsOwnEntryPoint(resolved.name);
    VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_LOOKUP_)
#undef VERUZ_OPENCL_LOOKUP_
    resolved.clGetExtensionFunctionAddress = dlsym(openclHandle, "clGetExtensionFunctionAddress");
    own = own || IsOwnEntryPoint(resolved.clGetExtensionFunctionAddress);
    if (own) {
        dlclose(openclHandle);
        openclHandle = nullptr;
        return false;
    }
#define VERUZ_OPENCL_STORE_(name, arity, missing, ...) \
    name = reinterpret_cast<decltype(name)>(resolved.name);
    VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_STORE_)
#undef VERUZ_OPENCL_STORE_
    clGetExtensionFunctionAddress = reinterpret_cast<decltype(clGetExtensionFunctionAddress)>(
        resolved.clGetExtensionFunctionAddress);
    return true;
}

bool OpenclSymbols::parseMaliSymbols(const std::string& path) {
    maliHandle = dlopen(path.c_str(), RTLD_NOW);
    if (maliHandle == nullptr) return false;
    // The driver library only tells that the device is a Mali one; the import itself comes
    // through the OpenCL library's extension lookup.
    if (clGetExtensionFunctionAddress != nullptr) {
        clImportMemoryARM = reinterpret_cast<decltype(clImportMemoryARM)>(
            clGetExtensionFunctionAddress("clImportMemoryARM"));
    }
    return true;
}

}  // namespace tarnGpuBase
