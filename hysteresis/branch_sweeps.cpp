#include "hysteresis/branch_sweeps.h"

#include <emmintrin.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "hysteresis/spin_map.h"
#include "hysteresis/spin_update.h"
#include "hysteresis/sweep_kernel.h"
#include "lattice/enhanced_site.h"
#include "lattice/neighbour_sum.h"
#include "platform/extended.h"

namespace rfim {
namespace {

// Serial sums of the square of a plane, all of them and by class (J != 1 or J = 1). Spins are
// +1, -1 or 0, so every partial sum is an integer and exact.
struct SpinSums {
    double all = 0.0;
    StepSpinSums kinds;
};

SpinSums scanSpins(const LatticePlane& spins, const LatticePlane& J, int n) {
    SpinSums s;
    for (int i = 1; i <= n; ++i) {
        const double* row = spins.data() + spins.index(i, 1);
        const double* jRow = J.data() + J.index(i, 1);
        for (int j = 0; j < n; ++j) {
            s.all += row[j];
            if (isEnhanced(jRow[j])) {
                s.kinds.enhanced += row[j];
                ++s.kinds.enhancedSites;
            } else {
                s.kinds.normal += row[j];
                ++s.kinds.normalSites;
            }
        }
    }
    return s;
}

double scanAll(const LatticePlane& spins, int n) {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double* row = spins.data() + spins.index(i, 1);
        for (int j = 0; j < n; ++j) {
            sum += row[j];
        }
    }
    return sum;
}

// The largest size of a value that the scheduled sweeps and the whole-plane start take: four
// of these summed stay far below the double range, so no sum they make can overflow.
constexpr double Safe = 1e300;

LatticePlane& branchPlane(LatticeState& s, Branch b) {
    return b == Branch::Descending ? s.Spin : s.SpinReturn;
}

// A kernel's own sweeps, every visit evaluated, the sums scanned when asked.
class PerVisitSweeps final : public BranchSweeps {
public:
    PerVisitSweeps(const SweepKernel& kernel, LatticeState& state, int n, Branch branch,
                   Canvas& image4)
        : sweep_(branch == Branch::Descending ? kernel.sweepDescending : kernel.sweepAscending),
          state_(state),
          spins_(branchPlane(state, branch)),
          n_(n),
          image4_(image4) {}

    int sweep(int) override { return sweep_(state_, n_, image4_); }
    double spinSum() const override { return scanAll(spins_, n_); }
    StepSpinSums spinSumsByKind() const override {
        return scanSpins(spins_, state_.ExchangeConst, n_).kinds;
    }
    void settle() override {}

private:
    int (*sweep_)(LatticeState&, int, Canvas&);
    LatticeState& state_;
    const LatticePlane& spins_;
    int n_;
    Canvas& image4_;
};

// Sweeps that evaluate the sites by their signs alone, and visit only the sites whose spin flips.
//
// A site's local field is double((e + r) + H) with e its exchange field, r its random field
// and H the applied field, summed in extended precision. Each rounding is monotone and
// symmetric about zero, and e, r and H are doubles, so a non-zero exact sum never rounds to
// zero: the sign of the local field is the sign of H - T with T = -(e + r) in extended
// precision. While e stays fixed, H moving one way along the branch gives each site at most
// two breakpoints p <= q in the step index: the start sign before p, zero from p to q, the end
// sign from q. The signs of a step follow, 64 sites to a word, from comparisons of the step
// number with p and q, and a flip depends only on the signs of the site's two evaluations
// before the visit, so the flips of a step are known from two words of signs before any of
// them is made. They are made in raster order: a flip refreshes the exchange fields around it
// exactly as the per-visit kernel does and moves the breakpoints of the sites whose e changed.
// A site visited before the flipping one in the same sweep sees the new e from the next step
// on; a later one (and the flipping site itself, which with N = 2 is its own neighbour's copy)
// at this step, so its sign for this step is taken again.
//
// The sites are numbered in raster order over the n x n square without the planes' wider
// rows, so that a small lattice stays in cache. The field planes are left as they were until
// the branch's last step, after which one pass gives them the values visits at every step
// leave. Where the argument does not hold (a value that could overflow, a NaN, spins other
// than +1, -1, 0, fields that do not move one way, too many steps, or a driver that steps
// differently) every visit is evaluated.
template <Branch B>
class ScheduledSweeps final : public BranchSweeps {
public:
    ScheduledSweeps(LatticeState& state, int n, std::span<const double> fields, Canvas& image4)
        : state_(state),
          P_(branchPlane(state, B)),
          n_(n),
          fields_(fields.begin(), fields.end()),
          image4_(image4) {
        K_ = static_cast<int>(fields_.size());
        scheduled_ = K_ >= 3 && fits();
        if (scheduled_) {
            schedule();
        } else {
            scanSums();
        }
    }

