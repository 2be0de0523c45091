#include "devicesim/split_launch.h"

#include <mutex>
#include <unordered_map>

#include "devicesim/host_api.h"
#include "devicesim/split_pieces.h"

namespace devicesim {
namespace {

// Events of split launches: the event handed out stands for the last piece (or a marker after
// all of them); its start is the first piece's start.
std::mutex gSplitMutex;
std::unordered_map<cl_event, cl_event>& SplitFirst() {
    static auto* m = new std::unordered_map<cl_event, cl_event>;
    return *m;
}

}  // namespace

bool IsNonUniform(cl_uint dim, const size_t* global, const size_t* local) {
    if (!global || !local || dim < 1 || dim > 3) return false;
    bool uneven = false;
    for (cl_uint d = 0; d < dim; ++d) {
        if (local[d] == 0 || global[d] == 0) return false;  // the host reports these
        if (global[d] % local[d]) uneven = true;
    }
    return uneven;
}

// Runs a range whose global size is not a multiple of its local size as up to 2^dim uniform
// ranges with global offsets (split_pieces.h).
cl_int EnqueueSplit(cl_command_queue queue, cl_kernel kernel, cl_uint dim, const size_t* offset,
                    const size_t* global, const size_t* local, cl_uint numWaits,
                    const cl_event* waits, cl_event* event, int* pieces) {
    SplitPiece plan[8];
    const int planned = SplitIntoPieces(dim, offset, global, local, plan);
    cl_event evs[8];
    int n = 0;
    cl_int st = CL_SUCCESS;
    for (int i = 0; i < planned && st == CL_SUCCESS; ++i) {
        cl_event ev = nullptr;
        st = host().clEnqueueNDRangeKernel(queue, kernel, dim, plan[i].offset, plan[i].global,
                                           plan[i].local, numWaits, waits, event ? &ev : nullptr);
        if (st == CL_SUCCESS && ev) evs[n] = ev;
        if (st == CL_SUCCESS) ++n;
    }
    *pieces = n;
    if (!event) return st;
    if (st != CL_SUCCESS) {
        for (int i = 0; i < n; ++i) host().clReleaseEvent(evs[i]);
        return st;
    }
    if (n == 1) {
        *event = evs[0];
        return st;
    }
    cl_command_queue_properties props = 0;
    host().clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr);
    cl_event last;
    if (props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) {
        st = host().clEnqueueMarkerWithWaitList(queue, static_cast<cl_uint>(n), evs, &last);
        if (st != CL_SUCCESS) {
            for (int i = 0; i < n; ++i) host().clReleaseEvent(evs[i]);
            return st;
        }
        for (int i = 1; i < n; ++i) host().clReleaseEvent(evs[i]);
    } else {
        last = evs[n - 1];  // in order: the last piece completes after all others
        for (int i = 1; i < n - 1; ++i) host().clReleaseEvent(evs[i]);
    }
    {
        std::lock_guard<std::mutex> lock(gSplitMutex);
        SplitFirst()[last] = evs[0];
    }
    *event = last;
    return st;
}

// Called when the application drops its last reference to an event.
void ForgetSplitEvent(cl_event ev) {
    cl_event first = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSplitMutex);
        auto it = SplitFirst().find(ev);
        if (it == SplitFirst().end()) return;
        first = it->second;
        SplitFirst().erase(it);
    }
    host().clReleaseEvent(first);
}

// The event whose QUEUED/SUBMIT/START times stand for `ev`.
cl_event SplitStartEvent(cl_event ev) {
    std::lock_guard<std::mutex> lock(gSplitMutex);
    auto it = SplitFirst().find(ev);
    return it == SplitFirst().end() ? ev : it->second;
}

}  // namespace devicesim
