// Parts of an OpenCL entry point's type, taken from its Khronos declaration, and the macros that
// write a definition with exactly that signature from the entry point's name and arity:
//
//   ClResult<decltype(::clFinish)> clFinish(VERUZ_CL_PARAMS(clFinish, 1)) { ... VERUZ_CL_ARGS(1)
//   ... }
//
// The parameters are named a0, a1, ... A wrong arity gives a type that differs from the Khronos
// declaration, which the compiler rejects as a conflicting declaration of a C function.
#pragma once

#include <cstddef>
#include <tuple>

namespace tarnGpuBase {

template <typename F>
struct ClSignature;

template <typename R, typename... A>
struct ClSignature<R(A...)> {
    using Result = R;
    using Params = std::tuple<A...>;
    // NOLINTNEXTLINE(readability-identifier-naming): in a macro
    static constexpr std::size_t arity = sizeof...(A);
};

template <typename F>
using ClResult = typename ClSignature<F>::Result;

template <typename F, std::size_t I>
using ClArg = std::tuple_element_t<I, typename ClSignature<F>::Params>;

}  // namespace tarnGpuBase

#define VERUZ_CL_PARAM_(f, i) ::tarnGpuBase::ClArg<decltype(::f), i> a##i
#define VERUZ_CL_P1(f) VERUZ_CL_PARAM_(f, 0)
#define VERUZ_CL_P2(f) VERUZ_CL_P1(f), VERUZ_CL_PARAM_(f, 1)
#define VERUZ_CL_P3(f) VERUZ_CL_P2(f), VERUZ_CL_PARAM_(f, 2)
#define VERUZ_CL_P4(f) VERUZ_CL_P3(f), VERUZ_CL_PARAM_(f, 3)
#define VERUZ_CL_P5(f) VERUZ_CL_P4(f), VERUZ_CL_PARAM_(f, 4)
#define VERUZ_CL_P6(f) VERUZ_CL_P5(f), VERUZ_CL_PARAM_(f, 5)
#define VERUZ_CL_P7(f) VERUZ_CL_P6(f), VERUZ_CL_PARAM_(f, 6)
#define VERUZ_CL_P8(f) VERUZ_CL_P7(f), VERUZ_CL_PARAM_(f, 7)
#define VERUZ_CL_P9(f) VERUZ_CL_P8(f), VERUZ_CL_PARAM_(f, 8)
#define VERUZ_CL_P10(f) VERUZ_CL_P9(f), VERUZ_CL_PARAM_(f, 9)
#define VERUZ_CL_P11(f) VERUZ_CL_P10(f), VERUZ_CL_PARAM_(f, 10)
#define VERUZ_CL_P12(f) VERUZ_CL_P11(f), VERUZ_CL_PARAM_(f, 11)

#define VERUZ_CL_A1 a0
#define VERUZ_CL_A2 VERUZ_CL_A1, a1
#define VERUZ_CL_A3 VERUZ_CL_A2, a2
#define VERUZ_CL_A4 VERUZ_CL_A3, a3
#define VERUZ_CL_A5 VERUZ_CL_A4, a4
#define VERUZ_CL_A6 VERUZ_CL_A5, a5
#define VERUZ_CL_A7 VERUZ_CL_A6, a6
#define VERUZ_CL_A8 VERUZ_CL_A7, a7
#define VERUZ_CL_A9 VERUZ_CL_A8, a8
#define VERUZ_CL_A10 VERUZ_CL_A9, a9
#define VERUZ_CL_A11 VERUZ_CL_A10, a10
#define VERUZ_CL_A12 VERUZ_CL_A11, a11

// Parameter list (with names a0..) and argument list of an entry point of `n` parameters.
#define VERUZ_CL_PARAMS(f, n) VERUZ_CL_P##n(f)
#define VERUZ_CL_ARGS(n) VERUZ_CL_A##n
