// The whole state of two lattices compared bit for bit: every plane over all its cells, every
// scalar, flag and count. A difference is reported at its first place, the plane and site
// (i, j) or the scalar's name, with both values and their bit patterns.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "lattice/lattice_state.h"
#include "tests/support/state_planes.h"

namespace rfim {

inline bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool sameBits(const LatticePlane& a, const LatticePlane& b) {
    return a.side() == b.side() && std::memcmp(a.data(), b.data(), sizeof(double) * a.cells()) == 0;
}

// A double as "-1 (0xbff0000000000000)": its value and its bits.
inline std::string bitsText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", v,
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return text;
}

// The first site (i, j) of the n x n square, in raster order, where two planes differ in
// their bits; n = 0 compares every cell of the planes.
inline testing::AssertionResult samePlane(const char* name, const LatticePlane& a,
                                          const LatticePlane& b, int n = 0) {
    if (a.side() != b.side()) {
        return testing::AssertionFailure() << name << ": sides " << a.side() << " and " << b.side();
    }
    const int side = n > 0 ? n : a.side();
    for (int i = 1; i <= side; ++i) {
        for (int j = 1; j <= side; ++j) {
            if (!sameBits(a(i, j), b(i, j))) {
                return testing::AssertionFailure()
                       << name << " differs first at site (" << i << ", " << j
                       << "): " << bitsText(a(i, j)) << " against " << bitsText(b(i, j));
            }
        }
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult sameState(const LatticeState& a, const LatticeState& b) {
    for (const auto& [name, plane] : StatePlanes) {
        if (auto same = samePlane(name, a.*plane, b.*plane); !same) {
            return same;
        }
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
        if (!sameBits(a.*scalar, b.*scalar)) {
            return testing::AssertionFailure()
                   << name << ": " << bitsText(a.*scalar) << " against " << bitsText(b.*scalar);
        }
    }
    const std::pair<const char*, std::int64_t> counts[][2] = {
        {{"CoerciveDownFound", a.CoerciveDownFound}, {"", b.CoerciveDownFound}},
        {{"CoerciveUpFound", a.CoerciveUpFound}, {"", b.CoerciveUpFound}},
        {{"LatticeSize", a.LatticeSize}, {"", b.LatticeSize}},
        {{"EnhancedCount", a.EnhancedCount}, {"", b.EnhancedCount}},
        {{"UpCountAtMin", a.UpCountAtMin}, {"", b.UpCountAtMin}},
        {{"DownCountAtMax", a.DownCountAtMax}, {"", b.DownCountAtMax}},
    };
    for (const auto& [x, y] : counts) {
        if (x.second != y.second) {
            return testing::AssertionFailure()
                   << x.first << ": " << x.second << " against " << y.second;
        }
    }
    return testing::AssertionSuccess();
}

inline void expectSameState(const LatticeState& a, const LatticeState& b) {
    EXPECT_TRUE(sameState(a, b));
}

}  // namespace rfim
