// Events of split launches: the event handed out for a launch run as uniform pieces stands for
// the whole launch. Transfers, mappings and the other event calls pass through
// (entry_pass_through.cpp).
#include "devicesim/entry_util.h"
#include "devicesim/split_launch.h"

using namespace devsim;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event,
                                                        cl_profiling_info param_name,
                                                        size_t param_value_size, void* param_value,
                                                        size_t* param_value_size_ret) {
    auto args = [&](Line& L) { L.h("event", event).x("param", param_name); };
    DEVSIM_FAULT_STATUS("clGetEventProfilingInfo", args);
    cl_int st = no_host();
    cl_event source = event;
    if (param_name == CL_PROFILING_COMMAND_QUEUED || param_name == CL_PROFILING_COMMAND_SUBMIT ||
        param_name == CL_PROFILING_COMMAND_START)
        source = split_start_event(event);
    if (!st)
        st = host().clGetEventProfilingInfo(source, param_name, param_value_size, param_value,
                                            param_value_size_ret);
    DEVSIM_TRACE_STATUS("clGetEventProfilingInfo", args, st);
    return st;
}

}  // extern "C"
