#include "platform/uniform_generator.h"

#include <chrono>
#include <cmath>

#include "platform/float_errors.h"

namespace rfim {

namespace {

constexpr std::uint64_t Increment = 1442695040888963407ULL;

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

UniformGenerator::UniformGenerator() {
    seed(0);
}

void UniformGenerator::seed(std::uint64_t s) {
    lastSeed_ = s;
    increment_ = Increment;
    state_ = 0;
    nextBits();
    state_ += s;
    nextBits();
}

void UniformGenerator::reseed() {
    if (fixedSeed_) {
        seed(*fixedSeed_);
        return;
    }
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::high_resolution_clock::now().time_since_epoch())
                           .count();
    seed(splitmix64(static_cast<std::uint64_t>(ticks)));
}

namespace {

// GaussDraw's deviate, inlined into both entries so that a pass keeps the generator in
// registers between its draws.
[[gnu::always_inline]] inline Extended gaussDeviate(UniformGenerator& generator, Extended mean,
                                                    Extended sd) {
    Extended u;
    Extended q;
    // q == 0 is refused as well: its logarithm would be an invalid operation.
    do {
        u = 2 * generator.nextExtended() - 1;
        const Extended v = 2 * generator.nextExtended() - 1;
        q = u * u + v * v;
    } while (q >= 1 || q == 0);
    const Extended x = std::sqrt((-2 * std::log(q)) / q) * u * sd + mean;
    // A deviate past the extended range is an overflow, not an infinite field.
    if (std::isinf(x) && std::isfinite(sd) && std::isfinite(mean))
        raiseOverflow();
    return x;
}

}  // namespace

Extended GaussDraw(UniformGenerator& generator, Extended mean, Extended sd) {
    return gaussDeviate(generator, mean, sd);
}

void GaussDraws(UniformGenerator& generator, Extended mean, Extended sd, double* out, int count) {
    for (int k = 0; k < count; ++k) {
        out[k] = toDouble(gaussDeviate(generator, mean, sd));
    }
}

}  // namespace rfim
