// Enqueues a range as the emulated runtime does when the global size is not a multiple of the
// local size: the uniform pieces of devicesim/split_pieces.h. Shared by the benchmarks that run
// the kernels straight on the host OpenCL.
#pragma once

#include <CL/cl.h>

#include <vector>

#include "devicesim/split_pieces.h"

namespace bench {

inline cl_int EnqueueSplit(cl_command_queue queue, cl_kernel kernel, const size_t global[2],
                           const size_t local[2], std::vector<cl_event>* events = nullptr) {
    devicesim::SplitPiece pieces[8];
    const int count = devicesim::SplitIntoPieces(2, nullptr, global, local, pieces);
    cl_int status = CL_SUCCESS;
    for (int i = 0; i < count; ++i) {
        cl_event e = nullptr;
        status |=
            clEnqueueNDRangeKernel(queue, kernel, 2, pieces[i].offset, pieces[i].global,
                                   pieces[i].local, 0, nullptr, events != nullptr ? &e : nullptr);
        if (events != nullptr && e != nullptr) events->push_back(e);
    }
    return status;
}

}  // namespace bench
