// The main window: the parameters, the five pictures with their frames, titles and legends,
// the result fields and the progress bar, and the five buttons that run the simulation's
// actions, clear the loop picture and end the program. The input fields are the form's fields
// (FormFields): Edit1 to Edit10 are widgets here.
#pragma once

#include <QLocale>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/frame_shape.h"
#include "app/input_edit.h"
#include "app/output_edit.h"
#include "app/picture_view.h"
#include "app/progress_bar.h"
#include "form/form_texts.h"
#include "lattice/lattice_state.h"
#include "platform/label_renderer.h"
#include "platform/uniform_generator.h"

class QLabel;
class QPushButton;

namespace rfim {

class TForm1 final : public QWidget, public FormFields<InputEdit*> {
public:
    static const QString Caption;

    // Shows an error: the box's caption and the message with its full stop.
    using ErrorReport = std::function<void(const QString& caption, const QString& message)>;

    // The outer frame's designed size; its corner sits at (-3, 186) where the screen allows.
    static const QSize FrameSize;

    // Numbers are read and written with the locale's decimal separator, whatever its length.
    explicit TForm1(const QLocale& locale = QLocale::system(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Where the outer frame's corner goes on a screen's available area: at (-3, 186), moved up
    // just enough for a frame that would reach below the area, but never above its top.
    static QPoint placement(const QRect& available, const QSize& frame);

    void Button1Click();  // Run LEE Constants
    void Button2Click();  // Run QRF Fields
    void Button3Click();  // Run
    void Button4Click();  // Exit
    void Button5Click();  // Clear

    // Replaces the error box, for instance to record the errors in a test.
    void setErrorReport(ErrorReport report) { errorReport_ = std::move(report); }

    LatticeState& state() { return *state_; }
    const std::string& decimalSeparator() const { return decimalSeparator_; }
    UniformGenerator& generator() { return generator_; }

    OutputEdit* MaskEdit1;
    OutputEdit* MaskEdit2;
    OutputEdit* MaskEdit3;
    OutputEdit* MaskEdit4;
    OutputEdit* MaskEdit5;
    OutputEdit* MaskEdit6;
    OutputEdit* MaskEdit7;
    OutputEdit* MaskEdit8;
    OutputEdit* MaskEdit10;

    FrameShape* Shape1;
    FrameShape* Shape2;
    FrameShape* Shape3;
    FrameShape* Shape4;
    FrameShape* Shape22;

    PictureView* Image1;
    PictureView* Image2;
    PictureView* Image3;
    PictureView* Image4;
    PictureView* Image5;

    ProgressBar* ProgressBar1;

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;

    QLabel* Label23;

private:
    void createPictures();
    void createLegendShapes();
    void createLabels();
    void createLegendTexts();
    void createInputs();
    void createOutputs();
    void createButtons();
    void setTabOrder();

    // Runs an action to its end under the busy cursor, with the action buttons and Clear
    // disabled; input made meanwhile, however late it reaches the window, is delivered to them
    // disabled, so it starts nothing, while Exit and the close box still work. An error ends the
    // action and is reported afterwards; nothing is rolled back.
    template <typename Action>
    void runAction(Action&& action);
    void reportError(const QString& message);
    void updatePictures();

    std::string decimalSeparator_;
    std::unique_ptr<LatticeState> state_;
    UniformGenerator generator_;
    LabelRenderer textRenderer_;
    ErrorReport errorReport_;
};

}  // namespace rfim
