// The fast kernel: the local fields of a Run's start by whole planes, and the sweeps of a branch
// by a breakpoint schedule (hysteresis/scheduled_sweeps.h) that visits only the sites whose
// spin flips. Every plane, output and pixel comes out as with IncrementalSweepKernel.
#pragma once

#include "hysteresis/sweep_kernel.h"

namespace rfim {

// Visits only the sites whose spin flips, and evaluates local fields once, after a branch.
extern const SweepKernel FastSweepKernel;

}  // namespace rfim
