// Small helpers shared by the entry-point files.
#pragma once

#include "devicesim/devsim.h"

// Returns the injected status (traced with the call's arguments) when a fault is armed for
// this call; `args` is a callable that adds the arguments to a trace line.
#define DEVSIM_FAULT_STATUS(name, args)                   \
    do {                                                  \
        if (cl_int devsim_f_ = ::devsim::fault(name)) {   \
            if (::devsim::tracing()) {                    \
                ::devsim::Line devsim_l_(name);           \
                args(devsim_l_);                          \
                devsim_l_.raw("fault").status(devsim_f_); \
            }                                             \
            return devsim_f_;                             \
        }                                                 \
    } while (0)

#define DEVSIM_TRACE_STATUS(name, args, st) \
    do {                                    \
        if (::devsim::tracing()) {          \
            ::devsim::Line devsim_l_(name); \
            args(devsim_l_);                \
            devsim_l_.status(st);           \
        }                                   \
    } while (0)

#define DEVSIM_TRACE_OBJECT(name, args, obj, err) \
    do {                                          \
        if (::devsim::tracing()) {                \
            ::devsim::Line devsim_l_(name);       \
            args(devsim_l_);                      \
            devsim_l_.object(obj, err);           \
        }                                         \
    } while (0)

// A creator's trace line; `injected` is the fault status it returned, if any.
#define DEVSIM_TRACE_CREATED(name, args, injected, obj, err) \
    do {                                                     \
        if (::devsim::tracing()) {                           \
            ::devsim::Line devsim_l_(name);                  \
            args(devsim_l_);                                 \
            if (injected) devsim_l_.raw("fault");            \
            devsim_l_.object(obj, err);                      \
        }                                                    \
    } while (0)

namespace devsim {

// The status for a call whose host runtime is missing, else 0.
inline cl_int no_host() {
    return host().loaded ? 0 : kNoHostStatus;
}

// Registers `event` when the caller asked for one and the call succeeded.
inline void reg_event(cl_int st, cl_event* event) {
    if (st == CL_SUCCESS && event && *event) reg_add(*event, kEvent);
}

}  // namespace devsim
