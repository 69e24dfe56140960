#include "hysteresis/sweep_parameters.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lattice/lattice_size.h"
#include "platform/action_error.h"
#include "platform/colors.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim {

static_assert(LoopPlot::PlotScaleM == 120.0L - 0x1p-57L,
              "the quotient is the extended just below 120");
static_assert(static_cast<double>(LoopPlot::PlotScaleM) == 120.0);

namespace {

using Wide = __int128;

Wide floorDiv(Wide a, Wide b) {
    Wide q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) {
        --q;
    }
    return q;
}

Wide ceilDiv(Wide a, Wide b) {
    Wide q = a / b;
    if (a % b != 0 && (a < 0) == (b < 0)) {
        ++q;
    }
    return q;
}

void line(Canvas& c, int x1, int y1, int x2, int y2) {
    c.moveTo(x1, y1);
    c.lineTo(x2, y2);
}

// Tick marks k = 1..count at column x0 + k * step, rows 142 to 147. Ticks off the picture would
// be clipped, so only the visible ones are drawn; with step 0 they all fall on x0.
void drawFieldTicks(Canvas& c, std::int64_t x0, Wide step, std::int64_t count) {
    constexpr int top = LoopPlot::PlotTickY;
    if (count < 1) {
        return;
    }
    if (step == 0) {
        line(c, canvasCoord(x0), top, canvasCoord(x0), top + 6);
        return;
    }
    const Wide lo = -Wide(x0);
    const Wide hi = Wide(Canvas::Width - 1) - x0;
    Wide first = 1;
    Wide last = count;
    if (step > 0) {
        first = std::max(first, ceilDiv(lo, step));
        last = std::min(last, floorDiv(hi, step));
    } else {
        first = std::max(first, ceilDiv(hi, step));
        last = std::min(last, floorDiv(lo, step));
    }
    for (Wide k = first; k <= last; ++k) {
        const int x = static_cast<int>(x0 + k * step);
        line(c, x, top, x, top + 6);
    }
}

void label(Canvas& c, Extended x, int y, const char* text) {
    c.textOut(canvasCoord(truncToInt(x)), y, text);
}

}  // namespace

int canvasCoord(std::int64_t v) {
    constexpr std::int64_t far = 1 << 24;
    return static_cast<int>(std::clamp(v, -far, far));
}

SweepParameters readSweepParameters(LatticeState& state, RunControls& form) {
    form.Shape4.refresh();
    SweepParameters p;
    p.Hi = textToFloat(form.Edit4.text(), form.DecimalSeparator);
    state.InitField = toDouble(p.Hi);
    state.AppliedField = state.InitField;
    const std::string sizeText = form.Edit5.text();
    p.RunSize = textToInt(sizeText);
    p.StepCount = textToInt(form.Edit6.text());
    p.Hm = textToFloat(form.Edit10.text(), form.DecimalSeparator);
    admitLatticeSize(state, p.RunSize, sizeText);

    p.FieldStep = toDouble(divide(std::fabs(p.Hi) + std::fabs(p.Hm), 0.5L * p.StepCount));
    state.MagMin = 1.0;
    state.MagMax = 0.5;
    return p;
}

SweepShape readSweepShape(std::string_view initField, std::string_view size, std::string_view steps,
                          std::string_view minField, std::string_view separator) {
    const auto converted = [](auto convert) -> std::optional<decltype(convert())> {
        try {
            return convert();
        } catch (const ActionError&) {
            return std::nullopt;
        }
    };
    return {.Hi = converted([&] { return textToFloat(initField, separator); }),
            .RunSize = converted([&] { return textToInt(size); }),
            .StepCount = converted([&] { return textToInt(steps); }),
            .Hm = converted([&] { return textToFloat(minField, separator); })};
}

std::int64_t LoopPlot::PlotX(double H) const {
    return truncToInt(toDouble(PlotOriginX() + H * static_cast<Extended>(PlotScaleH)));
}

std::int64_t LoopPlot::PlotY(double M) {
    return truncToInt(toDouble(PlotAxisY - PlotScaleM * M));
}

LoopPlot drawLoopFrame(Canvas& image5, const SweepParameters& p) {
    const Extended Hi = p.Hi;
    const Extended Hm = p.Hm;
    line(image5, 0, LoopPlot::PlotAxisY, Canvas::Width, LoopPlot::PlotAxisY);

    const double PlotInitX = toDouble(144 + Hi * divide(144, Hi + 0.5L));
    const double PlotMinX = toDouble(144 + Hm * divide(144, 0.5L - Hm));
    const double PlotScaleH =
        toDouble(divide(std::fabs(Extended(PlotInitX)) - std::fabs(Extended(PlotMinX)),
                        std::fabs(Hi) + std::fabs(Hm)));
    const LoopPlot plot(Hi, PlotInitX, PlotScaleH);
    const std::int64_t X0 = truncToInt(plot.PlotOriginX());
    const std::int64_t S = truncToInt(PlotScaleH);
    const Extended initX = PlotInitX;
    const Extended shift = Hi * PlotScaleH;  // PlotInitX - shift is the origin column

    // Right of the origin |Hi| counts rounded up, left of it |Hm| rounded to nearest.
    const std::int64_t truncHi = truncToInt(std::fabs(Hi));
    const std::int64_t ticksRight = Extended(truncToInt(Hi)) == Hi ? truncHi : truncHi + 1;
    drawFieldTicks(image5, X0, S, ticksRight);

    image5.setBrushColor(clWhite);
    label(image5, ((initX - 3) - shift) + PlotScaleH, 152, "1");
    image5.textOut(276, 126, "H");

    const std::int64_t truncHm = truncToInt(std::fabs(Hm));
    const bool nearDown = std::fabs(Extended(truncToInt(Hm)) - Hm) < 0.5L;
    const std::int64_t ticksLeft = nearDown ? truncHm : truncHm + 1;
    drawFieldTicks(image5, X0, -Wide(S), ticksLeft);
    label(image5, ((initX - 5) - shift) - PlotScaleH, 152, "-1");

    const int x0 = canvasCoord(X0);
    line(image5, x0, 0, x0, Canvas::Height);
    for (int m = 1; m <= 4; ++m) {
        const Extended offset = (Extended(m) / 4 * 144) / 1.2L;
        const int up = static_cast<int>(truncToInt(LoopPlot::PlotAxisY - offset));
        const int down = static_cast<int>(truncToInt(LoopPlot::PlotAxisY + offset));
        line(image5, x0 - 3, up, x0 + 3, up);
        line(image5, x0 - 3, down, x0 + 3, down);
    }

    label(image5, (initX - 12) - shift, 12, "1");
    label(image5, (initX + 10) - shift, 8, "M");
    label(image5, (initX - 12) - shift, 129, "0");
    label(image5, (initX - 15) - shift, 264, "-1");
    return plot;
}

}  // namespace rfim
