// The end of a processing call's use of its frames: the device must have finished every kernel
// the call queued before the call releases its imports and returns, whether it succeeded or not
// (the caller may unmap or reuse a frame the moment the call returns).
#pragma once

#include <CL/cl.h>

#include <cstddef>

typedef struct GPUPARAM GPUPARAM;

namespace veruz {

// The last kernel a call queued, as an event from its launcher.
struct LaunchEvent {
    cl_event event = nullptr;  // null after a failed launch: the queue stands in for it
    bool attempted = false;    // a launch was tried, so a kernel may be queued
    // Drops the earlier launch's event (the queue is in order: the last one stands for all) and
    // returns the slot for the next launch.
    cl_event* Next();
    void Release();
};

// Waits until the device has finished the call's work after a failure: the last launch's event
// when there is one, and, when that wait fails or there is none, the whole queue. False when no
// wait succeeded.
bool WaitForLaunch(cl_command_queue queue, const LaunchEvent& launched);

// Releases the call's objects in `slots` (and clears them) when `settled`; otherwise the device
// may still write them, so they are kept alive in the instance (reported on standard error) and
// released by a later call whose queue wait succeeds, or at destruction.
void EndCallObjects(GPUPARAM* p, cl_mem* const* slots, size_t count, bool settled);

// Releases objects kept by an earlier unsettled call once a wait on the queue succeeds; nothing
// when none are kept.
void ReleaseKeptObjects(GPUPARAM* p);

}  // namespace veruz
