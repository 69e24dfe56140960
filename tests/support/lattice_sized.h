// A state whose planes hold just the lattice, rows as long as its side, as the batch tool sizes
// them: there the fast kernel works on the exchange-field and random-field planes in place.
#pragma once

#include <memory>

#include "lattice/lattice_state.h"

namespace rfim {

// A copy of `from` with every plane cut to its n x n square.
inline std::unique_ptr<LatticeState> sizedToLattice(const LatticeState& from, int n) {
    auto to = std::make_unique<LatticeState>(from);
    for (LatticePlane LatticeState::*plane :
         {&LatticeState::Spin, &LatticeState::SpinReturn, &LatticeState::RandomField,
          &LatticeState::ExchangeEnergy, &LatticeState::ExchangeField, &LatticeState::ExchangeConst,
          &LatticeState::LocalFieldPrev, &LatticeState::LocalField}) {
        LatticePlane sized(n);
        sized.copySquare(from.*plane, n);
        (*to).*plane = std::move(sized);
    }
    return to;
}

}  // namespace rfim
