// The nine output fields of the form, one row each: the name the batch tool's results give
// what the field shows, the form's control and the caption the window puts beside it. In the
// order the actions first write them: Run LEE Constants' surface ratio, then Run's eight.
#pragma once

#include "form/memory_form.h"

namespace rfim {

struct FormOutput {
    const char* name;     // in the batch tool's results
    const char* field;    // the form's control
    const char* caption;  // the window's label
    MemoryOutput MemoryForm::*control;
    // The number a Run reports for it; none for the surface ratio, which is the disorder's.
    Measured RunMeasurements::*measured = nullptr;

    const MemoryOutput& of(const MemoryForm& form) const { return form.*control; }
};

inline constexpr FormOutput FormOutputs[] = {
    {.name = "surfaceRatio",
     .field = "MaskEdit10",
     .caption = "Surface Ratio of Dilution",
     .control = &MemoryForm::MaskEdit10},
    {.name = "appliedField",
     .field = "MaskEdit1",
     .caption = "Applied Field",
     .control = &MemoryForm::MaskEdit1,
     .measured = &RunMeasurements::appliedField},
    {.name = "magnetization",
     .field = "MaskEdit2",
     .caption = "Magnetization",
     .control = &MemoryForm::MaskEdit2,
     .measured = &RunMeasurements::magnetization},
    {.name = "exchangeBiasShift",
     .field = "MaskEdit3",
     .caption = "E-B Shift",
     .control = &MemoryForm::MaskEdit3,
     .measured = &RunMeasurements::exchangeBiasShift},
    {.name = "coercivity",
     .field = "MaskEdit4",
     .caption = "Coercivity",
     .control = &MemoryForm::MaskEdit4,
     .measured = &RunMeasurements::coercivity},
    {.name = "verticalShift",
     .field = "MaskEdit5",
     .caption = "Vertical Shift",
     .control = &MemoryForm::MaskEdit5,
     .measured = &RunMeasurements::verticalShift},
    {.name = "openEnd",
     .field = "MaskEdit6",
     .caption = "Open End",
     .control = &MemoryForm::MaskEdit6,
     .measured = &RunMeasurements::openEnd},
    {.name = "upSpinsAtMin",
     .field = "MaskEdit7",
     .caption = "+1 spins at H_min.",
     .control = &MemoryForm::MaskEdit7,
     .measured = &RunMeasurements::upSpinsAtMin},
    {.name = "downSpinsAtMax",
     .field = "MaskEdit8",
     .caption = "-1 spins at H_max",
     .control = &MemoryForm::MaskEdit8,
     .measured = &RunMeasurements::downSpinsAtMax},
};

}  // namespace rfim
