#include "hysteresis/branch_sweeps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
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
// The local-field planes are left as they were until the last two steps of the branch, which
// the per-visit kernel makes after the planes get values of the right signs, so the planes end
// as visits at every step leave them. Where the argument does not hold (a value that could
// overflow, a NaN, spins other than +1, -1, 0, fields that do not move one way, too many
// steps, or a driver that steps differently) every visit is evaluated.
template <Branch B>
class ScheduledSweeps final : public BranchSweeps {
public:
    ScheduledSweeps(LatticeState& state, int n, std::span<const double> fields, Canvas& image4)
        : state_(state),
          P_(branchPlane(state, B)),
          Row(P_.row()),
          n_(n),
          fields_(fields.begin(), fields.end()),
          image4_(image4) {
        K_ = static_cast<int>(fields_.size());
        E_ = K_ - 2;
        const SpinSums s = scanSpins(P_, state.ExchangeConst, n);
        sum_ = s.all;
        kinds_ = s.kinds;
        scheduled_ = E_ >= 1 && fits();
        if (scheduled_) {
            schedule();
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
            } else {
                settle();
            }
            scheduled_ = false;
        }
        const int flips = SweepSites<B>(state_, n_, image4_);
        const SpinSums s = scanSpins(P_, state_.ExchangeConst, n_);
        sum_ = s.all;
        kinds_ = s.kinds;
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
            P_.data()[*k] = -P_.data()[*k];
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
    static constexpr double kSafe = 1e300;  // four of these summed stay far below the maximum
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
    static constexpr int kStart = B == Branch::Descending ? 1 : -1;

    static bool flipsOn(int older, int newer) {
        return B == Branch::Descending ? older * newer < 0 : older * newer <= 0;
    }

    bool fits() {
        if (n_ < 1 || K_ > kMaxScheduledSteps) {
            return false;
        }
        for (int t = 0; t < K_; ++t) {
            if (!(std::fabs(fields_[t]) <= kSafe)) {
                return false;
            }
            if (t > 0 && !(B == Branch::Descending ? fields_[t] < fields_[t - 1]
                                                   : fields_[t] > fields_[t - 1])) {
                return false;
            }
        }
        cls_.assign(static_cast<std::size_t>(P_.index(n_, n_) + 1), std::uint8_t{0});
        int kinds = 0;
        for (int i = 1; i <= n_; ++i) {
            for (int j = 1; j <= n_; ++j) {
                const double s = P_(i, j);
                const double J = state_.ExchangeConst(i, j);
                int id = 0;
                while (id < kinds && std::bit_cast<std::uint64_t>(J) !=
                                         std::bit_cast<std::uint64_t>(exchangeKinds_[id])) {
                    ++id;
                }
                if (id == kinds) {
                    if (kinds == kMaxKinds) {
                        return false;
                    }
                    exchangeKinds_[kinds++] = J;
                }
                const int spin = s == 1.0 ? 0 : s == -1.0 ? 1 : std::signbit(s) ? 3 : 2;
                cls_[P_.index(i, j)] = static_cast<std::uint8_t>(4 * id + spin);
                if (!(std::fabs(J) <= kSafe) || !(std::fabs(state_.RandomField(i, j)) <= kSafe) ||
                    !(s == 1.0 || s == -1.0 || s == 0.0) || std::isnan(state_.LocalField(i, j)) ||
                    std::isnan(state_.LocalFieldPrev(i, j))) {
                    return false;
                }
            }
        }
        constexpr double spins[] = {1.0, -1.0, 0.0, -0.0};
        for (int id = 0; id < kinds; ++id) {
            for (int spin = 0; spin < 4; ++spin) {
                products_[4 * id + spin] = exchangeKinds_[id] * spins[spin];
            }
        }
        return true;
    }

    // J S of the site at offset m: the product of two doubles with S = +-1 or +-0 is exact.
    Extended term(int m) const { return products_[cls_[m]]; }

    // The field-form neighbour sum of (i, j), j < n, by the classes of a full pass.
    double sumAt(int i, int j) const {
        const int n = n_;
        const int k = P_.index(i, j);
        Extended sum;
        if (i == 1 && j == 1) {
            sum = term(k + 1) + term(k + Row);
        } else if (i == n && j == 1) {
            sum = term(k + 1) + term(k - Row);
        } else if (i == 1) {
            sum = (term(k + 1) + term(k + Row)) + term(k - 1);
        } else if (i == n) {
            sum = (term(k - 1) + term(k - Row)) + term(k + 1);
        } else if (j == 1) {
            sum = (term(k + 1) + term(k + Row)) + term(k - Row);
        } else {
            sum = ((term(k - 1) + term(k + 1)) + term(k - Row)) + term(k + Row);
        }
        return static_cast<double>(sum);
    }

