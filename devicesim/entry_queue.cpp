// Command queues: host queues pass through; on-device queues are the emulator's own objects,
// since the host runtime cannot create them.
#include "devicesim/entry_util.h"

using namespace devicesim;

namespace {

// Formats a zero-terminated key/value list for the trace. Two pairs come out as {k:v,k:v} in hex.
// The index moves by two, so the limit of 32 cuts the text after 16 pairs.
std::string PropsText(const cl_queue_properties* p) {
    if (!p) return "null";
    std::string t = "{";
    for (int i = 0; p[i] && i < 32; i += 2) {
        if (i) t += ",";
        t += Hex(p[i]) + ":" + Hex(p[i + 1]);
    }
    return t + "}";
}

// Builds the emulator's own queue object, or returns null with the reason in err, which must not
// be null. All checks come before the allocation and the context retain, so a refusal has nothing
// to undo.
cl_command_queue CreateDeviceQueue(cl_context context, cl_device_id device,
                                   cl_command_queue_properties props, cl_uint size, bool sizeGiven,
                                   cl_int* err) {
    // A device without on-device queues refuses the property, as OpenCL 3.0 drivers do.
    if (CurrentStrictness().noDeviceQueue.load(std::memory_order_relaxed)) {
        *err = CL_INVALID_QUEUE_PROPERTIES;
        return nullptr;
    }
    // Only the device-queue bits are allowed, and a device queue is always out of order.
    const cl_command_queue_properties allowed = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE |
                                                CL_QUEUE_PROFILING_ENABLE | CL_QUEUE_ON_DEVICE |
                                                CL_QUEUE_ON_DEVICE_DEFAULT;
    // Out-of-order mode has to be requested explicitly; it is not added for the caller. An
    // explicit size of 262144 bytes still passes and 262145 is refused.
    if ((props & ~allowed) || !(props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) ||
        (sizeGiven && size > 256 * 1024)) {
        *err = CL_INVALID_VALUE;
        return nullptr;
    }
    // The reference count itself is not used. The query is a probe: the host's status tells
    // whether the context handle is valid, and the device type query below does the same for the
    // device.
    cl_uint refs = 0;
    if (host().clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof refs, &refs, nullptr) !=
        CL_SUCCESS) {
        *err = CL_INVALID_CONTEXT;
        return nullptr;
    }
    cl_device_type type = 0;
    if (host().clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) {
        *err = CL_INVALID_DEVICE;
        return nullptr;
    }
    // The object's address becomes the handle the application holds. Ownership goes with it until
    // the last clReleaseCommandQueue reaches DestroyDeviceQueue.
    auto* q = new DeviceQueue;
    q->magic = kDeviceQueueMagic;
    q->context = context;
    q->device = device;
    q->properties = props;
    q->size = sizeGiven ? size : 16 * 1024;
    host().clRetainContext(context);  // a queue holds its context
    *err = CL_SUCCESS;
    return reinterpret_cast<cl_command_queue>(q);
}

// Balances the context retain made in CreateDeviceQueue. The context has to be read and released
// before the delete, and the queue must not be touched afterwards.
void DestroyDeviceQueue(DeviceQueue* q) {
    host().clReleaseContext(q->context);
    q->magic = 0;
    delete q;
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_command_queue CL_API_CALL
clCreateCommandQueue(cl_context context, cl_device_id device,
                     cl_command_queue_properties properties, cl_int* errcodeRet) {
    auto args = [&](Line& L) {
        L.h("context", context).h("device", device).x("properties", properties);
    };
    cl_int err;
    cl_command_queue q = nullptr;
    // Faults are checked before the host, so an injected status is returned even when no host
    // runtime is loaded.
    cl_int injected = fault("clCreateCommandQueue");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        err = nh;
    } else if (properties &
               ~static_cast<cl_command_queue_properties>(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE |
                                                         CL_QUEUE_PROFILING_ENABLE)) {
        err = CL_INVALID_VALUE;  // device-queue bits are not for this entry point
    } else {
        // The host writes to the local err and not to errcodeRet, because the caller may pass null
        // there and the trace line needs the status in either case.
        q = host().clCreateCommandQueue(context, device, properties, &err);
    }
    RegAdd(q, kQueue);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateCommandQueue", args, injected, q, err);
    return q;
}

