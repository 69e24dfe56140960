// The fast kernel's sweeps of a branch: each step visits only the sites whose spin flips,
// decided from the signs of their local fields, which follow from two breakpoints per site.
// They leave every spin, exchange field, local field, spin sum and pixel as the per-visit
// sweeps (SweepSites) leave them; docs/fast-kernel.md follows one site through a branch.
//
// Signs as a function of the step
//   A site's local field is double((e + r) + H), e its exchange field, r its random field and
//   H the applied field, summed in extended precision. Each rounding is monotone and symmetric
//   about zero, and e, r and H are doubles, so a non-zero exact sum never rounds to zero: the
//   sign of the local field is the sign of H - T, T = -(e + r) in extended precision. While e
//   stays fixed and H moves one way along the branch, the sign is a step function of the step
//   number t with at most two breakpoints p <= q: the start sign for t < p, zero for
//   p <= t < q (only where H of step p is T exactly), the end sign from q on. The branch's
//   start sign is + descending (H falls) and - ascending. BreakpointSchedule keeps p and q of
//   every site and makes the signs of a whole step, 64 sites to a word, from comparisons of t
//   with them (by SSE2 or, where the processor has it, AVX2: vectorUnit). It finds p with the
//   double -(e + r), which orders every double H as T does unless H equals it; there the
//   extended T decides.
//
// Why a step's flips are known before any is made
//   A visit flips a spin on the signs of the site's two latest evaluations: descending on a
//   change of sign, ascending also on any zero. A site's two latest evaluations before its
//   visit at step t are those of steps t - 2 and t - 1, made before step t began, so the flips
//   of step t are the bits of flipsOn(signs of t - 2, signs of t - 1), known before the first
//   of them is made. The signs of step t itself are needed only from step t + 1 on.
//
// The refresh order
//   The flips of a step are made in raster order, the order of a sweep's visits. A flip of
//   site k refreshes the exchange fields whose neighbour sum holds its spin, as the per-visit
//   sweep does after the visit: the site above, the site left, the site right, the site
//   below, and the last-column copy of any first-column entry that changed (column N repeats
//   column 1). A refreshed site moves its breakpoints. Its evaluation at step t is affected
//   only if its visit comes after k's in this sweep: the site right and below, and the copy
//   in column N (with N = 2 that is k itself). Those take their sign of step t again from the
//   new breakpoints; the sites before k were evaluated at step t with the old e and keep that
//   sign. Words after k's take this step's signs from the breakpoints when they are reached.
//
// Steps in bands of rows
//   On a large lattice a step's flips are scattered over arrays far larger than a core's cache,
//   and nearly every flip waits for the rows around it. Which sites a step reads and changes is
//   known: a flip at site k reads the classes of the sites from k - 2n to k + 2n and changes the
//   exchange fields and breakpoints of those from k - n to k + 2n - 1 (the last-column copy of
//   the row below). So a step at word w needs of the step before only that it is done with every
//   site up to 3n past w, and of the step after only that it has not come within 3n below w.
//   processBands runs up to MaxBandSteps steps together, each lagWords_ words behind the one
//   before, word by word: every step reads exactly what it reads when the steps run one after
//   another, and the rows between the first step and the last stay in cache, asked for in order
//   ahead of the first. The signs of all of them and of the two steps before are kept at once.
//   The spin plane and the sums are left as they were: each step's flips go to a log of their
//   own, in raster order, with their count and change of the spin sums (whole spins, so exact in
//   any order), and replayStep puts them into the plane when the driver reaches the step, so that
//   an observer of any step sees the spins of that step. The last two steps of a branch, whose
//   visits finish() must know, run one by one. A driver that leaves the announced fields inside a
//   band is settled as before: only the flips already replayed are in the plane.
//
// Band runs in two threads
//   Where the setting allows two threads (bandSetting; not on the threads of an ensemble, which
//   hold a RunsOnOneThread), a helper thread (SweepWorkArea::helper) takes the lower part of the
//   lattice. The cut is a staircase: step b of a band run takes the words before
//   bandSplit_ - b lagWords_ in the upper part and the rest in the lower, so that each step of the
//   upper part reads only what the upper parts of the steps before it have left for good, and the
//   lower part starts where every step's upper part is done. The driver's thread sweeps the upper
//   part of run R + 1 while the helper sweeps the lower part of run R, and the helper sweeps the
//   lower part of run R + 1 while the driver replays run R. Near the cut the upper part of run
//   R + 1 waits until the last step of run R in the lower part is lagWords_ past it: a counter of
//   the lower part's fronts, stored with release and loaded with acquire order, makes every write
//   of the helper to a site happen before this thread reads or writes it (sweepBandPartWith sets
//   out the argument). Each site therefore sees the steps in the one-by-one order, and every
//   value comes out as in one thread: the parts' logs of a step are replayed upper then lower
//   (raster order), and their changes of the sums are whole spins. settle() and the destructor
//   wait for the helper first. The helper also places the later half of the sites at a branch's
//   start (BreakpointSchedule::start) and writes the lower half of the rows in finish().
//
// The planes after the branch
//   Between the steps, only the spins of the branch's plane and the spin sums are current;
//   LocalFieldPrev and LocalField hold the branch's start, and ExchangeField either the start
//   or, where the schedule works on it in place (planes whose rows are the lattice's, as the
//   batch tool sizes them), the sums as the flips of the steps made so far left them, possibly
//   ahead of the driver in a band run. After the last step
//   finish() writes them as visits at every step leave them: the exchange fields the flips left,
//   and the local fields of the last two steps evaluated with the exchange field each visit saw,
//   which is the present one unless a flip after the visit changed it (kept by keepSeen, in a
//   list of the few sites where that happens).
//   settle() gives the same planes when the branch stops early, by undoing the flips (each spin
//   takes back the sign it had at the start, kept as a bit per site), summing ExchangeField
//   again from those spins and sweeping again with every visit evaluated.
//
// When the schedule is not used
//   Every visit is evaluated (SweepSites) where the argument does not hold: fewer than three
//   steps, more than MaxScheduledSteps, a field or value larger than SafeMagnitude (a sum could
//   overflow), a NaN local field, a spin other than +1, -1 or 0, fields that do not move
//   strictly one way, more than MaxKinds distinct exchange constants (site_classes.h), or a
//   driver that steps differently from the fields it gave.
//
// The class byte
//   Each site's spin and kind of exchange constant are kept in one byte, laid out in
//   site_classes.h; the spin is read from it rather than from the plane, and the spin sums are
//   counted by class.
//
// Invariant checks
//   A build without NDEBUG (the debug preset) checks as it goes: the signs of each word against
//   the sign of its local field evaluated from e, r and H; each site's breakpoints; the class
//   byte against the plane's spin; every refreshed exchange field against a sum of its
//   neighbours' terms; the spin sums against a scan of the plane after every step (for a band
//   run, after its replay, and the class bytes after its last step); every exchange field
//   against the neighbour sum of the classes after each band run; and the exchange-field plane
//   after the branch against a full neighbour-sum pass.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "hysteresis/branch_sweeps.h"
#include "hysteresis/breakpoint_schedule.h"
#include "hysteresis/run_types.h"
#include "hysteresis/site_classes.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/helper_thread.h"
#include "platform/huge_pages.h"

