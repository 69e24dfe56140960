// The form kept in memory for tests and benchmarks: the input texts, every control, the five
// pictures, a lattice and a generator, wired into the three actions as the window wires its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "hysteresis/run_hysteresis.h"
#include "lattice/lattice_state.h"
#include "platform/canvas.h"
#include "platform/form_texts.h"
#include "platform/memory_controls.h"
#include "platform/picture_frames.h"
#include "platform/uniform_generator.h"

namespace rfim {

struct NamedMemoryOutput {
    const char* field;
    const MemoryOutput* output;
};

struct FormPicture {
    const char* name;
    const Canvas* canvas;
    PictureFrame frame;  // the shape under the picture
};

// Large: the lattice and the pictures live on the heap, the rest is small.
struct MemoryForm {
    explicit MemoryForm(const FormTexts& texts = {}) { setTexts(texts); }
    MemoryForm(const MemoryForm&) = delete;
    MemoryForm& operator=(const MemoryForm&) = delete;

    void setTexts(const FormTexts& texts) {
        Edit1.setText(texts.Edit1);
        Edit2.setText(texts.Edit2);
        Edit3.setText(texts.Edit3);
        Edit4.setText(texts.Edit4);
        Edit5.setText(texts.Edit5);
        Edit6.setText(texts.Edit6);
        Edit10.setText(texts.Edit10);
    }
    // The texts Run reads: initial field, lattice size, number of steps, minimum field.
    void setRunTexts(const std::string& hi, const std::string& size, const std::string& steps,
                     const std::string& hm) {
        Edit4.setText(hi);
        Edit5.setText(size);
        Edit6.setText(steps);
        Edit10.setText(hm);
    }

    void pressButton1() { RunLeeConstants(state, generator, lee); }  // Run LEE Constants
    void pressButton2() { RunQrfFields(state, generator, qrf); }     // Run QRF Fields
    void pressButton3(RunObserver* observer = nullptr) { RunHysteresis(state, run, observer); }
    // The three actions in turn on a generator seeded with seed, as a user presses them.
    void pressAll(std::uint64_t seed, RunObserver* observer = nullptr) {
        generator.setFixedSeed(seed);
        pressButton1();
        pressButton2();
        pressButton3(observer);
    }

    void setTextRenderer(TextRenderer* renderer) {
        for (Canvas& picture : *pictures_) {
            picture.setTextRenderer(renderer);
        }
    }

    // The nine output fields, the Run's eight first.
    std::array<NamedMemoryOutput, 9> outputs() const {
        return {{{"MaskEdit1", &MaskEdit1},
                 {"MaskEdit2", &MaskEdit2},
                 {"MaskEdit3", &MaskEdit3},
                 {"MaskEdit4", &MaskEdit4},
                 {"MaskEdit5", &MaskEdit5},
                 {"MaskEdit6", &MaskEdit6},
                 {"MaskEdit7", &MaskEdit7},
                 {"MaskEdit8", &MaskEdit8},
                 {"MaskEdit10", &MaskEdit10}}};
    }
    std::array<FormPicture, 5> pictures() const {
        return {{{"Image1", &Image1, Shape1Frame},
                 {"Image2", &Image2, Shape2Frame},
                 {"Image3", &Image3, Shape3Frame},
                 {"Image4", &Image4, Shape4Frame},
                 {"Image5", &Image5, Shape22Frame}}};
    }

private:
    std::unique_ptr<LatticeState> ownedState_ = std::make_unique<LatticeState>();
    std::unique_ptr<std::array<Canvas, 5>> pictures_ = std::make_unique<std::array<Canvas, 5>>();

public:
    LatticeState& state = *ownedState_;
    UniformGenerator generator;

    MemoryEdit Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit10;
    MemoryShape Shape1, Shape2, Shape3, Shape4;
    MemoryOutput MaskEdit1, MaskEdit2, MaskEdit3, MaskEdit4, MaskEdit5, MaskEdit6, MaskEdit7,
        MaskEdit8, MaskEdit10;
    MemoryProgress ProgressBar1;
    Canvas& Image1 = (*pictures_)[0];
    Canvas& Image2 = (*pictures_)[1];
    Canvas& Image3 = (*pictures_)[2];
    Canvas& Image4 = (*pictures_)[3];
    Canvas& Image5 = (*pictures_)[4];

    LeeControls lee{Edit5, Edit1, Edit3, Shape1, Shape3, MaskEdit10, Image1, Image3};
    QrfControls qrf{Edit2, Shape2, Image2};
    RunControls run{Edit4,     Edit5,        Edit6,     Edit10,    Shape4,    MaskEdit1,
                    MaskEdit2, MaskEdit3,    MaskEdit4, MaskEdit5, MaskEdit6, MaskEdit7,
                    MaskEdit8, ProgressBar1, Image4,    Image5};
};

}  // namespace rfim
