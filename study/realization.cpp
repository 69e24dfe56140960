#include "study/realization.h"

#include "disorder/disorder_maps.h"
#include "disorder/install_disorder.h"
#include "platform/number_text.h"
#include "study/sweep_hints.h"

namespace rfim::cli {

Realization::Realization(const FormTexts& texts)
    : texts_(texts),
      form_(std::make_unique<MemoryForm>(texts, LargestLattice, PlaneSizing::ToLattice)) {}

void Realization::setTextRenderer(TextRenderer* renderer) {
    form_->setTextRenderer(renderer);
}

void Realization::setProgressHandler(std::function<void(std::int64_t)> handler) {
    form_->ProgressBar1.setHandler(std::move(handler));
}

void Realization::drawDisorder(std::optional<std::uint64_t> seed) {
    form_->generator.setFixedSeed(seed);
    surfaceRatio_ = {};
    form_->pressButton1();
    seed_ = form_->generator.lastSeed();
    form_->pressButton2();
    surfaceRatio_ = {.value = surfaceRatio(state().EnhancedCount, state().LatticeSize),
                     .found = true};
}

void Realization::useDisorder(const DisorderData& disorder) {
    seed_.reset();
    texts_.Edit5 = std::to_string(disorder.n);
    form_->Edit5.setText(texts_.Edit5);
    surfaceRatio_ = {};
    InstallDisorder(form_->state, disorder, form_->lee, form_->qrf);
    surfaceRatio_ = {.value = surfaceRatio(state().EnhancedCount, state().LatticeSize),
                     .found = true};
}

void Realization::run() {
    loop_.clear();
    try {
        form_->pressButton3(&loop_);
    } catch (const ActionError& e) {
        throw RunError(e.what());
    }
}

Measured Realization::measurement(const FormOutput& o) const {
    return o.measured != nullptr ? loop_.measured().*o.measured : surfaceRatio_;
}

RunResults Realization::results(int runs) const {
    RunResults r{
        .parameters = texts_,
        .runs = runs,
        .seed = seed_,
        .N = loop_.measured().n,
        .steps = {.down = loop_.steps(Branch::Descending), .up = loop_.steps(Branch::Ascending)},
        .outputs = {},
        .loopAnalysis = loop_.analysis()};
    for (const FormOutput& o : FormOutputs) {
        // The field's text is that of the number; the tool's statistics take the number.
        const Measured m = measurement(o);
        r.outputs.push_back({.output = &o,
                             .text = m.found ? std::optional(o.of(*form_).text()) : std::nullopt,
                             .value = m.found ? floatTextValue(m.value) : std::nullopt,
                             .shown = o.of(*form_).shown()});
    }
    return r;
}

}  // namespace rfim::cli
