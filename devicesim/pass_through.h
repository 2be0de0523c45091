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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "entry_util.h"
#include "split_launch.h"

namespace devsim {

// ---- the trace column ----------------------------------------------------------------------

// How one parameter appears in the trace line (the formats of the table's trace column).
enum class Shown {
    Not,           // -
    Handle,        // h
    Decimal,       // u
    Hex,           // x
    Address,       // p
    Text,          // s
    YesNo,         // ?
    FirstOfList,   // [0]
    Sizes3,        // size3
    Properties,    // props
    PointeeAfter,  // *u
    Unknown
};

struct TraceField {
    std::string_view key;
    Shown shown = Shown::Not;
};

template <std::size_t N>
struct TraceSpec {
    std::array<TraceField, N> fields{};
    bool valid = false;  // one well-formed field per parameter
};

constexpr Shown ShownFromFormat(std::string_view f) {
    if (f == "h") return Shown::Handle;
    if (f == "u") return Shown::Decimal;
    if (f == "x") return Shown::Hex;
    if (f == "p") return Shown::Address;
    if (f == "s") return Shown::Text;
    if (f == "?") return Shown::YesNo;
    if (f == "[0]") return Shown::FirstOfList;
    if (f == "size3") return Shown::Sizes3;
    if (f == "props") return Shown::Properties;
    if (f == "*u") return Shown::PointeeAfter;
    return Shown::Unknown;
}

// Reads a trace column of N parameters: "queue=h buffer=h - event=?".
template <std::size_t N>
constexpr TraceSpec<N> ParseTrace(std::string_view text) {
    TraceSpec<N> spec{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view field = text.substr(pos, end - pos);
        pos = end;
        if (count == N) return spec;
        TraceField parsed{};
        if (field != "-") {
            const std::size_t eq = field.find('=');
            if (eq == std::string_view::npos || eq == 0) return spec;
            parsed.key = field.substr(0, eq);
            parsed.shown = ShownFromFormat(field.substr(eq + 1));
            if (parsed.shown == Shown::Unknown) return spec;
        }
        spec.fields[count++] = parsed;
    }
    spec.valid = count == N;
    return spec;
}

// Whether a parameter of type T can be shown as `shown`.
template <typename T>
constexpr bool ShownFits(Shown shown) {
    constexpr bool kPointer = std::is_pointer_v<T>;
    switch (shown) {
        case Shown::Not:
            return true;
        case Shown::Decimal:
        case Shown::Hex:
            return std::is_integral_v<T>;
        case Shown::Handle:
        case Shown::Address:
        case Shown::YesNo:
            return kPointer;
        case Shown::Text:
            return std::is_same_v<T, const char*>;
        case Shown::FirstOfList:
            return kPointer && std::is_pointer_v<std::remove_cv_t<std::remove_pointer_t<T>>>;
        case Shown::Sizes3:
            return std::is_same_v<T, const size_t*>;
        case Shown::Properties:
            return std::is_same_v<T, const cl_context_properties*>;
        case Shown::PointeeAfter:
            return kPointer && std::is_integral_v<std::remove_pointer_t<T>>;
        case Shown::Unknown:
            return false;
    }
    return false;
}

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R(A...)> {
    // The trace column fits the parameters: one field each, and each format fits its type.
    template <std::size_t N>
    static constexpr bool Fits(const TraceSpec<N>& spec) {
        if (!spec.valid || N != sizeof...(A)) return false;
        std::size_t i = 0;
        return (ShownFits<A>(spec.fields[i++].shown) && ...);
    }
};
template <typename F, std::size_t N>
constexpr bool TraceFits(const TraceSpec<N>& spec) {
    return Signature<F>::Fits(spec);
}

// "{0x1084:platform#1,...}": a context's properties, the platform by its id.
std::string ContextPropertiesText(const cl_context_properties* properties);

template <typename T>
const void* AsAddress(T value) {
    if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
        return reinterpret_cast<const void*>(value);
    } else {
        return value;
    }
}