    ~ScheduledSweeps() override { settle(); }
    ScheduledSweeps(const ScheduledSweeps&) = delete;
    ScheduledSweeps& operator=(const ScheduledSweeps&) = delete;

    int sweep(int step) override {
        if (scheduled_) {
            if (step == done_ + 1 && step <= K_ && state_.AppliedField == fields_[step - 1]) {
                const int flips = processStep(step);
                done_ = step;
                if (step == K_) {
                    finish();
                    scheduled_ = false;
                    countedSpins_ = true;
                }
                return flips;
            }
            settle();
            scheduled_ = false;
        }
        const int flips = SweepSites<B>(state_, n_, image4_);
        if (countedSpins_) {
            countSpins();
        } else {
            scanSums();
        }
        ++done_;
        return flips;
    }

    double spinSum() const override { return sum_; }
    StepSpinSums spinSumsByKind() const override { return kinds_; }

    // Replays the sweeps made so far with every visit evaluated, from the spins and exchange
    // fields the branch started with; the local-field planes still hold the branch's start.
    void settle() override {
        if (!scheduled_) {
            return;
        }
        scheduled_ = false;
        for (auto k = flipLog_.rbegin(); k != flipLog_.rend(); ++k) {
            double& spin = P_.data()[planeIndex(*k)];
            spin = -spin;
        }
        NeighbourSum(state_.ExchangeConst, P_, n_, state_.ExchangeField, SumForm::Field);
        const double H = state_.AppliedField;
        for (int t = 1; t <= done_; ++t) {
            state_.AppliedField = fields_[t - 1];
            SweepSites<B>(state_, n_, image4_);
        }
        state_.AppliedField = H;
    }

private:
    static constexpr std::int16_t Never = 0x7fff;    // a breakpoint beyond every step
    static constexpr std::size_t PrefetchWords = 8;  // how far ahead flips' lines are asked for

    struct Site {
        double r;  // the random field
        double e;  // the exchange field, as ExchangeField holds it
    };

    // The signs of one step's evaluations, a bit per site in raster order: the start sign, the
    // end sign, neither for an exact zero. Bits past the last site hold the start sign.
    struct Signs {
        std::vector<std::uint64_t> start;
        std::vector<std::uint64_t> end;
    };

    // The start sign of a branch: H falls on the descending branch, so the sign goes + 0 -.
    static constexpr int Start = B == Branch::Descending ? 1 : -1;

    // +1, -1, +0 and -0 as 0 to 3, from the bits: the sign in the lowest bit, zero in the next.
    static int spinClass(double spin) {
        const auto bits = std::bit_cast<std::uint64_t>(spin);
        return static_cast<int>(bits >> 63) | 2 * static_cast<int>((bits << 1) == 0);
    }

    // The plane offset of the site numbered k.
    int planeIndex(int k) const { return P_.index(k / n_ + 1, k % n_ + 1); }

