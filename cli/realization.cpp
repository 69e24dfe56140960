#include "cli/realization.h"

#include "cli/sweep_hints.h"
#include "disorder/disorder_maps.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim::cli {

Realization::Realization(const FormTexts& texts)
    : texts_(texts), form_(std::make_unique<MemoryForm>(texts)) {}

void Realization::setTextRenderer(TextRenderer* renderer) {
    form_->setTextRenderer(renderer);
}

void Realization::setProgressHandler(std::function<void(std::int64_t)> handler) {
    form_->ProgressBar1.setHandler(std::move(handler));
}

void Realization::drawDisorder(std::optional<std::uint64_t> seed) {
    form_->generator.setFixedSeed(seed);
    form_->pressButton1();
    seed_ = form_->generator.lastSeed();
    form_->pressButton2();
}

void Realization::useDisorder(const DisorderData& disorder) {
    MemoryForm& form = *form_;
    LatticeState& state = form.state;
    loadDisorder(state, disorder);
    seed_.reset();
    const int n = disorder.n;
    texts_.Edit5 = std::to_string(n);
    form.Edit5.setText(texts_.Edit5);

    // The maps and the ratio as the two actions leave them; a site counts as enhanced when
    // its J is not 1, and the standard deviation only colours the random-field map.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            paintExchangeConstCell(form.Image1, i, j, state.ExchangeConst(i, j) != 1.0);
        }
    }
    form.MaskEdit10.refresh();
    form.MaskEdit10.setText(surfaceRatioText(state.EnhancedCount, n));
    ExchangeEnergyPass(state, n, form.Image3);
    state.FieldSD = toDouble(textToFloat(form.Edit2.text()));
    paintRandomFieldMap(state, n, state.FieldSD, form.Image2);
}

void Realization::run() {
    loop_.clear();
    for (std::size_t k = 0; k < std::size(FormOutputs); ++k) {
        assignmentsBeforeRun_[k] = FormOutputs[k].of(*form_).assignments();
    }
    try {
        form_->pressButton3(&loop_);
    } catch (const ActionError& e) {
        throw RunError(e.what());
    }
}

std::optional<std::string> Realization::value(const FormOutput& o) const {
    const MemoryOutput& output = o.of(*form_);
    const auto k = static_cast<std::size_t>(&o - FormOutputs);
    // A Run empties the fields it may not fill; a value is never an empty text.
    const bool hasValue =
        o.control == &MemoryForm::MaskEdit10
            ? output.assignments() > 0
            : output.assignments() > assignmentsBeforeRun_[k] && !output.text().empty();
    return hasValue ? std::optional(output.text()) : std::nullopt;
}

}  // namespace rfim::cli
