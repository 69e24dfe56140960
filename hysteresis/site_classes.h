// The class byte the scheduled sweeps keep for every site, and the checks that their argument
// holds for a branch: its fields, and the spins, exchange constants and fields of its sites.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"
#include "platform/extended.h"
#include "platform/huge_pages.h"

namespace rfim {

// The largest size of a value that the scheduled sweeps and the whole-plane start take: four
// of these summed stay far below the double range, so no sum they make can overflow.
inline constexpr double SafeMagnitude = 1e300;

// The class byte of a site, its whole layout:
//
//   bit 0      the sign bit of the spin: set for -1 and -0
//   bit 1      the spin is a zero, +0 or -0
//   bits 2-7   the kind of the site's exchange constant J: its index among the distinct
//              constants of the branch's sites, below MaxKinds
//
// so the spins +1, -1, +0 and -0 are the classes 0 to 3 of a kind. A flip turns a spin into
// its negative, which toggles bit 0 alone: +1 and -1, +0 and -0 trade places.
namespace site_class {

inline constexpr int MaxKinds = 64;  // distinct exchange constants a schedule holds
inline constexpr std::uint8_t SignBit = 1;
inline constexpr std::uint8_t ZeroBit = 2;
inline constexpr std::uint8_t SpinBits = SignBit | ZeroBit;

// The spin of each spin class.
inline constexpr double Spins[4] = {1.0, -1.0, 0.0, -0.0};

// The spin class of a spin, from its bits: the sign bit, and whether all else is zero.
inline std::uint8_t ofSpin(double spin) {
    const auto bits = std::bit_cast<std::uint64_t>(spin);
    return static_cast<std::uint8_t>((bits >> 63) |
                                     (2 * static_cast<std::uint64_t>((bits << 1) == 0)));
}

inline std::uint8_t make(int kind, std::uint8_t spinClass) {
    return static_cast<std::uint8_t>(4 * kind + spinClass);
}
inline int kind(std::uint8_t c) {
    return c >> 2;
}
inline bool negative(std::uint8_t c) {
    return (c & SignBit) != 0;
}
inline bool zero(std::uint8_t c) {
    return (c & ZeroBit) != 0;
}
inline double spin(std::uint8_t c) {
    return Spins[c & SpinBits];
}
inline std::uint8_t flipped(std::uint8_t c) {
    return c ^ SignBit;
}

}  // namespace site_class

// The class of every site of a branch's plane, in raster order over the n x n square, with what
// each class stands for.
struct SiteClasses {
    HugePageVector<std::uint8_t> of;  // the class byte of each site
    int kinds = 0;
    std::array<double, site_class::MaxKinds> exchange{};          // J of each kind
    std::array<bool, site_class::MaxKinds> enhanced{};            // J != 1
    std::array<double, 4 * site_class::MaxKinds> products{};      // J S of each class
    std::array<double, 4 * site_class::MaxKinds> changeOnFlip{};  // -2 J S: a flip's change of J S
    // The exchange fields are sums that come out the same in any order (sumsAreExact).
    bool exactSums = false;

    // J S of the site numbered m: the product of two doubles with S = +-1 or +-0 is exact.
    Extended term(int m) const { return products[of[static_cast<std::size_t>(m)]]; }
};

// The fit checks: false where the schedule's argument does not hold and every visit must be
// evaluated.
//
// The branch's fields: at most MaxScheduledSteps of them, each at most SafeMagnitude in size,
// and strictly falling (descending) or rising (ascending).
bool fieldsFit(Branch branch, std::span<const double> fields);

// The sites of the n x n square of plane `spins`: spins of +1, -1 or 0, exchange constants and
// random fields at most SafeMagnitude in size, local fields that are numbers, and at most
// MaxKinds distinct exchange constants. Fills `classes` where they fit.
bool classifySites(const LatticeState& state, const LatticePlane& spins, int n,
                   SiteClasses& classes);

}  // namespace rfim
