#include "cli/realization.h"

#include "cli/sweep_hints.h"
#include "disorder/install_disorder.h"
#include "platform/number_text.h"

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
    form_->pressButton1();
    seed_ = form_->generator.lastSeed();
    form_->pressButton2();
}

void Realization::useDisorder(const DisorderData& disorder) {
    seed_.reset();
    texts_.Edit5 = std::to_string(disorder.n);
    form_->Edit5.setText(texts_.Edit5);
    InstallDisorder(form_->state, disorder, form_->lee, form_->qrf);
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

RunResults Realization::results(int runs) const {
    RunResults r{
        .parameters = texts_,
        .runs = runs,
        .seed = seed_,
        .N = textToInt(texts_.Edit5),
        .steps = {.down = loop_.steps(Branch::Descending), .up = loop_.steps(Branch::Ascending)},
        .outputs = {},
        .loopAnalysis = loop_.analysis()};
    for (const FormOutput& o : FormOutputs) {
        r.outputs.push_back({.output = &o, .text = value(o), .shown = o.of(*form_).shown()});
    }
    return r;
}

}  // namespace rfim::cli
