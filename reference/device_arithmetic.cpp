/*
 * Holds per-thread arithmetic settings that the division helpers consult on every call; scopes
 * swap them temporarily.
 */
#include "reference/device_arithmetic.h"

namespace veruz::reference {
namespace {
thread_local DeviceArithmetic gArithmetic;
}  // namespace

DeviceArithmetic CurrentArithmetic() {
    return gArithmetic;
}

ScopedArithmetic::ScopedArithmetic(DeviceArithmetic arithmetic) : saved_(gArithmetic) {
    gArithmetic = arithmetic;
}

// Puts back the value found on entry, so nested scopes must end in reverse order on one thread.
ScopedArithmetic::~ScopedArithmetic() {
    gArithmetic = saved_;
}

float Divide(float a, float b) {
    if (!gArithmetic.approxDivision) return a / b;
    const float reciprocal = 1.0f / b;
    return a * reciprocal;
}

float WidenedQuotient(int a, int b) {
    // With fp64 on, approxDivision is not consulted.
    if (gArithmetic.fp64) return static_cast<float>(a * 1.0 / b);
    return Divide(static_cast<float>(a) * 1.0f, static_cast<float>(b));
}

float WidenedReciprocal(int a) {
    if (gArithmetic.fp64) return static_cast<float>(1.0 / a);
    return Divide(1.0f, static_cast<float>(a));
}

}  // namespace veruz::reference
