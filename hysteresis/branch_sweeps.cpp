#include "hysteresis/branch_sweeps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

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

inline int sign(double x) {
    return (x > 0.0) - (x < 0.0);
}

// Sweeps that visit only the sites whose spin flips.
//
// A site's local field is double((e + r) + H) with e its exchange field, r its random field
// and H the applied field, summed in extended precision. Each rounding is monotone and
// symmetric about zero, and e, r and H are doubles, so a non-zero exact sum never rounds to
// zero: the sign of the local field is the sign of H - T with T = -(e + r) in extended
// precision. While e stays fixed, H moving one way along the branch gives each site at most
// two breakpoints p <= q in the step index: one sign before p, zero from p to q, the other
// sign from q. A flip depends only on the signs of the site's two latest evaluations, so the
// next step at which a site can flip follows from p, q and the signs recorded before e last
// changed. The schedule keeps that step per site and visits, step by step in raster order,
// only the sites due; a flip refreshes the exchange fields around it exactly as the
// per-visit kernel does and reschedules the sites whose e changed. A site visited before the
// flipping one in the same sweep sees the new e from the next step on; the others (and the
// flipping site itself, which with N = 2 is its own neighbour's copy) from this step.
//
// The schedule numbers the sites of the n x n square in raster order without the planes' wider
// rows, so that a small lattice stays in cache, and keeps the exchange fields beside the
// breakpoints. The field planes are left as they were until the last two steps of the branch,
// which the per-visit kernel makes after the planes get the exchange fields and local fields
// of the right signs, so the planes end as visits at every step leave them. Where
// the argument does not hold (a value that could overflow, a NaN, spins other than +1, -1, 0,
// fields that do not move one way, too many steps, or a driver that steps differently) every
// visit is evaluated.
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
        E_ = K_ - 2;
        scheduled_ = E_ >= 1 && fits();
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
            if (step == done_ + 1 && step <= E_ && state_.AppliedField == fields_[step - 1]) {
                const int flips = processStep(step);
                done_ = step;
                return flips;
            }
            if (step == E_ + 1 && done_ == E_ && state_.AppliedField == fields_[step - 1]) {
                writeSigns();
                countedSpins_ = true;
            } else {
                settle();
            }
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
    static constexpr double Safe = 1e300;  // four of these summed stay far below the maximum
    static constexpr int Never = 0x7fff;

    struct alignas(32) Site {
        double r;           // the random field
        double e;           // the exchange field, as ExchangeField holds it
        std::int16_t p;     // first step whose sign is not the start sign
        std::int16_t q;     // first step with the end sign
        std::int16_t a;     // first step whose evaluation sees the present exchange field
        std::int16_t next;  // the step of the next flip, Never if none within the schedule
        std::int8_t h2;     // signs of the evaluations at steps a - 2 and a - 1
        std::int8_t h1;
    };

    // The start sign of a branch: H falls on the descending branch, so the sign goes + 0 -.
    static constexpr int Start = B == Branch::Descending ? 1 : -1;

    static bool flipsOn(int older, int newer) {
        return B == Branch::Descending ? older * newer < 0 : older * newer <= 0;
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
        constexpr std::uint64_t SignBit = std::uint64_t{1} << 63;
        constexpr std::uint64_t OneBits = std::bit_cast<std::uint64_t>(1.0);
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
                // +1, -1, +0 and -0 as 0 to 3: the sign in the lowest bit, zero in the next.
                const std::uint64_t spin = std::bit_cast<std::uint64_t>(S[j]);
                const std::uint64_t size = spin & ~SignBit;
                cls[j] = static_cast<std::uint8_t>(4 * id + static_cast<int>(spin >> 63) +
                                                   2 * static_cast<int>(size == 0));
                ok &= ((size == OneBits) | (size == 0)) & (std::fabs(J) <= Safe) &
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

    // The sign of the evaluation at step t >= a, from p and q.
    static int signFrom(const Site& s, int t) {
        return Start * (static_cast<int>(t < s.p) - static_cast<int>(t >= s.q));
    }

    // The sign of the evaluation at step t >= a - 2. Which case holds is as good as random, so
    // every case is worked out and the answer picked by conditional moves.
    static int sigAt(const Site& s, int t) {
        const int h1 = s.h1;
        const int h2 = s.h2;
        const int a = s.a;
        int sig = signFrom(s, t);
        sig = t == a - 1 ? h1 : sig;
        sig = t == a - 2 ? h2 : sig;
        return sig;
    }

    // The first step from `from` (a or a + 1) on within the schedule at which the site flips.
    // Steps a and a + 1 decide on a sign recorded before e last changed; from a + 2 on both
    // signs follow from p and q: descending, + then - with no zero between (p = q) flips at
    // p + 1; ascending, any zero or change of sign flips, at the steps p + 1 to q + 1.
    int nextFlip(const Site& s, int from) const {
        const int a = s.a;
        const int late = std::max(from, a + 2);
        int t;
        if constexpr (B == Branch::Descending) {
            t = (s.p == s.q) & (s.p + 1 >= late) ? s.p + 1 : Never;
        } else {
            const int first = std::max(late, s.p + 1);
            t = first <= s.q + 1 ? first : Never;
        }
        const bool atNext = (from <= a + 1) & flipsOn(s.h1, signFrom(s, a));
        const bool atFrom = (from == a) & flipsOn(s.h2, s.h1);
        t = atNext ? a + 1 : t;
        t = atFrom ? a : t;
        return t <= E_ ? t : Never;
    }

    // True while H of step t lies on the start side of T.
    bool startSide(int t, Extended T) const {
        const Extended H = fields_[t - 1];
        return B == Branch::Descending ? H > T : H < T;
    }

    // p and q of a site with exchange field e and random field r, within steps 1 .. E + 1:
    // a guess from the mean field step, moved to the exact place by comparisons with T.
    void breakpoints(Site& s, double e) const {
        const Extended T = -(Extended(e) + s.r);
        // Already on the end side at step a, or still on the start side at step E: the sign
        // stays so from step a on.
        if (!startSide(s.a, T) && Extended(fields_[s.a - 1]) != T) {
            s.p = s.a;
            s.q = s.a;
            return;
        }
        if (startSide(E_, T)) {
            s.p = static_cast<std::int16_t>(E_ + 1);
            s.q = static_cast<std::int16_t>(E_ + 1);
            return;
        }
        const double along = (fields_[0] - static_cast<double>(T)) * alongScale_;
        int g = 1;
        if (along >= E_) {
            g = E_ + 1;
        } else if (along > 0) {
            g = 1 + static_cast<int>(along);
        }
        while (g > 1 && !startSide(g - 1, T)) {
            --g;
        }
        while (g <= E_ && startSide(g, T)) {
            ++g;
        }
        s.p = static_cast<std::int16_t>(g);
        s.q = static_cast<std::int16_t>(g <= E_ && Extended(fields_[g - 1]) == T ? g + 1 : g);
    }

    // Every site's breakpoints and next flip from the planes, and the spin sums of the start.
    void schedule() {
        const std::size_t sites = static_cast<std::size_t>(n_) * n_;
        sites_.assign(sites, Site{});
        queueHead_.assign(static_cast<std::size_t>(E_ + 2), NoChunk);
        chunks_.clear();
        chunks_.reserve(sites / QueueChunk::Size + static_cast<std::size_t>(E_) + 2);
        freeChunk_ = NoChunk;
        dueBits_.assign(sites / 64 + 1, 0);
        flipLog_.reserve(sites);
        alongScale_ = E_ >= 2 ? (E_ - 1) / (fields_[0] - fields_[E_ - 1]) : 0.0;
        const double* e = state_.ExchangeField.data();
        const double* r = state_.RandomField.data();
        const double* prev = state_.LocalFieldPrev.data();
        const double* local = state_.LocalField.data();
        int k = 0;
        for (int i = 1; i <= n_; ++i) {
            const int row = P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const int m = row + j;
                Site& s = sites_[static_cast<std::size_t>(k)];
                s.r = r[m];
                s.e = e[m];
                s.a = 1;
                s.h2 = static_cast<std::int8_t>(sign(prev[m]));
                s.h1 = static_cast<std::int8_t>(sign(local[m]));
                breakpoints(s, e[m]);
                s.next = static_cast<std::int16_t>(nextFlip(s, 1));
                if (s.next != Never) {
                    enqueue(k, s.next);
                }
            }
        }
        countSpins();
    }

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
                    const double s = row[j];
                    const int spin = s == 1.0 ? 0 : s == -1.0 ? 1 : 2;
                    ++count[static_cast<std::size_t>((cls_[static_cast<std::size_t>(k)] & ~3) |
                                                     spin)];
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

    // Puts site k in the list of step t, in a new chunk when the list's first one is full.
    void enqueue(int k, int t) {
        int& head = queueHead_[static_cast<std::size_t>(t)];
        if (head == NoChunk || chunks_[static_cast<std::size_t>(head)].count == QueueChunk::Size) {
            int chunk = freeChunk_;
            if (chunk != NoChunk) {
                freeChunk_ = chunks_[static_cast<std::size_t>(chunk)].link;
            } else {
                chunk = static_cast<int>(chunks_.size());
                chunks_.emplace_back();
            }
            chunks_[static_cast<std::size_t>(chunk)].count = 0;
            chunks_[static_cast<std::size_t>(chunk)].link = head;
            head = chunk;
        }
        QueueChunk& c = chunks_[static_cast<std::size_t>(head)];
        c.sites[c.count++] = k;
    }

    void markDue(int k) {
        dueBits_[static_cast<std::size_t>(k) / 64] |= std::uint64_t{1} << (k % 64);
    }

    // Queues the site for its next flip unless it is queued for that step already: marked due
    // if that is the present step, else in the list of its step.
    void reschedule(int k, int step, int queued) {
        const int next = sites_[static_cast<std::size_t>(k)].next;
        const bool wanted = (next != Never) & (next != queued);
        const bool now = next == step;
        dueBits_[static_cast<std::size_t>(k) / 64] |= static_cast<std::uint64_t>(wanted && now)
                                                      << (k % 64);
        if (wanted && !now) {
            enqueue(k, next);
        }
    }

    // After a flip at f in step `step`: site k's exchange field has a new value.
    void exchangeChanged(int k, int f, int step) {
        Site& s = sites_[static_cast<std::size_t>(k)];
        const int a = step + static_cast<int>(k < f);
        const std::int8_t h2 = static_cast<std::int8_t>(sigAt(s, a - 2));
        const std::int8_t h1 = static_cast<std::int8_t>(sigAt(s, a - 1));
        s.a = static_cast<std::int16_t>(a);
        s.h2 = h2;
        s.h1 = h1;
        breakpoints(s, s.e);
        const int queued = k == f ? Never : s.next;
        s.next = static_cast<std::int16_t>(nextFlip(s, step + static_cast<int>(k <= f)));
        reschedule(k, step, queued);
    }

    // Flips site k = (i, j) and refreshes, in a full pass's order, the exchange fields whose
    // sum holds its spin, with the last-column copies of changed first-column entries.
    void flip(int k, int step) {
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

        int changed[7];
        int count = 0;
        bool self = false;
        if (n >= 2) {
            // A site whose sum comes out as before keeps its schedule.
            auto store = [&](int m, double value) {
                Site& s = sites_[static_cast<std::size_t>(m)];
                changed[count] = m;
                count += static_cast<int>(std::bit_cast<std::uint64_t>(s.e) !=
                                          std::bit_cast<std::uint64_t>(value));
                s.e = value;
            };
            const double change = changeOnFlip_[c ^ 1];
            auto refresh = [&](int m, int a, int b) {
                store(m,
                      exactSums_ ? sites_[static_cast<std::size_t>(m)].e + change : sumAt(m, a, b));
            };
            auto copy = [&](int m) { store(m + n - 1, sites_[static_cast<std::size_t>(m)].e); };
            if (i >= 2 && j < n) {
                refresh(k - n, i - 1, j);
                if (j == 1) {
                    copy(k - n);
                }
            }
            if (j >= 2) {
                refresh(k - 1, i, j - 1);
            }
            if (j <= n - 2) {
                refresh(k + 1, i, j + 1);
            }
            if (j == 2) {
                copy(k - 1);
            }
            if (i < n && j < n) {
                refresh(k + n, i + 1, j);
                if (j == 1) {
                    copy(k + n);
                }
            }
        }
        for (int m = 0; m < count; ++m) {
            self |= changed[m] == k;
            exchangeChanged(changed[m], k, step);
        }
        if (!self) {
            Site& s = sites_[static_cast<std::size_t>(k)];
            s.next = static_cast<std::int16_t>(nextFlip(s, step + 1));
            reschedule(k, step, Never);
        }
    }

    // Asks for the cache lines of the schedule that a flip of site k reads and writes.
    void prefetchAround(int k) const {
        const int last = n_ * n_ - 1;
        for (int m : {k - n_, k - 1, k, k + 1, k + n_}) {
            __builtin_prefetch(&sites_[static_cast<std::size_t>(std::clamp(m, 0, last))], 1);
        }
    }

    // The sites due in this step are marked in a bitmap, in raster order; a flip marks the
    // later sites it makes due, so the scan of the bitmap meets them in their turn.
    int processStep(int step) {
        int& head = queueHead_[static_cast<std::size_t>(step)];
        int last = NoChunk;
        for (int chunk = head; chunk != NoChunk;) {
            const QueueChunk& c = chunks_[static_cast<std::size_t>(chunk)];
            for (int m = 0; m < c.count; ++m) {
                const int k = c.sites[m];
                if (sites_[static_cast<std::size_t>(k)].next == step) {
                    markDue(k);
                    prefetchAround(k);
                }
            }
            last = chunk;
            chunk = c.link;
        }
        // The step's chunks go to the free list whole.
        if (last != NoChunk) {
            chunks_[static_cast<std::size_t>(last)].link = freeChunk_;
            freeChunk_ = head;
            head = NoChunk;
        }
        int flips = 0;
        for (std::size_t w = 0; w < dueBits_.size(); ++w) {
            while (dueBits_[w] != 0) {
                const int k = static_cast<int>(w * 64) + std::countr_zero(dueBits_[w]);
                dueBits_[w] &= dueBits_[w] - 1;
                flip(k, step);
                ++flips;
            }
        }
        return flips;
    }

    // Gives the local-field planes the signs of the evaluations at steps E - 1 and E, so that
    // the per-visit sweeps of the last two steps decide as the scheduled ones would have, and
    // ExchangeField the sums the flips left.
    void writeSigns() {
        int k = 0;
        for (int i = 1; i <= n_; ++i) {
            const int row = P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const Site& s = sites_[static_cast<std::size_t>(k)];
                state_.ExchangeField.data()[row + j] = s.e;
                state_.LocalFieldPrev.data()[row + j] = sigAt(s, E_ - 1);
                state_.LocalField.data()[row + j] = sigAt(s, E_);
            }
        }
    }

    LatticeState& state_;
    LatticePlane& P_;
    const int n_;
    std::vector<double> fields_;
    Canvas& image4_;
    int K_ = 0;
    int E_ = 0;  // steps 1 .. E are scheduled, E + 1 and E + 2 evaluate every visit
    bool scheduled_ = false;
    bool countedSpins_ = false;  // the spins are +-1 and +-0 in the classes of fits()
    int done_ = 0;
    double sum_ = 0.0;
    StepSpinSums kinds_;
    double alongScale_ = 0.0;            // steps per unit of field, negative when H rises
    static constexpr int MaxKinds = 64;  // distinct exchange constants the schedule holds
    std::array<double, MaxKinds> exchangeKinds_{};
    std::array<bool, MaxKinds> enhancedKind_{};
    std::array<double, 4 * MaxKinds> products_{};
    std::array<double, 4 * MaxKinds> changeOnFlip_{};  // -2 J S: a flip's change of J S
    bool exactSums_ = false;
    // Per site in raster order: 4 x the kind of J + the kind of spin (+1, -1, +0, -0).
    std::vector<std::uint8_t> cls_;
    std::vector<Site> sites_;
    // The sites queued for each step, as lists of chunks taken from one pool and given back as
    // the steps pass; a site since rescheduled to another step is passed over.
    struct alignas(64) QueueChunk {
        static constexpr int Size = 14;
        int sites[Size];
        int count;
        int link;  // the next chunk of the list, NoChunk at its end
    };
    static constexpr int NoChunk = -1;
    std::vector<QueueChunk> chunks_;
    std::vector<int> queueHead_;          // the first chunk of each step's list, the one filled
    int freeChunk_ = NoChunk;             // the list of chunks free for reuse
    std::vector<std::uint64_t> dueBits_;  // the sites due in the present step
    std::vector<int> flipLog_;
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
    constexpr double Safe = 1e300;  // four of these summed stay far below the maximum
    const double H = state.AppliedField;
    bool safe = std::fabs(H) <= Safe;
    for (int i = 1; i <= n; ++i) {
        const int row = state.Spin.index(i, 1);
        const double* J = state.ExchangeConst.data() + row;
        const double* S = state.Spin.data() + row;
        const double* r = state.RandomField.data() + row;
        for (int j = 0; j < n; ++j) {
            safe &= (std::fabs(J[j]) <= Safe) & (std::fabs(S[j]) <= 1.0) &
                    (std::fabs(r[j]) <= Safe);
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
            const double f = static_cast<double>((Extended(e[j]) + r[j]) + H);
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
