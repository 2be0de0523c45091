/*
 * Settles a processing call's GPU work before its buffers go. The last launch's event, or failing
 * that the whole queue, is waited on; `settled` then decides whether EndCallObjects releases the
 * buffers or moves them to the instance's `keptMem`, which ReleaseKeptObjects empties after a
 * successful clFinish.
 */
#include "VERUZLib/CallSettle.h"

#include <cstdio>

#include "GPUEng/ErrorLine.h"
#include "VERUZLib/GPUParam.h"
#include "VERUZLib/VERUZResourceManager.h"

namespace veruz {

cl_event* LaunchEvent::Next() {
    Release();
    // Set before the launch, so a launch that fails and leaves `event` null still differs from
    // none tried.
    attempted = true;
    return &event;
}

void LaunchEvent::Release() {
    if (event != nullptr) clReleaseEvent(event);
    // Nulling makes a repeated Release harmless.
    event = nullptr;
}

bool WaitForLaunch(cl_command_queue queue, const LaunchEvent& launched) {
    if (launched.event != nullptr) {
        const cl_int waited = clWaitForEvents(1, &launched.event);
        if (waited == CL_SUCCESS) return true;
        VERUZ_REPORT_CL_ERROR(stderr, waited);
    }
    // Also reached when the event wait fails, so one failed wait is not yet final.
    const cl_int finished = clFinish(queue);
    if (finished == CL_SUCCESS) return true;
    VERUZ_REPORT_CL_ERROR(stderr, finished);
    return false;
}

void EndCallObjects(GPUPARAM* p, cl_mem* const* slots, size_t count, bool settled) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        cl_mem* slot = slots[i];
        if (*slot == nullptr) continue;
        if (settled) {
            ReleaseSlot(slot);
            continue;
        }
        // A full list leaves the object alive for good rather than freeing it under the device.
        if (p->keptCount < sizeof(p->keptMem) / sizeof(p->keptMem[0]))
            p->keptMem[p->keptCount++] = *slot;
        *slot = nullptr;
        ++kept;
    }
    if (kept != 0) {
        std::fprintf(stderr,
                     "VERUZLib: no wait for the queued kernel succeeded; %zu frame objects kept "
                     "alive until the queue finishes\n",
                     kept);
        std::fflush(stderr);
    }
}

void ReleaseKeptObjects(GPUPARAM* p) {
    // An empty list skips the blocking clFinish; a failed one leaves the list intact for a later
    // try.
    if (p->keptCount == 0 || clFinish(p->queue) != CL_SUCCESS) return;
    for (size_t i = 0; i < p->keptCount; ++i) ReleaseSlot(&p->keptMem[i]);
    p->keptCount = 0;
}

}  // namespace veruz
