#include "hysteresis/scheduled_sweeps.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "hysteresis/spin_map.h"
#include "hysteresis/spin_update.h"
#include "lattice/neighbour_sum.h"
#include "platform/extended.h"

namespace rfim {
namespace {

#ifdef NDEBUG
constexpr bool CheckInvariants = false;
#else
constexpr bool CheckInvariants = true;
#endif

// Stops the program where an invariant of the scheduled sweeps fails, naming site (i, j) and
// the step; run only by the checks of a build without NDEBUG.
void require(bool holds, const char* what, int i, int j, int step) {
    if (!holds) {
        std::fprintf(stderr, "scheduled sweeps: %s at site (%d, %d), step %d\n", what, i, j, step);
        std::abort();
    }
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

LatticePlane& branchPlane(LatticeState& s, Branch b) {
    return b == Branch::Descending ? s.Spin : s.SpinReturn;
}

constexpr std::size_t PrefetchWords = 8;  // how far ahead flips' lines are asked for

// The band setting of every thread: lattices from 512 x 512 sites (whose arrays no longer fit
// in a core's cache) run up to MaxBandSteps steps at a time.
std::atomic<long long> bandFromSites{512LL * 512};
std::atomic<int> bandStepsAtOnce{MaxBandSteps};
std::atomic<int> bandThreadsAtOnce{std::thread::hardware_concurrency() >= 2 ? 2 : 1};
std::atomic<long long> bandThreadsFromSites{1400LL * 1400};
// The RunsOnOneThread alive on this thread.
thread_local int keptToOneThread = 0;

// What the sites between a band run's first and last step may fill, and what each takes: its
// fields, breakpoints' code and class byte.
constexpr std::size_t BandBytes = std::size_t{2} << 20;
constexpr std::size_t BandBytesPerSite = 2 * sizeof(double) + sizeof(std::int16_t) + 1;

// The vector unit of every thread: AVX2 where the processor has it.
bool hasAvx2() {
    __builtin_cpu_init();  // it may run before the run-time library's own constructors
    return __builtin_cpu_supports("avx2") != 0;
}
std::atomic<int> vectorUnitInForce{
    static_cast<int>(hasAvx2() ? VectorUnit::Avx2 : VectorUnit::Baseline)};

// The thread's work area while no branch holds it.
thread_local std::unique_ptr<SweepWorkArea> spareWorkArea;

std::unique_ptr<SweepWorkArea> takeWorkArea() {
    if (spareWorkArea) {
        return std::move(spareWorkArea);
    }
    return std::make_unique<SweepWorkArea>();
}

}  // namespace

BandSetting bandSetting() {
    return {.fromSites = bandFromSites.load(std::memory_order_relaxed),
            .steps = bandStepsAtOnce.load(std::memory_order_relaxed),
            .threads = bandThreadsAtOnce.load(std::memory_order_relaxed),
            .threadsFromSites = bandThreadsFromSites.load(std::memory_order_relaxed)};
}

RunsOnOneThread::RunsOnOneThread() {
    ++keptToOneThread;
}
RunsOnOneThread::~RunsOnOneThread() {
    --keptToOneThread;
}

VectorUnit vectorUnit() {
    return static_cast<VectorUnit>(vectorUnitInForce.load(std::memory_order_relaxed));
}

VectorUnit setVectorUnit(VectorUnit unit) {
    const VectorUnit before = vectorUnit();
    if (unit == VectorUnit::Avx2 && !hasAvx2()) {
        unit = VectorUnit::Baseline;
    }
    vectorUnitInForce.store(static_cast<int>(unit), std::memory_order_relaxed);
    return before;
}

BandSetting setBandSetting(BandSetting setting) {
    const BandSetting before = bandSetting();
    bandFromSites.store(setting.fromSites, std::memory_order_relaxed);
    bandStepsAtOnce.store(setting.steps, std::memory_order_relaxed);
    bandThreadsAtOnce.store(setting.threads, std::memory_order_relaxed);
    bandThreadsFromSites.store(setting.threadsFromSites, std::memory_order_relaxed);
    return before;
}

template <Branch B>
ScheduledSweeps<B>::ScheduledSweeps(LatticeState& state, int n, std::span<const double> fields,
                                    Canvas& image4)
    : state_(state),
      P_(branchPlane(state, B)),
      n_(n),
      fields_(fields.begin(), fields.end()),
      image4_(image4),
      work_(takeWorkArea()) {
    K_ = static_cast<int>(fields_.size());
    scheduled_ =
        n_ >= 1 && K_ >= 3 && fieldsFit(B, fields_) && classifySites(state_, P_, n_, classes_);
    if (scheduled_) {
        const std::size_t sites = static_cast<std::size_t>(n_) * n_;
        const BandSetting band = bandSetting();
        // Bands pay where the steps before the last two are at least two.
        if (band.steps >= 2 && static_cast<long long>(sites) >= band.fromSites && K_ >= 4) {
            // A step's flips at site k read and change the fields and classes of the sites
            // from k - 2n to k + 2n: when a step reaches word w, the step before must be past
            // every site within 3n after it, which it is lagWords_ words on.
            lagWords_ = (3 * static_cast<std::size_t>(n_) + 63) / 64;
            // As many steps as keep the sites between the first and the last in cache.
            const std::size_t fit = BandBytes / (64 * lagWords_ * BandBytesPerSite);
            bandSteps_ = static_cast<int>(
                std::clamp<std::size_t>(fit, 2, static_cast<std::size_t>(band.steps)));
            // No more than the steps before the last two, which run one by one.
            bandSteps_ = std::min({bandSteps_, MaxBandSteps, K_ - 2});
            // The lower half of the lattice on a second thread, where the setting asks for two
            // and the system gives one.
            bandThreads_ = band.threads >= 2 &&
                           static_cast<long long>(sites) >= band.threadsFromSites &&
                           keptToOneThread == 0;
            if (bandThreads_ && !work_->helper) {
                try {
                    work_->helper = std::make_unique<HelperThread>();
                } catch (const std::system_error&) {
                    bandThreads_ = false;
                }
            }
        }
        schedule_.start(state_, P_, n_, fields_, bandSteps_ > 0 ? bandSteps_ + 2 : 3,
                        bandThreads_ ? work_->helper.get() : nullptr);
        if (bandSteps_ > 0) {
            const std::size_t words = schedule_.words();
            bandSplit_ = bandThreads_ ? words / 2 : words;
            // A site flips at most once a step: no push_back of a band run reallocates. The
            // upper part holds the sites before word bandSplit_, the lower part the rest.
            const std::size_t upper = std::min(sites, 64 * bandSplit_);
            for (int at = 0; at < (bandThreads_ ? 2 : 1); ++at) {
                for (int b = 0; b < bandSteps_; ++b) {
                    for (int part = 0; part < 2; ++part) {
                        std::vector<int>& log = work_->bandFlips[bandSlot(at, part, b)].flips;
                        log.clear();
                        log.reserve(part == 0 ? upper : sites - upper);
                    }
                }
            }
        }
        wide_ = vectorUnit() == VectorUnit::Avx2;
        // Flips ask for their lines ahead only where the sites do not stay in cache.
        prefetchWords_ = sites * BandBytesPerSite > BandBytes ? schedule_.words() : 0;
        keepStartSigns();
        countSpins();
    } else {
        scanSums();
    }
}

// The branch's sweeps are settled, and the work area goes back to the thread (one of two that
// were alive at once is let go).
template <Branch B>
ScheduledSweeps<B>::~ScheduledSweeps() {
    settle();
    if (!spareWorkArea) {
        spareWorkArea = std::move(work_);
    }
}

template <Branch B>
int ScheduledSweeps<B>::sweep(int step) {
    if (scheduled_) {
        if (step == done_ + 1 && step <= K_ && state_.AppliedField == fields_[step - 1]) {
            int flips;
            if (bandSteps_ > 0 && step <= K_ - 2) {
                if (step > bandLast_) {
                    processBands(step, std::min(bandSteps_, K_ - 1 - step));
                }
                flips = replayStep(step);
            } else {
                flips = processStep(step);
            }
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

template <Branch B>
void ScheduledSweeps<B>::settle() {
    if (bandThreads_) {
        work_->helper->wait();  // the lower part of a band run ahead of the driver
    }
    if (!scheduled_) {
        return;
    }
    scheduled_ = false;
    // The flips replayed so far only negated spins: each spin takes back its start sign.
    const std::vector<std::uint64_t>& start = work_->startSigns;
    int k = 0;
    for (int i = 1; i <= n_; ++i) {
        double* row = P_.data() + P_.index(i, 1);
        for (int j = 0; j < n_; ++j, ++k) {
            const bool negative = ((start[static_cast<std::size_t>(k) / 64] >> (k % 64)) & 1) != 0;
            row[j] = negative ? -std::fabs(row[j]) : std::fabs(row[j]);
        }
    }
    NeighbourSum(state_.ExchangeConst, P_, n_, state_.ExchangeField, SumForm::Field);
    const double H = state_.AppliedField;
    for (int t = 1; t <= done_; ++t) {
        state_.AppliedField = fields_[t - 1];
        SweepSites<B>(state_, n_, image4_);
    }
    state_.AppliedField = H;
}

template <Branch B>
double ScheduledSweeps<B>::sumAt(int k, int i, int j) const {
    const int n = n_;
    auto term = [this](int m) { return classes_.term(m); };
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

// The sign bit of every spin at the branch's start, from the class bytes (bit 0 of each), 16
// sites at a time.
template <Branch B>
void ScheduledSweeps<B>::keepStartSigns() {
    static_assert(site_class::SignBit == 1);
    const std::size_t sites = classes_.of.size();
    std::vector<std::uint64_t>& start = work_->startSigns;
    start.assign(sites / 64 + 1, 0);
    const std::uint8_t* c = classes_.of.data();
    const std::size_t whole = sites / 64;
    for (std::size_t w = 0; w < whole; ++w) {
        std::uint64_t bits = 0;
        for (std::size_t part = 0; part < 4; ++part) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 64 * w + 16 * part));
            const auto mask =
                static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
            bits |= static_cast<std::uint64_t>(mask) << (16 * part);
        }
        start[w] = bits;
    }
    for (std::size_t k = 64 * whole; k < sites; ++k) {
        start[whole] |= static_cast<std::uint64_t>(c[k] & site_class::SignBit) << (k % 64);
    }
}

// Step t, word by word.
template <Branch B>
int ScheduledSweeps<B>::processStep(int t) {
    const StepSigns& older = schedule_.signsOf(t - 2);
    const StepSigns& newer = schedule_.signsOf(t - 1);
    StepSigns& now = schedule_.signsOf(t);
    const std::size_t words = schedule_.words();
    int flips = 0;
    if (t >= K_ - 1) {
        // Room for what keepSeen keeps in this step, at most one value for each of the up to
        // six exchange fields a flip changes, so that the flips themselves never allocate.
        if (t == K_ - 1) {
            seen_.clear();
        }
        std::size_t due = 0;
        for (std::size_t w = 0; w < words; ++w) {
            due += static_cast<std::size_t>(std::popcount(Schedule::flipsOn(older, newer, w)));
        }
        seen_.reserve(seen_.size() + 6 * due);
    }
    const Flipping to = flipping(t, now);
    flips += wide_ ? sweepWordsWide(to, older, newer, now) : sweepWords(to, older, newer, now);
    if constexpr (CheckInvariants) {
        checkStep(t, true);
    }
    return flips;
}

// The words of step to.t in order, their signs made by the baseline's vector instructions or
// (Wide) by AVX2's (vectorUnit), which give the same bits. The arrays are taken into locals,
// which the flips of a word do not change.
template <Branch B>
template <bool Wide>
[[gnu::always_inline]] inline int ScheduledSweeps<B>::sweepWordsWith(const Flipping& to,
                                                                     const StepSigns& older,
                                                                     const StepSigns& newer,
                                                                     StepSigns& now) {
    const std::size_t words = schedule_.words();
    const std::size_t prefetchWords = prefetchWords_;
    const std::int16_t* codes = schedule_.codes();
    const std::uint8_t* zeroBands = schedule_.zeroBands();
    const std::uint64_t* olderStart = older.start.data();
    const std::uint64_t* olderEnd = older.end.data();
    const std::uint64_t* newerStart = newer.start.data();
    const std::uint64_t* newerEnd = newer.end.data();
    std::uint64_t* nowStart = now.start.data();
    std::uint64_t* nowEnd = now.end.data();
    int flips = 0;
    FlipRow row{.i = 1, .start = 0};
    for (std::size_t w = 0; w < words; ++w) {
        if (w + PrefetchWords < prefetchWords) {
            const std::size_t ahead = w + PrefetchWords;
            prefetchAround(Schedule::flipsOn(olderStart[ahead], olderEnd[ahead], newerStart[ahead],
                                             newerEnd[ahead]),
                           ahead);
        }
        const typename Schedule::WordSigns word =
            Schedule::template signsBy<Wide>(codes + 64 * w, zeroBands[w] != 0, to.t);
        nowStart[w] = word.start;
        nowEnd[w] = word.end;
        if constexpr (CheckInvariants) {
            checkWordSigns(to.t, w, now);
        }
        const std::uint64_t due =
            Schedule::flipsOn(olderStart[w], olderEnd[w], newerStart[w], newerEnd[w]);
        if (due != 0) {
            flips += flipWord<false>(to, w, due, row, 0);
        }
    }
    return flips;
}

template <Branch B>
int ScheduledSweeps<B>::sweepWords(const Flipping& to, const StepSigns& older,
                                   const StepSigns& newer, StepSigns& now) {
    return sweepWordsWith<false>(to, older, newer, now);
}

template <Branch B>
int ScheduledSweeps<B>::sweepWordsWide(const Flipping& to, const StepSigns& older,
                                       const StepSigns& newer, StepSigns& now) {
    return sweepWordsWith<true>(to, older, newer, now);
}

// Steps first .. first + count - 1 together, over bands of rows: each step runs a word behind
// the step before it by lagWords_, so that every site a step reads or changes is one the step
// before has left for good and the step after has not reached. Every step then sees what it
// sees when the steps run one after another, and the sites of all of them stay in cache. The
// flips of each step are logged, and the plane is left as it was until the driver reaches the
// step (replayStep).
//
// In two threads the lattice is cut at word bandSplit_: the helper sweeps the lower part of this
// band run while this thread sweeps the upper part of the next one (see sweepBandPartWith).
template <Branch B>
void ScheduledSweeps<B>::processBands(int first, int count) {
    if (!bandThreads_) {
        bandAt_ = 0;
        setUpBandRun(0, first, count);
        sweepBandPart(0, 0, 0);
        if constexpr (CheckInvariants) {
            checkBand();
        }
    } else {
        const int ahead = 1 - bandAt_;
        if (bandAhead_ && bandRuns_[static_cast<std::size_t>(ahead)].first == first) {
            bandAt_ = ahead;  // its upper part is swept, and the helper has its lower part
        } else {
            setUpBandRun(bandAt_, first, count);
            sweepBandPart(bandAt_, 0, 0);
            startLowerPart(bandAt_);
        }
        const int next = first + count;
        bandAhead_ = next <= K_ - 2;
        if (bandAhead_) {
            setUpBandRun(1 - bandAt_, next, std::min(bandSteps_, K_ - 1 - next));
            sweepBandPart(1 - bandAt_, 0, count);
        }
        work_->helper->wait();
        if constexpr (CheckInvariants) {
            checkBand();
        }
        // The helper sweeps the next run's lower part while the driver replays this run.
        if (bandAhead_) {
            startLowerPart(1 - bandAt_);
        }
    }
    bandFirst_ = first;
    bandLast_ = first + count - 1;
}

// Hands the lower part of band run `at` to the helper.
template <Branch B>
void ScheduledSweeps<B>::startLowerPart(int at) {
    lowerAt_ = at;
    // Stored before the job is handed over, which orders them before the helper's loads.
    lower_.fronts.store(0, std::memory_order_relaxed);
    work_->helper->start(&ScheduledSweeps::sweepLowerPart, this);
}

// Band run `at` takes steps first .. first + count - 1, with empty logs.
template <Branch B>
void ScheduledSweeps<B>::setUpBandRun(int at, int first, int count) {
    BandRun& run = bandRuns_[static_cast<std::size_t>(at)];
    run.first = first;
    run.count = count;
    for (int b = 0; b < count; ++b) {
        const auto step = static_cast<std::size_t>(b);
        for (int part = 0; part < 2; ++part) {
            bandChanges_[bandSlot(at, part, b)] = {};
            work_->bandFlips[bandSlot(at, part, b)].flips.clear();
        }
        run.older[step] = &schedule_.signsOf(first + b - 2);
        run.newer[step] = &schedule_.signsOf(first + b - 1);
        run.now[step] = &schedule_.signsOf(first + b);
        run.to[step] = flipping(first + b, *run.now[step]);
    }
}

template <Branch B>
void ScheduledSweeps<B>::sweepLowerPart(void* sweeps) {
    auto& self = *static_cast<ScheduledSweeps*>(sweeps);
    self.sweepBandPart(self.lowerAt_, 1, 0);
}

template <Branch B>
void ScheduledSweeps<B>::sweepBandPart(int at, int part, int lowerSteps) {
    if (wide_) {
        sweepBandPartWide(at, part, lowerSteps);
    } else {
        sweepBandPartWith<false>(at, part, lowerSteps);
    }
}

template <Branch B>
void ScheduledSweeps<B>::sweepBandPartWide(int at, int part, int lowerSteps) {
    sweepBandPartWith<true>(at, part, lowerSteps);
}

// The steps of band run `at` in `part` of the lattice (0: the upper part, or all of it in one
// thread; 1: the lower part), front by front: at front F, band step b handles word
// base + F - b lagWords_ (base 0, or bandSplit_ for the lower part), the earlier steps first.
//
// In two threads the lattice is cut along a staircase: step b of a band run takes the words
// before bandSplit_ - b lagWords_ in the upper part and the rest in the lower. So each step of
// the upper part reads and changes only what the steps before it in the upper part have left
// for good (as in one thread), and the lower part starts where every step's upper words are
// done. The helper sweeps the lower part of band run R while this thread sweeps the upper part
// of run R + 1; the upper part of run R was swept before the helper started, and the hand-over
// (HelperThread::start) orders its writes before the helper's reads.
//
// The first step of run R + 1 at word w needs every step of run R to be done with the words up
// to w + lagWords_ (its later steps trail it). Those are in the lower part once w + lagWords_
// reaches the last step's cut, bandSplit_ - (c - 1) lagWords_ for c steps in run R: from there
// on this thread waits before each front until the lower part's last step has passed
// w + lagWords_. The helper publishes the fronts it has finished in lower_.fronts with a
// release store after their writes, every few fronts, and this thread loads it with acquire
// order, so every write of the helper to a site that this thread then reads or writes happens
// before. The other way round nothing conflicts: before that point the flips of run R + 1 at
// word w reach at most site 64 w + 63 + 2n - 1, and the lower part's steps, at words from
// w + lagWords_ + 1 on, only sites from 64 (w + lagWords_ + 1) - 2n >= 64 w + 64 + n on
// (lagWords_ 64 >= 3n); from that point on, the lower part's steps are all past w + lagWords_.
// Each step of each run and part keeps its own flip log and changes. The signs of step b of run
// R + 1 take the place of those of step b - 2 of run R (the kept steps number bandSteps_ + 2)
// only in the upper part's words of step b, below the words where steps b - 2 to b of run R
// read or write them in the lower part. The helper's writes come back to this thread through
// wait(), which orders them before checkBand() and the replays.
template <Branch B>
template <bool Wide>
[[gnu::always_inline]] inline void ScheduledSweeps<B>::sweepBandPartWith(int at, int part,
                                                                         int lowerSteps) {
    // A copy in a local, which the stores of the flips do not make the loop read again.
    const BandRun run = bandRuns_[static_cast<std::size_t>(at)];
    const std::size_t words = schedule_.words();
    const std::size_t lag = lagWords_;
    const std::size_t trail = static_cast<std::size_t>(run.count - 1) * lag;
    const std::size_t cut = bandSplit_;
    const std::size_t base = part == 1 ? cut : 0;
    const std::size_t fronts = !bandThreads_ ? words + trail
                               : part == 0   ? cut
                                             : words - cut + trail;
    // Where this thread waits for the lower part of the run before: the fronts of that part in
    // all, and how far its last step trails its first (at front F it is at word
    // cut + F - lowerTrail).
    const std::size_t lowerTrail =
        lowerSteps > 0 ? static_cast<std::size_t>(lowerSteps - 1) * lag : 0;
    const std::size_t lowerFronts = lowerSteps > 0 ? words - cut + lowerTrail : 0;
    // The helper publishes every 16th front on large lattices: a store that this thread reads
    // takes the line away from it.
    const std::size_t publishMask = lag >= 64 ? 15 : 0;
    std::size_t seen = 0;
    // Each step's first row: that of its first word.
    std::array<FlipRow, MaxBandSteps> rows{};
    for (std::size_t b = 0; b < static_cast<std::size_t>(run.count); ++b) {
        const std::size_t first = base - std::min(base, b * lag);
        const int i = static_cast<int>(64 * first / static_cast<std::size_t>(n_)) + 1;
        rows[b] = {.i = i, .start = (i - 1) * n_};
    }
    // The leading step reaches the sites two rows past its word: their lines are asked for
    // ahead of it, in order, and the steps behind find them in cache.
    const std::size_t ahead = (2 * static_cast<std::size_t>(n_) + 63) / 64 + 4;
    for (std::size_t w = base; w < base + ahead; ++w) {
        schedule_.prefetchWord(w);
    }
    for (std::size_t front = 0; front < fronts; ++front) {
        const std::size_t lead = base + front;  // the first step's word
        if (lowerFronts > 0 && lead + lag + lowerTrail >= cut) {
            const std::size_t needed = std::min(lead + lag + lowerTrail + 1 - cut, lowerFronts);
            for (unsigned spins = 1; seen < needed; ++spins) {
                seen = lower_.fronts.load(std::memory_order_acquire);
                if (seen < needed) {
                    _mm_pause();
                    if (spins % 4096 == 0) {
                        std::this_thread::yield();  // the helper may wait for a core
                    }
                }
            }
        }
        schedule_.prefetchWord(lead + ahead);
        __builtin_prefetch(&classes_.of[std::min(64 * (lead + ahead), classes_.of.size() - 1)]);
        std::size_t behind = 0;
        for (int b = 0; b < run.count && behind <= lead; ++b, behind += lag) {
            const std::size_t w = lead - behind;
            if (w < words) {
                const auto step = static_cast<std::size_t>(b);
                const std::size_t slot = bandSlot(at, part, b);
                bandChanges_[slot].flips +=
                    processWord<Wide>(run.to[step], w, *run.older[step], *run.newer[step],
                                      *run.now[step], slot, rows[step]);
            }
        }
        if (part == 1 && (front & publishMask) == publishMask) {
            lower_.fronts.store(front + 1, std::memory_order_release);
        }
    }
    if (part == 1) {
        lower_.fronts.store(fronts, std::memory_order_release);
    }
}

// Step t of the latest band run reaches the driver: its flips go into the plane, its changes
// into the spin sums. The sums count whole spins, so they come out exact in any order; a step
// whose flips leave a sum as it was leaves it untouched.
template <Branch B>
int ScheduledSweeps<B>::replayStep(int t) {
    const int b = t - bandFirst_;
    const std::size_t upper = bandSlot(bandAt_, 0, b);
    const std::size_t lower = bandSlot(bandAt_, 1, b);
    // The parts' changes are sums of whole spins: exact in any order.
    StepChange change = bandChanges_[upper];
    change += bandChanges_[lower];
    double* spins = P_.data();
    for (const std::size_t slot : {upper, lower}) {
        if (P_.row() == n_) {  // site k lies at offset k of the plane
            for (const int k : work_->bandFlips[slot].flips) {
                spins[k] = -spins[k];
            }
        } else {
            for (const int k : work_->bandFlips[slot].flips) {
                double& spin = spins[planeIndex(k)];
                spin = -spin;
            }
        }
    }
    if (change.sum != 0.0) {
        sum_ += change.sum;
    }
    if (change.kinds.enhanced != 0.0) {
        kinds_.enhanced += change.kinds.enhanced;
    }
    if (change.kinds.normal != 0.0) {
        kinds_.normal += change.kinds.normal;
    }
    if constexpr (CheckInvariants) {
        // The classes are those of step t after the band run's last step, unless the next band
        // run's upper part is swept already.
        checkStep(t, t == bandLast_ && !bandAhead_);
    }
    return change.flips;
}

// Word w of step to.t in a band run: its signs of this step, then its flips, decided on the
// signs of steps t - 2 and t - 1, to the log of band step b. A flip takes again the signs of
// the later sites whose exchange field it changed; the words after this one take theirs from
// the new breakpoints anyway. `row` is the row the step's flips have reached, carried on from
// word to word.
template <Branch B>
template <bool Wide>
[[gnu::always_inline]] inline int ScheduledSweeps<B>::processWord(const Flipping& to, std::size_t w,
                                                                  const StepSigns& older,
                                                                  const StepSigns& newer,
                                                                  StepSigns& now, std::size_t slot,
                                                                  FlipRow& row) {
    const typename Schedule::WordSigns word = Schedule::template signsBy<Wide>(
        schedule_.codes() + 64 * w, schedule_.zeroBands()[w] != 0, to.t);
    now.start[w] = word.start;
    now.end[w] = word.end;
    if constexpr (CheckInvariants) {
        checkWordSigns(to.t, w, now);
    }
    const std::uint64_t due = Schedule::flipsOn(older, newer, w);
    if (due == 0) {
        return 0;
    }
    return flipWord<true>(to, w, due, row, slot);
}

// What the flips of step t read and write, in a local of the loop over the words.
template <Branch B>
typename ScheduledSweeps<B>::Flipping ScheduledSweeps<B>::flipping(int t, StepSigns& now) {
    return {.at = schedule_.placing(),
            .start = 2 * t + 1 - Schedule::Bias,
            .classes = classes_.of.data(),
            .changeOnFlip = classes_.changeOnFlip.data(),
            .enhanced = classes_.enhanced.data(),
            .spins = P_.data(),
            .nowStart = now.start.data(),
            .nowEnd = now.end.data(),
            .row = P_.row(),
            .n = n_,
            .t = t,
            .exactSums = classes_.exactSums,
            .keep = t >= K_ - 1};
}

// The flips `due` of word w, in raster order. Site (i, j) of each comes from the row reached,
// its number and first site, carried on from the word before, without a division for each.
template <Branch B>
template <bool Banded>
int ScheduledSweeps<B>::flipWord(const Flipping& to, std::size_t w, std::uint64_t due, FlipRow& row,
                                 std::size_t slot) {
    const int first = static_cast<int>(64 * w);
    int flips = 0;
    for (; due != 0; due &= due - 1) {
        const int k = first + std::countr_zero(due);
        while (k - row.start >= to.n) {
            row.start += to.n;
            ++row.i;
        }
        if (to.exactSums) {
            flip<Banded, true>(to, k, row.i, k - row.start + 1, slot);
        } else {
            flip<Banded, false>(to, k, row.i, k - row.start + 1, slot);
        }
        ++flips;
    }
    return flips;
}

// Site m's exchange field takes the value `value` after the flip of site f in step to.t; a site
// visited after f in that sweep (`later`) takes again its sign of the step where f's word holds
// it. Inlined at every neighbour, where `later` is a constant.
template <Branch B>
template <bool Exact>
inline void ScheduledSweeps<B>::exchangeChanged(const Flipping& to, int m, double value, int f,
                                                bool later) {
    double& e = to.at.e[static_cast<std::size_t>(m)];
    // A sum that comes out as before keeps its breakpoints. Exact sums change by a flip's
    // -2 J S, never 0 (and placing a site again with its own sum would change nothing).
    if (!Exact && sameBits(e, value)) {
        return;
    }
    if (to.keep) [[unlikely]] {
        keepSeen(m, f, to.t, e);
    }
    e = value;
    const int code = Schedule::place(to.at, m, value);
    if constexpr (CheckInvariants) {
        const int p = schedule_.p(m);
        const int q = schedule_.q(m);
        require(1 <= p && p <= q && q <= p + 1 && q <= K_ + 1, "breakpoints out of order",
                m / n_ + 1, m % n_ + 1, to.t);
    }
    // The words after f's take this step's signs from the new breakpoints when reached.
    if (later && static_cast<unsigned>(m ^ f) < 64) {
        // The start sign while t < p, the end sign from q on (signAt).
        const auto w = static_cast<std::size_t>(m) / 64;
        const std::uint64_t bit = std::uint64_t{1} << (m % 64);
        const std::uint64_t start = -std::uint64_t{code > to.start};
        const std::uint64_t end = -std::uint64_t{code < to.start};
        to.nowStart[w] = (to.nowStart[w] & ~bit) | (bit & start);
        to.nowEnd[w] = (to.nowEnd[w] & ~bit) | (bit & end);
    }
}

// Flips site k = (i, j) in step to.t and refreshes, in a full pass's order, the exchange fields
// whose sum holds its spin, with the last-column copies of changed first-column entries.
// Banded, the plane and the spin sums are left to replayStep: the flip goes to the log of band
// step b, and its change of the sums to that step's.
template <Branch B>
template <bool Banded, bool Exact>
void ScheduledSweeps<B>::flip(const Flipping& to, int k, int i, int j, std::size_t slot) {
    const int n = to.n;
    const int t = to.t;
    // The spin is read from its class, which stays in cache, rather than from the plane.
    std::uint8_t& c = to.classes[static_cast<std::size_t>(k)];
    const std::uint8_t was = c;
    c = site_class::flipped(was);
    double& sum = Banded ? bandChanges_[slot].sum : sum_;
    StepSpinSums& kinds = Banded ? bandChanges_[slot].kinds : kinds_;
    if constexpr (Banded) {
        work_->bandFlips[slot].flips.push_back(k);
    } else {
        double& spin = to.spins[static_cast<std::size_t>((i - 1) * to.row + (j - 1))];
        if constexpr (CheckInvariants) {
            require(sameBits(spin, site_class::spin(was)), "class byte and plane disagree", i, j,
                    t);
        }
        spin = site_class::spin(site_class::flipped(was));
    }
    if (!site_class::zero(was)) {
        const double old = site_class::spin(was);
        sum -= 2 * old;
        (to.enhanced[static_cast<std::size_t>(site_class::kind(was))] ? kinds.enhanced
                                                                      : kinds.normal) -= 2 * old;
    }
    const double change = to.changeOnFlip[was];
    if (n < 2) {
        return;
    }
    auto refresh = [&](int m, int a, int b, bool later) __attribute__((always_inline)) {
        double value;
        if constexpr (Exact) {
            value = to.at.e[static_cast<std::size_t>(m)] + change;
            if constexpr (CheckInvariants) {
                require(sameBits(value, sumAt(m, a, b)), "exact sum differs from the full sum", a,
                        b, t);
            }
        } else {
            value = sumAt(m, a, b);
        }
        exchangeChanged<Exact>(to, m, value, k, later);
    };
    // The last-column copy of m; it comes after k in raster order except in the row above.
    auto copy = [&](int m, bool later) __attribute__((always_inline)) {
        exchangeChanged<Exact>(to, m + n - 1, to.at.e[static_cast<std::size_t>(m)], k, later);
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

// Asks for the cache lines that the flips of the sites `due` of word w will read and write: a
// large lattice's breakpoints and fields do not stay in cache, and the rows above and below lie
// far apart.
template <Branch B>
void ScheduledSweeps<B>::prefetchAround(std::uint64_t due, std::size_t w) const {
    const int last = n_ * n_ - 1;
    for (; due != 0; due &= due - 1) {
        const int k = static_cast<int>(64 * w) + std::countr_zero(due);
        for (const int m : {std::max(k - n_, 0), k, std::min(k + n_, last)}) {
            schedule_.prefetch(m);
        }
    }
}

// Keeps the exchange field e of site m that its visits of the last two steps saw, where the
// flip of f in step t changes it after such a visit: the first such change has it.
template <Branch B>
void ScheduledSweeps<B>::keepSeen(int m, int f, int t, double e) {
    const bool afterVisit = f > m;  // in this sweep; the flipping site sees its own flip
    const bool before = t == K_ || afterVisit;
    const bool last = t == K_ && afterVisit;
    if (before || last) {
        seen_.push_back({.site = m, .before = before, .last = last, .e = e});
    }
}

// After the last step, the planes as visits at every step leave them: ExchangeField the sums
// the flips left, and the local fields of the last two steps evaluated with the exchange field
// each visit saw, the present one unless a flip after the visit changed it. The ascending
// branch paints the spin map, as each of its sweeps does, with the spins the last one leaves.
template <Branch B>
void ScheduledSweeps<B>::finish() {
    const double before = fields_[static_cast<std::size_t>(K_ - 2)];
    const double last = fields_[static_cast<std::size_t>(K_ - 1)];
    const bool inPlane = schedule_.exchangeInPlane();  // ExchangeField holds the sums already
    auto rows = [&](int from, int to) {
        int k = (from - 1) * n_;
        for (int i = from; i <= to; ++i) {
            const int row = P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const auto s = std::as_const(schedule_).site(k);
                if (!inPlane) {
                    state_.ExchangeField.data()[row + j] = s.e;
                }
                state_.LocalFieldPrev.data()[row + j] = localField(s.e, s.r, before);
                state_.LocalField.data()[row + j] = localField(s.e, s.r, last);
            }
        }
    };
    // The lower half of the rows on the helper, whose job must not throw: the schedule's fields
    // are at most SafeMagnitude, so no local field here is refused.
    if (bandThreads_) {
        auto lower = [&rows, half = n_ / 2, n = n_] { rows(half + 1, n); };
        work_->helper->start(lower);
        rows(1, n_ / 2);
        work_->helper->wait();
    } else {
        rows(1, n_);
    }
    // Then the fields that visits saw before a later flip changed them, the first kept for a
    // site and step written last.
    for (auto kept = seen_.rbegin(); kept != seen_.rend(); ++kept) {
        const int at = planeIndex(kept->site);
        const double r = schedule_.site(kept->site).r;
        if (kept->before) {
            state_.LocalFieldPrev.data()[at] = localField(kept->e, r, before);
        }
        if (kept->last) {
            state_.LocalField.data()[at] = localField(kept->e, r, last);
        }
    }
    if constexpr (CheckInvariants) {
        checkFinish();
    }
    if constexpr (B == Branch::Ascending) {
        const int shown = shownRows(n_);
        std::uint32_t* pixels = image4_.bits();
        for (int i = 1; i <= shown; ++i) {
            for (int j = 1; j <= shown; ++j) {
                if (const std::optional<Color> color =
                        PaintSpinCell(pixels, i, j, state_.Spin(i, j), state_.SpinReturn(i, j))) {
                    image4_.setBrushColor(*color);
                }
            }
        }
    }
}

// The spin sums from a scan of the plane, where the classes of classifySites do not hold.
template <Branch B>
void ScheduledSweeps<B>::scanSums() {
    const PlaneSpinSums s = scanSpinSums(P_, state_.ExchangeConst, n_);
    sum_ = s.all;
    kinds_ = s.kinds;
}

// Sums the spins by their classes: with +-1 and +-0 only, every partial sum of a serial sum is
// an exact integer, so the order of the terms does not matter.
template <Branch B>
void ScheduledSweeps<B>::countSpins() {
    constexpr std::size_t MaxKinds = site_class::MaxKinds;
    std::array<std::int64_t, 4 * MaxKinds> count{};
    if (scheduled_) {
        for (std::uint8_t c : classes_.of) {
            ++count[c];
        }
    } else {
        // After the last scheduled step the planes are current again.
        int k = 0;
        for (int i = 1; i <= n_; ++i) {
            const double* row = P_.data() + P_.index(i, 1);
            for (int j = 0; j < n_; ++j, ++k) {
                const int kind = site_class::kind(classes_.of[static_cast<std::size_t>(k)]);
                ++count[site_class::make(kind, site_class::ofSpin(row[j]))];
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
        if (classes_.enhanced[id]) {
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

// The signs of word w at step t against the signs of the local fields evaluated as a visit
// would evaluate them, from each site's present exchange field, its random field and H.
template <Branch B>
void ScheduledSweeps<B>::checkWordSigns(int t, std::size_t w, const StepSigns& now) const {
    const int sites = n_ * n_;
    const double H = schedule_.field(t);
    for (int k = static_cast<int>(64 * w); k < std::min(sites, static_cast<int>(64 * (w + 1)));
         ++k) {
        const auto s = schedule_.site(k);
        const int i = k / n_ + 1;
        const int j = k % n_ + 1;
        require(sameBits(s.r, state_.RandomField(i, j)), "random field differs from its plane", i,
                j, t);
        const double f = static_cast<double>((Extended(s.e) + s.r) + H);
        const int sign = (f > 0.0) - (f < 0.0);
        require(Schedule::signIn(now, k) == sign, "sign differs from the local field's", i, j, t);
        require(schedule_.signAt(k, t) == sign, "breakpoints give another sign", i, j, t);
    }
}

// After step t: the spin sums against a scan of the plane, and every class byte against the
// plane's spin where the classes are those of step t (not those of a later step of a band run).
template <Branch B>
void ScheduledSweeps<B>::checkStep(int t, bool classesCurrent) const {
    const PlaneSpinSums scan = scanSpinSums(P_, state_.ExchangeConst, n_);
    require(sameBits(scan.all, sum_) && scan.kinds == kinds_,
            "spin sums differ from a scan of the plane", 0, 0, t);
    if (!classesCurrent) {
        return;
    }
    int k = 0;
    for (int i = 1; i <= n_; ++i) {
        for (int j = 1; j <= n_; ++j, ++k) {
            require(sameBits(P_(i, j), site_class::spin(classes_.of[static_cast<std::size_t>(k)])),
                    "class byte and plane disagree", i, j, t);
        }
    }
}

// After a band run: every exchange field against the neighbour sum of the classes its last step
// left (the last column's against the first column's of its row), so that no step of the run
// saw a site that the step before had yet to change, or that the step after had changed.
template <Branch B>
void ScheduledSweeps<B>::checkBand() const {
    int k = 0;
    for (int i = 1; i <= n_; ++i) {
        for (int j = 1; j <= n_; ++j, ++k) {
            const double e = schedule_.site(k).e;
            const double sum = j < n_ ? sumAt(k, i, j) : schedule_.site(k - n_ + 1).e;
            require(n_ < 2 || sameBits(e, sum), "exchange field differs from its neighbours' sum",
                    i, j, bandLast_);
        }
    }
}

// After the branch: ExchangeField against a full neighbour-sum pass over the plane.
template <Branch B>
void ScheduledSweeps<B>::checkFinish() const {
    LatticePlane pass(state_.ExchangeField.side());
    NeighbourSum(state_.ExchangeConst, P_, n_, pass, SumForm::Field);
    for (int i = 1; i <= n_; ++i) {
        for (int j = 1; j <= n_; ++j) {
            require(sameBits(pass(i, j), state_.ExchangeField(i, j)),
                    "exchange field differs from a full pass", i, j, K_);
        }
    }
}

template class ScheduledSweeps<Branch::Descending>;
template class ScheduledSweeps<Branch::Ascending>;

}  // namespace rfim