namespace rfim {

// When the sweeps of several steps run together over bands of rows: on lattices of at least
// `fromSites` sites, `steps` steps at a time (2 to MaxBandSteps; below 2, never). The band
// sweeps give every value as the step-by-step ones; the setting only moves the work.
// `threads` is 1 or 2: with 2, band runs on lattices of at least `threadsFromSites` sites give
// the lower part of the lattice to a second thread (a thread that keeps to one for its Runs,
// under RunsOnOneThread, uses one all the same).
struct BandSetting {
    long long fromSites;
    int steps;
    int threads = 1;
    long long threadsFromSites = 0;
};
// The setting in force, the same for every thread; setBandSetting returns the one it replaces
// (for the tests, which run small lattices in bands). At the start of the program: two threads
// where the processor runs two at once, from 1400 x 1400 sites (at 1000 x 1000 two threads gave
// no gain on a two-core machine, at 1448 x 1448 and above they did).
BandSetting bandSetting();
BandSetting setBandSetting(BandSetting setting);

// While one is alive on a thread, the band runs of that thread's branches keep to it: for the
// threads of an ensemble, each of which runs realisations of its own.
class RunsOnOneThread {
public:
    RunsOnOneThread();
    ~RunsOnOneThread();
    RunsOnOneThread(const RunsOnOneThread&) = delete;
    RunsOnOneThread& operator=(const RunsOnOneThread&) = delete;
};

// The vector instructions with which the sweeps make the signs of a step: the baseline's (SSE2)
// or AVX2's, which give the same bits. AVX2 is in force where the processor has it;
// setVectorUnit returns the unit it replaces (for the tests, which run both) and takes AVX2 as
// the baseline where the processor lacks it. A branch keeps the unit in force at its start.
enum class VectorUnit { Baseline, Avx2 };
VectorUnit vectorUnit();
VectorUnit setVectorUnit(VectorUnit unit);

// The arrays of the scheduled sweeps of a branch. One is kept per thread between branches, so
// that the branches, segments and Runs that follow each other on a thread reuse its storage
// (and the pages already mapped to it) rather than allocate it for each.
struct SweepWorkArea {
    ScheduleArrays schedule;
    SiteClasses classes;
    // The sign bit of every site's spin when the branch started, 64 sites to a word: the
    // flips only negate spins, so this is what settle() needs to undo them.
    std::vector<std::uint64_t> startSigns;
    // The exchange fields that visits of a branch's last two steps saw, where a flip after the
    // visit changed them (ScheduledSweeps::keepSeen), in the order they were kept.
    struct Seen {
        int site;
        bool before;  // seen by the visit of step K - 1
        bool last;    // seen by the visit of step K
        double e;
    };
    std::vector<Seen> seen;
    // The flips of each step of a band run, in raster order, until the driver reaches the step:
    // per band run (the one replayed and the one ahead of it) and part of the lattice (where two
    // threads sweep it), each on a cache line of its own.
    struct alignas(64) StepFlips {
        std::vector<int> flips;
    };
    std::array<StepFlips, 4 * MaxBandSteps> bandFlips;
    // The second thread of band runs in two threads, started when a branch first needs it.
    std::unique_ptr<HelperThread> helper;
};

template <Branch B>
class ScheduledSweeps final : public BranchSweeps {
public:
    ScheduledSweeps(LatticeState& state, int n, std::span<const double> fields, Canvas& image4);
    ~ScheduledSweeps() override;
    ScheduledSweeps(const ScheduledSweeps&) = delete;
    ScheduledSweeps& operator=(const ScheduledSweeps&) = delete;

