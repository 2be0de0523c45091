// Launches of non-uniform ranges as uniform pieces: a range whose global size is not a multiple
// of its local size runs as up to 2^dim uniform ranges with global offsets, and the event handed
// out stands for the whole launch.
#pragma once

#include "devicesim/devsim_cl.h"

namespace devicesim {

// True for a range whose global size is not a multiple of its local size in some dimension.
bool IsNonUniform(cl_uint dim, const size_t* global, const size_t* local);

// Runs the range as uniform pieces on the host; `pieces` receives how many were enqueued.
cl_int EnqueueSplit(cl_command_queue queue, cl_kernel kernel, cl_uint dim, const size_t* offset,
                    const size_t* global, const size_t* local, cl_uint numWaits,
                    const cl_event* waits, cl_event* event, int* pieces);

// Called when the application drops its last reference to an event.
void ForgetSplitEvent(cl_event ev);

// The event whose QUEUED/SUBMIT/START times stand for `ev`.
cl_event SplitStartEvent(cl_event ev);

}  // namespace devicesim
