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

// The Run's measurements over the history of its cycles: each cycle measured as one loop, its
// outputs written as a Run writes them, the observer told of every step and segment end.
class LoopMeasurement final : public HistoryListener {
public:
    LoopMeasurement(LatticeState& state, RunControls& form, const SweepParameters& p,
                    const LoopPlot& plot, RunObserver* observer)
        : state_(state), form_(form), p_(p), plot_(plot), observer_(observer) {}

    void segmentStarting(int /*segment*/, const FieldSegment& s) override {
        if (s.branch != Branch::Descending) {
            return;
        }
        // The measurements of an earlier Run or cycle are not this one's.
        state_.CoerciveDown = 0.0;
        state_.CoerciveUp = 0.0;
        state_.CoerciveDownFound = false;
        state_.CoerciveUpFound = false;
        empty(form_.MaskEdit3);
        empty(form_.MaskEdit4);
        empty(form_.MaskEdit5);
        state_.UpCountAtMin = 0;
        state_.DownCountAtMax = 0;
        state_.MagMin = 1.0;
        state_.MagMax = 0.5;
        M_ = 0.0;
        signChanges_ = SignChanges();
        measured_ = RunMeasurements();
    }

    void stepDone(const StepReport& r) override {
        if (r.branch == Branch::Descending) {
            descendingStep(r);
        } else {
            ascendingStep(r);
        }
    }

    void fieldMoved(const FieldSegment& s, double H) override {
        const Extended Hi = p_.Hi;
        const Extended Hm = p_.Hm;
        if (s.branch == Branch::Descending) {
            form_.ProgressBar1.setPosition(roundToInt(divide(Hi - H, std::fabs(Hm) + Hi) * 50));
        } else {
            form_.ProgressBar1.setPosition(
                roundToInt(divide(H - Hm, std::fabs(Hm) + Hi) * 50 + 50));
        }
    }

    void segmentDone(const SegmentReport& r) override {
        const int n = r.n;
        if (r.branch == Branch::Descending) {
            state_.UpCountAtMin = countSpins(state_.Spin, n, 1.0);
        } else {
            state_.DownCountAtMax = countSpins(state_.SpinReturn, n, -1.0);
            show(form_.MaskEdit7, divide(state_.UpCountAtMin, n * n), form_.DecimalSeparator,
                 measured_.upSpinsAtMin);
            show(form_.MaskEdit8, divide(state_.DownCountAtMax, n * n), form_.DecimalSeparator,
                 measured_.downSpinsAtMax);
            show(form_.MaskEdit6, 1 - Extended(M_), form_.DecimalSeparator, measured_.openEnd);
        }
        if (observer_ != nullptr) {
            observer_->segmentDone(r);
            if (r.branch == Branch::Ascending) {
                measured_.n = n;
                measured_.coerciveDown = {.value = state_.CoerciveDown,
                                          .found = state_.CoerciveDownFound};
                measured_.coerciveUp = {.value = state_.CoerciveUp,
                                        .found = state_.CoerciveUpFound};
                observer_->runMeasured(measured_);
            }
        }
    }

private:
    void descendingStep(const StepReport& r) {
        const double dH = p_.FieldStep;
        state_.MagPrevDown = M_;
        M_ = r.M;
        if (const auto field = signChanges_.at(state_.MagPrevDown, M_, r.H, dH)) {
            state_.CoerciveDown = *field;
            state_.CoerciveDownFound = true;
        }
        reportStep(r, form_, plot_, observer_, measured_);
        measured_.stepsDown = r.step;
    }

    void ascendingStep(const StepReport& r) {
        const double dH = p_.FieldStep;
        const double H = r.H;
        state_.MagPrevUp = M_;
        M_ = r.M;
        if (const auto field = signChanges_.at(state_.MagPrevUp, M_, H, -dH)) {
            state_.CoerciveUp = *field;
            state_.CoerciveUpFound = true;
            // The shift of the loop's centre from H = 0 and its full width.
            if (state_.CoerciveDownFound) {
                show(form_.MaskEdit3, (Extended(state_.CoerciveDown) + state_.CoerciveUp) * 0.5L,
                     form_.DecimalSeparator, measured_.exchangeBiasShift);
                show(form_.MaskEdit4, Extended(state_.CoerciveUp) - state_.CoerciveDown,
                     form_.DecimalSeparator, measured_.coercivity);
            }
        }
        if (M_ < state_.MagMin) {
            state_.MagMin = M_;
        }
        if (M_ > state_.MagMax && !(p_.Hi > H)) {
            state_.MagMax = M_;
        }
        const Extended upper = p_.Hi + dH;
        const Extended lower = p_.Hm - dH;
        const double next = toDouble(Extended(H) + dH);
        // The vertical shift, at the last step (the top of the loop): the midpoint of M there
        // and of the lowest M of the branch.
        if (!(lower <= next && upper >= next)) {
            show(form_.MaskEdit5, (Extended(M_) + state_.MagMin) * 0.5L, form_.DecimalSeparator,
                 measured_.verticalShift);
        }
        reportStep(r, form_, plot_, observer_, measured_);
        measured_.stepsUp = r.step;
    }

    LatticeState& state_;
    RunControls& form_;
    const SweepParameters& p_;
    const LoopPlot& plot_;
    RunObserver* observer_;
    double M_ = 0.0;
    SignChanges signChanges_;
    RunMeasurements measured_;
};

}  // namespace

void runFieldSweep(const SweepKernel& kernel, LatticeState& state, RunControls& form,
                   const SweepParameters& p, const LoopPlot& plot, RunObserver* observer,
                   int cycles) {
    // Fields too close to 0 for a step that a double can hold would leave H where it is,
    // and the sweep would never end.
    if (p.FieldStep == 0.0) {
        throw ActionError(ZeroFieldStepMessage);
    }
    form.ProgressBar1.setMin(0);
    form.ProgressBar1.setMax(100);
    const std::vector<FieldSegment> history = trainingCycles(p.Hi, p.Hm, p.FieldStep, cycles);
    LoopMeasurement measurement(state, form, p, plot, observer);
    runHistory(kernel, state, p.RunSize, history, form.Image4, measurement);
}

}  // namespace rfim