// Parses the property list first, then picks who owns the queue: CL_QUEUE_ON_DEVICE leads to
// CreateDeviceQueue, anything else to the host. Both paths meet again at the registry, the error
// code and the trace.
CL_API_ENTRY cl_command_queue CL_API_CALL
clCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
                                   const cl_queue_properties* properties, cl_int* errcodeRet) {
    auto args = [&](Line& L) {
        L.h("context", context).h("device", device).s("properties", PropsText(properties));
    };
    cl_command_queue_properties props = 0;
    cl_uint size = 0;
    bool sizeGiven = false, bad = false;
    // Keys sit at even positions and a zero key ends the list; a null list means no properties. If
    // a key is repeated, the last value wins. An unknown key is only noted here, so that an
    // injected fault or a missing host is reported first.
    for (const cl_queue_properties* p = properties; p && *p; p += 2) {
        if (p[0] == CL_QUEUE_PROPERTIES)
            props = p[1];
        else if (p[0] == CL_QUEUE_SIZE)
            size = static_cast<cl_uint>(p[1]), sizeGiven = true;
        else
            bad = true;
    }
    cl_int err;
    cl_command_queue q = nullptr;
    Kind kind = kQueue;
    cl_int injected = fault("clCreateCommandQueueWithProperties");
    if (injected) {
        err = injected;
    } else if (cl_int nh = NoHost()) {
        // A size, or the default-queue bit, makes sense only for an on-device queue. For example,
        // CL_QUEUE_SIZE with just CL_QUEUE_PROFILING_ENABLE set is refused with CL_INVALID_VALUE.
        err = nh;
    } else if (bad || ((props & CL_QUEUE_ON_DEVICE_DEFAULT) && !(props & CL_QUEUE_ON_DEVICE)) ||
               (sizeGiven && !(props & CL_QUEUE_ON_DEVICE))) {
        err = CL_INVALID_VALUE;
    } else if (props & CL_QUEUE_ON_DEVICE) {
        q = CreateDeviceQueue(context, device, props, size, sizeGiven, &err);
        kind = kDeviceQueue;
    } else {
        // The host gets the caller's original list, not the parsed values, so it applies its own
        // checks to it.
        q = host().clCreateCommandQueueWithProperties(context, device, properties, &err);
    }
    RegAdd(q, kind);
    if (errcodeRet) *errcodeRet = err;
    DEVSIM_TRACE_CREATED("clCreateCommandQueueWithProperties", args, injected, q, err);
    return q;
}

