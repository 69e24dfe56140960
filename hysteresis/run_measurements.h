// What a Run measured, as numbers: the values its output fields show, the coercive fields of
// both branches and the sweep it made. The output fields hold the same values as texts.
#pragma once

#include <cstdint>

#include "platform/extended.h"

namespace rfim {

// A value a Run measured, or found = false where the Run gave none.
struct Measured {
    Extended value = 0;
    bool found = false;
};

struct RunMeasurements {
    std::int32_t n = 0;  // the lattice size swept
    int stepsDown = 0;   // steps made on each branch
    int stepsUp = 0;
    Measured appliedField;       // MaskEdit1: H of the last step
    Measured magnetization;      // MaskEdit2: M of the last step
    Measured exchangeBiasShift;  // MaskEdit3: the loop's centre, with both coercive fields
    Measured coercivity;         // MaskEdit4: the loop's full width, with both coercive fields
    Measured verticalShift;      // MaskEdit5: at the last ascending step
    Measured openEnd;            // MaskEdit6: 1 - M at the end
    Measured upSpinsAtMin;       // MaskEdit7: the fraction of +1 spins at the minimum field
    Measured downSpinsAtMax;     // MaskEdit8: the fraction of -1 spins at the maximum field
    Measured coerciveDown;       // where M last changed sign on each branch
    Measured coerciveUp;
};

}  // namespace rfim
