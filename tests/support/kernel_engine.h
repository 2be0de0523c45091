// The one OpenCL engine of a test program that runs the library's kernels: brought up on first
// use (Init with vendor type 0, the program set up by ZMCGPUCVLIBInit) and kept for the process.
// Programs that use it link VERUZLib.
#pragma once

#include <CL/cl.h>

#include "GPUEng/OpenCLEngine.h"

namespace veruz::test {

// The engine, or null when the runtime, the program or its kernels could not be brought up (the
// reason is recorded as a failure of the test that asked first).
OpenCLEngine* KernelEngine();

// Binds `args` to the kernel's arguments in order (each by its own size); the statuses or-ed.
template <typename... Args>
cl_int BindInOrder(cl_kernel kernel, const Args&... args) {
    cl_uint index = 0;
    cl_int status = CL_SUCCESS;
    ((status |= clSetKernelArg(kernel, index++, sizeof(args), &args)), ...);
    return status;
}

}  // namespace veruz::test
