// Kernel host interface: program set-up on an engine and the kernel launchers.
#pragma once

#include <CL/cl.h>

#include "OpenCLEngine.h"
#include "VERUZExport.h"

extern "C" {

// ---- program set-up ----

// Gives an initialised engine the kernels of gkernelSource: from the cache file when its header
// matches the device, otherwise by compiling the source and rewriting the file. Returns 0 (also
// when no kernels could be obtained: the build failure text is printed on standard output);
// CL_INVALID_VALUE for a null engine.
VERUZ_API int ZMCGPUCVLIBInit(OpenCLEngine* engine);
// Releases the engine's OpenCL objects. Returns 0; CL_INVALID_VALUE for a null engine.
VERUZ_API int ZMCGPUCVUnInit(OpenCLEngine* engine);
// 0 when `path` exists, -1 when it does not or is null.
VERUZ_API int is_file_exist(const char* path);

// ---- dewarp launchers ----

// ---- warp-fusion and packed-10 launchers ----

}  // extern "C"
