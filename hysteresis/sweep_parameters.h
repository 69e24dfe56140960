// The first phase of Run: the sweep parameters read from the form, the field step, and the
// frame of the hysteresis-loop plot with the mapping of a loop point to a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hysteresis/run_controls.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/extended.h"

namespace rfim {

struct SweepParameters {
    Extended Hi = 0;  // initial field, Edit4
    Extended Hm = 0;  // minimum field, Edit10
    std::int32_t RunSize = 0;
    std::int32_t StepCount = 0;
    double FieldStep = 0.0;
};

// Refreshes Shape4, parses Edit4, Edit5, Edit6 and Edit10 (setting InitField and AppliedField
// after Edit4), refuses a size the state does not accept (the planes then hold the size), derives
// FieldStep and resets MagMin and MagMax.
// Raises ActionError at the first failure.
SweepParameters readSweepParameters(LatticeState& state, RunControls& form);

// What the texts of Edit4, Edit5, Edit6 and Edit10 give, each converted on its own as Run
// converts it: nothing where a text does not convert. A Run's shape, for sizing a Run before it
// runs and explaining one that failed or made no step.
struct SweepShape {
    std::optional<Extended> Hi;
    std::optional<std::int32_t> RunSize;
    std::optional<std::int32_t> StepCount;
    std::optional<Extended> Hm;
};
SweepShape readSweepShape(std::string_view initField, std::string_view size, std::string_view steps,
                          std::string_view minField, std::string_view separator = ".");

// The pixel mapping of the loop plot, fixed by the frame of one Run.
class LoopPlot {
public:
    static constexpr int PlotAxisY = 144;
    static constexpr int PlotTickY = 142;
    // Pixel rows per unit of magnetization: the 144 rows above the field axis over M = 1 and a
    // margin of 0.2, as the field's scale takes 144 columns over Hi + 0.5. The extended quotient
    // lands just below 120 (120 - 2^-57); rounded to a double it is 120.
    static constexpr Extended PlotScaleM = 144.0L / 1.2L;

    LoopPlot(Extended hi, double plotInitX, double plotScaleH)
        : Hi(hi), PlotInitX(plotInitX), PlotScaleH(plotScaleH) {}

    // The column of H = 0, never rounded to a double.
    Extended PlotOriginX() const { return PlotInitX - Hi * PlotScaleH; }
    std::int64_t PlotX(double H) const;
    static std::int64_t PlotY(double M);

    Extended Hi;
    double PlotInitX;
    double PlotScaleH;
};

// Computes PlotInitX, PlotMinX and PlotScaleH and draws the axes, ticks and labels on Image5.
// Raises ActionError on a division by zero or an invalid operation, after the field axis.
LoopPlot drawLoopFrame(Canvas& image5, const SweepParameters& p);

// A pixel coordinate for the canvas calls: far-off coordinates are pulled in, still off the
// picture, so they fit an int.
int canvasCoord(std::int64_t v);

}  // namespace rfim