    int sigAt(const Site& s, int t) const {
        if (t == s.a - 2) {
            return s.h2;
        }
        if (t == s.a - 1) {
            return s.h1;
        }
        return t < s.p ? kStart : (t < s.q ? 0 : -kStart);
    }

    bool flipsAt(const Site& s, int t) const { return flipsOn(sigAt(s, t - 2), sigAt(s, t - 1)); }

    // The first step from `from` on within the schedule at which the site flips. Up to step
    // a + 1 a decision reads a sign recorded before e last changed; from a + 2 on both signs
    // follow from p and q: descending, + then - with no zero between (p = q) flips at p + 1;
    // ascending, any zero or change of sign flips, at the steps p + 1 to q + 1.
    int nextFlip(const Site& s, int from) const {
        for (int t = from; t <= from + 1 && t < s.a + 2; ++t) {
            if (flipsAt(s, t)) {
                return t <= E_ ? t : Never;
            }
        }
        const int late = std::max(from, s.a + 2);
        int t = Never;
        if (B == Branch::Descending) {
            if (s.p == s.q && s.p + 1 >= late) {
                t = s.p + 1;
            }
        } else if (std::max(late, s.p + 1) <= s.q + 1) {
            t = std::max(late, s.p + 1);
        }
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

    void schedule() {
        sites_.assign(static_cast<std::size_t>(P_.index(n_, n_) + 1), Site{});
        buckets_.assign(static_cast<std::size_t>(E_ + 2), {});
        dueBits_.assign(sites_.size() / 64 + 1, 0);
        flipLog_.reserve(static_cast<std::size_t>(n_) * n_);
        alongScale_ = E_ >= 2 ? (E_ - 1) / (fields_[0] - fields_[E_ - 1]) : 0.0;
        const double* e = state_.ExchangeField.data();
        const double* r = state_.RandomField.data();
        const double* prev = state_.LocalFieldPrev.data();
        const double* local = state_.LocalField.data();
        for (int i = 1; i <= n_; ++i) {
            for (int j = 1; j <= n_; ++j) {
                const int k = P_.index(i, j);
                Site& s = sites_[k];
                s.r = r[k];
                s.e = e[k];
                s.a = 1;
                s.h2 = static_cast<std::int8_t>(sign(prev[k]));
                s.h1 = static_cast<std::int8_t>(sign(local[k]));
                breakpoints(s, e[k]);
                s.next = static_cast<std::int16_t>(nextFlip(s, 1));
                if (s.next != Never) {
                    buckets_[s.next].push_back(k);
                }
            }
        }
    }

    // Queues the site for its next flip unless it is queued for that step already.
    void reschedule(int k, int step, int queued) {
        Site& s = sites_[k];
        if (s.next == Never || s.next == queued) {
            return;
        }
        if (s.next == step) {
            dueBits_[static_cast<std::size_t>(k) / 64] |= std::uint64_t{1} << (k % 64);
        } else {
            buckets_[s.next].push_back(k);
        }
    }

    // After a flip at f in step `step`: site k's exchange field has a new value.
    void exchangeChanged(int k, int f, int step) {
        Site& s = sites_[k];
        const int a = k >= f ? step : step + 1;
        const std::int8_t h2 = static_cast<std::int8_t>(sigAt(s, a - 2));
        const std::int8_t h1 = static_cast<std::int8_t>(sigAt(s, a - 1));
        s.a = static_cast<std::int16_t>(a);
        s.h2 = h2;
        s.h1 = h1;
        breakpoints(s, s.e);
        const int queued = k == f ? Never : s.next;
        s.next = static_cast<std::int16_t>(nextFlip(s, k > f ? step : step + 1));
        reschedule(k, step, queued);
    }

    // Flips site k = (i, j) and refreshes, in a full pass's order, the exchange fields whose
    // sum holds its spin, with the last-column copies of changed first-column entries.
    void flip(int k, int step) {
        // The spin is read from its kind, which stays in cache, rather than from the plane.
        constexpr double spins[] = {1.0, -1.0, 0.0, -0.0};
        const double old = spins[cls_[k] % 4];
        P_.data()[k] = -old;
        sum_ -= 2 * old;
        cls_[k] ^= 1;  // +1 and -1, +0 and -0 differ in the lowest bit
        (isEnhanced(exchangeKinds_[cls_[k] / 4]) ? kinds_.enhanced : kinds_.normal) -= 2 * old;
        flipLog_.push_back(k);

        const int i = k / Row + 1;
        const int j = k % Row + 1;
        const int n = n_;
        int changed[7];
        int count = 0;
        bool self = false;
        if (n >= 2) {
            LatticePlane& e = state_.ExchangeField;
            // A site whose sum comes out as before keeps its schedule.
            auto store = [&](int a, int b, double value) {
                const int m = P_.index(a, b);
                if (std::bit_cast<std::uint64_t>(sites_[m].e) !=
                    std::bit_cast<std::uint64_t>(value)) {
                    changed[count++] = m;
                }
                sites_[m].e = value;
                e(a, b) = value;
            };
            auto refresh = [&](int a, int b) { store(a, b, sumAt(a, b)); };
            auto copy = [&](int a) { store(a, n, sites_[P_.index(a, 1)].e); };
            if (i >= 2 && j < n) {
                refresh(i - 1, j);
                if (j == 1) {
                    copy(i - 1);
                }
            }
            if (j >= 2) {
                refresh(i, j - 1);
            }
            if (j <= n - 2) {
                refresh(i, j + 1);
            }
            if (j == 2) {
                copy(i);
            }
            if (i < n && j < n) {
                refresh(i + 1, j);
                if (j == 1) {
                    copy(i + 1);
                }
            }
        }
        for (int c = 0; c < count; ++c) {
            self |= changed[c] == k;
            exchangeChanged(changed[c], k, step);
        }
        if (!self) {
            Site& s = sites_[k];
            s.next = static_cast<std::int16_t>(nextFlip(s, step + 1));
            reschedule(k, step, Never);
        }
    }

    // Asks for the cache lines a flip of site k reads and writes.
    void prefetchAround(int k) const {
        const int last = static_cast<int>(sites_.size()) - 1;
        for (int m : {k - Row, k - 1, k, k + 1, k + Row}) {
            m = std::clamp(m, 0, last);
            __builtin_prefetch(&sites_[m], 1);
            __builtin_prefetch(state_.ExchangeField.data() + m, 1);
        }
        __builtin_prefetch(P_.data() + k, 1);
    }

    // The sites due in this step are marked in a bitmap, in raster order; a flip marks the
    // later sites it makes due, so the scan of the bitmap meets them in their turn.
    int processStep(int step) {
        std::vector<int>& due = buckets_[step];
        for (int k : due) {
            if (sites_[k].next == step) {
                dueBits_[static_cast<std::size_t>(k) / 64] |= std::uint64_t{1} << (k % 64);
                prefetchAround(k);
            }
        }
        due.clear();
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
    // the per-visit sweeps of the last two steps decide as the scheduled ones would have.
    void writeSigns() {
        for (int i = 1; i <= n_; ++i) {
            for (int j = 1; j <= n_; ++j) {
                const int k = P_.index(i, j);
                const Site& s = sites_[k];
                state_.LocalFieldPrev.data()[k] = sigAt(s, E_ - 1);
                state_.LocalField.data()[k] = sigAt(s, E_);
            }
        }
    }

    LatticeState& state_;
    LatticePlane& P_;
    const int Row;  // the distance between (i, j) and (i + 1, j) in every plane
    const int n_;
    std::vector<double> fields_;
    Canvas& image4_;
    int K_ = 0;
    int E_ = 0;  // steps 1 .. E are scheduled, E + 1 and E + 2 evaluate every visit
    bool scheduled_ = false;
    int done_ = 0;
    double sum_ = 0.0;
    StepSpinSums kinds_;
    double alongScale_ = 0.0;             // steps per unit of field, negative when H rises
    static constexpr int kMaxKinds = 64;  // distinct exchange constants the schedule holds
    std::array<double, kMaxKinds> exchangeKinds_{};
    std::array<double, 4 * kMaxKinds> products_{};
    std::vector<std::uint8_t> cls_;  // 4 x the kind of J + the kind of spin (+1, -1, +0, -0)
    std::vector<Site> sites_;
    std::vector<std::vector<int>> buckets_;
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

}  // namespace

std::unique_ptr<BranchSweeps> startBranch(const SweepKernel& kernel, LatticeState& state, int n,
                                          Branch branch, std::span<const double> fields,
                                          Canvas& image4) {
    if (kernel.startBranch != nullptr) {
        return kernel.startBranch(state, n, branch, fields, image4);
    }
    return std::make_unique<PerVisitSweeps>(kernel, state, n, branch, image4);
}

const SweepKernel FastSweepKernel{&InitLocalFields, &SweepSites<Branch::Descending>,
                                  &SweepSites<Branch::Ascending>, &startScheduled};

}  // namespace rfim
