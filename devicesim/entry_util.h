// Small helpers shared by the entry-point files.
#pragma once

#include "devicesim/devsim.h"

// Returns the injected status (traced with the call's arguments) when a fault is armed for
// this call; `args` is a callable that adds the arguments to a trace line.
#define DEVSIM_FAULT_STATUS(name, args)                    \
    do {                                                   \
        if (cl_int devsim_f_ = ::devicesim::fault(name)) { \
            if (::devicesim::tracing()) {                  \
                ::devicesim::Line devsim_l_(name);         \
                args(devsim_l_);                           \
                devsim_l_.raw("fault").status(devsim_f_);  \
            }                                              \
            return devsim_f_;                              \
        }                                                  \
    } while (0)

#define DEVSIM_TRACE_STATUS(name, args, st)    \
    do {                                       \
        if (::devicesim::tracing()) {          \
            ::devicesim::Line devsim_l_(name); \
            args(devsim_l_);                   \
            devsim_l_.status(st);              \
        }                                      \
    } while (0)

// A creator's trace line; `injected` is the fault status it returned, if any.
#define DEVSIM_TRACE_CREATED(name, args, injected, obj, err) \
    do {                                                     \
        if (::devicesim::tracing()) {                        \
            ::devicesim::Line devsim_l_(name);               \
            args(devsim_l_);                                 \
            if (injected) devsim_l_.raw("fault");            \
            devsim_l_.object(obj, err);                      \
        }                                                    \
    } while (0)

namespace devicesim {

// The status for a call whose host runtime is missing, else 0.
inline cl_int NoHost() {
    return host().loaded ? 0 : kNoHostStatus;
}

// Registers `event` when the caller asked for one and the call succeeded.
inline void RegEvent(cl_int st, cl_event* event) {
    if (st == CL_SUCCESS && event && *event) RegAdd(*event, kEvent);
}

}  // namespace devicesim