// Adds one parameter shown before the call; `previous` is the parameter before it (a count).
template <typename T>
void AddField(Line& line, const TraceField& f, T value, std::uint64_t previous) {
    if constexpr (std::is_integral_v<T>) {
        if (f.shown == Shown::Decimal) line.u(f.key, static_cast<std::uint64_t>(value));
        if (f.shown == Shown::Hex) line.x(f.key, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_pointer_v<T>) {
        switch (f.shown) {
            case Shown::Handle:
                line.h(f.key, AsAddress(value));
                break;
            case Shown::Address:
                line.p(f.key, AsAddress(value));
                break;
            case Shown::YesNo:
                line.s(f.key, value ? "yes" : "no");
                break;
            case Shown::Text:
                if constexpr (std::is_same_v<T, const char*>) line.s(f.key, value ? value : "null");
                break;
            case Shown::FirstOfList:
                if constexpr (std::is_pointer_v<std::remove_cv_t<std::remove_pointer_t<T>>>) {
                    if (value && previous) line.h(f.key, value[0]);
                }
                break;
            case Shown::Sizes3:
                if constexpr (std::is_same_v<T, const size_t*>) line.sizes(f.key, 3, value);
                break;
            case Shown::Properties:
                if constexpr (std::is_same_v<T, const cl_context_properties*>) {
                    line.s(f.key, ContextPropertiesText(value));
                }
                break;
            default:  // not shown, or shown after the call
                break;
        }
    }
}

template <typename T>
std::uint64_t CountOf(T value) {
    if constexpr (std::is_integral_v<T>) {
        return static_cast<std::uint64_t>(value);
    } else {
        return 0;
    }
}

// The parameters shown before the call, in order.
template <std::size_t N, typename... A>
void AddFields(Line& line, const TraceSpec<N>& spec, A... args) {
    std::size_t i = 0;
    std::uint64_t previous = 0;
    ((AddField(line, spec.fields[i++], args, previous), previous = CountOf(args)), ...);
}

// The out-parameters shown after a successful call.
template <std::size_t N, typename... A>
void AddPointees(Line& line, const TraceSpec<N>& spec, bool succeeded, A... args) {
    std::size_t i = 0;
    auto add = [&](const TraceField& f, auto value) {
        using T = decltype(value);
        if constexpr (std::is_pointer_v<T> && std::is_integral_v<std::remove_pointer_t<T>>) {
            if (f.shown == Shown::PointeeAfter && succeeded && value)
                line.u(f.key, static_cast<std::uint64_t>(*value));
        }
    };
    (add(spec.fields[i++], args), ...);
}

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
    forget_split_event(event);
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
    reg_event(st, event);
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

    template <std::size_t N>
    static R Call(const char* name, const TraceSpec<N>& spec, HostEntry HostApi::*entry,
                  A... args) {
        // The arguments are shown as they were before the call (a released handle's id).
        std::optional<Line> line;
        if (tracing()) {
            line.emplace(name);
            AddFields(*line, spec, args...);
        }
        const First first = std::get<0>(std::tie(args...));
        if constexpr (std::is_same_v<R, cl_int>) {
            if (cl_int f = fault(name)) {
                if (line) line->raw("fault").status(f);
                return f;
            }
            cl_int st = no_host();
            if constexpr (std::is_same_v<First, cl_command_queue>) {
                if (!st && as_device_queue(first)) st = CL_INVALID_COMMAND_QUEUE;
            }
            if (!st) st = (host().*entry)(args...);
            if constexpr (L != Lifetime::None && KindOf<First>() < kCountedKinds) {
                if (L == Lifetime::Retain && st == CL_SUCCESS) reg_retain(first);
                if (L == Lifetime::Release && st == CL_SUCCESS && reg_release(first))
                    ForgetOnLastRelease(first);
            }
            (RegisterOutEvent(st, args), ...);
            if (line) {
                AddPointees(*line, spec, st == CL_SUCCESS, args...);
                line->status(st);
            }
            return st;
        } else {
            static_assert(std::is_pointer_v<R> && std::is_same_v<Last, cl_int*>,
                          "pointer results come with an error code as the last parameter");
            cl_int err = fault(name);
            [[maybe_unused]] const bool injected = err != 0;
            R result = nullptr;
            if (!err) err = no_host();
            if constexpr (std::is_same_v<First, cl_command_queue>) {
                if (!err && as_device_queue(first)) err = CL_INVALID_COMMAND_QUEUE;
            }
            if (!err) {
                std::tuple<A...> call{args...};
                std::get<sizeof...(A) - 1>(call) = &err;
                result = std::apply(host().*entry, call);
            }
            if constexpr (!std::is_same_v<R, void*>) {
                static_assert(KindOf<R>() < kCountedKinds, "creators hand out counted objects");
                reg_add(result, KindOf<R>(), CreatedLabel(result, args...));
            }
            (RegisterOutEvent(err, args), ...);
            cl_int* const errcode_ret = std::get<sizeof...(A) - 1>(std::tie(args...));
            if (errcode_ret) *errcode_ret = err;
            if (line) {
                if constexpr (std::is_same_v<R, void*>) {
                    AddPointees(*line, spec, err == CL_SUCCESS, args...);
                    line->value(
                        (result ? hex(reinterpret_cast<uintptr_t>(result)) : std::string("null")) +
                        " err=" + std::to_string(err));
                } else {
                    if (injected) line->raw("fault");
                    AddPointees(*line, spec, err == CL_SUCCESS, args...);
                    line->object(result, err);
                }
            }
            return result;
        }
    }
};

}  // namespace devsim
