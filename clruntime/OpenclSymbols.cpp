// Loading the device's OpenCL library and the Arm import extension at run time.
#include "OpenclSymbols.h"

#include <dlfcn.h>

#include <CL/opencl.hpp>

namespace tarnGpuBase {

const std::vector<std::string>& OpenclSymbols::defaultOpenclCandidates() {
    static const std::vector<std::string> candidates{"libOpenCL.so",
                                                     "/system/vendor/lib64/libOpenCL.so"};
    return candidates;
}

const std::vector<std::string>& OpenclSymbols::defaultMaliCandidates() {
    static const std::vector<std::string> candidates{"libGLES_mali.so",
                                                     "/system/vendor/lib64/egl/libGLES_mali.so"};
    return candidates;
}

OpenclSymbols::OpenclSymbols()
    : OpenclSymbols(defaultOpenclCandidates(), defaultMaliCandidates()) {}

OpenclSymbols::OpenclSymbols(const std::vector<std::string>& openclCandidates,
                             const std::vector<std::string>& maliCandidates) {
    openclHandle = nullptr;
    maliHandle = nullptr;
    openclLoaded = false;
    maliLoaded = false;
    // Every candidate is tried: a later library that loads replaces the table of an earlier one.
    for (const auto& path : openclCandidates) {
        if (parseSymbols(path)) openclLoaded = true;
    }
    for (const auto& path : maliCandidates) {
        if (parseMaliSymbols(path)) maliLoaded = true;
    }
}

OpenclSymbols::~OpenclSymbols() {
    if (openclHandle != nullptr) dlclose(openclHandle);
    if (maliHandle != nullptr) dlclose(maliHandle);
}

bool OpenclSymbols::parseSymbols(const std::string& path) {
    openclHandle = dlopen(path.c_str(), RTLD_NOW);
    if (openclHandle == nullptr) return false;
#define VERUZ_OPENCL_LOOKUP_(name, arity, missing) \
    name = reinterpret_cast<decltype(name)>(dlsym(openclHandle, #name));
    VERUZ_OPENCL_ENTRY_POINTS(VERUZ_OPENCL_LOOKUP_)
#undef VERUZ_OPENCL_LOOKUP_
    clGetExtensionFunctionAddress = reinterpret_cast<decltype(clGetExtensionFunctionAddress)>(
        dlsym(openclHandle, "clGetExtensionFunctionAddress"));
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
