// The engine's side of the kernel binary cache: writing the cache file and its digest file for the
// current program, and loading a program from them only when both say that this library wrote
// the file completely, for these program texts and build options, on this device and driver.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

#include "GPUEng/BinaryCacheFile.h"

class OpenCLEngine;

namespace veruz {

// The device and its driver as far as a program binary depends on them: CL_DEVICE_VERSION,
// CL_DEVICE_NAME and CL_DRIVER_VERSION, one per line.
std::string DeviceIdentity(cl_device_id device);

// Writes the cache file (header for the engine's device, then the current program's binary) and
// then its digest file. False when the binary cannot be fetched or either file cannot be written;
// `failedPath` then names the file that was not written (the cache file also when there was no
// binary to write). When the cache file was written but its digest file could not be (a directory
// that refuses new files, with the cache file alone provisioned), the digest record is kept for
// the rest of the process instead, so later set-ups in this process load the fresh cache file.
bool WriteProgramCache(OpenCLEngine& engine, const std::string& binPath,
                       const std::vector<std::string>& sources, std::string* failedPath);

// Loads the program from the cache file at `path` when its header fits `deviceVersion`, its
// digest file matches the file's bytes and the program digest of `sources`, the engine's build
// options and its device, the runtime loads it, and every kernel that `sources` define is found
// afterwards. A digest record this process kept for `path` (see WriteProgramCache) is tried when
// the digest file is missing or does not match. False otherwise: the caller builds from source and
// rewrites both files.
bool LoadProgramCache(OpenCLEngine& engine, const std::string& path,
                      const char (&deviceVersion)[kCacheVersionFieldSize],
                      const std::vector<std::string>& sources);

}  // namespace veruz
