#include "hysteresis/site_classes.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "hysteresis/branch_sweeps.h"
#include "lattice/enhanced_site.h"

namespace rfim {
namespace {

// True when every exchange field is a sum of non-zero terms +-J on one grid of powers of
// two, small enough that the sum and all its partial sums are doubles: then the sums come
// out the same in any order, and a flip changes each sum that holds the spin by exactly
// -2 J S. A zero spin or J = 0 gives signed zeros, whose sum depends on the order.
bool sumsAreExact(const SiteClasses& classes) {
    for (std::uint8_t c : classes.of) {
        if (site_class::zero(c)) {
            return false;
        }
    }
    int unit = std::numeric_limits<int>::max();  // the exponent of the grid's spacing
    double largest = 0.0;
    for (int k = 0; k < classes.kinds; ++k) {
        const double J = std::fabs(classes.exchange[static_cast<std::size_t>(k)]);
        if (J == 0.0) {
            return false;
        }
        int exponent = 0;
        const double fraction = std::frexp(J, &exponent);
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        unit = std::min(unit, exponent - 53 + std::countr_zero(mantissa));
        largest = std::max(largest, J);
    }
    return 4 * largest < std::ldexp(1.0, 53 + unit);
}

// True when each of the n sites of a row has a spin of +-1 or +-0, an exchange constant and a
// random field at most SafeMagnitude in size, and local fields that are numbers: two sites at
// a time by the vector unit, whose comparisons give the scalar ones' answers (NaN fails
// each <=, and == only where both sides are numbers).
bool rowFits(const double* S, const double* J, const double* r, const double* local,
             const double* prev, int n) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d safe = _mm_set1_pd(SafeMagnitude);
    __m128d fits = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        const __m128d s = _mm_loadu_pd(S + j);
        const __m128d spin = _mm_or_pd(_mm_cmpeq_pd(_mm_and_pd(s, magnitude), one),
                                       _mm_cmpeq_pd(s, _mm_setzero_pd()));
        const __m128d sizes =
            _mm_and_pd(_mm_cmple_pd(_mm_and_pd(_mm_loadu_pd(J + j), magnitude), safe),
                       _mm_cmple_pd(_mm_and_pd(_mm_loadu_pd(r + j), magnitude), safe));
        const __m128d l = _mm_loadu_pd(local + j);
        const __m128d p = _mm_loadu_pd(prev + j);
        const __m128d numbers = _mm_and_pd(_mm_cmpeq_pd(l, l), _mm_cmpeq_pd(p, p));
        fits = _mm_and_pd(fits, _mm_and_pd(_mm_and_pd(spin, sizes), numbers));
    }
    bool ok = _mm_movemask_pd(fits) == 3;
    for (; j < n; ++j) {
        ok &= ((std::fabs(S[j]) == 1.0) | (S[j] == 0.0)) & (std::fabs(J[j]) <= SafeMagnitude) &
              (std::fabs(r[j]) <= SafeMagnitude) & (local[j] == local[j]) & (prev[j] == prev[j]);
    }
    return ok;
}

}  // namespace

bool fieldsFit(Branch branch, std::span<const double> fields) {
    if (fields.size() > static_cast<std::size_t>(MaxScheduledSteps)) {
        return false;
    }
    for (std::size_t t = 0; t < fields.size(); ++t) {
        if (!(std::fabs(fields[t]) <= SafeMagnitude)) {
            return false;
        }
        if (t > 0 && !(branch == Branch::Descending ? fields[t] < fields[t - 1]
                                                    : fields[t] > fields[t - 1])) {
            return false;
        }
    }
    return true;
}

bool classifySites(const LatticeState& state, const LatticePlane& spins, int n,
                   SiteClasses& classes) {
    constexpr int MaxKinds = site_class::MaxKinds;
    std::array<double, MaxKinds>& kindJ = classes.exchange;
    classes.of.resize(static_cast<std::size_t>(n) * n);  // every byte is written below
    int kinds = 0;
    int id = 0;
    // J of kind id as two copies of its bits, for the comparisons two sites at a time.
    __m128i kindBits = _mm_setzero_si128();
    // The class of site j of a row, its kind found by a search where it is not kind id.
    auto classify = [&](const double* S, const double* Js, std::uint8_t* cls, int j) {
        const double J = Js[j];
        if (kinds == 0 || std::bit_cast<std::uint64_t>(J) !=
                              std::bit_cast<std::uint64_t>(kindJ[static_cast<std::size_t>(id)])) {
            id = 0;
            while (id < kinds &&
                   std::bit_cast<std::uint64_t>(J) !=
                       std::bit_cast<std::uint64_t>(kindJ[static_cast<std::size_t>(id)])) {
                ++id;
            }
            if (id == kinds) {
                if (kinds == MaxKinds) {
                    return false;
                }
                kindJ[static_cast<std::size_t>(kinds++)] = J;
            }
            kindBits = _mm_set1_epi64x(std::bit_cast<std::int64_t>(J));
        }
        cls[j] = site_class::make(id, site_class::ofSpin(S[j]));
        return true;
    };
    bool ok = true;
    for (int i = 1; i <= n; ++i) {
        const int row = spins.index(i, 1);
        const double* S = spins.data() + row;
        const double* Js = state.ExchangeConst.data() + row;
        const double* r = state.RandomField.data() + row;
        const double* local = state.LocalField.data() + row;
        const double* prev = state.LocalFieldPrev.data() + row;
        std::uint8_t* cls = classes.of.data() + static_cast<std::size_t>(i - 1) * n;
        int j = 0;
        for (; j + 2 <= n; j += 2) {
            // Most sites have the kind of the site before them: two such sites at a time, J
            // compared bit for bit (as two halves), the spin class from the sign bits and
            // comparisons with zero (true for +0 and -0 alone, as ofSpin's test).
            const __m128i same = _mm_cmpeq_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(Js + j)), kindBits);
            const __m128i both = _mm_and_si128(same, _mm_shuffle_epi32(same, 0xb1));
            if (kinds > 0 && _mm_movemask_epi8(both) == 0xffff) [[likely]] {
                const __m128d s = _mm_loadu_pd(S + j);
                const int signs = _mm_movemask_pd(s);
                const int zeros = _mm_movemask_pd(_mm_cmpeq_pd(s, _mm_setzero_pd()));
                const int base = 4 * id;
                cls[j] = static_cast<std::uint8_t>(base + (signs & 1) + 2 * (zeros & 1));
                cls[j + 1] = static_cast<std::uint8_t>(base + (signs >> 1) + (zeros & 2));
            } else if (!classify(S, Js, cls, j) || !classify(S, Js, cls, j + 1)) {
                return false;
            }
        }
        if (j < n && !classify(S, Js, cls, j)) {
            return false;
        }
        ok &= rowFits(S, Js, r, local, prev, n);
    }
    if (!ok) {
        return false;
    }
    classes.kinds = kinds;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kinds); ++k) {
        classes.enhanced[k] = isEnhanced(kindJ[k]);
        for (std::uint8_t s = 0; s < 4; ++s) {
            const std::size_t c = site_class::make(static_cast<int>(k), s);
            classes.products[c] = kindJ[k] * site_class::Spins[s];
            classes.changeOnFlip[c] = -2 * classes.products[c];
        }
    }
    classes.exactSums = sumsAreExact(classes);
    return true;
}

}  // namespace rfim
