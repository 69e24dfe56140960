#include "hysteresis/field_sweep.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/action_error.h"
#include "platform/colors.h"
#include "platform/extended.h"
#include "platform/float_errors.h"

namespace rfim {
namespace {

// The field shows the value, which the Run's measurements keep as a number.
void show(OutputField& field, Extended value, std::string_view separator, Measured& measured) {
    field.refresh();
    field.setNumber(value, separator);
    measured = {.value = value, .found = true};
}

void empty(OutputField& field) {
    field.refresh();
    field.setText("");
}

// The sign of M over the whole sweep, carried from the descending branch into the ascending
// one; steps with M exactly 0 have no sign and are passed over.
class SignChanges {
public:
    // The field where M crossed 0 if this step's M has the opposite sign to the last non-zero
    // one: halfway to the previous step, at H + step, when that step's M was not 0, else
    // halfway to the field of the last non-zero M across the zeros between.
    std::optional<double> at(double prevM, double M, double H, double step) {
        std::optional<double> field;
        if (M == 0.0) {
            return field;
        }
        if ((lastM_ < 0.0 && M > 0.0) || (lastM_ > 0.0 && M < 0.0)) {
            field = prevM != 0.0 ? toDouble((2 * Extended(H) + step) / 2)
                                 : toDouble((Extended(lastH_) + H) / 2);
        }
        lastM_ = M;
        lastH_ = H;
        return field;
    }

private:
    double lastM_ = 0.0;  // 0 until a step has a non-zero M
    double lastH_ = 0.0;
};

int countSpins(const LatticePlane& spins, int n, double value) {
    int count = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            count += spins(i, j) == value;
        }
    }
    return count;
}

// The parts of a step both branches share once M is measured: M and H shown, the point
// plotted, the observer told.
void reportStep(const StepReport& report, RunControls& form, const LoopPlot& plot,
                RunObserver* observer, RunMeasurements& measured) {
    show(form.MaskEdit2, report.M, form.DecimalSeparator, measured.magnetization);
    show(form.MaskEdit1, report.H, form.DecimalSeparator, measured.appliedField);
    form.Image5.setPixel(canvasCoord(plot.PlotX(report.H)), canvasCoord(LoopPlot::PlotY(report.M)),
                         clBlack);
    if (observer != nullptr) {
        observer->stepDone(report);
    }
}

// The applied fields of the steps a branch makes from H, stepped as the loops below step
// them; one more than a kernel schedules at most, and none past a field that would leave the
// double range.
std::vector<double> branchFields(double H, Extended lower, Extended upper, double dH,
                                 Branch branch) {
    constexpr std::size_t MaxFields = MaxScheduledSteps + 1;
    std::vector<double> fields;
    while (fields.size() < MaxFields && lower <= H && upper >= H) {
        fields.push_back(H);
        const double next =
            static_cast<double>(branch == Branch::Descending ? Extended(H) - dH : Extended(H) + dH);
        if (!(std::fabs(next) <= std::numeric_limits<double>::max())) {
            break;
        }
        H = next;
    }
    return fields;
}

}  // namespace

double magnetization(double spinSum, int n) {
    return toDouble(divide(spinSum, n * n));
}

