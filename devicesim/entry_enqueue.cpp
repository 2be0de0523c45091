// Transfers, mappings and events. Commands on a device queue are refused: the host cannot
// run them, and a phone runtime only takes kernel enqueues from kernels there.
#include "devicesim/entry_util.h"
#include "devicesim/split_launch.h"

using namespace devsim;

#define DEVSIM_HOST_QUEUE_ONLY(queue) \
    if (!st && as_device_queue(queue)) st = CL_INVALID_COMMAND_QUEUE

namespace {

// The body the host-queue commands share: an armed fault, no host, a device queue (refused),
// then the host's call, the event it gave registered, and the trace line.
template <typename Args, typename Call>
cl_int host_command(const char* name, cl_command_queue queue, cl_event* event, const Args& args,
                    const Call& call) {
    DEVSIM_FAULT_STATUS(name, args);
    cl_int st = no_host();
    DEVSIM_HOST_QUEUE_ONLY(queue);
    if (!st) st = call();
    reg_event(st, event);
    DEVSIM_TRACE_STATUS(name, args, st);
    return st;
}

// Trace arguments of a buffer read or write.
auto buffer_transfer_args(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                          size_t size, const void* ptr, cl_uint num_waits, cl_event* event) {
    return [=](Line& L) {
        L.h("queue", queue)
            .h("buffer", buffer)
            .u("blocking", blocking)
            .u("offset", offset)
            .u("size", size)
            .p("ptr", ptr)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
}

// Trace arguments of an image read or write.
auto image_transfer_args(cl_command_queue queue, cl_mem image, cl_bool blocking,
                         const size_t* origin, const size_t* region, size_t row_pitch,
                         size_t slice_pitch, const void* ptr, cl_uint num_waits, cl_event* event) {
    return [=](Line& L) {
        L.h("queue", queue)
            .h("image", image)
            .u("blocking", blocking)
            .sizes("origin", 3, origin)
            .sizes("region", 3, region)
            .u("row_pitch", row_pitch)
            .u("slice_pitch", slice_pitch)
            .p("ptr", ptr)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer,
                                                    cl_bool blocking, size_t offset, size_t size,
                                                    void* ptr, cl_uint num_waits,
                                                    const cl_event* waits, cl_event* event) {
    return host_command(
        "clEnqueueReadBuffer", queue, event,
        buffer_transfer_args(queue, buffer, blocking, offset, size, ptr, num_waits, event), [&] {
            return host().clEnqueueReadBuffer(queue, buffer, blocking, offset, size, ptr, num_waits,
                                              waits, event);
        });
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer,
                                                     cl_bool blocking, size_t offset, size_t size,
                                                     const void* ptr, cl_uint num_waits,
                                                     const cl_event* waits, cl_event* event) {
    return host_command(
        "clEnqueueWriteBuffer", queue, event,
        buffer_transfer_args(queue, buffer, blocking, offset, size, ptr, num_waits, event), [&] {
            return host().clEnqueueWriteBuffer(queue, buffer, blocking, offset, size, ptr,
                                               num_waits, waits, event);
        });
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue queue, cl_mem src, cl_mem dst,
                                                    size_t src_offset, size_t dst_offset,
                                                    size_t size, cl_uint num_waits,
                                                    const cl_event* waits, cl_event* event) {
    auto args = [&](Line& L) {
        L.h("queue", queue)
            .h("src", src)
            .h("dst", dst)
            .u("src_offset", src_offset)
            .u("dst_offset", dst_offset)
            .u("size", size)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
    return host_command("clEnqueueCopyBuffer", queue, event, args, [&] {
        return host().clEnqueueCopyBuffer(queue, src, dst, src_offset, dst_offset, size, num_waits,
                                          waits, event);
    });
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue queue, cl_mem image,
                                                   cl_bool blocking, const size_t* origin,
                                                   const size_t* region, size_t row_pitch,
                                                   size_t slice_pitch, void* ptr, cl_uint num_waits,
                                                   const cl_event* waits, cl_event* event) {
    return host_command("clEnqueueReadImage", queue, event,
                        image_transfer_args(queue, image, blocking, origin, region, row_pitch,
                                            slice_pitch, ptr, num_waits, event),
                        [&] {
                            return host().clEnqueueReadImage(queue, image, blocking, origin, region,
                                                             row_pitch, slice_pitch, ptr, num_waits,
                                                             waits, event);
                        });
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue queue, cl_mem image,
                                                    cl_bool blocking, const size_t* origin,
                                                    const size_t* region, size_t row_pitch,
                                                    size_t slice_pitch, const void* ptr,
                                                    cl_uint num_waits, const cl_event* waits,
                                                    cl_event* event) {
    return host_command("clEnqueueWriteImage", queue, event,
                        image_transfer_args(queue, image, blocking, origin, region, row_pitch,
                                            slice_pitch, ptr, num_waits, event),
                        [&] {
                            return host().clEnqueueWriteImage(queue, image, blocking, origin,
                                                              region, row_pitch, slice_pitch, ptr,
                                                              num_waits, waits, event);
                        });
}

CL_API_ENTRY void* CL_API_CALL clEnqueueMapBuffer(cl_command_queue queue, cl_mem buffer,
                                                  cl_bool blocking, cl_map_flags map_flags,
                                                  size_t offset, size_t size, cl_uint num_waits,
                                                  const cl_event* waits, cl_event* event,
                                                  cl_int* errcode_ret) {
    auto args = [&](Line& L) {
        L.h("queue", queue)
            .h("buffer", buffer)
            .u("blocking", blocking)
            .x("map_flags", map_flags)
            .u("offset", offset)
            .u("size", size)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
    cl_int err = fault("clEnqueueMapBuffer");
    void* p = nullptr;
    if (!err) err = no_host();
    if (!err && as_device_queue(queue)) err = CL_INVALID_COMMAND_QUEUE;
    if (!err)
        p = host().clEnqueueMapBuffer(queue, buffer, blocking, map_flags, offset, size, num_waits,
                                      waits, event, &err);
    reg_event(err, event);
    if (errcode_ret) *errcode_ret = err;
    if (tracing()) {
        Line L("clEnqueueMapBuffer");
        args(L);
        L.value((p ? hex(reinterpret_cast<uintptr_t>(p)) : std::string("null")) +
                " err=" + std::to_string(err));
    }
    return p;
}

CL_API_ENTRY void* CL_API_CALL clEnqueueMapImage(cl_command_queue queue, cl_mem image,
                                                 cl_bool blocking, cl_map_flags map_flags,
                                                 const size_t* origin, const size_t* region,
                                                 size_t* row_pitch, size_t* slice_pitch,
                                                 cl_uint num_waits, const cl_event* waits,
                                                 cl_event* event, cl_int* errcode_ret) {
    auto args = [&](Line& L) {
        L.h("queue", queue)
            .h("image", image)
            .u("blocking", blocking)
            .x("map_flags", map_flags)
            .sizes("origin", 3, origin)
            .sizes("region", 3, region)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
    cl_int err = fault("clEnqueueMapImage");
    void* p = nullptr;
    if (!err) err = no_host();
    if (!err && as_device_queue(queue)) err = CL_INVALID_COMMAND_QUEUE;
    if (!err)
        p = host().clEnqueueMapImage(queue, image, blocking, map_flags, origin, region, row_pitch,
                                     slice_pitch, num_waits, waits, event, &err);
    reg_event(err, event);
    if (errcode_ret) *errcode_ret = err;
    if (tracing()) {
        Line L("clEnqueueMapImage");
        args(L);
        if (row_pitch && err == CL_SUCCESS) L.u("row_pitch", *row_pitch);
        L.value((p ? hex(reinterpret_cast<uintptr_t>(p)) : std::string("null")) +
                " err=" + std::to_string(err));
    }
    return p;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue queue, cl_mem memobj,
                                                        void* mapped_ptr, cl_uint num_waits,
                                                        const cl_event* waits, cl_event* event) {
    auto args = [&](Line& L) {
        L.h("queue", queue)
            .h("mem", memobj)
            .p("ptr", mapped_ptr)
            .u("waits", num_waits)
            .s("event", event ? "yes" : "no");
    };
    return host_command("clEnqueueUnmapMemObject", queue, event, args, [&] {
        return host().clEnqueueUnmapMemObject(queue, memobj, mapped_ptr, num_waits, waits, event);
    });
}

CL_API_ENTRY cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list) {
    auto args = [&](Line& L) {
        L.u("num_events", num_events);
        if (event_list && num_events) L.h("first", event_list[0]);
    };
    DEVSIM_FAULT_STATUS("clWaitForEvents", args);
    cl_int st = no_host();
    if (!st) st = host().clWaitForEvents(num_events, event_list);
    DEVSIM_TRACE_STATUS("clWaitForEvents", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name,
                                               size_t param_value_size, void* param_value,
                                               size_t* param_value_size_ret) {
    auto args = [&](Line& L) { L.h("event", event).x("param", param_name); };
    DEVSIM_FAULT_STATUS("clGetEventInfo", args);
    cl_int st = no_host();
    if (!st)
        st = host().clGetEventInfo(event, param_name, param_value_size, param_value,
                                   param_value_size_ret);
    DEVSIM_TRACE_STATUS("clGetEventInfo", args, st);
    return st;
}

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

CL_API_ENTRY cl_int CL_API_CALL clRetainEvent(cl_event event) {
    auto args = [&](Line& L) { L.h("event", event); };
    DEVSIM_FAULT_STATUS("clRetainEvent", args);
    cl_int st = no_host();
    if (!st) st = host().clRetainEvent(event);
    if (st == CL_SUCCESS) reg_retain(event);
    DEVSIM_TRACE_STATUS("clRetainEvent", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseEvent(cl_event event) {
    std::string name = tracing() ? handle_text(event) : std::string();
    auto args = [&](Line& L) { L.s("event", name); };
    DEVSIM_FAULT_STATUS("clReleaseEvent", args);
    cl_int st = no_host();
    if (!st) st = host().clReleaseEvent(event);
    if (st == CL_SUCCESS && reg_release(event)) forget_split_event(event);
    DEVSIM_TRACE_STATUS("clReleaseEvent", args, st);
    return st;
}

}  // extern "C"
