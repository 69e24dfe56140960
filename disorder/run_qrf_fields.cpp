#include "disorder/run_qrf_fields.h"

#include "disorder/disorder_steps.h"
#include "platform/float_errors.h"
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
    // Column N repeats column 1; row N is drawn like any other row.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            state.RandomField(i, j) =
                (j == n && n > 1) ? state.RandomField(i, 1) : toDouble(GaussDraw(generator, 0, sd));
        }
    }

    finishRandomFields(state, n, form);
}

}  // namespace rfim
