// The lattice size typed into the form must fit the planes.
#pragma once

#include <cstdint>
#include <string_view>

#include "lattice/lattice_state.h"

namespace rfim {

// Raises "'<text>' is not a valid lattice size: it must lie between 1 and <largest>" unless
// 1 <= n <= largest; text is the field's text that gave n.
void checkLatticeSize(std::int32_t n, std::string_view text, std::int32_t largest);

// checkLatticeSize against the state's largest size; then the state's planes hold n x n.
void admitLatticeSize(LatticeState& state, std::int32_t n, std::string_view text);

}  // namespace rfim