    bool fits() {
        if (n_ < 1 || K_ > MaxScheduledSteps) {
            return false;
        }
        for (int t = 0; t < K_; ++t) {
            if (!(std::fabs(fields_[t]) <= Safe)) {
                return false;
            }
            if (t > 0 && !(B == Branch::Descending ? fields_[t] < fields_[t - 1]
                                                   : fields_[t] > fields_[t - 1])) {
                return false;
            }
        }
        cls_.assign(static_cast<std::size_t>(n_) * n_, std::uint8_t{0});
        int kinds = 0;
        int id = 0;
        bool ok = true;
        for (int i = 1; i <= n_; ++i) {
            const int row = P_.index(i, 1);
            const double* S = P_.data() + row;
            const double* Js = state_.ExchangeConst.data() + row;
            const double* r = state_.RandomField.data() + row;
            const double* local = state_.LocalField.data() + row;
            const double* prev = state_.LocalFieldPrev.data() + row;
            std::uint8_t* cls = cls_.data() + static_cast<std::size_t>(i - 1) * n_;
            for (int j = 0; j < n_; ++j) {
                const double J = Js[j];
                if (kinds == 0 || std::bit_cast<std::uint64_t>(J) !=
                                      std::bit_cast<std::uint64_t>(exchangeKinds_[id])) {
                    id = 0;
                    while (id < kinds && std::bit_cast<std::uint64_t>(J) !=
                                             std::bit_cast<std::uint64_t>(exchangeKinds_[id])) {
                        ++id;
                    }
                    if (id == kinds) {
                        if (kinds == MaxKinds) {
                            return false;
                        }
                        exchangeKinds_[kinds++] = J;
                    }
                }
                cls[j] = static_cast<std::uint8_t>(4 * id + spinClass(S[j]));
                ok &= ((std::fabs(S[j]) == 1.0) | (S[j] == 0.0)) & (std::fabs(J) <= Safe) &
                      (std::fabs(r[j]) <= Safe) & (local[j] == local[j]) & (prev[j] == prev[j]);
            }
        }
        if (!ok) {
            return false;
        }
        constexpr double spins[] = {1.0, -1.0, 0.0, -0.0};
        for (int k = 0; k < kinds; ++k) {
            enhancedKind_[k] = isEnhanced(exchangeKinds_[k]);
            for (int spin = 0; spin < 4; ++spin) {
                products_[4 * k + spin] = exchangeKinds_[k] * spins[spin];
                changeOnFlip_[4 * k + spin] = -2 * products_[4 * k + spin];
            }
        }
        exactSums_ = sumsAreExact(kinds);
        return true;
    }

