// Enqueues a range as the emulated runtime does when the global size is not a multiple of the
// local size: the full groups, then the partial pieces per dimension, as uniform ranges. Shared
// by the benchmarks that run the kernels straight on the host OpenCL.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace bench {

inline cl_int EnqueueSplit(cl_command_queue queue, cl_kernel kernel, const size_t global[2],
                           const size_t local[2], std::vector<cl_event>* events = nullptr) {
    const size_t full[2] = {global[0] / local[0] * local[0], global[1] / local[1] * local[1]};
    cl_int status = CL_SUCCESS;
    for (int px = 0; px < 2; ++px) {
        for (int py = 0; py < 2; ++py) {
            const size_t offset[2] = {px ? full[0] : 0, py ? full[1] : 0};
            const size_t size[2] = {px ? global[0] - full[0] : full[0],
                                    py ? global[1] - full[1] : full[1]};
            if (size[0] == 0 || size[1] == 0) continue;
            const size_t loc[2] = {px ? size[0] : local[0], py ? size[1] : local[1]};
            cl_event e = nullptr;
            status |= clEnqueueNDRangeKernel(queue, kernel, 2, offset, size, loc, 0, nullptr,
                                             events != nullptr ? &e : nullptr);
            if (events != nullptr && e != nullptr) events->push_back(e);
        }
    }
    return status;
}

}  // namespace bench
