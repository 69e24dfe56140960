#include "cli/realization.h"

#include "cli/sweep_hints.h"
#include "disorder/disorder_maps.h"
#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "hysteresis/run_hysteresis.h"
#include "platform/float_errors.h"
#include "platform/number_text.h"

namespace rfim::cli {

class Realization::Progress final : public ProgressControl {
public:
    void setMin(int) override {}
    void setMax(int) override {}
    void setPosition(std::int64_t value) override {
        if (handler) {
            handler(value);
        }
    }
    std::function<void(std::int64_t)> handler;
};

Realization::Realization(const FormTexts& texts)
    : texts_(texts),
      state_(std::make_unique<LatticeState>()),
      pictures_(std::make_unique<Pictures>()),
      progress_(std::make_unique<Progress>()),
      Edit1_(texts.Edit1),
      Edit2_(texts.Edit2),
      Edit3_(texts.Edit3),
      Edit4_(texts.Edit4),
      Edit5_(texts.Edit5),
      Edit6_(texts.Edit6),
      Edit10_(texts.Edit10) {}

Realization::~Realization() = default;

void Realization::setTextRenderer(TextRenderer* renderer) {
    pictures_->Image5.setTextRenderer(renderer);
}

void Realization::setProgressHandler(std::function<void(std::int64_t)> handler) {
    progress_->handler = std::move(handler);
}

void Realization::drawDisorder(std::optional<std::uint64_t> seed) {
    generator_.setFixedSeed(seed);
    LeeControls lee{
        Edit5_,           Edit1_, Edit3_, Shape1_, Shape3_, MaskEdit10_, pictures_->Image1,
        pictures_->Image3};
    RunLeeConstants(*state_, generator_, lee);
    seed_ = generator_.lastSeed();
    QrfControls qrf{Edit2_, Shape2_, pictures_->Image2};
    RunQrfFields(*state_, generator_, qrf);
}

void Realization::useDisorder(const DisorderData& disorder) {
    LatticeState& state = *state_;
    loadDisorder(state, disorder);
    seed_.reset();
    const int n = disorder.n;
    texts_.Edit5 = std::to_string(n);
    Edit5_.setText(texts_.Edit5);

    // The maps and the ratio as the two actions leave them; a site counts as enhanced when
    // its J is not 1, and the standard deviation only colours the random-field map.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            paintExchangeConstCell(pictures_->Image1, i, j, state.ExchangeConst(i, j) != 1.0);
        }
    }
    MaskEdit10_.refresh();
    MaskEdit10_.setText(surfaceRatioText(state.EnhancedCount, n));
    ExchangeEnergyPass(state, n, pictures_->Image3);
    state.FieldSD = toDouble(textToFloat(Edit2_.text()));
    paintRandomFieldMap(state, n, state.FieldSD, pictures_->Image2);
}

void Realization::run() {
    loop_.clear();
    const std::vector<NamedOutput> fields = outputs();
    for (std::size_t k = 0; k < fields.size(); ++k) {
        assignmentsBeforeRun_[k] = fields[k].output->assignments();
    }
    RunControls controls{Edit4_,           Edit5_,     Edit6_,     Edit10_,    Shape4_,
                         MaskEdit1_,       MaskEdit2_, MaskEdit3_, MaskEdit4_, MaskEdit5_,
                         MaskEdit6_,       MaskEdit7_, MaskEdit8_, *progress_, pictures_->Image4,
                         pictures_->Image5};
    try {
        RunHysteresis(*state_, controls, &loop_);
    } catch (const ActionError& e) {
        throw RunError(e.what());
    }
}

std::vector<NamedOutput> Realization::outputs() const {
    std::vector<NamedOutput> fields = {
        {"surfaceRatio", "MaskEdit10", &MaskEdit10_, false},
        {"appliedField", "MaskEdit1", &MaskEdit1_, false},
        {"magnetization", "MaskEdit2", &MaskEdit2_, false},
        {"exchangeBiasShift", "MaskEdit3", &MaskEdit3_, false},
        {"coercivity", "MaskEdit4", &MaskEdit4_, false},
        {"verticalShift", "MaskEdit5", &MaskEdit5_, false},
        {"openEnd", "MaskEdit6", &MaskEdit6_, false},
        {"upSpinsAtMin", "MaskEdit7", &MaskEdit7_, false},
        {"downSpinsAtMax", "MaskEdit8", &MaskEdit8_, false},
    };
    // A Run empties the fields it may not fill; a value is never an empty text.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const MemoryOutput& o = *fields[k].output;
        fields[k].hasValue = &o == &MaskEdit10_
                                 ? o.assignments() > 0
                                 : o.assignments() > assignmentsBeforeRun_[k] && !o.text().empty();
    }
    return fields;
}

}  // namespace rfim::cli