CL_API_ENTRY cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue queue) {
    auto args = [&](Line& L) { L.h("queue", queue); };
    DEVSIM_FAULT_STATUS("clRetainCommandQueue", args);
    cl_int st = NoHost();
    // With no host, st already holds the status to return, and the empty branch skips both kinds
    // of queue.
    if (st) {
    } else if (DeviceQueue* d = AsDeviceQueue(queue)) {
        d->refs.fetch_add(1);
    } else {
        st = host().clRetainCommandQueue(queue);
    }
    // The registry counts along for both kinds of queue, but only after a retain that succeeded,
    // so that its count stays in step with the real one.
    if (st == CL_SUCCESS) RegRetain(queue);
    DEVSIM_TRACE_STATUS("clRetainCommandQueue", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue queue) {
    // The handle's text is taken before the release, since the queue and its registry entry may be
    // gone when the trace line is written.
    std::string name = tracing() ? HandleText(queue) : std::string();
    auto args = [&](Line& L) { L.s("queue", name); };
    DEVSIM_FAULT_STATUS("clReleaseCommandQueue", args);
    cl_int st = NoHost();
    if (st) {
    } else if (DeviceQueue* d = AsDeviceQueue(queue)) {
        // The registry is updated while the object still exists. After the delete, its address
        // could be reused for a new queue and the two would be confused.
        RegRelease(queue);
        // fetch_sub returns the count before the subtraction: 2 means one reference remains, 1
        // means this was the last and the queue is destroyed.
        if (d->refs.fetch_sub(1) == 1) DestroyDeviceQueue(d);
    } else {
        st = host().clReleaseCommandQueue(queue);
        // Here the host goes first, because a release it refuses must leave the registry's count
        // unchanged.
        if (st == CL_SUCCESS) RegRelease(queue);
    }
    DEVSIM_TRACE_STATUS("clReleaseCommandQueue", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clGetCommandQueueInfo(cl_command_queue queue,
                                                      cl_command_queue_info paramName,
                                                      size_t paramValueSize, void* paramValue,
                                                      size_t* paramValueSizeRet) {
    auto args = [&](Line& L) { L.h("queue", queue).x("param", paramName); };
    DEVSIM_FAULT_STATUS("clGetCommandQueueInfo", args);
    cl_int st = NoHost();
    size_t n = paramValueSize;
    void* v = paramValue;
    size_t* r = paramValueSizeRet;
    if (st) {
    } else if (DeviceQueue* d = AsDeviceQueue(queue)) {
        switch (paramName) {
            case CL_QUEUE_CONTEXT:
                st = InfoReturn(&d->context, sizeof d->context, n, v, r);
                break;
            case CL_QUEUE_DEVICE:
                st = InfoReturn(&d->device, sizeof d->device, n, v, r);
                break;
            case CL_QUEUE_REFERENCE_COUNT: {
                // The counter is atomic, so its value is loaded into a plain cl_uint, the type
                // OpenCL defines for this query, before its bytes are copied out.
                cl_uint c = static_cast<cl_uint>(d->refs.load());
                st = InfoReturn(&c, sizeof c, n, v, r);
                break;
            }
            case CL_QUEUE_PROPERTIES:
                st = InfoReturn(&d->properties, sizeof d->properties, n, v, r);
                break;
            case CL_QUEUE_SIZE:
                st = InfoReturn(&d->size, sizeof d->size, n, v, r);
                break;
            case CL_QUEUE_DEVICE_DEFAULT: {
                cl_command_queue self = queue;
                st = InfoReturn(&self, sizeof self, n, v, r);
                break;
            }
            // Other parameters are refused here and not forwarded, because the handle points to an
            // emulator object that the host does not know.
            default:
                st = CL_INVALID_VALUE;
        }
    } else {
        st = host().clGetCommandQueueInfo(queue, paramName, n, v, r);
    }
    DEVSIM_TRACE_STATUS("clGetCommandQueueInfo", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clFlush(cl_command_queue queue) {
    auto args = [&](Line& L) { L.h("queue", queue); };
    DEVSIM_FAULT_STATUS("clFlush", args);
    cl_int st = NoHost();
    // An on-device queue has nothing to flush on the host, so the call succeeds without reaching
    // it. A missing host is still reported first, for both kinds of queue.
    if (!st && !AsDeviceQueue(queue)) st = host().clFlush(queue);
    DEVSIM_TRACE_STATUS("clFlush", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue queue) {
    auto args = [&](Line& L) { L.h("queue", queue); };
    DEVSIM_FAULT_STATUS("clFinish", args);
    cl_int st = NoHost();
    // As in clFlush, the host must not see an emulator handle; for an on-device queue this returns
    // at once without waiting.
    if (!st && !AsDeviceQueue(queue)) st = host().clFinish(queue);
    DEVSIM_TRACE_STATUS("clFinish", args, st);
    return st;
}

}  // extern "C"
