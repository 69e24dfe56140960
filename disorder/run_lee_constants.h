// Run LEE Constants: a new lattice with exchange constants 1 or the enhancement constant on a
// random fraction of the sites, its surface ratio of dilution and its initial exchange energy.
#pragma once

#include <string_view>

#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/form_controls.h"
#include "platform/uniform_generator.h"

namespace rfim {

struct LeeControls {
    const EditField& Edit5;  // lattice size
    const EditField& Edit1;  // dilution level
    const EditField& Edit3;  // enhancement constant
    ShapeControl& Shape1;
    ShapeControl& Shape3;
    OutputField& MaskEdit10;  // surface ratio of dilution
    Canvas& Image1;           // exchange-constant map
    Canvas& Image3;           // initial exchange-energy map
    // The locale's decimal separator (UTF-8) of every text read or written.
    std::string_view DecimalSeparator = ".";
};

// The controls taken by name from a form that names its controls as the window does.
template <typename Form>
LeeControls leeControlsOf(Form& form, std::string_view decimalSeparator = ".") {
    return {.Edit5 = formControl(form.Edit5),
            .Edit1 = formControl(form.Edit1),
            .Edit3 = formControl(form.Edit3),
            .Shape1 = formControl(form.Shape1),
            .Shape3 = formControl(form.Shape3),
            .MaskEdit10 = formControl(form.MaskEdit10),
            .Image1 = formControl(form.Image1),
            .Image3 = formControl(form.Image3),
            .DecimalSeparator = decimalSeparator};
}

// Raises ActionError; what was written before the error stays.
void RunLeeConstants(LatticeState& state, UniformGenerator& generator, LeeControls& form);

}  // namespace rfim
