// The generated pass-through entry points (entry_pass_through.cpp): what each one does around
// the host's entry point follows from its signature and name, and its trace line from the trace
// column of its table row.
//
//   status calls       an armed fault returns its status (traced with "fault"); no host: -1001;
//                      a command whose first parameter is an on-device queue:
//                      CL_INVALID_COMMAND_QUEUE; else the host's call. clRetain* and clRelease*
//                      count the reference in the registry on success; the last release runs
//                      the kind's hook (ForgetOnLastRelease). "-> status".
//   handle creators    the same refusals, stored through errcode_ret; the host is called with
//                      an error code of its own; the object is registered with the kind of its
//                      type. "-> mem#3 err=0", with "fault" when the fault was injected.
//   mapped pointers    the same refusals and error code, nothing registered. "-> 0x7f... err=0",
//                      without a "fault" mark.
// A cl_event* out-parameter's event is registered when the call succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "devicesim/entry_util.h"
#include "devicesim/split_launch.h"
#include "devicesim/trace_column.h"

namespace devicesim {

// ---- registry hooks ------------------------------------------------------------------------

// Registry kind of a handle type.
template <typename H>
constexpr Kind KindOf() {
    if constexpr (std::is_same_v<H, cl_mem>) return kMem;
    if constexpr (std::is_same_v<H, cl_program>) return kProgram;
    if constexpr (std::is_same_v<H, cl_kernel>) return kKernel;
    if constexpr (std::is_same_v<H, cl_command_queue>) return kQueue;
    if constexpr (std::is_same_v<H, cl_context>) return kContext;
    if constexpr (std::is_same_v<H, cl_event>) return kEvent;
    if constexpr (std::is_same_v<H, cl_sampler>) return kSampler;
    if constexpr (std::is_same_v<H, cl_platform_id>) return kPlatform;
    if constexpr (std::is_same_v<H, cl_device_id>) return kDevice;
    return kKindCount;
}

// What clRetain*/clRelease* do to the registry: nothing for other calls.
enum class Lifetime { None, Retain, Release };
constexpr Lifetime LifetimeOf(std::string_view name) {
    if (name.substr(0, 8) == "clRetain") return Lifetime::Retain;
    if (name.substr(0, 9) == "clRelease") return Lifetime::Release;
    return Lifetime::None;
}

// Run when the application dropped its last reference to an object.
void ForgetProgram(cl_program program);  // its original text and language (entry_program.cpp)
inline void ForgetOnLastRelease(cl_program program) {
    ForgetProgram(program);
}
inline void ForgetOnLastRelease(cl_event event) {
    ForgetSplitEvent(event);
}
template <typename H>
void ForgetOnLastRelease(H) {}

// The label a created object is registered with: a kernel's name.
inline const char* CreatedLabel(cl_kernel, cl_program, const char* name, cl_int*) {
    return name;
}
template <typename... A>
const char* CreatedLabel(A...) {
    return nullptr;
}

// Registers the event of a cl_event* out-parameter.
inline void RegisterOutEvent(cl_int st, cl_event* event) {
    RegEvent(st, event);
}
template <typename T>
void RegisterOutEvent(cl_int, T) {}

// ---- the entry point -----------------------------------------------------------------------

template <typename F, Lifetime L>
struct PassThrough;

template <typename R, typename... A, Lifetime L>
struct PassThrough<R(A...), L> {
    using HostEntry = R (*)(A...);
    using First = std::tuple_element_t<0, std::tuple<A...>>;
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;

    // No host runtime, or a host command on an on-device queue: the status the call returns
    // without reaching the host (0: it goes on).
    static cl_int Refusal([[maybe_unused]] First first) {
        cl_int st = NoHost();
        if constexpr (std::is_same_v<First, cl_command_queue>) {
            if (!st && AsDeviceQueue(first)) st = CL_INVALID_COMMAND_QUEUE;
        }
        return st;
    }

    template <std::size_t N>
    static R Call(const char* name, const TraceLayout<N>& layout, HostEntry HostApi::*entry,
                  A... args) {
        // The arguments are shown as they were before the call (a released handle's id).
        std::optional<Line> line;
        if (tracing()) {
            line.emplace(name);
            AddFields(*line, layout, args...);
        }
        const First first = std::get<0>(std::tie(args...));
        if constexpr (std::is_same_v<R, cl_int>) {
            if (cl_int f = fault(name)) {
                if (line) line->raw("fault").status(f);
                return f;
            }
            cl_int st = Refusal(first);
            if (!st) st = (host().*entry)(args...);
            if constexpr (L != Lifetime::None && KindOf<First>() < kCountedKinds) {
                if (L == Lifetime::Retain && st == CL_SUCCESS) RegRetain(first);
                if (L == Lifetime::Release && st == CL_SUCCESS && RegRelease(first))
                    ForgetOnLastRelease(first);
            }
            (RegisterOutEvent(st, args), ...);
            if (line) {
                AddPointees(*line, layout, st == CL_SUCCESS, args...);
                line->status(st);
            }
            return st;
        } else {
            static_assert(std::is_pointer_v<R> && std::is_same_v<Last, cl_int*>,
                          "pointer results come with an error code as the last parameter");
            cl_int err = fault(name);
            [[maybe_unused]] const bool injected = err != 0;
            R result = nullptr;
            if (!err) err = Refusal(first);
            if (!err) {
                std::tuple<A...> call{args...};
                std::get<sizeof...(A) - 1>(call) = &err;
                result = std::apply(host().*entry, call);
            }
            if constexpr (!std::is_same_v<R, void*>) {
                static_assert(KindOf<R>() < kCountedKinds, "creators hand out counted objects");
                RegAdd(result, KindOf<R>(), CreatedLabel(result, args...));
            }
            (RegisterOutEvent(err, args), ...);
            cl_int* const errcodeRet = std::get<sizeof...(A) - 1>(std::tie(args...));
            if (errcodeRet) *errcodeRet = err;
            if (line) {
                if constexpr (std::is_same_v<R, void*>) {
                    AddPointees(*line, layout, err == CL_SUCCESS, args...);
                    line->value(
                        (result ? Hex(reinterpret_cast<uintptr_t>(result)) : std::string("null")) +
                        " err=" + std::to_string(err));
                } else {
                    if (injected) line->raw("fault");
                    AddPointees(*line, layout, err == CL_SUCCESS, args...);
                    line->object(result, err);
                }
            }
            return result;
        }
    }
};

}  // namespace devicesim