    // True when every exchange field is a sum of non-zero terms +-J on one grid of powers of
    // two, small enough that the sum and all its partial sums are doubles: then the sums come
    // out the same in any order, and a flip changes each sum that holds the spin by exactly
    // -2 J S. A zero spin or J = 0 gives signed zeros, whose sum depends on the order.
    bool sumsAreExact(int kinds) const {
        for (std::uint8_t c : cls_) {
            if ((c & 2) != 0) {
                return false;
            }
        }
        int unit = std::numeric_limits<int>::max();  // the exponent of the grid's spacing
        double largest = 0.0;
        for (int k = 0; k < kinds; ++k) {
            const double J = std::fabs(exchangeKinds_[k]);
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

    // J S of the site numbered m: the product of two doubles with S = +-1 or +-0 is exact.
    Extended term(int m) const { return products_[cls_[static_cast<std::size_t>(m)]]; }

    // The field-form neighbour sum of (i, j), j < n, numbered k, by the classes of a full pass.
    double sumAt(int k, int i, int j) const {
        const int n = n_;
        Extended sum;
        if (i > 1 && i < n && j > 1) {
            sum = ((term(k - 1) + term(k + 1)) + term(k - n)) + term(k + n);
        } else if (i == 1 && j == 1) {
            sum = term(k + 1) + term(k + n);
        } else if (i == n && j == 1) {
            sum = term(k + 1) + term(k - n);
        } else if (i == 1) {
            sum = (term(k + 1) + term(k + n)) + term(k - 1);
        } else if (i == n) {
            sum = (term(k - 1) + term(k - n)) + term(k + 1);
        } else {
            sum = (term(k + 1) + term(k + n)) + term(k - n);
        }
        return static_cast<double>(sum);
    }

    // The sites of word w that flip on the signs of their evaluations `older` and `newer`:
    // descending on a change of sign (product < 0), ascending also on any zero (product <= 0).
    static std::uint64_t flipsOn(const Signs& older, const Signs& newer, std::size_t w) {
        const std::uint64_t s2 = older.start[w];
        const std::uint64_t e2 = older.end[w];
        const std::uint64_t s1 = newer.start[w];
        const std::uint64_t e1 = newer.end[w];
        if constexpr (B == Branch::Descending) {
            return (s2 & e1) | (e2 & s1);
        } else {
            return ~((s2 & s1) | (e2 & e1));
        }
    }

    // True while H of step t (0 to K + 2, the ends standing for fields beyond either side)
    // lies on the start side of T.
    bool startSide(int t, Extended T) const {
        const Extended H = steps_[static_cast<std::size_t>(t)];
        return B == Branch::Descending ? H > T : H < T;
    }

    // p and q of site k: the first step whose H is not on the start side of T, and the first
    // on the end side (K + 1 where none is). A guess from the mean field step is right or one
    // short nearly always, which three comparisons check.
    void breakpoints(int k) {
        const Site& s = sites_[static_cast<std::size_t>(k)];
        const Extended T = -(Extended(s.e) + s.r);
        const double along = (steps_[1] - static_cast<double>(T)) * alongScale_;
        // Clamped to 0 .. K, a NaN to 0, by the vector unit's min and max: a branch here would
        // be mispredicted as often as not.
        const __m128d clamped = _mm_min_sd(_mm_max_sd(_mm_set_sd(along), _mm_setzero_pd()),
                                           _mm_set_sd(static_cast<double>(K_)));
        int g = 1 + _mm_cvttsd_si32(clamped);
        int p;
        if (startSide(g - 1, T) && !startSide(g + 1, T)) [[likely]] {
            p = g + static_cast<int>(startSide(g, T));
        } else {
            while (g > 1 && !startSide(g - 1, T)) {
                --g;
            }
            while (g <= K_ && startSide(g, T)) {
                ++g;
            }
            p = g;
        }
        p_[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(p);
        // H of step p is not on the start side: it is T itself unless it is on the end side.
        const Extended H = steps_[static_cast<std::size_t>(p)];
        const int q = p + static_cast<int>(B == Branch::Descending ? !(H < T) : !(H > T));
        q_[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(q);
        if (q != p) [[unlikely]] {  // H of step p is exactly T: a zero from the double sum
            zeroBands_[static_cast<std::size_t>(k) / 64] = 1;
        }
    }

    // Sets site k's bits in `signs` to the sign `sign`.
    static void setSign(Signs& signs, int k, int sign) {
        const std::size_t w = static_cast<std::size_t>(k) / 64;
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        signs.start[w] = (signs.start[w] & ~bit) | (bit & -std::uint64_t{sign == Start});
        signs.end[w] = (signs.end[w] & ~bit) | (bit & -std::uint64_t{sign == -Start});
    }

    // Site k's sign at step t, from its breakpoints.
    int signAt(int k, int t) const {
        const std::size_t m = static_cast<std::size_t>(k);
        return Start * (static_cast<int>(t < p_[m]) - static_cast<int>(t >= q_[m]));
    }

    // The bits of the 64 breakpoints from `breakpoints` that lie after step t.
    static std::uint64_t after(const std::int16_t* breakpoints, int t) {
        const __m128i step = _mm_set1_epi16(static_cast<short>(t));
        const auto* b = reinterpret_cast<const __m128i*>(breakpoints);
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

    // The signs of step t of the 64 sites of word w, from their breakpoints: the start sign
    // while t < p, the end sign from q on. Where no site of the word has a zero band (p = q)
    // the end sign is wherever the start sign is not; past the last site both give the start.
    void signWord(int t, std::size_t w, Signs& signs) const {
        const std::uint64_t start = after(p_.data() + 64 * w, t);
        signs.start[w] = start;
        signs.end[w] = zeroBands_[w] != 0 ? ~after(q_.data() + 64 * w, t) : ~start;
    }

    // Every site's breakpoints, the signs of its two evaluations before the branch, and the
    // spin sums of the start.
    void schedule() {
        const std::size_t sites = static_cast<std::size_t>(n_) * n_;
        words_ = sites / 64 + 1;
        sites_.resize(sites);
        p_.assign(64 * words_, Never);
        q_.assign(64 * words_, Never);
        zeroBands_.assign(words_, 0);
        for (Signs& signs : planes_) {
            signs.start.assign(words_, ~std::uint64_t{0});
            signs.end.assign(words_, 0);
        }
        flipLog_.reserve(sites);
        alongScale_ = K_ >= 2 ? (K_ - 1) / (fields_[0] - fields_[K_ - 1]) : 0.0;
        constexpr double Inf = std::numeric_limits<double>::infinity();
        constexpr double Before = B == Branch::Descending ? Inf : -Inf;
        steps_.assign(static_cast<std::size_t>(K_ + 3), -Before);
        steps_[0] = Before;
        std::copy(fields_.begin(), fields_.begin() + K_, steps_.begin() + 1);
        const double* e = state_.ExchangeField.data();
        const double* r = state_.RandomField.data();
        const double* prev = state_.LocalFieldPrev.data();
        const double* local = state_.LocalField.data();
        // The signs of the two evaluations before the branch, gathered a word at a time.
        Signs& older = signsOf(-1);
        Signs& newer = signsOf(0);
        auto startSign = [](double f) { return B == Branch::Descending ? f > 0.0 : f < 0.0; };
        auto endSign = [](double f) { return B == Branch::Descending ? f < 0.0 : f > 0.0; };
        std::uint64_t bits[4] = {};
        auto store = [&](int k) {
            const std::size_t w = static_cast<std::size_t>(k) / 64;
            // Bits past the last site keep the start sign.
            const std::uint64_t past = (k % 64 == 63) ? 0 : ~std::uint64_t{0} << (k % 64 + 1);
            older.start[w] = bits[0] | past;
            older.end[w] = bits[1];
            newer.start[w] = bits[2] | past;
            newer.end[w] = bits[3];
            bits[0] = bits[1] = bits[2] = bits[3] = 0;
        };
        int k = 0;
        for (int i = 1; i <= n_; ++i) {
            const int row = P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const int m = row + j;
                sites_[static_cast<std::size_t>(k)] = {.r = r[m], .e = e[m]};
                breakpoints(k);
                const int bit = k % 64;
                bits[0] |= static_cast<std::uint64_t>(startSign(prev[m])) << bit;
                bits[1] |= static_cast<std::uint64_t>(endSign(prev[m])) << bit;
                bits[2] |= static_cast<std::uint64_t>(startSign(local[m])) << bit;
                bits[3] |= static_cast<std::uint64_t>(endSign(local[m])) << bit;
                if (bit == 63) {
                    store(k);
                }
            }
        }
        if (k % 64 != 0) {
            store(k - 1);
        }
        countSpins();
    }

    // The signs of step t, for t from -1 (the evaluation before the last one at the start).
    Signs& signsOf(int t) { return planes_[static_cast<std::size_t>((t + 3) % 3)]; }

    // The spin sums from a scan of the plane, where the classes of fits() do not hold.
    void scanSums() {
        const SpinSums s = scanSpins(P_, state_.ExchangeConst, n_);
        sum_ = s.all;
        kinds_ = s.kinds;
    }

    // Sums the spins by their classes: with +-1 and +-0 only, every partial sum of a serial
    // sum is an exact integer, so the order of the terms does not matter.
    void countSpins() {
        std::array<std::int64_t, 4 * MaxKinds> count{};
        if (scheduled_) {
            for (std::uint8_t c : cls_) {
                ++count[c];
            }
        } else {
            // After the last scheduled step the planes are current again.
            int k = 0;
            for (int i = 1; i <= n_; ++i) {
                const double* row = P_.data() + P_.index(i, 1);
                for (int j = 0; j < n_; ++j, ++k) {
                    ++count[static_cast<std::size_t>((cls_[static_cast<std::size_t>(k)] & ~3) |
                                                     spinClass(row[j]))];
                }
            }
        }
        double enhanced = 0.0;
        double normal = 0.0;
        int enhancedSites = 0;
        int normalSites = 0;
        for (std::size_t id = 0; id < MaxKinds; ++id) {
            const std::int64_t up = count[4 * id];
            const std::int64_t down = count[4 * id + 1];
            const std::int64_t sites = up + down + count[4 * id + 2] + count[4 * id + 3];
            const double sum = static_cast<double>(up - down);
            if (enhancedKind_[id]) {
                enhanced += sum;
                enhancedSites += static_cast<int>(sites);
            } else {
                normal += sum;
                normalSites += static_cast<int>(sites);
            }
        }
        sum_ = enhanced + normal;
        kinds_ = {.enhanced = enhanced,
                  .normal = normal,
                  .enhancedSites = enhancedSites,
                  .normalSites = normalSites};
    }

    // Site m's exchange field takes the value `value` after the flip of site f in step t; a
    // site visited after f in that sweep (`later`) takes again its sign of step t. Inlined at
    // every neighbour, where `later` is a constant.
    [[gnu::always_inline]] void exchangeChanged(int m, double value, int f, int t, bool later,
                                                Signs& now) {
        Site& s = sites_[static_cast<std::size_t>(m)];
        if (std::bit_cast<std::uint64_t>(s.e) == std::bit_cast<std::uint64_t>(value)) {
            return;  // a sum that comes out as before keeps its breakpoints
        }
        if (t >= K_ - 1) [[unlikely]] {
            keepSeen(m, f, t, s.e);
        }
        s.e = value;
        breakpoints(m);
        // The words after f's take this step's signs from the new breakpoints when reached.
        if (later && m / 64 == f / 64) {
            setSign(now, m, signAt(m, t));
        }
    }

    // Flips site k = (i, j) in step t and refreshes, in a full pass's order, the exchange
    // fields whose sum holds its spin, with the last-column copies of changed first-column
    // entries.
    void flip(int k, int t, Signs& now) {
        const int n = n_;
        const int i = k / n_ + 1;
        const int j = k - (i - 1) * n + 1;
        // The spin is read from its class, which stays in cache, rather than from the plane.
        std::uint8_t& c = cls_[static_cast<std::size_t>(k)];
        const double old = c & 1 ? -1.0 : 1.0;
        const bool zero = (c & 2) != 0;
        P_.data()[P_.index(i, j)] = zero ? (c & 1 ? 0.0 : -0.0) : -old;
        if (!zero) {
            sum_ -= 2 * old;
            (enhancedKind_[c / 4] ? kinds_.enhanced : kinds_.normal) -= 2 * old;
        }
        c ^= 1;  // +1 and -1, +0 and -0 differ in the lowest bit
        flipLog_.push_back(k);
        if (n < 2) {
            return;
        }
        const double change = changeOnFlip_[c ^ 1];
        auto refresh = [&](int m, int a, int b, bool later) __attribute__((always_inline)) {
            exchangeChanged(
                m, exactSums_ ? sites_[static_cast<std::size_t>(m)].e + change : sumAt(m, a, b), k,
                t, later, now);
        };
        // The last-column copy of m; it comes after k in raster order except in the row above.
        auto copy = [&](int m, bool later) __attribute__((always_inline)) {
            exchangeChanged(m + n - 1, sites_[static_cast<std::size_t>(m)].e, k, t, later, now);
        };
        if (i >= 2 && j < n) {
            refresh(k - n, i - 1, j, false);
            if (j == 1) {
                copy(k - n, false);
            }
        }
        if (j >= 2) {
            refresh(k - 1, i, j - 1, false);
        }
        if (j <= n - 2) {
            refresh(k + 1, i, j + 1, true);
        }
        if (j == 2) {
            copy(k - 1, true);  // with N = 2 that is k itself
        }
        if (i < n && j < n) {
            refresh(k + n, i + 1, j, true);
            if (j == 1) {
                copy(k + n, true);
            }
        }
    }

    // Asks for the cache lines that the flips of the sites `due` of word w will read and
    // write: a large lattice's breakpoints and fields do not stay in cache, and the rows above
    // and below lie far apart.
    void prefetchAround(std::uint64_t due, std::size_t w) const {
        const int last = n_ * n_ - 1;
        for (; due != 0; due &= due - 1) {
            const int k = static_cast<int>(64 * w) + std::countr_zero(due);
            for (const int m : {std::max(k - n_, 0), k, std::min(k + n_, last)}) {
                const auto at = static_cast<std::size_t>(m);
                __builtin_prefetch(&sites_[at], 1);
                __builtin_prefetch(&p_[at], 1);
                __builtin_prefetch(&q_[at], 1);
            }
        }
    }

    // Step t, word by word: the word's signs of this step, then its flips, decided on the
    // signs of steps t - 2 and t - 1. A flip takes again the signs of the later sites whose
    // exchange field it changed; the words after this one take theirs from the new
    // breakpoints anyway.
    int processStep(int t) {
        const Signs& older = signsOf(t - 2);
        const Signs& newer = signsOf(t - 1);
        Signs& now = signsOf(t);
        int flips = 0;
        if (t == K_ - 1) {
            seenBefore_.assign(sites_.size(), std::numeric_limits<double>::quiet_NaN());
            seenLast_.assign(sites_.size(), std::numeric_limits<double>::quiet_NaN());
        }
        for (std::size_t w = 0; w < words_; ++w) {
            if (w + PrefetchWords < words_) {
                prefetchAround(flipsOn(older, newer, w + PrefetchWords), w + PrefetchWords);
            }
            signWord(t, w, now);
            for (std::uint64_t due = flipsOn(older, newer, w); due != 0; due &= due - 1) {
                flip(static_cast<int>(64 * w) + std::countr_zero(due), t, now);
                ++flips;
            }
        }
        return flips;
    }

    // Keeps the exchange field e of site m that its visits of the last two steps saw, where
    // the flip of f in step t changes it after such a visit: the first such change has it.
    void keepSeen(int m, int f, int t, double e) {
        const std::size_t k = static_cast<std::size_t>(m);
        const bool afterVisit = f > m;  // in this sweep; the flipping site sees its own flip
        if (t == K_ && afterVisit && std::isnan(seenLast_[k])) {
            seenLast_[k] = e;
        }
        if ((t == K_ || afterVisit) && std::isnan(seenBefore_[k])) {
            seenBefore_[k] = e;
        }
    }

    // After the last step, the planes as visits at every step leave them: ExchangeField the
    // sums the flips left, and the local fields of the last two steps evaluated with the
    // exchange field each visit saw, the present one unless a flip after the visit changed it.
    // The ascending branch paints the spin map, as each of its sweeps does, with the spins the
    // last one leaves.
    void finish() {
        const double before = fields_[static_cast<std::size_t>(K_ - 2)];
        const double last = fields_[static_cast<std::size_t>(K_ - 1)];
        auto seen = [](double kept, double e) { return std::isnan(kept) ? e : kept; };
        std::size_t k = 0;
        for (int i = 1; i <= n_; ++i) {
            const int row = P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const Site& s = sites_[k];
                state_.ExchangeField.data()[row + j] = s.e;
                state_.LocalFieldPrev.data()[row + j] =
                    localField(seen(seenBefore_[k], s.e), s.r, before);
                state_.LocalField.data()[row + j] = localField(seen(seenLast_[k], s.e), s.r, last);
            }
        }
        if constexpr (B == Branch::Ascending) {
            const int shown = shownRows(n_);
            std::uint32_t* pixels = image4_.bits();
            for (int i = 1; i <= shown; ++i) {
                for (int j = 1; j <= shown; ++j) {
                    if (const std::optional<Color> color = PaintSpinCell(
                            pixels, i, j, state_.Spin(i, j), state_.SpinReturn(i, j))) {
                        image4_.setBrushColor(*color);
                    }
                }
            }
        }
    }

    LatticeState& state_;
    LatticePlane& P_;
    const int n_;
    std::vector<double> fields_;
    Canvas& image4_;
    int K_ = 0;  // the steps of the branch
    bool scheduled_ = false;
    bool countedSpins_ = false;  // the spins are +-1 and +-0 in the classes of fits()
    int done_ = 0;
    double sum_ = 0.0;
    StepSpinSums kinds_;
    std::vector<double> steps_;  // H of steps 1 .. K at their numbers, infinities around them
    double alongScale_ = 0.0;    // steps per unit of field, negative when H rises
    static constexpr int MaxKinds = 64;  // distinct exchange constants the schedule holds
    std::array<double, MaxKinds> exchangeKinds_{};
    std::array<bool, MaxKinds> enhancedKind_{};
    std::array<double, 4 * MaxKinds> products_{};
    std::array<double, 4 * MaxKinds> changeOnFlip_{};  // -2 J S: a flip's change of J S
    bool exactSums_ = false;
    // Per site in raster order: 4 x the kind of J + the kind of spin (+1, -1, +0, -0).
    std::vector<std::uint8_t> cls_;
    std::vector<Site> sites_;
    // The breakpoints per site, Never past the last site so that those bits keep the start
    // sign; in whole words of 64 sites.
    std::vector<std::int16_t> p_;
    std::vector<std::int16_t> q_;
    // Per word: some site of it has had p < q in this branch.
    std::vector<std::uint8_t> zeroBands_;
    std::size_t words_ = 0;
    std::array<Signs, 3> planes_;  // the signs of steps t - 2, t - 1 and t, by t modulo 3
    std::vector<int> flipLog_;
    // Per site, the exchange field its visits of steps K - 1 and K saw where a flip after the
    // visit changed it, NaN where none did.
    std::vector<double> seenBefore_;
    std::vector<double> seenLast_;
};

std::unique_ptr<BranchSweeps> startScheduled(LatticeState& state, int n, Branch branch,
                                             std::span<const double> fields, Canvas& image4) {
    if (branch == Branch::Descending) {
        return std::make_unique<ScheduledSweeps<Branch::Descending>>(state, n, fields, image4);
    }
    return std::make_unique<ScheduledSweeps<Branch::Ascending>>(state, n, fields, image4);
}

// InitLocalFields' values by whole planes: the neighbour-sum pass, then the local fields.
// Where a sum or a local field could leave the double range, the site-by-site pass runs
// instead, so that it stops at the same site with the same sites done.
void InitLocalFieldsByPlane(LatticeState& state, int n) {
    const double H = state.AppliedField;
    bool safe = std::fabs(H) <= Safe;
    for (int i = 1; i <= n; ++i) {
        const int row = state.Spin.index(i, 1);
        const double* J = state.ExchangeConst.data() + row;
        const double* S = state.Spin.data() + row;
        const double* r = state.RandomField.data() + row;
        for (int j = 0; j < n; ++j) {
            safe &=
                (std::fabs(J[j]) <= Safe) & (std::fabs(S[j]) <= 1.0) & (std::fabs(r[j]) <= Safe);
        }
    }
    if (!safe) {
        InitLocalFields(state, n);
        return;
    }
    NeighbourSum(state.ExchangeConst, state.Spin, n, state.ExchangeField, SumForm::Field);
    for (int i = 1; i <= n; ++i) {
        const int row = state.Spin.index(i, 1);
        const double* e = state.ExchangeField.data() + row;
        const double* r = state.RandomField.data() + row;
        double* prev = state.LocalFieldPrev.data() + row;
        double* local = state.LocalField.data() + row;
        for (int j = 0; j < n; ++j) {
            const double f = localField(e[j], r[j], H);
            prev[j] = f;
            local[j] = f;
        }
    }
}

}  // namespace

std::unique_ptr<BranchSweeps> startBranch(const SweepKernel& kernel, LatticeState& state, int n,
                                          Branch branch, std::span<const double> fields,
                                          Canvas& image4) {
    if (kernel.startBranch != nullptr) {
        return kernel.startBranch(state, n, branch, fields, image4);
    }
    return std::make_unique<PerVisitSweeps>(kernel, state, n, branch, image4);
}

const SweepKernel FastSweepKernel{&InitLocalFieldsByPlane, &SweepSites<Branch::Descending>,
                                  &SweepSites<Branch::Ascending>, &startScheduled};

}  // namespace rfim
