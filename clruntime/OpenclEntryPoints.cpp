// The exported OpenCL entry points: each forwards its arguments unchanged to the entry point of
// the same name resolved by the loader, and returns its result unchanged. Out-parameters are
// written by the runtime alone, except when the runtime lacks the entry point (see
// OpenclEntryPointList.h).
//
// Fast path: one acquire load of the published instance address, one member load, one indirect
// (tail) call. The first call, and calls whose entry point the runtime lacks, take the cold path.
#include <CL/opencl.hpp>
#include <atomic>
#include <tuple>
#include <type_traits>

#include "clruntime/OpenclSignature.h"
#include "clruntime/OpenclSymbols.h"

namespace tarnGpuBase {
namespace {

// Address of the process-wide instance, published by get() once its construction has finished.
std::atomic<OpenclSymbols*> gConstructed{nullptr};

// Answers of a forwarder whose entry point the runtime lacks (names used in the table). An
// answer for status-returning entry points gives `status`; one for handle-returning entry points
// gives `setsErrorCode` (and `status` when it writes it), so a row that pairs an answer with the
// wrong kind of entry point does not compile.
struct InvalidOperation {
    static constexpr cl_int status = CL_INVALID_OPERATION;
    static constexpr bool setsErrorCode = true;
};
struct NoPlatform {
    static constexpr cl_int status = CL_PLATFORM_NOT_FOUND_KHR;
};
struct MinusOne {
    static constexpr cl_int status = -1;
};
struct KeepErrorCode {
    static constexpr bool setsErrorCode = false;
};

template <typename Answer, typename F, auto Member>
struct ColdPath;

template <typename Answer, typename R, typename... A, auto Member>
struct ColdPath<Answer, R(A...), Member> {
    // Constructs the instance on first use, then calls the entry point or, when the runtime
    // lacks it, answers for it.
    [[gnu::cold, gnu::noinline]] static R call(A... args) {
        const auto entry = OpenclSymbols::get().*Member;
        if (entry != nullptr) return entry(args...);
        if constexpr (std::is_same_v<R, cl_int>) {
            (static_cast<void>(args), ...);
            return Answer::status;
        } else {
            static_assert(std::is_pointer_v<R>, "entry points return a status or a handle");
            if constexpr (Answer::setsErrorCode) {
                using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
                static_assert(std::is_same_v<Last, cl_int*>,
                              "the error code is the last parameter");
                cl_int* const errcodeRet = std::get<sizeof...(A) - 1>(std::tie(args...));
                if (errcodeRet != nullptr) *errcodeRet = Answer::status;
            } else {
                (static_cast<void>(args), ...);
            }
            return nullptr;
        }
    }
};

}  // namespace

OpenclSymbols& OpenclSymbols::get() {
    // Function-local static: thread-safe once-only construction; destroyed at process exit or
    // when this library is unloaded.
    static OpenclSymbols symbols;
    if (gConstructed.load(std::memory_order_relaxed) == nullptr) {
        gConstructed.store(&symbols, std::memory_order_release);
    }
    return symbols;
}

}  // namespace tarnGpuBase

#define VERUZ_OPENCL_FORWARDER_(name, arity, missing, ...)                                        \
    extern "C" VERUZ_API CL_API_ENTRY ::tarnGpuBase::ClResult<decltype(::name)> CL_API_CALL name( \
        VERUZ_CL_PARAMS(name, arity)) {                                                           \
        using ::tarnGpuBase::OpenclSymbols;                                                       \
        const OpenclSymbols* const symbols =                                                      \
            ::tarnGpuBase::gConstructed.load(std::memory_order_acquire);                          \
        if (__builtin_expect(symbols != nullptr, 1)) {                                            \
            const auto entry = symbols->name;                                                     \
            if (__builtin_expect(entry != nullptr, 1)) return entry(VERUZ_CL_ARGS(arity));        \
        }                                                                                         \
        return ::tarnGpuBase::ColdPath<::tarnGpuBase::missing, decltype(::name),                  \
                                       &OpenclSymbols::name>::call(VERUZ_CL_ARGS(arity));         \
    }

VERUZ_OPENCL_FORWARDED(VERUZ_OPENCL_FORWARDER_)

#undef VERUZ_OPENCL_FORWARDER_
