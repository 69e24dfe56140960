#include "disorder/run_lee_constants.h"

#include <cmath>
#include <memory>
#include <string>

#include "lattice/lattice_size.h"
#include "lattice/neighbour_sum.h"
#include "platform/action_error.h"
#include "platform/colors.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim {
namespace {

constexpr int ShownSites = 70;  // sites beyond row or column 70 are computed but not shown

void paintCell(Canvas& image, int i, int j, Color colour) {
    if (i > ShownSites || j > ShownSites) {
        return;
    }
    image.setBrushColor(colour);
    image.fillRect(4 * i, 4 * j, 4 * i + 5, 4 * j + 5);
}

Color energyColour(double energy) {
    return energy > 4.0 ? clBlack : clWhite;
}

// Paints the energy map in the traversal order. After an overflow the map stops at the first
// site whose sum did not fit a double, as it would had each cell been painted once stored; with
// every spin +1 the energy of a site equals its field-form sum.
void paintEnergyMap(const LatticeState& state, int n, Canvas& image, bool stopAtOverflow) {
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (stopAtOverflow &&
                !std::isfinite(NeighbourFieldAt(state.ExchangeConst, state.Spin, n, i, j))) {
                return;
            }
            paintCell(image, i, j, energyColour(state.ExchangeEnergy(i, j)));
        }
    }
}

}  // namespace

void RunLeeConstants(LatticeState& state, UniformGenerator& generator, LeeControls& form) {
    const std::string sizeText = form.Edit5.text();
    std::int32_t n = 0;
    try {
        n = textToInt(sizeText);
    } catch (const ActionError&) {
        state.LatticeSize = 0;
        state.EnhancedCount = 0;
        throw;
    }
    // A size the planes cannot hold is refused before anything changes.
    checkLatticeSize(n, sizeText);
    state.LatticeSize = n;
    state.EnhancedCount = 0;

    form.Shape1.refresh();
    form.Shape3.refresh();

    auto dilutionDraw = std::make_unique<LatticePlane>();
    LatticePlane& DilutionDraw = *dilutionDraw;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            DilutionDraw(i, j) = 0.0;
            state.Spin(i, j) = 0.0;
            state.SpinReturn(i, j) = 0.0;
            state.ExchangeConst(i, j) = 0.0;
            state.ExchangeEnergy(i, j) = 0.0;
            state.ExchangeField(i, j) = 0.0;
            state.LocalFieldPrev(i, j) = 0.0;
            state.LocalField(i, j) = 0.0;
        }
    }

    generator.reseed();
    state.Spin.fill(n, 1.0);

    // Column N repeats column 1: the lattice is open on three sides and its last column
    // mirrors the first.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            DilutionDraw(i, j) = (j == n && n > 1) ? DilutionDraw(i, 1) : generator.next();
        }
    }

    const double level = toDouble(textToFloat(form.Edit1.text()));

    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (DilutionDraw(i, j) >= level) {
                state.ExchangeConst(i, j) = 1.0;
                paintCell(form.Image1, i, j, clWhite);
            } else {
                state.ExchangeConst(i, j) = toDouble(textToFloat(form.Edit3.text()));
                ++state.EnhancedCount;
                paintCell(form.Image1, i, j, clBlack);
            }
        }
    }

    form.MaskEdit10.refresh();
    const Extended ratio =
        divide(static_cast<Extended>(state.EnhancedCount), static_cast<Extended>(n * n));
    form.MaskEdit10.setText(floatToText(ratio));

    try {
        NeighbourSum(state.ExchangeConst, state.Spin, n, state.ExchangeEnergy, SumForm::Energy);
    } catch (const ActionError&) {
        paintEnergyMap(state, n, form.Image3, true);
        throw;
    }
    paintEnergyMap(state, n, form.Image3, false);
}

}  // namespace rfim
