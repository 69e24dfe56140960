// The field sweep of Run: the descending branch on Spin, the snapshot into SpinReturn, the
// ascending branch, the loop measurements and outputs, and the reset of both spin planes.
#pragma once

#include "hysteresis/run_hysteresis.h"
#include "hysteresis/sweep_kernel.h"
#include "hysteresis/sweep_parameters.h"
#include "lattice/lattice_state.h"

namespace rfim {

// Runs both branches from AppliedField = InitField with the local fields already evaluated.
void runFieldSweep(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                   const SweepParameters& p, const LoopPlot& plot, RunObserver* observer);

// The mean spin of the n x n square of a plane.
double magnetisation(const LatticePlane& spins, int n);

}  // namespace rfim
