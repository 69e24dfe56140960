// Floating-point errors are not masked: an invalid operation, a division by zero or an
// overflow ends the action with the processor's message. Underflow and inexact pass silently.
#pragma once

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

// Rounds to a double as a store does: a finite value beyond the double range overflows,
// a NaN is an invalid operation.
double toDouble(Extended x);

// Truncation toward zero and rounding to nearest (ties to even) to a 64-bit integer;
// a NaN or a value outside the integer range is an invalid operation.
std::int64_t truncToInt(Extended x);
std::int64_t roundToInt(Extended x);

}  // namespace rfim
