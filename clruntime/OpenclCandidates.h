// The loader's library candidates and the loading sequence over candidate lists. Internal to the
// runtime binding: nothing here is exported, and the tests compile this header themselves to run
// the sequence over libraries of their own.
#pragma once

#include <string>
#include <vector>

#include "clruntime/OpenclSymbols.h"

namespace tarnGpuBase {
namespace loading {

// The device's OpenCL library, by the loader's search path and by absolute path.
inline const char* const kOpenclCandidates[] = {"libOpenCL.so",
                                                "/system/vendor/lib64/libOpenCL.so"};
// The Mali driver library, whose presence decides whether the Arm import is fetched.
inline const char* const kMaliCandidates[] = {"libGLES_mali.so",
                                              "/system/vendor/lib64/egl/libGLES_mali.so"};

// Every OpenCL candidate in order (each one that loads replaces the table), then every Mali
// candidate in order, whatever the first step found.
inline void LoadCandidates(OpenclSymbols& table, const std::vector<std::string>& opencl,
                           const std::vector<std::string>& mali) {
    for (const std::string& path : opencl) {
        if (table.parseSymbols(path)) table.openclLoaded = true;
    }
    for (const std::string& path : mali) {
        if (table.parseMaliSymbols(path)) table.maliLoaded = true;
    }
}

}  // namespace loading
}  // namespace tarnGpuBase
