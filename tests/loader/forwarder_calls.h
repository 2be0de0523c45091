// Calls every exported OpenCL entry point of the library with distinctive arguments and reports
// what came back, so that one loop can check all of them against a runtime (or its absence).
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace loader_test {

// Value a caller's out-variables hold before a call.
constexpr cl_int kUntouchedInt = 0x5a5a;
inline cl_event UntouchedEvent() {
    return reinterpret_cast<cl_event>(std::uintptr_t{0x5e5e0});
}

// Storage for the out-parameters of one call (cl_int* and cl_event*), by parameter index.
struct OutSlots {
    cl_int ints[12];
    cl_event events[12];
};

struct Outcome {
    std::string name;
    bool returnsStatus = false;
    cl_int status = 0;                      // when returnsStatus
    std::uintptr_t handle = 0;              // otherwise
    std::vector<std::uintptr_t> args;       // arguments as passed, as words
    std::vector<std::size_t> intOutputs;    // indices of cl_int* parameters given storage
    std::vector<std::size_t> eventOutputs;  // indices of cl_event* parameters given storage
    bool lastIsErrcode = false;             // handle call whose last parameter is cl_int*
};

template <typename T>
std::uintptr_t ToWord(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uintptr_t>(value);
    }
}

// Argument `i` of type T: out-parameters point into `slots` (or are null when `nullOutputs`),
// other pointers are distinctive addresses that nobody may dereference, numbers are distinctive.
template <typename T>
T MakeArg(std::size_t i, OutSlots& slots, bool nullOutputs, Outcome& outcome) {
    if constexpr (std::is_same_v<T, cl_int*>) {
        slots.ints[i] = kUntouchedInt;
        if (nullOutputs) return nullptr;
        outcome.intOutputs.push_back(i);
        return &slots.ints[i];
    } else if constexpr (std::is_same_v<T, cl_event*>) {
        slots.events[i] = UntouchedEvent();
        if (nullOutputs) return nullptr;
        outcome.eventOutputs.push_back(i);
        return &slots.events[i];
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(std::uintptr_t{0xdead0000} + 0x100 * i + 0x40);
    } else {
        return static_cast<T>(0x300 + 17 * i);
    }
}

template <typename R, typename... A, std::size_t... I>
Outcome InvokeImpl(const char* name, R (*fn)(A...), OutSlots& slots, bool nullOutputs,
                   std::index_sequence<I...>) {
    Outcome outcome;
    outcome.name = name;
    std::tuple<A...> args{MakeArg<A>(I, slots, nullOutputs, outcome)...};
    outcome.args = {ToWord(std::get<I>(args))...};
    if constexpr (std::is_same_v<R, cl_int>) {
        outcome.returnsStatus = true;
        outcome.status = std::apply(fn, args);
    } else {
        using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
        outcome.lastIsErrcode = std::is_same_v<Last, cl_int*>;
        outcome.handle = ToWord(std::apply(fn, args));
    }
    return outcome;
}

template <typename R, typename... A>
Outcome Invoke(const char* name, R (*fn)(A...), OutSlots& slots, bool nullOutputs) {
    return InvokeImpl(name, fn, slots, nullOutputs, std::index_sequence_for<A...>{});
}

struct ForwarderCase {
    const char* name;
    std::function<Outcome(OutSlots&, bool nullOutputs)> call;
};

// The test's own list of the library's OpenCL entry points (the oracle every loader and export
// test compares with): the loader's table in member order, then the Arm import.
// clang-format off
#define LOADERTEST_EXPORTED(X) \
    X(clReleaseDevice) \
    X(clReleaseContext) \
    X(clReleaseCommandQueue) \
    X(clCreateImage) \
    X(clReleaseMemObject) \
    X(clRetainDevice) \
    X(clGetDeviceInfo) \
    X(clCreateContext) \
    X(clCreateCommandQueue) \
    X(clGetPlatformIDs) \
    X(clGetDeviceIDs) \
    X(clReleaseProgram) \
    X(clGetProgramBuildInfo) \
    X(clGetKernelWorkGroupInfo) \
    X(clEnqueueNDRangeKernel) \
    X(clWaitForEvents) \
    X(clReleaseEvent) \
    X(clCreateProgramWithSource) \
    X(clBuildProgram) \
    X(clCreateProgramWithBinary) \
    X(clRetainProgram) \
    X(clCreateKernel) \
    X(clReleaseKernel) \
    X(clCreateBuffer) \
    X(clGetProgramInfo) \
    X(clSetKernelArg) \
    X(clEnqueueReadBuffer) \
    X(clEnqueueWriteBuffer) \
    X(clRetainKernel) \
    X(clGetEventProfilingInfo) \
    X(clFinish) \
    X(clFlush) \
    X(clCreateKernelsInProgram) \
    X(clGetImageInfo) \
    X(clRetainContext) \
    X(clRetainCommandQueue) \
    X(clRetainEvent) \
    X(clGetPlatformInfo) \
    X(clCreateCommandQueueWithProperties) \
    X(clGetSupportedImageFormats) \
    X(clGetKernelInfo) \
    X(clEnqueueWriteImage) \
    X(clEnqueueReadImage) \
    X(clEnqueueMapImage) \
    X(clEnqueueUnmapMemObject) \
    X(clEnqueueMapBuffer) \
    X(clEnqueueCopyBuffer) \
    X(clGetDeviceImageInfoQCOM) \
    X(clImportMemoryARM)
// clang-format on

inline const std::vector<ForwarderCase>& AllForwarders() {
#define LOADERTEST_CASE_(fn) \
    {#fn, [](OutSlots& slots, bool nullOutputs) { return Invoke(#fn, &::fn, slots, nullOutputs); }},
    static const std::vector<ForwarderCase> cases{LOADERTEST_EXPORTED(LOADERTEST_CASE_)};
#undef LOADERTEST_CASE_
    return cases;
}

// The loader's table, in member order, under the names each is looked up by: every exported
// entry point but the Arm import, which comes through the extension lookup.
inline const std::vector<std::string>& TableNames() {
#define LOADERTEST_NAME_(fn) #fn,
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{LOADERTEST_EXPORTED(LOADERTEST_NAME_)};
        all.pop_back();
        return all;
    }();
#undef LOADERTEST_NAME_
    return names;
}

}  // namespace loader_test
