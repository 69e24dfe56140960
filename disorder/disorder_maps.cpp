/*
 * Paints the exchange-constant, energy and random-field maps cell by cell, and gives the surface
 * ratio of the enhanced sites. ExchangeEnergyPass fills ExchangeEnergy through NeighbourSum and
 * then paints its map, painting only the sites before an overflow when the sum fails. The field
 * map colours each site by FieldClassColor, which bands the field in steps of one standard
 * deviation.
 */
#include "disorder/disorder_maps.h"

#include <cassert>
#include <cmath>

#include "lattice/neighbour_sum.h"
#include "platform/action_error.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim {
namespace {

Color energyColor(double energy) {
    // A value of exactly 4 stays white.
    return energy > 4.0 ? clBlack : clWhite;
}

// With every spin +1 the energy of a site equals its field-form sum, so an overflow shows as
// the first site whose field-form sum is not finite.
void paintEnergyMap(const LatticeState& state, int n, Canvas& image, bool stopAtOverflow) {
    if (!image.draws()) {
        return;
    }
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            // Checked before painting, so the cell of the first overflowing site and every later
            // one stay unpainted.
            if (stopAtOverflow &&
                !std::isfinite(NeighbourFieldAt(state.ExchangeConst, state.Spin, n, i, j))) {
                return;
            }
            paintCell(image, i, j, energyColor(state.ExchangeEnergy(i, j)));
        }
    }
}

// Used only inside the assert, so it is unused where NDEBUG removes it.
[[maybe_unused]] bool allSpinsUp(const LatticePlane& spin, int n) {
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (spin(i, j) != 1.0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void paintExchangeConstCell(Canvas& image, int i, int j, bool enhanced) {
    paintCell(image, i, j, enhanced ? clBlack : clWhite);
}

Extended surfaceRatio(std::int32_t enhancedCount, std::int32_t n) {
    // Example: 10 enhanced sites with n = 5 give 10 / 25 = 0.4.
    return divide(static_cast<Extended>(enhancedCount), static_cast<Extended>(n * n));
}

std::string surfaceRatioText(std::int32_t enhancedCount, std::int32_t n,
                             std::string_view separator) {
    return floatToText(surfaceRatio(enhancedCount, n), separator);
}

void ExchangeEnergyPass(LatticeState& state, int n, Canvas& image) {
    // On a new lattice the energy form is the sum of the neighbours' constants alone.
    assert(allSpinsUp(state.Spin, n));
    try {
        NeighbourSum(state.ExchangeConst, state.Spin, n, state.ExchangeEnergy, SumForm::Bonds);
    } catch (const ActionError&) {
        // The partial map is painted before the error is raised again, so the caller still sees
        // where the sum stopped.
        paintEnergyMap(state, n, image, true);
        throw;
    }
    paintEnergyMap(state, n, image, false);
}

std::optional<Color> FieldClassColor(Extended x, Extended s) {
    struct FieldClass {
        Color color;
        bool holds;
    };
    // Tested in this order; the first class that holds wins.
    const FieldClass classes[] = {
        {clRed, x < -3 * s},
        {clYellow, -3 * s < x && x < -2 * s},
        {clLime, -2 * s < x && x < -s},
        {clGreen, -s < x && x < 0},
        {clAqua, 0 < x && x < s},
        {clBlue, s < x && x < 2 * s},
        {clFuchsia, 2 * s < x && x < 3 * s},
        {clPurple, x > 3 * s},
    };
    for (const FieldClass& c : classes) {
        if (c.holds) {
            return c.color;
        }
    }
    return std::nullopt;
}

void paintRandomFieldCell(Canvas& image, int i, int j, Extended x, Extended s) {
    if (const std::optional<Color> color = FieldClassColor(x, s)) {
        paintCell(image, i, j, *color);
    }
}

void paintRandomFieldMap(const LatticeState& state, int n, Extended s, Canvas& image) {
    if (!image.draws()) {
        return;
    }
    // Both loops run to shownRows(n), so the map covers that many rows and columns rather than all
    // n.
    for (int i = 1; i <= shownRows(n); ++i) {
        for (int j = 1; j <= shownRows(n); ++j) {
            paintRandomFieldCell(image, i, j, state.RandomField(i, j), s);
        }
    }
}

}  // namespace rfim
