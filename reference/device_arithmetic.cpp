#include "reference/device_arithmetic.h"

namespace veruz::ref {
namespace {
thread_local DeviceArithmetic g_arithmetic;
}  // namespace

DeviceArithmetic CurrentArithmetic() {
    return g_arithmetic;
}

ScopedArithmetic::ScopedArithmetic(DeviceArithmetic arithmetic) : saved_(g_arithmetic) {
    g_arithmetic = arithmetic;
}

ScopedArithmetic::~ScopedArithmetic() {
    g_arithmetic = saved_;
}

float Divide(float a, float b) {
    if (!g_arithmetic.approxDivision) return a / b;
    const float reciprocal = 1.0f / b;
    return a * reciprocal;
}

float WidenedQuotient(int a, int b) {
    if (g_arithmetic.fp64) return static_cast<float>(a * 1.0 / b);
    return Divide(static_cast<float>(a) * 1.0f, static_cast<float>(b));
}

float WidenedReciprocal(int a) {
    if (g_arithmetic.fp64) return static_cast<float>(1.0 / a);
    return Divide(1.0f, static_cast<float>(a));
}

}  // namespace veruz::ref