    int sweep(int step) override;
    double spinSum() const override { return sum_; }
    StepSpinSums spinSumsByKind() const override { return kinds_; }
    // Replays the sweeps made so far with every visit evaluated, from the spins and exchange
    // fields the branch started with; the local-field planes still hold the branch's start.
    void settle() override;

private:
    using Schedule = BreakpointSchedule<B>;

    // The plane offset of the site numbered k.
    int planeIndex(int k) const { return P_.index(k / n_ + 1, k % n_ + 1); }
    // The field-form neighbour sum of (i, j), j < n, numbered k, by the classes of a full pass.
    double sumAt(int k, int i, int j) const;

    int processStep(int t);
    void processBands(int first, int count);
    void setUpBandRun(int at, int first, int count);
    // The steps of band run `at` in `part` of the lattice, by the baseline's vector instructions
    // or (Wide) by AVX2's (see sweepBandPartWith).
    template <bool Wide>
    void sweepBandPartWith(int at, int part, int lowerSteps);
    void sweepBandPart(int at, int part, int lowerSteps);
    [[gnu::target("avx2")]] void sweepBandPartWide(int at, int part, int lowerSteps);
    // The lower part of band run lowerAt_, on the helper thread.
    void startLowerPart(int at);
    static void sweepLowerPart(void* sweeps);
    // The log and changes of band step b of band run `at` in `part`.
    static std::size_t bandSlot(int at, int part, int b) {
        return static_cast<std::size_t>((2 * at + part) * MaxBandSteps + b);
    }
    int replayStep(int t);
    // What the flips of a step read and write, taken into a local once a step (see
    // BreakpointSchedule::Placing).
    struct Flipping {
        typename Schedule::Placing at;
        int start;  // 2 t + 1 - Bias: codes above it keep the start sign at t, those below it
                    // have the end sign (BreakpointSchedule::signAt)
        std::uint8_t* classes;
        const double* changeOnFlip;
        const bool* enhanced;
        double* spins;            // the branch's plane
        std::uint64_t* nowStart;  // the signs of step t
        std::uint64_t* nowEnd;
        int row;  // the plane's row
        int n;
        int t;
        bool exactSums;
        bool keep;  // t is one of the last two steps: keepSeen
    };
    Flipping flipping(int t, StepSigns& now);
    // The row a step's flips have reached, carried on from word to word: its number i and its
    // first site.
    struct FlipRow {
        int i;
        int start;
    };
    template <bool Wide>
    int processWord(const Flipping& to, std::size_t w, const StepSigns& older,
                    const StepSigns& newer, StepSigns& now, std::size_t slot, FlipRow& row);
    template <bool Wide>
    int sweepWordsWith(const Flipping& to, const StepSigns& older, const StepSigns& newer,
                       StepSigns& now);
    int sweepWords(const Flipping& to, const StepSigns& older, const StepSigns& newer,
                   StepSigns& now);
    [[gnu::target("avx2")]] int sweepWordsWide(const Flipping& to, const StepSigns& older,
                                               const StepSigns& newer, StepSigns& now);
    template <bool Banded>
    int flipWord(const Flipping& to, std::size_t w, std::uint64_t due, FlipRow& row,
                 std::size_t slot);
    template <bool Banded, bool Exact>
    void flip(const Flipping& to, int k, int i, int j, std::size_t slot);
    template <bool Exact>
    [[gnu::always_inline]] inline void exchangeChanged(const Flipping& to, int m, double value,
                                                       int f, bool later);
    void prefetchAround(std::uint64_t due, std::size_t w) const;
    void keepSeen(int m, int f, int t, double e);
    void keepStartSigns();
    void finish();
    void scanSums();
    void countSpins();

