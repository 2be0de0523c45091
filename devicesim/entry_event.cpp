// Events of split launches: the event handed out for a launch run as uniform pieces stands for
// the whole launch. Transfers, mappings and the other event calls pass through
// (entry_pass_through.cpp).
#include "devicesim/entry_util.h"
#include "devicesim/split_launch.h"

using namespace devicesim;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event, cl_profiling_info paramName,
                                                        size_t paramValueSize, void* paramValue,
                                                        size_t* paramValueSizeRet) {
    auto args = [&](Line& L) { L.h("event", event).x("param", paramName); };
    DEVSIM_FAULT_STATUS("clGetEventProfilingInfo", args);
    cl_int st = NoHost();
    cl_event source = event;
    if (paramName == CL_PROFILING_COMMAND_QUEUED || paramName == CL_PROFILING_COMMAND_SUBMIT ||
        paramName == CL_PROFILING_COMMAND_START)
        source = SplitStartEvent(event);
    if (!st)
        st = host().clGetEventProfilingInfo(source, paramName, paramValueSize, paramValue,
                                            paramValueSizeRet);
    DEVSIM_TRACE_STATUS("clGetEventProfilingInfo", args, st);
    return st;
}

}  // extern "C"
