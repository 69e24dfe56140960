// Run QRF Fields: a Gaussian quenched random field on every site of the last lattice, drawn on
// the sequence Run LEE Constants seeded, and its map in eight colour classes.
#pragma once

#include <string_view>

#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/form_controls.h"
#include "platform/uniform_generator.h"

namespace rfim {

struct QrfControls {
    const EditField& Edit2;  // standard deviation
    ShapeControl& Shape2;
    Canvas& Image2;  // random-field map
    // The locale's decimal separator (UTF-8) of every text read or written.
    std::string_view DecimalSeparator = ".";
};

// The controls taken by name from a form that names its controls as the window does.
template <typename Form>
QrfControls qrfControlsOf(Form& form, std::string_view decimalSeparator = ".") {
    return {.Edit2 = formControl(form.Edit2),
            .Shape2 = formControl(form.Shape2),
            .Image2 = formControl(form.Image2),
            .DecimalSeparator = decimalSeparator};
}

void RunQrfFields(LatticeState& state, UniformGenerator& generator, QrfControls& form);

}  // namespace rfim
