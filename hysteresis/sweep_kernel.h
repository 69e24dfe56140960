// The spin dynamics that a Run drives, as a swappable set of operations, so that a plain
// reference implementation can run the very same Run.
#pragma once

#include <memory>
#include <span>

#include "hysteresis/branch_sweeps.h"
#include "hysteresis/run_controls.h"
#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"

namespace rfim {

struct SweepKernel {
    void (*initLocalFields)(LatticeState& state, int n);
    int (*sweepDescending)(LatticeState& state, int n, Canvas& image4);
    int (*sweepAscending)(LatticeState& state, int n, Canvas& image4);
    // Optional: the sweeps of a whole branch, given the applied field of each of its steps.
    // Without it the driver calls the two sweeps above once per step and scans the spins for
    // the magnetisation. Between the steps of a branch such a kernel may leave ExchangeField,
    // LocalFieldPrev and LocalField stale (they are exact again when the branch ends or is
    // settled), so an observer of a step reads only the spins and the exchange constants.
    std::unique_ptr<BranchSweeps> (*startBranch)(LatticeState& state, int n, Branch branch,
                                                 std::span<const double> fields,
                                                 Canvas& image4) = nullptr;
};

// Button3Click's action with the given kernel; RunHysteresis uses FastSweepKernel.
void RunHysteresisWith(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                       RunObserver* observer);

// A Run of `cycles` training cycles, the spins carried from each cycle into the next; one cycle
// is RunHysteresisWith.
void RunCyclesWith(const SweepKernel& kernel, LatticeState& state, RunControls& form, int cycles,
                   RunObserver* observer);

}  // namespace rfim
