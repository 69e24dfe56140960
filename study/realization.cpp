#include "study/realization.h"

#include "disorder/bond_draws.h"
#include "disorder/disorder_maps.h"
#include "disorder/install_disorder.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"
#include "study/sweep_hints.h"

namespace rfim::cli {

Realization::Realization(const FormTexts& texts, const DynamicsChoice& dynamics)
    : texts_(texts),
      form_(std::make_unique<MemoryForm>(texts, LargestLattice, PlaneSizing::ToLattice)),
      dynamics_(dynamics) {}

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
    if (dynamics_.aligned && dynamics_.coupling == Coupling::Bond) {
        // The bonds continue the sequence after the random fields, at the dilution level and
        // enhancement the site draws took.
        bonds_ = DrawBondConstants(form_->generator, state().LatticeSize,
                                   toDouble(textToFloat(form_->Edit1.text(), ".")),
                                   toDouble(textToFloat(form_->Edit3.text(), ".")));
    }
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
        if (dynamics_.aligned) {
            avalanches_ = {};
            if (avalancheSink_ != nullptr) {
                avalancheSink_->runStarts();
            }
            runAlignedLoop(*form_, dynamics_,
                           dynamics_.coupling == Coupling::Bond ? &bonds_ : nullptr, loop_,
                           avalanches_, avalancheSink_);
            return;
        }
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
        .loopAnalysis = loop_.analysis(),
        .aligned = std::nullopt};
    if (dynamics_.aligned) {
        r.aligned = AlignedResults{.dynamics = dynamics_, .avalanches = avalanches_};
    }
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
