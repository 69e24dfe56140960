// The breakpoint schedule of a branch: for every site the two steps at which the sign of its
// local field leaves the start sign and takes the end sign, and from them the signs of a
// whole step, 64 sites to a word. The design is set out in hysteresis/scheduled_sweeps.h.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "hysteresis/branch_sweeps.h"
#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"
#include "platform/extended.h"
#include "platform/helper_thread.h"
#include "platform/huge_pages.h"

namespace rfim {

// The signs of one step's evaluations, a bit per site in raster order: the start sign, the
// end sign, neither for an exact zero. Bits past the last site hold the start sign.
struct StepSigns {
    std::vector<std::uint64_t> start;
    std::vector<std::uint64_t> end;
};

// A site's fields as the schedule reads them: the exchange field, which the flips change, and
// the random field.
struct ScheduleSite {
    double& e;
    const double& r;
};
struct ConstScheduleSite {
    const double& e;
    const double& r;
};

// The most steps whose sweeps run together over bands of rows (ScheduledSweeps): their signs,
// with those of the two steps before them, are kept at once.
inline constexpr int MaxBandSteps = 32;
inline constexpr int MaxSignPlanes = MaxBandSteps + 2;

// The arrays of a schedule, kept apart from it so that one set serves the branches and Runs
// that follow each other on a thread (see SweepWorkArea) and is not allocated for each.
struct ScheduleArrays {
    std::vector<double> steps;
    // The sites' exchange and random fields in raster order, where the planes do not hold them
    // so (their rows are longer than the lattice's): see BreakpointSchedule::start.
    HugePageVector<double> exchange;
    HugePageVector<double> random;
    HugePageVector<std::int16_t> breakpoints;
    std::vector<std::uint8_t> zeroBands;
    std::array<StepSigns, MaxSignPlanes> planes;
};

template <Branch B>
class BreakpointSchedule {
public:
    // The start sign of a branch: H falls on the descending branch, so the sign goes + 0 -.
    static constexpr int Start = B == Branch::Descending ? 1 : -1;

    using Site = ScheduleSite;

    // A schedule kept in `arrays`, which it resizes as each branch needs.
    explicit BreakpointSchedule(ScheduleArrays& arrays) : arrays_(arrays) {}
    BreakpointSchedule(const BreakpointSchedule&) = delete;
    BreakpointSchedule& operator=(const BreakpointSchedule&) = delete;

    // Every site's breakpoints from the planes of state over the n x n square of `spins`, and
    // the signs of its two evaluations before the branch (LocalFieldPrev and LocalField) as the
    // signs of steps -1 and 0. fields holds H of steps 1 .. K, K >= 2. The signs of `kept`
    // steps (3 to MaxSignPlanes) are kept at once.
    //
    // Where the planes' rows are as long as the lattice's, site k lies at offset k of every
    // plane, and the schedule works on ExchangeField and RandomField in place: ExchangeField
    // then follows the flips during the branch (a kernel's branch may leave it stale until
    // it ends or is settled, and settle() sums it again). Elsewhere both are copied in raster
    // order into the arrays, and exchangeInPlane() is false.
    //
    // With a helper thread, the helper places the later half of the sites while the caller
    // places the first half and gathers the signs.
    void start(LatticeState& state, const LatticePlane& spins, int n,
               std::span<const double> fields, int kept = 3, HelperThread* helper = nullptr);

    int steps() const { return K_; }
    std::size_t words() const { return words_; }
    bool exchangeInPlane() const { return inPlane_; }
    Site site(int k) {
        const auto at = static_cast<std::size_t>(k);
        return {.e = e_[at], .r = r_[at]};
    }
    ConstScheduleSite site(int k) const {
        const auto at = static_cast<std::size_t>(k);
        return {.e = e_[at], .r = r_[at]};
    }
    // H of step t, 1 to K.
    double field(int t) const { return steps_[static_cast<std::size_t>(t)]; }

    // The signs of step t, for t from -1 (the evaluation before the last one at the start):
    // the latest `kept` steps are kept, by t modulo kept.
    StepSigns& signsOf(int t) { return planes_[static_cast<std::size_t>((t + kept_) % kept_)]; }

