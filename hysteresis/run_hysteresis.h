// Run: sweeps the applied field from the initial field down past the minimum field and back
// up, updating the spins at zero temperature, and measures the hysteresis loop.
#pragma once

#include <string_view>

#include "hysteresis/run_measurements.h"
#include "lattice/lattice_state.h"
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

// One field step of a Run, once its point is plotted. Mid-branch the exchange-field and
// local-field planes of state may be stale: read the spins and J only.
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
};

// Told of every field step; for tools that record the loop.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void stepDone(const StepReport& report) = 0;
    // Once a Run has written its last output; not after a Run that raised an error.
    virtual void runMeasured(const RunMeasurements&) {}
};

// Button3Click's action. Raises ActionError; what was written before the error stays.
void RunHysteresis(LatticeState& state, RunControls& form, RunObserver* observer = nullptr);

}  // namespace rfim
