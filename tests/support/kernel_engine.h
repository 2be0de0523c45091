// The one OpenCL engine of a test program that runs the library's kernels: brought up on first
// use (Init with vendor type 0, the program set up by ZMCGPUCVLIBInit) and kept for the process.
// Programs that use it link VERUZLib.
#pragma once

#include "GPUEng/OpenCLEngine.h"

namespace veruz::test {

// The engine, or null when the runtime, the program or its kernels could not be brought up (the
// reason is recorded as a failure of the test that asked first).
OpenCLEngine* KernelEngine();

}  // namespace veruz::test
