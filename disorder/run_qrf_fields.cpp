#include "disorder/run_qrf_fields.h"

#include "disorder/disorder_steps.h"
#include "platform/number_text.h"

namespace rfim {

void RunQrfFields(LatticeState& state, UniformGenerator& generator, QrfControls& form) {
    const int n = state.LatticeSize;
    startRandomFields(state, n, form);
    if (n <= 0) {
        return;
    }

    // Every drawn site parses the same text, so it is read once for the whole pass.
    const Extended sd = textToFloat(form.Edit2.text(), form.DecimalSeparator);
    // Column N repeats column 1; row N is drawn like any other row. A row's drawn columns lie
    // side by side in the plane and are drawn in one call.
    const int drawn = n > 1 ? n - 1 : n;
    for (int i = 1; i <= n; ++i) {
        GaussDraws(generator, 0, sd, &state.RandomField(i, 1), drawn);
        state.RandomField(i, n) = state.RandomField(i, 1);
    }

    finishRandomFields(state, n, form);
}

}  // namespace rfim
