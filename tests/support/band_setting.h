// The fast kernel's settings for the tests.
//
// Runs the fast kernel's sweeps in bands of rows on lattices of any size while it is alive, so
// that the tests' small lattices take the path the large ones take.
#pragma once

#include "hysteresis/scheduled_sweeps.h"

namespace rfim {

class InBands {
public:
    // `steps` steps at a time; 0 or 1 runs every lattice step by step. With `threads` 2 the
    // lower part of the lattice goes to a second thread.
    explicit InBands(int steps, int threads = 1)
        : before_(setBandSetting({.fromSites = 0, .steps = steps, .threads = threads})) {}
    ~InBands() { setBandSetting(before_); }
    InBands(const InBands&) = delete;
    InBands& operator=(const InBands&) = delete;

private:
    BandSetting before_;
};

// Makes the fast kernel's signs with the vector unit `unit` while it is alive (AVX2 only where
// the processor has it; else the baseline's).
class WithVectorUnit {
public:
    explicit WithVectorUnit(VectorUnit unit) : before_(setVectorUnit(unit)) {}
    ~WithVectorUnit() { setVectorUnit(before_); }
    WithVectorUnit(const WithVectorUnit&) = delete;
    WithVectorUnit& operator=(const WithVectorUnit&) = delete;

private:
    VectorUnit before_;
};

}  // namespace rfim
