// The field sweep of Run: the descending branch on Spin, the snapshot into SpinReturn, the
// ascending branch, the loop measurements and outputs, and the reset of both spin planes.
#pragma once

#include "hysteresis/run_controls.h"
#include "hysteresis/run_types.h"
#include "hysteresis/sweep_kernel.h"
#include "hysteresis/sweep_parameters.h"
#include "lattice/lattice_state.h"

namespace rfim {

inline constexpr const char* ZeroFieldStepMessage =
    "The field step is 0: the initial and minimum fields are too close to 0 for the sweep to move";

// Runs both branches from AppliedField = InitField with the local fields already evaluated.
// Refuses a field step of 0 before the first step.
void runFieldSweep(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                   const SweepParameters& p, const LoopPlot& plot, RunObserver* observer);

// The mean spin of an n x n square whose spins sum to spinSum.
double magnetization(double spinSum, int n);

}  // namespace rfim
