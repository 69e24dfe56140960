// The lattice state's planes by name, for comparisons that walk them all (the tests' and the
// kernel fuzzer's).
#pragma once

#include <utility>

#include "lattice/lattice_state.h"

namespace rfim {

inline constexpr std::pair<const char*, const LatticePlane LatticeState::*> StatePlanes[] = {
    {"Spin", &LatticeState::Spin},
    {"SpinReturn", &LatticeState::SpinReturn},
    {"RandomField", &LatticeState::RandomField},
    {"ExchangeEnergy", &LatticeState::ExchangeEnergy},
    {"ExchangeField", &LatticeState::ExchangeField},
    {"ExchangeConst", &LatticeState::ExchangeConst},
    {"LocalFieldPrev", &LatticeState::LocalFieldPrev},
    {"LocalField", &LatticeState::LocalField},
};

}  // namespace rfim
