// The spin dynamics that a Run drives, as a swappable set of operations, so that a plain
// reference implementation can run the very same Run.
#pragma once

#include "hysteresis/run_hysteresis.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"

namespace rfim {

struct SweepKernel {
    void (*initLocalFields)(LatticeState& state, int n);
    int (*sweepDescending)(LatticeState& state, int n, Canvas& image4);
    int (*sweepAscending)(LatticeState& state, int n, Canvas& image4);
};

// Button3Click's action with the given kernel; RunHysteresis uses FastSweepKernel.
void RunHysteresisWith(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                       RunObserver* observer);

}  // namespace rfim