    // The invariant checks of a build without NDEBUG.
    void checkWordSigns(int t, std::size_t w, const StepSigns& now) const;
    void checkStep(int t, bool classesCurrent) const;
    void checkBand() const;
    void checkFinish() const;

    LatticeState& state_;
    LatticePlane& P_;
    const int n_;
    std::vector<double> fields_;
    Canvas& image4_;
    int K_ = 0;  // the steps of the branch
    bool scheduled_ = false;
    bool wide_ = false;          // the signs by AVX2's instructions (vectorUnit)
    bool countedSpins_ = false;  // the spins are +-1 and +-0 in the classes of classifySites
    int done_ = 0;
    double sum_ = 0.0;
    StepSpinSums kinds_;
    // The band runs: steps at a time (0 where steps run one by one), the words by which each
    // step trails the one before it, and the steps made ahead of the driver.
    int bandSteps_ = 0;
    std::size_t lagWords_ = 0;
    // The words up to which the flips of a step ask for their lines ahead (0: none).
    std::size_t prefetchWords_ = 0;
    int bandFirst_ = 0;  // the first step of the latest band run
    int bandLast_ = 0;   // its last step (0 before any)
    // Per step of a band run and part of the lattice (bandSlot): its flips and its changes of the
    // spin sums, each on a cache line of its own.
    struct alignas(64) StepChange {
        int flips = 0;
        double sum = 0.0;
        StepSpinSums kinds;
        // Another part's change of the same step.
        StepChange& operator+=(const StepChange& other) {
            flips += other.flips;
            sum += other.sum;
            kinds.enhanced += other.kinds.enhanced;
            kinds.normal += other.kinds.normal;
            return *this;
        }
    };
    std::array<StepChange, 4 * MaxBandSteps> bandChanges_;
    // The band runs: the one being replayed (bandAt_) and, in two threads, the next one, whose
    // upper part is swept ahead. Each holds its steps, the signs each reads and makes, and what
    // its flips read and write (the arrays do not move while a branch runs).
    struct BandRun {
        int first = 0;
        int count = 0;
        std::array<const StepSigns*, MaxBandSteps> older{};
        std::array<const StepSigns*, MaxBandSteps> newer{};
        std::array<StepSigns*, MaxBandSteps> now{};
        std::array<Flipping, MaxBandSteps> to;
    };
    std::array<BandRun, 2> bandRuns_;
    int bandAt_ = 0;             // the band run being replayed
    int lowerAt_ = 0;            // the band run whose lower part the helper has
    bool bandAhead_ = false;     // the next band run's upper part is swept
    bool bandThreads_ = false;   // band runs in two threads
    std::size_t bandSplit_ = 0;  // in two threads: the first word of the lower part
    // In two threads, the fronts of the lower part that the helper has finished (see
    // sweepBandPartWith), on a cache line of its own.
    struct alignas(64) Progress {
        std::atomic<std::size_t> fronts{0};
    };
    Progress lower_;
    std::unique_ptr<SweepWorkArea> work_;  // the thread's, taken for the branch
    SiteClasses& classes_ = work_->classes;
    Schedule schedule_{work_->schedule};
    // The exchange fields that visits of steps K - 1 and K saw where a flip after the visit
    // changed them: only the first kept for a site and step counts.
    std::vector<SweepWorkArea::Seen>& seen_ = work_->seen;
};

extern template class ScheduledSweeps<Branch::Descending>;
extern template class ScheduledSweeps<Branch::Ascending>;

}  // namespace rfim
