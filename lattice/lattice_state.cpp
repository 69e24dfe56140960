#include "lattice/lattice_state.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace rfim {

LatticePlane::LatticePlane(int side)
    : side_(side), v_(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0.0) {}

void LatticePlane::fill(int n, double value) {
    assert(n <= side_);
    if (n <= 0) {
        return;
    }
    // A square as wide as the plane is one run of cells; a narrower one a run per row.
    const bool whole = n == side_;
    const std::size_t run = whole ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n)
                                  : static_cast<std::size_t>(n);
    for (int i = 1; i <= (whole ? 1 : n); ++i) {
        double* cells = data() + index(i, 1);
#pragma GCC unroll 8
        for (std::size_t k = 0; k < run; ++k) {
            cells[k] = value;
        }
    }
}

void LatticePlane::copySquare(const LatticePlane& from, int n) {
    assert(n <= side_ && n <= from.side_);
    for (int i = 1; i <= n; ++i) {
        std::copy_n(from.data() + from.index(i, 1), n, data() + index(i, 1));
    }
}

void LatticePlane::grow(int side) {
    if (side <= side_) {
        return;
    }
    LatticePlane wider(side);
    for (int i = 1; i <= side_; ++i) {
        std::copy_n(data() + index(i, 1), side_, wider.data() + wider.index(i, 1));
    }
    *this = std::move(wider);
}

LatticeState::LatticeState(int largest, PlaneSizing sizing)
    : Spin(sizing == PlaneSizing::Largest ? largest : 0),
      SpinReturn(Spin.side()),
      RandomField(Spin.side()),
      ExchangeEnergy(Spin.side()),
      ExchangeField(Spin.side()),
      ExchangeConst(Spin.side()),
      LocalFieldPrev(Spin.side()),
      LocalField(Spin.side()),
      largest_(largest) {}

namespace {

constexpr LatticePlane LatticeState::*Planes[] = {
    &LatticeState::Spin,           &LatticeState::SpinReturn,    &LatticeState::RandomField,
    &LatticeState::ExchangeEnergy, &LatticeState::ExchangeField, &LatticeState::ExchangeConst,
    &LatticeState::LocalFieldPrev, &LatticeState::LocalField};

}  // namespace

void LatticeState::holdLattice(int n) {
    assert(n <= largest_);
    for (LatticePlane LatticeState::*plane : Planes) {
        (this->*plane).grow(n);
    }
}

void LatticeState::renew() {
    LatticeState fresh(largest_, PlaneSizing::ToLattice);
    for (LatticePlane LatticeState::*plane : Planes) {
        std::swap(fresh.*plane, this->*plane);
    }
    *this = std::move(fresh);
}

}  // namespace rfim
