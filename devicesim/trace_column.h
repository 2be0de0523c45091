// The trace column of the entry-point tables: read at compile time into one field per parameter,
// checked against the Khronos signature, and turned into a trace line's arguments at run time.
// The formats are listed in clruntime/OpenclEntryPointList.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "devicesim/devsim.h"

namespace devicesim {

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

// A trace column read into one field per parameter.
template <std::size_t N>
struct TraceLayout {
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
constexpr TraceLayout<N> ParseTrace(std::string_view text) {
    TraceLayout<N> layout{};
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
        if (count == N) return layout;
        TraceField parsed{};
        if (field != "-") {
            const std::size_t eq = field.find('=');
            if (eq == std::string_view::npos || eq == 0) return layout;
            parsed.key = field.substr(0, eq);
            parsed.shown = ShownFromFormat(field.substr(eq + 1));
            if (parsed.shown == Shown::Unknown) return layout;
        }
        layout.fields[count++] = parsed;
    }
    layout.valid = count == N;
    return layout;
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
    static constexpr bool Fits(const TraceLayout<N>& layout) {
        if (!layout.valid || N != sizeof...(A)) return false;
        std::size_t i = 0;
        return (ShownFits<A>(layout.fields[i++].shown) && ...);
    }
};
template <typename F, std::size_t N>
constexpr bool TraceFits(const TraceLayout<N>& layout) {
    return Signature<F>::Fits(layout);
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
                if constexpr (std::is_same_v<T, const size_t*>) line.SizesField(f.key, 3, value);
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
void AddFields(Line& line, const TraceLayout<N>& layout, A... args) {
    std::size_t i = 0;
    std::uint64_t previous = 0;
    ((AddField(line, layout.fields[i++], args, previous), previous = CountOf(args)), ...);
}

// The out-parameters shown after a successful call.
template <std::size_t N, typename... A>
void AddPointees(Line& line, const TraceLayout<N>& layout, bool succeeded, A... args) {
    std::size_t i = 0;
    auto add = [&](const TraceField& f, auto value) {
        using T = decltype(value);
        if constexpr (std::is_pointer_v<T> && std::is_integral_v<std::remove_pointer_t<T>>) {
            if (f.shown == Shown::PointeeAfter && succeeded && value)
                line.u(f.key, static_cast<std::uint64_t>(*value));
        }
    };
    (add(layout.fields[i++], args), ...);
}

}  // namespace devicesim
