// The sweeps of one field branch as the driver sees them: one call per field step, the spin
// sum of the branch's plane after it, and a way to bring the local-field planes up to date
// when a step's measurement stops the Run.
#pragma once

#include <memory>
#include <span>

#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"

namespace rfim {

struct SweepKernel;

// The longest branch whose sign breakpoints the scheduled sweeps keep (as 16-bit step
// numbers); a longer branch is swept visit by visit.
inline constexpr int MaxScheduledSteps = 30000;

// The serial sums of the spins of the n x n square of a plane, all of them and by the kind of
// site (J != 1 or J = 1). Spins are +1, -1 or 0, so every partial sum is an integer and exact.
struct PlaneSpinSums {
    double all = 0.0;
    StepSpinSums kinds;
};
PlaneSpinSums scanSpinSums(const LatticePlane& spins, const LatticePlane& J, int n);
double scanSpinSum(const LatticePlane& spins, int n);

class BranchSweeps {
public:
    virtual ~BranchSweeps() = default;
    // The step-th sweep of the branch (from 1) at AppliedField; returns the number of flips.
    virtual int sweep(int step) = 0;
    // The sum of the branch plane's spins over the square, exactly as a serial double sum.
    virtual double spinSum() const = 0;
    // The branch plane's spins summed by the kind of site, J != 1 or J = 1.
    virtual StepSpinSums spinSumsByKind() const = 0;
    // Leaves ExchangeField, LocalFieldPrev and LocalField as sweeps that evaluate every visit
    // leave them after the sweeps made so far. The driver calls it when the branch ends; the
    // sweeps call it when destroyed, so an error that ends the Run mid-branch leaves the planes
    // exact too.
    virtual void settle() = 0;
};

// The sweeps of a branch by the kernel. fields holds the applied field of every step the
// branch will make, in order, as the driver steps it (more than MaxScheduledSteps fields
// stand for a longer branch, whose fields need not all be given); a kernel that checks AppliedField
// against it and finds a difference falls back to evaluating every visit.
std::unique_ptr<BranchSweeps> startBranch(const SweepKernel& kernel, LatticeState& state, int n,
                                          Branch branch, std::span<const double> fields,
                                          Canvas& image4);

}  // namespace rfim
