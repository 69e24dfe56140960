// Floating-point errors are not masked: an invalid operation, a division by zero or an
// overflow ends the action with the processor's message. Underflow and inexact pass silently.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/extended.h"

namespace rfim {

inline constexpr const char* InvalidOperationMessage = "Invalid floating point operation";
inline constexpr const char* DivisionByZeroMessage = "Floating point division by zero";
inline constexpr const char* OverflowMessage = "Floating point overflow";

[[noreturn]] void raiseInvalidOperation();
[[noreturn]] void raiseDivisionByZero();
[[noreturn]] void raiseOverflow();

// a / b in extended precision: 0/0 (or a NaN operand) is an invalid operation, x/0 a division
// by zero, a quotient past the extended range an overflow.
Extended divide(Extended a, Extended b);

// The error of a value that rounds to no finite double: an invalid operation for a NaN, else
// an overflow. Out of line, for toDouble's rare path.
[[noreturn]] void raiseRoundingError(Extended x);

// Rounds to a double as a store does: a finite value beyond the double range overflows,
// a NaN is an invalid operation. Inline, for the passes that store one value a site; both
// errors show as a rounded value that is not finite.
inline double toDouble(Extended x) {
    const double d = static_cast<double>(x);
    if (!std::isfinite(d)) [[unlikely]] {
        if (std::isnan(x) || !std::isinf(x))
            raiseRoundingError(x);
    }
    return d;
}

// Truncation toward zero and rounding to nearest (ties to even) to a 64-bit integer;
// a NaN or a value outside the integer range is an invalid operation.
std::int64_t truncToInt(Extended x);
std::int64_t roundToInt(Extended x);

}  // namespace rfim
