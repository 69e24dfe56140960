#include "disorder/run_qrf_fields.h"

#include "platform/colors.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim {
namespace {

constexpr int ShownSites = 70;  // sites beyond row or column 70 are computed but not shown

struct FieldClass {
    Color colour;
    bool holds;
};

// The colour class of a field x for a standard deviation s; bounds are strict, so a field on
// one of -3s, -2s, -s, 0, s, 2s, 3s has no class. The first class that holds wins.
bool fieldClassColour(Extended x, Extended s, Color& colour) {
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
            colour = c.colour;
            return true;
        }
    }
    return false;
}

}  // namespace

void RunQrfFields(LatticeState& state, UniformGenerator& generator, QrfControls& form) {
    form.Shape2.refresh();

    const int n = state.LatticeSize;
    if (n <= 0) {
        return;
    }
    state.RandomField.clear(n);

    // Every drawn site parses the same text, so it is read once for the whole pass.
    const Extended sd = textToFloat(form.Edit2.text());
    // Column N repeats column 1; row N is drawn like any other row.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            state.RandomField(i, j) =
                (j == n && n > 1) ? state.RandomField(i, 1) : toDouble(GaussDraw(generator, 0, sd));
        }
    }

    state.FieldSD = toDouble(textToFloat(form.Edit2.text()));
    const Extended s = state.FieldSD;
    for (int i = 1; i <= ShownSites && i <= n; ++i) {
        for (int j = 1; j <= ShownSites && j <= n; ++j) {
            Color colour;
            if (fieldClassColour(state.RandomField(i, j), s, colour)) {
                form.Image2.setBrushColor(colour);
                form.Image2.fillRect(4 * i, 4 * j, 4 * i + 5, 4 * j + 5);
            }
        }
    }
}

}  // namespace rfim