    // What place() reads and writes, taken by the hot loops into locals once a step: the
    // arrays do not move while a branch's steps run, and locals are not read again after each
    // store through the arrays.
    struct Placing {
        double* e;        // the sites' exchange fields
        const double* r;  // their random fields
        std::int16_t* codes;
        std::uint8_t* zeroBands;
        const double* steps;  // H of steps 0 .. K + 2
        double scale;         // alongScale_
        double lastStep;      // K
        int K;
    };
    Placing placing() {
        return {.e = e_,
                .r = r_,
                .codes = breakpoints_.data(),
                .zeroBands = zeroBands_.data(),
                .steps = steps_.data(),
                .scale = alongScale_,
                .lastStep = static_cast<double>(K_),
                .K = K_};
    }

    // p and q of site k from its fields: the first step whose H is not on the start side of
    // T = -(e + r) in extended precision, and the first on the end side (K + 1 where none is).
    // Returns the code kept for them.
    //
    // The search compares H with the double Td = -(e + r), a single rounding of the same exact
    // sum: where H differs from Td it lies on the same side of the extended T. (Say H > Td:
    // the exact sum is at most the midpoint of Td and the next double, which an extended value
    // holds and which is below H, and rounding to extended is monotone.) Only where H of the
    // step found equals Td does the extended T decide (placeExtended). A guess g from the mean
    // field step is right or one short nearly always: H of step g - 1 on the start side and
    // H of step g + 1 on the end side leave p = g or g + 1, and H of step g, compared once,
    // tells which and whether it is Td.
    static int place(const Placing& at, int k) {
        return place(at, k, at.e[static_cast<std::size_t>(k)]);
    }
    // The same where the caller has site k's exchange field e at hand.
    static int place(const Placing& at, int k, double e) {
        const double T = -(e + at.r[static_cast<std::size_t>(k)]);
        const double* H = at.steps;
        // Clamped to 0 .. K by the vector unit's min and max: a branch here would be
        // mispredicted as often as not.
        const double along = (H[1] - T) * at.scale;
        const __m128d clamped =
            _mm_min_sd(_mm_max_sd(_mm_set_sd(along), _mm_setzero_pd()), _mm_set_sd(at.lastStep));
        int g = 1 + _mm_cvttsd_si32(clamped);
        int p;
        bool tie;  // H of step p is Td
        if (onStartSide(H[g - 1], T) && onEndSide(H[g + 1], T)) [[likely]] {
            // Branch-free: whether p is g or g + 1 goes either way as often as not.
            p = g + static_cast<int>(onStartSide(H[g], T));
            tie = H[g] == T;  // then p = g
        } else {
            while (g > 1 && !onStartSide(H[g - 1], T)) {
                --g;
            }
            while (g <= at.K && onStartSide(H[g], T)) {
                ++g;
            }
            p = g;
            tie = H[p] == T;
        }
        if (tie) [[unlikely]] {
            return placeExtended(at, k, p);
        }
        // H of step p is on the end side: q = p.
        const int code = 2 * p - Bias;
        at.codes[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(code);
        return code;
    }
    int place(int k) { return place(placing(), k); }

    // Site k's sign at step t from the code of its breakpoints (signAt).
    static int signOfCode(int code, int t) {
        return Start *
               (static_cast<int>(code > 2 * t + 1 - Bias) - static_cast<int>(code <= 2 * t - Bias));
    }

    // Site k's breakpoints p and q.
    int p(int k) const { return (breakpoints_[static_cast<std::size_t>(k)] + Bias) >> 1; }
    int q(int k) const {
        const int code = breakpoints_[static_cast<std::size_t>(k)] + Bias;
        return (code >> 1) + (code & 1);
    }

    // Site k's sign at step t, from its breakpoints: the start sign while t < p, the end sign
    // from q on, 0 between.
    int signAt(int k, int t) const {
        return signOfCode(breakpoints_[static_cast<std::size_t>(k)], t);
    }

    // Sets site k's bits in `signs` to the sign `sign`.
    static void setSign(StepSigns& signs, int k, int sign) {
        const std::size_t w = static_cast<std::size_t>(k) / 64;
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        signs.start[w] = (signs.start[w] & ~bit) | (bit & -std::uint64_t{sign == Start});
        signs.end[w] = (signs.end[w] & ~bit) | (bit & -std::uint64_t{sign == -Start});
    }

    // Site k's sign in `signs`.
    static int signIn(const StepSigns& signs, int k) {
        const std::size_t w = static_cast<std::size_t>(k) / 64;
        const int bit = k % 64;
        return Start * (static_cast<int>((signs.start[w] >> bit) & 1) -
                        static_cast<int>((signs.end[w] >> bit) & 1));
    }

    // A word of signs, and the codes and zero-band flags of the words, for the loops that make
    // them in locals of their own.
    struct WordSigns {
        std::uint64_t start;
        std::uint64_t end;
    };
    const std::int16_t* codes() const { return breakpoints_.data(); }
    const std::uint8_t* zeroBands() const { return zeroBands_.data(); }

    // The signs of step t of the 64 sites whose codes start at `codes`, from their breakpoints;
    // zeroBand: some site of them has had a zero band. Where none has (p = q) the end sign is
    // wherever the start sign is not; past the last site both give the start sign.
    static WordSigns signsOf(const std::int16_t* codes, bool zeroBand, int t) {
        const std::uint64_t start = after(codes, 2 * t + 1 - Bias);
        return {.start = start, .end = zeroBand ? ~after(codes, 2 * t - Bias) : ~start};
    }

    // signsOf by AVX2's instructions, for a caller compiled for them.
    [[gnu::target("avx2")]] static WordSigns signsOfWide(const std::int16_t* codes, bool zeroBand,
                                                         int t) {
        const std::uint64_t start = afterWide(codes, 2 * t + 1 - Bias);
        return {.start = start, .end = zeroBand ? ~afterWide(codes, 2 * t - Bias) : ~start};
    }

    // signsOf by the baseline's vector instructions or (Wide) by AVX2's, for a caller compiled
    // for the unit it names.
    template <bool Wide>
    [[gnu::always_inline]] static WordSigns signsBy(const std::int16_t* codes, bool zeroBand,
                                                    int t) {
        if constexpr (Wide) {
            return signsOfWide(codes, zeroBand, t);
        } else {
            return signsOf(codes, zeroBand, t);
        }
    }

    // The sites of word w that flip on the signs of their evaluations `older` and `newer`:
    // descending on a change of sign (product < 0), ascending also on any zero (product <= 0).
    static std::uint64_t flipsOn(const StepSigns& older, const StepSigns& newer, std::size_t w) {
        return flipsOn(older.start[w], older.end[w], newer.start[w], newer.end[w]);
    }
    // The same from the words of signs: s2 and e2 of the older evaluation, s1 and e1 of the
    // newer.
    static std::uint64_t flipsOn(std::uint64_t s2, std::uint64_t e2, std::uint64_t s1,
                                 std::uint64_t e1) {
        if constexpr (B == Branch::Descending) {
            return (s2 & e1) | (e2 & s1);
        } else {
            return ~((s2 & s1) | (e2 & e1));
        }
    }

    // Asks for the cache lines of what a change of site k's exchange field reads and writes.
    void prefetch(int k) const {
        const auto at = static_cast<std::size_t>(k);
        __builtin_prefetch(e_ + at, 1);
        __builtin_prefetch(r_ + at);
        __builtin_prefetch(&breakpoints_[at], 1);
    }

    // Asks for the cache lines of the sites of word w, their fields and breakpoints.
    void prefetchWord(std::size_t w) const {
        if (w >= words_) {
            return;
        }
        const std::size_t first = 64 * w;
        const std::size_t end = std::min(first + 64, sites_);
        for (std::size_t k = first; k < end; k += 64 / sizeof(double)) {
            __builtin_prefetch(e_ + k, 1);
            __builtin_prefetch(r_ + k);
        }
        for (std::size_t k = first; k < first + 64; k += 64 / sizeof(std::int16_t)) {
            __builtin_prefetch(&breakpoints_[k], 1);
        }
    }

    // A site's breakpoints in one 16-bit code, 2 p + (q - p) - Bias, so that a step's signs
    // come from one array: t < p where the code is above 2 t + 1 - Bias, t < q where it is
    // above 2 t - Bias. With p <= q <= p + 1 and q <= MaxScheduledSteps + 1 every code, and
    // 2 t + 1 - Bias for every t up to MaxScheduledSteps + 2, lies below Never.
    static constexpr int Bias = 32768;

private:
    // True while H lies on the start side of T.
    static bool onStartSide(double H, double T) { return B == Branch::Descending ? H > T : H < T; }
    // True where H lies on the end side of T.
    static bool onEndSide(double H, double T) { return B == Branch::Descending ? H < T : H > T; }

    // place() where H of step p, the first not on the start side of Td, equals Td. Every
    // earlier step lies above Td (descending) and differs from it, so it lies on the start side
    // of the extended T as well; the step after p lies on the end side of both. So the extended
    // search ends at p or p + 1, with a zero band where H of that step is T itself.
    [[gnu::noinline]] static int placeExtended(const Placing& at, int k, int p) {
        const auto at_k = static_cast<std::size_t>(k);
        const Extended T = -(Extended(at.e[at_k]) + at.r[at_k]);
        auto side = [&](int t) {
            const Extended H = at.steps[static_cast<std::size_t>(t)];
            return B == Branch::Descending ? H > T : H < T;
        };
        p += static_cast<int>(side(p));
        // H of step p is not on the start side: it is T itself unless it is on the end side.
        const Extended H = at.steps[static_cast<std::size_t>(p)];
        const int zero = static_cast<int>(B == Branch::Descending ? !(H < T) : !(H > T));
        const int code = 2 * p + zero - Bias;
        at.codes[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(code);
        if (zero != 0) {  // H of step p is exactly T: a zero from the double sum
            at.zeroBands[static_cast<std::size_t>(k) / 64] = 1;
        }
        return code;
    }

    static constexpr std::int16_t Never = 0x7fff;  // breakpoints beyond every step
    static_assert(2 * (MaxScheduledSteps + 2) + 1 - Bias < Never);

    // The bits of the 64 codes from `codes` that lie above `level`.
    static std::uint64_t after(const std::int16_t* codes, int level) {
        const __m128i step = _mm_set1_epi16(static_cast<short>(level));
        const auto* b = reinterpret_cast<const __m128i*>(codes);
        std::uint64_t bits = 0;
        for (int c = 0; c < 4; ++c) {
            const __m128i bytes =
                _mm_packs_epi16(_mm_cmpgt_epi16(_mm_loadu_si128(b + 2 * c), step),
                                _mm_cmpgt_epi16(_mm_loadu_si128(b + 2 * c + 1), step));
            bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes)))
                    << (16 * c);
        }
        return bits;
    }

