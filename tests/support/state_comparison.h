// The whole state of two lattices compared bit for bit: every plane over all its cells, every
// scalar, flag and count, each named in the failure it gives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "lattice/lattice_state.h"

namespace rfim {

inline bool sameBits(const LatticePlane& a, const LatticePlane& b) {
    return a.side() == b.side() && std::memcmp(a.data(), b.data(), sizeof(double) * a.cells()) == 0;
}

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void expectSameState(const LatticeState& a, const LatticeState& b) {
    const std::pair<const char*, const LatticePlane LatticeState::*> planes[] = {
        {"Spin", &LatticeState::Spin},
        {"SpinReturn", &LatticeState::SpinReturn},
        {"RandomField", &LatticeState::RandomField},
        {"ExchangeEnergy", &LatticeState::ExchangeEnergy},
        {"ExchangeField", &LatticeState::ExchangeField},
        {"ExchangeConst", &LatticeState::ExchangeConst},
        {"LocalFieldPrev", &LatticeState::LocalFieldPrev},
        {"LocalField", &LatticeState::LocalField},
    };
    for (const auto& [name, plane] : planes) {
        EXPECT_TRUE(sameBits(a.*plane, b.*plane)) << name;
    }
    const std::pair<const char*, double LatticeState::*> scalars[] = {
        {"InitField", &LatticeState::InitField},
        {"AppliedField", &LatticeState::AppliedField},
        {"FieldSD", &LatticeState::FieldSD},
        {"MagMin", &LatticeState::MagMin},
        {"MagMax", &LatticeState::MagMax},
        {"MagPrevDown", &LatticeState::MagPrevDown},
        {"CoerciveDown", &LatticeState::CoerciveDown},
        {"MagPrevUp", &LatticeState::MagPrevUp},
        {"CoerciveUp", &LatticeState::CoerciveUp},
    };
    for (const auto& [name, scalar] : scalars) {
        EXPECT_TRUE(sameBits(a.*scalar, b.*scalar)) << name << " " << a.*scalar << " " << b.*scalar;
    }
    EXPECT_EQ(a.CoerciveDownFound, b.CoerciveDownFound);
    EXPECT_EQ(a.CoerciveUpFound, b.CoerciveUpFound);
    EXPECT_EQ(a.LatticeSize, b.LatticeSize);
    EXPECT_EQ(a.EnhancedCount, b.EnhancedCount);
    EXPECT_EQ(a.UpCountAtMin, b.UpCountAtMin);
    EXPECT_EQ(a.DownCountAtMax, b.DownCountAtMax);
}

}  // namespace rfim
