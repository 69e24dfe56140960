// Extended precision: the 80-bit x87 format with a 64-bit significand. Sums, products and
// quotients of the simulation are carried in it and rounded to double only when stored.
#pragma once

#include <limits>

namespace rfim {

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64,
              "extended precision needs the x87 80-bit long double");

}  // namespace rfim
