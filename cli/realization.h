// One realisation of the simulation as the window would run it: the form's texts, its own
// lattice state, generator, pictures and in-memory controls, driven through the actions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/disorder_file.h"
#include "cli/loop_recorder.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/form_texts.h"
#include "platform/memory_controls.h"
#include "platform/uniform_generator.h"

namespace rfim::cli {

struct NamedOutput {
    const char* name;   // what the field shows, as the results call it
    const char* field;  // the form's control
    const MemoryOutput* output;
    bool hasValue;  // a value of the latest Run, or for MaskEdit10 of the disorder
};

class Realization {
public:
    explicit Realization(const FormTexts& texts);
    ~Realization();
    Realization(const Realization&) = delete;
    Realization& operator=(const Realization&) = delete;

    // Labels of the loop picture are drawn by this renderer; none leaves them recorded only.
    void setTextRenderer(TextRenderer* renderer);
    // Told of every position the Run gives its progress bar.
    void setProgressHandler(std::function<void(std::int64_t)> handler);

    // Run LEE Constants, then Run QRF Fields; the generator takes the seed, or the clock's.
    void drawDisorder(std::optional<std::uint64_t> seed);
    // The given disorder instead of the two actions, with their maps and surface ratio; the
    // Run's lattice size becomes its size. Edit2's text colours the random-field map.
    void useDisorder(const DisorderData& disorder);
    // One Run; the loop recorded is that of the latest Run. Its errors are RunErrors.
    void run();

    std::optional<std::uint64_t> seed() const { return seed_; }
    const FormTexts& texts() const { return texts_; }
    const LatticeState& state() const { return *state_; }
    const LoopRecorder& loop() const { return loop_; }
    std::vector<NamedOutput> outputs() const;

    const Canvas& Image1() const { return pictures_->Image1; }
    const Canvas& Image2() const { return pictures_->Image2; }
    const Canvas& Image3() const { return pictures_->Image3; }
    const Canvas& Image4() const { return pictures_->Image4; }
    const Canvas& Image5() const { return pictures_->Image5; }

private:
    struct Pictures {
        Canvas Image1, Image2, Image3, Image4, Image5;
    };
    class Progress;

    FormTexts texts_;
    std::unique_ptr<LatticeState> state_;
    std::unique_ptr<Pictures> pictures_;
    std::unique_ptr<Progress> progress_;
    UniformGenerator generator_;
    std::optional<std::uint64_t> seed_;
    LoopRecorder loop_;
    std::array<int, 9> assignmentsBeforeRun_{};  // of the fields in the order of outputs()

    MemoryEdit Edit1_, Edit2_, Edit3_, Edit4_, Edit5_, Edit6_, Edit10_;
    MemoryShape Shape1_, Shape2_, Shape3_, Shape4_;
    MemoryOutput MaskEdit1_, MaskEdit2_, MaskEdit3_, MaskEdit4_, MaskEdit5_, MaskEdit6_, MaskEdit7_,
        MaskEdit8_, MaskEdit10_;
};

}  // namespace rfim::cli
