// The controls of the form that a Run reads and writes: the four edits it reads, the outputs,
// the progress bar, the shape and the two pictures it draws.
#pragma once

#include <string_view>

#include "platform/canvas.h"
#include "platform/form_controls.h"

namespace rfim {

struct RunControls {
    const EditField& Edit4;   // initial field
    const EditField& Edit5;   // lattice size of this run
    const EditField& Edit6;   // number of steps
    const EditField& Edit10;  // minimum field
    ShapeControl& Shape4;
    OutputField& MaskEdit1;  // applied field
    OutputField& MaskEdit2;  // magnetisation
    OutputField& MaskEdit3;  // exchange-bias shift
    OutputField& MaskEdit4;  // coercivity
    OutputField& MaskEdit5;  // vertical shift
    OutputField& MaskEdit6;  // open end
    OutputField& MaskEdit7;  // fraction of +1 spins at the minimum field
    OutputField& MaskEdit8;  // fraction of -1 spins at the maximum field
    ProgressControl& ProgressBar1;
    Canvas& Image4;  // spin distribution map
    Canvas& Image5;  // hysteresis loop
    // The locale's decimal separator (UTF-8) of every text read or written.
    std::string_view DecimalSeparator = ".";
};

// The controls taken by name from a form that names its controls as the window does.
template <typename Form>
RunControls runControlsOf(Form& form, std::string_view decimalSeparator = ".") {
    return {.Edit4 = formControl(form.Edit4),
            .Edit5 = formControl(form.Edit5),
            .Edit6 = formControl(form.Edit6),
            .Edit10 = formControl(form.Edit10),
            .Shape4 = formControl(form.Shape4),
            .MaskEdit1 = formControl(form.MaskEdit1),
            .MaskEdit2 = formControl(form.MaskEdit2),
            .MaskEdit3 = formControl(form.MaskEdit3),
            .MaskEdit4 = formControl(form.MaskEdit4),
            .MaskEdit5 = formControl(form.MaskEdit5),
            .MaskEdit6 = formControl(form.MaskEdit6),
            .MaskEdit7 = formControl(form.MaskEdit7),
            .MaskEdit8 = formControl(form.MaskEdit8),
            .ProgressBar1 = formControl(form.ProgressBar1),
            .Image4 = formControl(form.Image4),
            .Image5 = formControl(form.Image5),
            .DecimalSeparator = decimalSeparator};
}

}  // namespace rfim