    // after() 32 codes at a time. The packing works within each half of the register, so its
    // quarters come as the codes 0-7, 16-23, 8-15, 24-31 and are put in order before the mask.
    [[gnu::target("avx2")]] static std::uint64_t afterWide(const std::int16_t* codes, int level) {
        const __m256i step = _mm256_set1_epi16(static_cast<short>(level));
        const auto* b = reinterpret_cast<const __m256i*>(codes);
        std::uint64_t bits = 0;
        for (int c = 0; c < 2; ++c) {
            const __m256i bytes =
                _mm256_packs_epi16(_mm256_cmpgt_epi16(_mm256_loadu_si256(b + 2 * c), step),
                                   _mm256_cmpgt_epi16(_mm256_loadu_si256(b + 2 * c + 1), step));
            const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xd8);
            bits |= static_cast<std::uint64_t>(
                        static_cast<std::uint32_t>(_mm256_movemask_epi8(ordered)))
                    << (32 * c);
        }
        return bits;
    }

    ScheduleArrays& arrays_;
    int K_ = 0;     // the steps of the branch
    int kept_ = 3;  // the steps whose signs are kept
    // H of steps 1 .. K at their numbers, infinities around them.
    std::vector<double>& steps_ = arrays_.steps;
    double alongScale_ = 0.0;  // steps per unit of field, negative when H rises
    std::size_t sites_ = 0;
    // The sites' exchange and random fields, by site number: the planes' or the arrays'.
    double* e_ = nullptr;
    const double* r_ = nullptr;
    bool inPlane_ = false;
    // The breakpoints' code per site, Never past the last site so that those bits keep the
    // start sign; in whole words of 64 sites.
    HugePageVector<std::int16_t>& breakpoints_ = arrays_.breakpoints;
    // Per word: some site of it has had p < q in this branch.
    std::vector<std::uint8_t>& zeroBands_ = arrays_.zeroBands;
    std::size_t words_ = 0;
    // The signs of the latest kept_ steps, by t modulo kept_.
    std::array<StepSigns, MaxSignPlanes>& planes_ = arrays_.planes;
};

}  // namespace rfim