void runFieldSweep(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                   const SweepParameters& p, const LoopPlot& plot, RunObserver* observer) {
    const int n = p.RunSize;
    const Extended Hi = p.Hi;
    const Extended Hm = p.Hm;
    const double dH = p.FieldStep;
    const Extended upper = Hi + dH;
    const Extended lower = Hm - dH;
    double& H = state.AppliedField;

    // Fields too close to 0 for a step that a double can hold would leave H where it is,
    // and the sweep would never end.
    if (dH == 0.0) {
        throw ActionError(ZeroFieldStepMessage);
    }
    form.ProgressBar1.setMin(0);
    form.ProgressBar1.setMax(100);
    // The measurements of an earlier Run are not this Run's.
    state.CoerciveDown = 0.0;
    state.CoerciveUp = 0.0;
    state.CoerciveDownFound = false;
    state.CoerciveUpFound = false;
    empty(form.MaskEdit3);
    empty(form.MaskEdit4);
    empty(form.MaskEdit5);
    state.UpCountAtMin = 0;
    state.DownCountAtMax = 0;
    double M = 0.0;
    SignChanges signChanges;
    RunMeasurements measured;
    measured.n = n;

    auto down = startBranch(kernel, state, n, Branch::Descending,
                            branchFields(H, lower, upper, dH, Branch::Descending), form.Image4);
    for (int step = 1; upper >= H && lower <= H; ++step) {
        const int flips = down->sweep(step);
        state.MagPrevDown = M;
        M = magnetization(down->spinSum(), n);
        if (const auto field = signChanges.at(state.MagPrevDown, M, H, dH)) {
            state.CoerciveDown = *field;
            state.CoerciveDownFound = true;
        }
        reportStep({.branch = Branch::Descending,
                    .step = step,
                    .H = H,
                    .M = M,
                    .flips = flips,
                    .state = state,
                    .spins = state.Spin,
                    .n = n,
                    .sums = down->spinSumsByKind()},
                   form, plot, observer, measured);
        measured.stepsDown = step;
        H = toDouble(Extended(H) - dH);
        form.ProgressBar1.setPosition(roundToInt(divide(Hi - H, std::fabs(Hm) + Hi) * 50));
    }

    down.reset();  // settles the descending branch and frees its schedule
    state.UpCountAtMin = countSpins(state.Spin, n, 1.0);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            state.SpinReturn(i, j) = state.Spin(i, j);
        }
    }
    H = toDouble(Hm);

    const auto up = startBranch(kernel, state, n, Branch::Ascending,
                                branchFields(H, lower, upper, dH, Branch::Ascending), form.Image4);
    for (int step = 1; lower <= H && upper >= H; ++step) {
        const int flips = up->sweep(step);
        state.MagPrevUp = M;
        M = magnetization(up->spinSum(), n);
        if (const auto field = signChanges.at(state.MagPrevUp, M, H, -dH)) {
            state.CoerciveUp = *field;
            state.CoerciveUpFound = true;
            // The shift of the loop's centre from H = 0 and its full width.
            if (state.CoerciveDownFound) {
                show(form.MaskEdit3, (Extended(state.CoerciveDown) + state.CoerciveUp) * 0.5L,
                     form.DecimalSeparator, measured.exchangeBiasShift);
                show(form.MaskEdit4, Extended(state.CoerciveUp) - state.CoerciveDown,
                     form.DecimalSeparator, measured.coercivity);
            }
        }
        if (M < state.MagMin) {
            state.MagMin = M;
        }
        if (M > state.MagMax && !(Hi > H)) {
            state.MagMax = M;
        }
        const double next = toDouble(Extended(H) + dH);
        // The vertical shift, at the last step (the top of the loop): the midpoint of M there
        // and of the lowest M of the branch.
        if (!(lower <= next && upper >= next)) {
            show(form.MaskEdit5, (Extended(M) + state.MagMin) * 0.5L, form.DecimalSeparator,
                 measured.verticalShift);
        }
        reportStep({.branch = Branch::Ascending,
                    .step = step,
                    .H = H,
                    .M = M,
                    .flips = flips,
                    .state = state,
                    .spins = state.SpinReturn,
                    .n = n,
                    .sums = up->spinSumsByKind()},
                   form, plot, observer, measured);
        measured.stepsUp = step;
        H = next;
        form.ProgressBar1.setPosition(roundToInt(divide(H - Hm, std::fabs(Hm) + Hi) * 50 + 50));
    }

    up->settle();
    state.DownCountAtMax = countSpins(state.SpinReturn, n, -1.0);
    show(form.MaskEdit7, divide(state.UpCountAtMin, n * n), form.DecimalSeparator,
         measured.upSpinsAtMin);
    show(form.MaskEdit8, divide(state.DownCountAtMax, n * n), form.DecimalSeparator,
         measured.downSpinsAtMax);
    show(form.MaskEdit6, 1 - Extended(M), form.DecimalSeparator, measured.openEnd);
    state.Spin.fill(n, 1.0);
    state.SpinReturn.fill(n, 1.0);
    if (observer != nullptr) {
        measured.coerciveDown = {.value = state.CoerciveDown, .found = state.CoerciveDownFound};
        measured.coerciveUp = {.value = state.CoerciveUp, .found = state.CoerciveUpFound};
        observer->runMeasured(measured);
    }
}

}  // namespace rfim
