// The uniform random generator of the disorder: doubles in [0, 1) with 32 bits of resolution.
// Run LEE Constants reseeds it at every press, from the clock unless a fixed seed is set.
// It is passed to the actions, never reached as a global.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/extended.h"

namespace rfim {

class UniformGenerator {
public:
    UniformGenerator();

    void seed(std::uint64_t s);
    // Seeds with the fixed seed if one is set, otherwise from the high-resolution clock.
    void reseed();
    void setFixedSeed(std::optional<std::uint64_t> s) { fixedSeed_ = s; }
    std::optional<std::uint64_t> fixedSeed() const { return fixedSeed_; }
    std::uint64_t lastSeed() const { return lastSeed_; }

    // A 32-bit draw scaled into [0, 1).
    double next() {
        ++draws_;
        return scaled(nextBits());
    }
    // The draw of next() in extended precision: the same value, as 32 bits scaled by 2^-32 are
    // exact in either precision, without a pass through a double.
    Extended nextExtended() {
        ++draws_;
        return static_cast<Extended>(nextBits()) * (1.0L / 4294967296.0L);
    }
    // count draws of next() in turn into out[0 .. count), the generator kept in registers.
    void nextInto(double* out, int count) {
        std::uint64_t state = state_;
        for (int k = 0; k < count; ++k) {
            const std::uint64_t old = state;
            state = old * 6364136223846793005ULL + increment_;
            out[k] = scaled(output(old));
        }
        state_ = state;
        draws_ += static_cast<std::uint64_t>(count > 0 ? count : 0);
    }
    // Draws made since construction; seeding does not reset the count.
    std::uint64_t drawCount() const { return draws_; }

private:
    // PCG32, XSH RR output on a 64-bit linear congruential state; inline, as every site of a
    // lattice takes a draw or two.
    std::uint32_t nextBits() {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment_;
        return output(old);
    }
    static std::uint32_t output(std::uint64_t old) {
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<std::uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }
    static double scaled(std::uint32_t bits) {
        return static_cast<double>(bits) * (1.0 / 4294967296.0);
    }

    std::uint64_t state_ = 0;
    std::uint64_t increment_ = 0;
    std::uint64_t lastSeed_ = 0;
    std::uint64_t draws_ = 0;
    std::optional<std::uint64_t> fixedSeed_;
};

// One normal deviate by Marsaglia's polar method in extended precision: only u enters the
// result and the second deviate of the pair is discarded. A deviate past the extended range
// raises "Floating point overflow".
Extended GaussDraw(UniformGenerator& generator, Extended mean, Extended sd);

// count deviates of GaussDraw in turn, each rounded by toDouble into out[0 .. count): the same
// draws, values and errors as that many calls, the values before an error stored.
void GaussDraws(UniformGenerator& generator, Extended mean, Extended sd, double* out, int count);

}  // namespace rfim
