#include "platform/float_errors.h"

#include <cmath>
#include <limits>

#include "platform/action_error.h"

namespace rfim {

void raiseInvalidOperation() {
    throw ActionError(InvalidOperationMessage);
}
void raiseDivisionByZero() {
    throw ActionError(DivisionByZeroMessage);
}
void raiseOverflow() {
    throw ActionError(OverflowMessage);
}

Extended divide(Extended a, Extended b) {
    if (std::isnan(a) || std::isnan(b))
        raiseInvalidOperation();
    if (b == 0) {
        if (a == 0)
            raiseInvalidOperation();
        raiseDivisionByZero();
    }
    const Extended q = a / b;
    if (std::isnan(q))
        raiseInvalidOperation();  // inf / inf
    if (std::isinf(q) && !std::isinf(a))
        raiseOverflow();
    return q;
}

void raiseRoundingError(Extended x) {
    if (std::isnan(x))
        raiseInvalidOperation();
    raiseOverflow();
}

namespace {

// The int64 range is [-2^63, 2^63); both bounds are exact in extended precision. An integral
// value converts the same in every rounding mode, so the conversion takes the processor's
// present one rather than switching it to truncation and back.
std::int64_t checkedInt(Extended integral) {
    constexpr Extended bound = 9223372036854775808.0L;
    if (std::isnan(integral) || integral < -bound || integral >= bound)
        raiseInvalidOperation();
    return std::llrint(integral);
}

}  // namespace

// Rounded in the program's mode, to nearest with ties to even, and moved one toward zero where
// that went away from it: std::trunc and std::nearbyint would switch the rounding mode or save
// the environment at every call.
std::int64_t truncToInt(Extended x) {
    Extended integral = std::rint(x);
    if (std::fabs(integral) > std::fabs(x))
        integral -= std::copysign(1.0L, x);
    return checkedInt(integral);
}

std::int64_t roundToInt(Extended x) {
    return checkedInt(std::rint(x));
}

}  // namespace rfim
