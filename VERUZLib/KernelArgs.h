// The one way kernel arguments are bound: by the launchers, and by the tests and benchmarks that
// launch a kernel themselves. Header-only.
#pragma once

#include <CL/cl.h>

namespace veruz {

// The values go to the kernel's parameters 0, 1, 2, ... in order, each with its own size (cl_mem
// handles 8 bytes, int, unsigned int and float 4); returns the OR of the statuses.
template <typename... Args>
cl_int BindArgs(cl_kernel kernel, const Args&... args) {
    cl_uint index = 0;
    cl_int status = CL_SUCCESS;
    ((status |= clSetKernelArg(kernel, index++, sizeof(args), &args)), ...);
    return status;
}

}  // namespace veruz
