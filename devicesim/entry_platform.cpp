// Platforms and devices: the phone identity of each profile over the host device, and contexts
// by device type. Retain, release, clCreateContext and clGetContextInfo pass through
// (entry_pass_through.cpp).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devicesim/entry_util.h"

using namespace devicesim;

namespace {

// Numerically 1 | 4 = 5, so a single mask test in HostDeviceType catches a request that carries
// either bit.
constexpr cl_device_type kAnyGpuType = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT;

// Asks the host twice, first for the size and then for the text. A failure in either call, or a
// size of 0, gives an empty string, so callers can concatenate the result without checking a
// status.
std::string HostDeviceText(cl_device_id dev, cl_device_info what) {
    size_t n = 0;
    if (host().clGetDeviceInfo(dev, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::string t(n, '\0');
    if (host().clGetDeviceInfo(dev, what, n, &t[0], nullptr) != CL_SUCCESS) return {};
    // The size from the host counts the terminating NUL: "abcd" comes back as 5 bytes and is cut
    // to 4 here. Left in, the NUL would end up in the middle of the strings that callers build
    // from this text.
    t.resize(std::strlen(t.c_str()));
    return t;
}

// Works as HostDeviceText does, with an empty string standing for any failure.
std::string HostPlatformText(cl_platform_id p, cl_platform_info what) {
    size_t n = 0;
    if (host().clGetPlatformInfo(p, what, 0, nullptr, &n) != CL_SUCCESS || n == 0) return {};
    std::string t(n, '\0');
    if (host().clGetPlatformInfo(p, what, n, &t[0], nullptr) != CL_SUCCESS) return {};
    t.resize(std::strlen(t.c_str()));
    return t;
}

// Appends the profile's extension names that `list` does not hold yet.
std::string WithProfileExtensions(std::string list) {
    std::string ext = Traits().extensions;
    size_t pos = 0;
    // Walks the space-separated names. For "a b", the first pass takes "a" and moves pos to 2, the
    // second finds no further space, takes "b" up to the end and moves pos past the size, which
    // ends the loop.
    while (pos < ext.size()) {
        size_t e = ext.find(' ', pos);
        if (e == std::string::npos) e = ext.size();
        std::string name = ext.substr(pos, e - pos);
        // Spaces on both sides make the search match whole names, including the first and last in
        // the list. Without them a name that is a prefix of a longer one would count as present.
        // It is rebuilt in each pass because list may have grown.
        std::string padded = " " + list + " ";
        if (padded.find(" " + name + " ") == std::string::npos) {
            while (!list.empty() && list.back() == ' ') list.pop_back();
            // Trailing spaces were stripped just above, so exactly one space separates the old
            // text from the new name, and an empty list gets no leading space.
            list += (list.empty() ? "" : " ") + name;
        }
        pos = e + 1;
    }
    return list;
}

// The host's extension list less those a phone GPU lacks on the strict profile (cl_khr_fp64).
std::string DeviceExtensions(cl_device_id dev) {
    // The padding lets the search below find the name at either end of the list as well.
    std::string list = " " + HostDeviceText(dev, CL_DEVICE_EXTENSIONS) + " ";
    if (Strict()) {
        // The pattern is 13 characters long but 12 are erased: the closing space stays as the
        // separator before the next name. " a cl_khr_fp64 b " becomes " a b ". Erasing all 13
        // would join the neighbours into one word.
        size_t at;
        while ((at = list.find(" cl_khr_fp64 ")) != std::string::npos) list.erase(at, 12);
    }
    // Trims the padding added above. If the host list was empty, only spaces are left, b is npos,
    // and the profile's names are added to an empty string.
    size_t b = list.find_first_not_of(' '), e = list.find_last_not_of(' ');
    return WithProfileExtensions(b == std::string::npos ? std::string()
                                                        : list.substr(b, e - b + 1));
}

// "OpenCL 2.0 VERUZSIM-QCOM 1f2e..." : short, and different for every host device and driver,
// so that binaries cached for one host are never loaded on another.
std::string DeviceVersion(cl_device_id dev) {
    // The newlines keep the three fields apart, so text moving from the end of one field to the
    // start of the next still changes the hash input.
    std::string id = HostDeviceText(dev, CL_DEVICE_NAME) + "\n" +
                     HostDeviceText(dev, CL_DEVICE_VERSION) + "\n" +
                     HostDeviceText(dev, CL_DRIVER_VERSION);
    uint64_t h = 1469598103934665603ull;
    // Byte-wise xor and multiply in the FNV-1a style, wrapping modulo 2^64. The cast to unsigned
    // char matters where char is signed: a byte above 127 would otherwise be sign-extended and
    // flip the upper bits of h, giving another result than on other platforms.
    for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char buf[80];
    // The fixed text, the 16 hash digits and the NUL take 38 of the 80 bytes, which leaves 42 for
    // the version tag. With a longer tag snprintf would cut digits off the end of the hash, the
    // part that tells hosts apart.
    std::snprintf(buf, sizeof buf, "OpenCL %s VERUZSIM-%s %016llx", OpenclC12Only() ? "3.0" : "2.0",
                  Traits().versionTag, static_cast<unsigned long long>(h));
    return buf;
}

// Read anew for each query. The relaxed load is enough because the flag is used by itself and
// orders no other data. All the on-device queue answers in DeviceOverride depend on it, so that
// they agree with each other.
bool DeviceQueues() {
    return !CurrentStrictness().noDeviceQueue.load(std::memory_order_relaxed);
}

// The size handed on is sizeof(T), so T has to be the exact type OpenCL defines for the query.
// Callers name it explicitly where a plain literal would deduce int.
template <typename T>
cl_int InfoValue(T v, size_t n, void* out, size_t* ret) {
    return InfoReturn(&v, sizeof v, n, out, ret);
}

// Device queries answered by the profile; false: ask the host.
// A reported number (see reported()) as the query's type.
template <typename T>
bool ReportedNumber(const char* name, size_t n, void* out, size_t* ret, cl_int* st) {
    std::string value;
    // With no reported value, st and the output stay untouched and the caller goes on to its
    // default. Otherwise base 0 lets the value be written in decimal or hex: "262144" and
    // "0x40000" give the same number. Text that is not a number yields 0.
    if (!ReportedValue(name, &value)) return false;
    *st = InfoValue<T>(static_cast<T>(std::strtoull(value.c_str(), nullptr, 0)), n, out, ret);
    return true;
}

// True means the query has been answered and st holds the outcome, which may be an error from the
// size check. False means that st and the outputs were left alone. The caller must have checked
// dev with the host beforehand, since most cases never look at it.
bool DeviceOverride(cl_device_id dev, cl_device_info what, size_t n, void* out, size_t* ret,
                    cl_int* st) {
    std::string text;
    switch (what) {
        // Without a reported value the host's own driver version shows through.
        case CL_DRIVER_VERSION:
            if (!ReportedValue("driver_version", &text)) return false;
            *st = InfoText(text, n, out, ret);
            return true;
        // Says GPU whatever the host device really is, in keeping with HostDeviceType, which lets
        // a GPU request find host devices of all types.
        case CL_DEVICE_TYPE:
            *st = InfoValue<cl_device_type>(CL_DEVICE_TYPE_GPU, n, out, ret);
            return true;
        case CL_DEVICE_VENDOR:
            *st = InfoText(Traits().platformVendor, n, out, ret);
            return true;
        case CL_DEVICE_NAME:
            *st = InfoText(Traits().deviceName, n, out, ret);
            return true;
        case CL_DEVICE_VERSION:
            // A reported version wins over the generated one, and then the text no longer carries
            // the host hash.
            if (!ReportedValue("device_version", &text)) text = DeviceVersion(dev);
            *st = InfoText(text, n, out, ret);
            return true;
        // Follows the same 3.0 or 2.0 choice as DeviceVersion. A reported device_version text does
        // not alter this number.
        case CL_DEVICE_NUMERIC_VERSION:
            *st = InfoValue<cl_version>(
                OpenclC12Only() ? CL_MAKE_VERSION(3, 0, 0) : CL_MAKE_VERSION(2, 0, 0), n, out, ret);
            return true;
        case CL_DEVICE_EXTENSIONS:
            *st = InfoText(DeviceExtensions(dev), n, out, ret);
            return true;
        case CL_DEVICE_OPENCL_C_VERSION:  // both phone families compile OpenCL C 2.0
            *st = InfoText(OpenclC12Only() ? "OpenCL C 1.2 " : "OpenCL C 2.0 ", n, out, ret);
            return true;
        case CL_DEVICE_OPENCL_C_ALL_VERSIONS: {
            // An OpenCL 3.0 device that offers OpenCL C 1.0 to 1.2 only; a 2.0 device has no
            // such query.
            if (!OpenclC12Only()) return false;
            // Zero-filled, so the bytes behind each short name are defined when the whole array is
            // returned.
            cl_name_version v[3] = {};
            // k is the minor version: the entries come out as 1.0.0, 1.1.0 and 1.2.0, all under
            // the name "OpenCL C".
            for (cl_uint k = 0; k < 3; ++k) {
                v[k].version = CL_MAKE_VERSION(1u, k, 0u);
                std::snprintf(v[k].name, sizeof v[k].name, "OpenCL C");
            }
            *st = InfoReturn(v, sizeof v, n, out, ret);
            return true;
        }
        // A config of 0 is how OpenCL says that doubles are unsupported. It has to go together
        // with the vector widths of 0 below and with the removal of cl_khr_fp64 in
        // DeviceExtensions, all under Strict(), or a program would get contradictory answers.
        case CL_DEVICE_DOUBLE_FP_CONFIG:
            if (!Strict()) return false;
            *st = InfoValue<cl_device_fp_config>(0, n, out, ret);
            return true;
        case CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE:
        case CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE:
            if (!Strict()) return false;
            *st = InfoValue<cl_uint>(0, n, out, ret);
            return true;
        case CL_DEVICE_HALF_FP_CONFIG:
            *st =
                InfoValue<cl_device_fp_config>(CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN, n, out, ret);
            return true;
        // A width of 1 means scalar halves; 0 would say that half is not supported at all.
        case CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF:
        case CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF:
            *st = InfoValue<cl_uint>(1, n, out, ret);
            return true;
        case CL_DEVICE_QUEUE_ON_DEVICE_PROPERTIES:
            *st = InfoValue<cl_command_queue_properties>(
                DeviceQueues() ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE
                               : 0,
                n, out, ret);
            return true;
        case CL_DEVICE_QUEUE_ON_DEVICE_PREFERRED_SIZE:
            *st = InfoValue<cl_uint>(DeviceQueues() ? 16 * 1024 : 0, n, out, ret);
            return true;
        // A reported queue_max_size applies even when device queues are switched off. The default
        // is 262144 bytes, or 0 without queues.
        case CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE:
            if (ReportedNumber<cl_uint>("queue_max_size", n, out, ret, st)) return true;
            *st = InfoValue<cl_uint>(DeviceQueues() ? 256 * 1024 : 0, n, out, ret);
            return true;
        case CL_DEVICE_MAX_ON_DEVICE_QUEUES:
            *st = InfoValue<cl_uint>(DeviceQueues() ? 1 : 0, n, out, ret);
            return true;
        case CL_DEVICE_MAX_ON_DEVICE_EVENTS:
            *st = InfoValue<cl_uint>(DeviceQueues() ? 1024 : 0, n, out, ret);
            return true;
        // As with the maximum queue size, a reported value takes precedence over the
        // DeviceQueues() setting.
        case CL_DEVICE_DEVICE_ENQUEUE_CAPABILITIES:
            if (ReportedNumber<cl_device_device_enqueue_capabilities>("enqueue_capabilities", n,
                                                                      out, ret, st)) {
                return true;
            }
            *st = InfoValue<cl_device_device_enqueue_capabilities>(
                DeviceQueues() ? CL_DEVICE_QUEUE_SUPPORTED : 0, n, out, ret);
            return true;
        // The || binds tighter than the ?:, so either condition alone is enough to report
        // CL_FALSE.
        case CL_DEVICE_NON_UNIFORM_WORK_GROUP_SUPPORT:
            *st = InfoValue<cl_bool>(
                gStrictWorkgroups.load() || OpenclC12Only() ? CL_FALSE : CL_TRUE, n, out, ret);
            return true;
        default:
            return false;
    }
}

// Same contract as DeviceOverride: true with the outcome in st, or false with nothing touched. The
// handle is needed just for the extension list, which starts from the host's.
bool PlatformOverride(cl_platform_id p, cl_platform_info what, size_t n, void* out, size_t* ret,
                      cl_int* st) {
    switch (what) {
        case CL_PLATFORM_VENDOR:
            *st = InfoText(Traits().platformVendor, n, out, ret);
            return true;
        case CL_PLATFORM_NAME:
            *st = InfoText(Traits().platformName, n, out, ret);
            return true;
        case CL_PLATFORM_VERSION:
            *st = InfoText(Traits().platformVersion, n, out, ret);
            return true;
        case CL_PLATFORM_NUMERIC_VERSION:
            *st = InfoValue<cl_version>(
                OpenclC12Only() ? CL_MAKE_VERSION(3, 0, 0) : CL_MAKE_VERSION(2, 0, 0), n, out, ret);
            return true;
        case CL_PLATFORM_EXTENSIONS:
            *st = InfoText(WithProfileExtensions(HostPlatformText(p, CL_PLATFORM_EXTENSIONS)), n,
                           out, ret);
            return true;
        default:
            return false;
    }
}

// The phone has one GPU device class: GPU and default requests find the host devices, CPU and
// accelerator requests find none.
cl_device_type HostDeviceType(cl_device_type requested, bool* none) {
    *none = false;
    // One matching bit is enough: GPU | CPU is 6, and 6 & 5 is 4, so it finds the host devices,
    // while CPU alone is 2, and 2 & 5 is 0. The result is widened to ALL so that a host with
    // nothing but a CPU device can still play the phone's GPU.
    if (requested == CL_DEVICE_TYPE_ALL || (requested & kAnyGpuType)) return CL_DEVICE_TYPE_ALL;
    *none = true;
    return requested;
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                                 cl_uint* numPlatforms) {
    // One lambda describes the arguments for both the fault check and the trace line, so the two
    // cannot drift apart.
    auto args = [&](Line& L) { L.u("num_entries", num_entries).p("platforms", platforms); };
    DEVSIM_FAULT_STATUS("clGetPlatformIDs", args);
    cl_int st = host().loaded ? host().clGetPlatformIDs(num_entries, platforms, numPlatforms)
                              : kNoHostStatus;
    if (st == CL_SUCCESS && platforms) {
        // The caller's array may be larger than the number of platforms found, and entries past
        // that number are not written. With room for 4 and 1 platform found, just the first handle
        // is registered.
        cl_uint got = num_entries;
        if (numPlatforms && *numPlatforms < got) got = *numPlatforms;
        for (cl_uint i = 0; i < got; ++i) RegNameOnly(platforms[i], kPlatform);
    }
    if (tracing()) {
        Line L("clGetPlatformIDs");
        args(L);
        // Output values are read only after success, since a failed call need not have written
        // them.
        if (numPlatforms && st == CL_SUCCESS) L.u("num_platforms", *numPlatforms);
        if (platforms && st == CL_SUCCESS && num_entries) L.h("first", platforms[0]);
        L.status(st);
    }
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL
clGetPlatformInfo(cl_platform_id platform,
                  // NOLINTNEXTLINE(readability-identifier-naming): in a macro
                  cl_platform_info param_name, size_t paramValueSize, void* paramValue,
                  size_t* paramValueSizeRet) {
    auto args = [&](Line& L) {
        L.h("platform", platform).x("param", param_name).u("size", paramValueSize);
    };
    DEVSIM_FAULT_STATUS("clGetPlatformInfo", args);
    cl_int st;
    if (!host().loaded) {
        st = kNoHostStatus;
    } else {
        // The host checks the platform; the profile answers the identity queries.
        st = host().clGetPlatformInfo(platform, CL_PLATFORM_PROFILE, 0, nullptr, nullptr);
        // The order of the && matters: the profile must not answer for a platform the host has
        // just rejected. When the override answers, it replaces the probe's status through st;
        // when it declines, the host gets the real query.
        if (st == CL_SUCCESS && !PlatformOverride(platform, param_name, paramValueSize, paramValue,
                                                  paramValueSizeRet, &st))
            st = host().clGetPlatformInfo(platform, param_name, paramValueSize, paramValue,
                                          paramValueSizeRet);
    }
    DEVSIM_TRACE_STATUS("clGetPlatformInfo", args, st);
    return st;
}

CL_API_ENTRY cl_int CL_API_CALL
// NOLINTNEXTLINE(readability-identifier-naming): in a macro
clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
               // NOLINTNEXTLINE(readability-identifier-naming): in a macro
               cl_uint num_entries, cl_device_id* devices,
               // NOLINTNEXTLINE(readability-identifier-naming): in a macro
               cl_uint* num_devices) {
    auto args = [&](Line& L) {
        L.h("platform", platform).x("type", device_type).u("num_entries", num_entries);
    };
    DEVSIM_FAULT_STATUS("clGetDeviceIDs", args);
    cl_int st;
    bool none = false;
    cl_device_type t = HostDeviceType(device_type, &none);
    if (!host().loaded) {
        st = kNoHostStatus;
    } else if (none) {
        // Let the host validate the platform and arguments first.
        cl_uint count = 0;
        // The count is passed because a call with neither an array nor a count is itself invalid,
        // which would hide the result of the platform check.
        st = host().clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
        if (st == CL_SUCCESS) {
            // Any bit outside CPU, accelerator and custom makes the type invalid. A request for
            // CPU alone passes this test and, with valid arguments, ends as CL_DEVICE_NOT_FOUND.
            if (device_type &
                ~static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_ACCELERATOR |
                                             CL_DEVICE_TYPE_CUSTOM))
                st = CL_INVALID_DEVICE_TYPE;
            else if ((num_entries == 0 && devices) || (!devices && !num_devices))
                st = CL_INVALID_VALUE;
            else
                st = CL_DEVICE_NOT_FOUND;
        }
    } else {
        st = host().clGetDeviceIDs(platform, t, num_entries, devices, num_devices);
    }
    if (st == CL_SUCCESS && devices) {
        cl_uint got = num_entries;
        // Limits the loop to handles the host really wrote, as in clGetPlatformIDs.
        if (num_devices && *num_devices < got) got = *num_devices;
        for (cl_uint i = 0; i < got; ++i) RegNameOnly(devices[i], kDevice);
    }
    if (tracing()) {
        Line L("clGetDeviceIDs");
        args(L);
        if (num_devices && st == CL_SUCCESS) L.u("num_devices", *num_devices);
        if (devices && st == CL_SUCCESS && num_entries) L.h("first", devices[0]);
        L.status(st);
    }
    return st;
}

// NOLINTNEXTLINE(readability-identifier-naming): in a macro
CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                                size_t paramValueSize, void* paramValue,
                                                size_t* paramValueSizeRet) {
    auto args = [&](Line& L) {
        L.h("device", device).x("param", param_name).u("size", paramValueSize);
    };
    DEVSIM_FAULT_STATUS("clGetDeviceInfo", args);
    cl_int st;
    if (!host().loaded) {
        st = kNoHostStatus;
    } else {
        cl_device_type type = 0;
        // The type itself is thrown away; the call is there to have the host check the handle.
        // Without it, a bad device would get a successful answer from those overrides that never
        // ask the host.
        st = host().clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
        if (st == CL_SUCCESS &&
            !DeviceOverride(device, param_name, paramValueSize, paramValue, paramValueSizeRet, &st))
            st = host().clGetDeviceInfo(device, param_name, paramValueSize, paramValue,
                                        paramValueSizeRet);
    }
    DEVSIM_TRACE_STATUS("clGetDeviceInfo", args, st);
    return st;
}

CL_API_ENTRY cl_context CL_API_CALL
clCreateContextFromType(const cl_context_properties* properties, cl_device_type deviceType,
                        void(CL_CALLBACK* pfnNotify)(const char*, const void*, size_t, void*),
                        void* userData, cl_int* errcodeRet) {
    cl_int err;
    cl_context ctx = nullptr;
    bool none = false;
    cl_device_type t = HostDeviceType(deviceType, &none);
    // Kept in a variable because the trace at the end needs it too. An injected error comes before
    // all other outcomes, and the host is then not called.
    cl_int injected = fault("clCreateContextFromType");
    if (injected) {
        err = injected;
    } else if (!host().loaded) {
        err = kNoHostStatus;
    } else if (none) {
        err = CL_DEVICE_NOT_FOUND;
    } else {
        // The host writes to the local err, not to the caller's pointer, which may be null; that
        // way the trace has the status in either case. In the other branches ctx stays null and
        // err is set by hand.
        ctx = host().clCreateContextFromType(properties, t, pfnNotify, userData, &err);
        RegAdd(ctx, kContext);
    }
    if (errcodeRet) *errcodeRet = err;
    auto args = [&](Line& L) { L.x("type", deviceType); };
    DEVSIM_TRACE_CREATED("clCreateContextFromType", args, injected, ctx, err);
    return ctx;
}

}  // extern "C"
