/*
 * Opens and closes the exchange-constant and random-field stages of a lattice, resetting its
 * planes and refreshing the form's controls before the draws. They also show the surface ratio and
 * paint the maps afterwards.
 */
#include "disorder/disorder_steps.h"

#include "disorder/disorder_maps.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim {

void startLattice(LatticeState& state, int n, LeeControls& form) {
    state.LatticeSize = n;
    state.EnhancedCount = 0;
    form.Shape1.refresh();
    form.Shape3.refresh();
    for (LatticePlane* plane : {&state.SpinReturn, &state.ExchangeConst, &state.ExchangeEnergy,
                                &state.ExchangeField, &state.LocalFieldPrev, &state.LocalField}) {
        plane->clear(n);
    }
    // Every spin +1 is the precondition ExchangeEnergyPass asserts.
    state.Spin.fill(n, 1.0);
}

void finishExchangeConstants(LatticeState& state, int n, LeeControls& form) {
    form.MaskEdit10.refresh();
    // The ratio text is set before the energy pass, so it stays shown even when that pass throws
    // on an overflow.
    form.MaskEdit10.setText(surfaceRatioText(state.EnhancedCount, n, form.DecimalSeparator));
    ExchangeEnergyPass(state, n, form.Image3);
}

void startRandomFields(LatticeState& state, int n, QrfControls& form) {
    form.Shape2.refresh();
    state.RandomField.clear(n);
}

void finishRandomFields(LatticeState& state, int n, QrfControls& form) {
    // FieldSD is parsed with the form's decimal separator before the map, whose colour bands
    // depend on it.
    state.FieldSD = toDouble(textToFloat(form.Edit2.text(), form.DecimalSeparator));
    paintRandomFieldMap(state, n, state.FieldSD, form.Image2);
}

}  // namespace rfim
