// The types a Run shares between its driver, its kernels and the tools that watch it: the two
// field branches, the spin sums of a step and the report an observer gets after every step.
#pragma once

#include "hysteresis/run_measurements.h"
#include "lattice/lattice_state.h"

namespace rfim {

enum class Branch { Descending, Ascending };

// The spins of the branch's plane after a step's sweep, summed over the enhanced sites
// (J != 1) and over the sites with J = 1, with the number of sites of each kind.
struct StepSpinSums {
    double enhanced = 0.0;
    double normal = 0.0;
    int enhancedSites = 0;
    int normalSites = 0;
    bool operator==(const StepSpinSums&) const = default;
};

// One field step of a Run or a field history, once its point is plotted. Mid-branch the
// exchange-field and local-field planes of state may be stale: read the spins and J only.
struct StepReport {
    Branch branch;
    int step;  // from 1 within its branch
    double H;
    double M;
    int flips;  // spins flipped by the step's sweep
    const LatticeState& state;
    const LatticePlane& spins;  // the branch's plane (Spin or SpinReturn) after the sweep
    int n;                      // the Run's lattice size
    const StepSpinSums& sums;
    int segment = 0;  // from 0 within its history; a Run's ascending branch is segment 1
    int cycle = 1;    // the training cycle of the segment, from 1
};

// The end of one segment of a field history, every plane exact, the spins not yet turned.
struct SegmentReport {
    int segment;  // from 0
    int cycle;
    Branch branch;
    int steps;  // the steps the segment made
    double H;   // the field of its last step (AppliedField holds the one after)
    double M;   // M after its last step (0 where it made none)
    const LatticeState& state;
    const LatticePlane& spins;  // the segment's plane (Spin or SpinReturn)
    int n;
};

// Told of every field step and segment end; for tools that record the loop.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void stepDone(const StepReport& report) = 0;
    // Once a Run has written its last output; not after a Run that raised an error.
    virtual void runMeasured(const RunMeasurements&) {}
    // At the end of every segment of a history (a Run's two branches included).
    virtual void segmentDone(const SegmentReport& /*report*/) {}
};

}  // namespace rfim
