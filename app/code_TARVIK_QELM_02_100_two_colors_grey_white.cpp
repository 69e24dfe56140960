#include "app/code_TARVIK_QELM_02_100_two_colors_grey_white.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "form/form_texts.h"
#include "hysteresis/run_hysteresis.h"
#include "platform/action_error.h"
#include "platform/colors.h"
#include "platform/number_text.h"
#include "platform/picture_frames.h"
#include "platform/qt/picture_fonts.h"

namespace rfim {

const QString TForm1::Caption =
    QStringLiteral("Exchange bias simulation - Random-Field Ising Model") + QString(87, ' ') +
    QStringLiteral("ver_for_QELM_1-dim_cond_100_+1_-1_unreversed");

const QSize TForm1::FrameSize(1013, 745);

namespace {

constexpr int FormFontHeight = 11;
constexpr int BigButtonFontHeight = 15;
constexpr int TitleFontHeight = 13;
constexpr int FieldWidth = 73;
constexpr int FieldHeight = 21;
constexpr int LegendSquare = 15;

void setTextColor(QWidget* w, Color c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(c));
    p.setColor(QPalette::ButtonText, QColor::fromRgb(c));
    w->setPalette(p);
}

void setBackground(QWidget* w, Color c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(c));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// The legends beside the pictures: a square and its caption.
struct Legend {
    const char* shapeName;
    int shapeX;
    int shapeY;
    Color brush;
    bool outlined;
    const char* textName;
    int textX;
    int textY;
    const char* caption;
    bool fieldClass;  // a class of the random-field map: blue captions
};
constexpr Legend Legends[] = {
    {"Shape5", 615, 56, clRed, false, "StaticText1", 632, 56, "QRF<-3SD", true},
    {"Shape6", 615, 72, clYellow, false, "StaticText2", 632, 72, "-3SD<QRF<-2SD", true},
    {"Shape7", 615, 88, clLime, false, "StaticText3", 632, 88, "-2SD<QRF<-SD", true},
    {"Shape8", 615, 104, clGreen, false, "StaticText4", 632, 104, "-SD<QRF<0", true},
    {"Shape9", 615, 120, clAqua, false, "StaticText5", 632, 120, "0<QRF<SD", true},
    {"Shape10", 615, 136, clBlue, false, "StaticText6", 632, 136, "SD<QRF<2SD", true},
    {"Shape11", 615, 152, clFuchsia, false, "StaticText7", 632, 152, "2SD<QRF<3SD", true},
    {"Shape12", 615, 168, clPurple, false, "StaticText8", 632, 168, "QRF>3SD", true},
    {"Shape15", 88, 312, clBlack, false, "StaticText11", 112, 312, "J>1", false},
    {"Shape16", 208, 312, clWhite, false, "StaticText12", 232, 312, "J=1", false},
    {"Shape17", 80, 636, clBlack, false, "StaticText13", 104, 636, "FM EE>4", false},
    {"Shape20", 200, 636, clWhite, false, "StaticText16", 224, 636, "FM EE=<4", false},
    {"Shape13", 320, 636, clBlack, true, "StaticText9", 336, 636, "S= 1", false},
    {"Shape18", 376, 636, clSilver, true, "StaticText14", 392, 636, "S= +1 unreversed", false},
    {"Shape14", 496, 636, clWhite, true, "StaticText10", 512, 636, "S= -1 not reversed", false},
};

// A label sized to its text, with its top-left corner at (x, y).
QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, int x, int y,
                  const QFont& font, Color color) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColor(label, color);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The decimal separator of a locale in UTF-8: U+066B in Arabic and Persian locales.
std::string separatorOf(const QLocale& locale) {
    const std::string point = locale.decimalPoint().toStdString();
    return point.empty() ? std::string(".") : point;
}

// The busy window while an action runs: the busy cursor, and the action buttons and Clear
// disabled and drawn so at once. The focus of a disabled button waits on the window, so that
// keys pressed meanwhile reach no other button.
class BusyWindow {
public:
    BusyWindow(QWidget& window, const std::array<QPushButton*, 4>& buttons)
        : window_(window), buttons_(buttons), focus_(window.focusWidget()) {
        if (std::find(buttons_.begin(), buttons_.end(), focus_.data()) != buttons_.end()) {
            window_.setFocus(Qt::OtherFocusReason);
        }
        for (QPushButton* button : buttons_) {
            button->setEnabled(false);
            button->repaint();
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyWindow() {
        for (QPushButton* button : buttons_) {
            button->setEnabled(true);
        }
        if (focus_ && window_.focusWidget() == &window_) {
            focus_->setFocus(Qt::OtherFocusReason);
        }
        QApplication::restoreOverrideCursor();
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

    // Input made during the action reaches the buttons while they are disabled and falls away;
    // a click on Exit or the close box ends the program once the action has returned. Input
    // reaches the window in stages: a round trip to the display server brings in everything
    // made so far, and what it brings in becomes a Qt event only in a later pass of the queue.
    // So passes run until one finds nothing to do, for a second at most, so that a queue that
    // never runs dry cannot hold the window.
    static void dropPendingInput() {
        constexpr int LongestDrainMs = 1000;
        QGuiApplication::sync();
        QCoreApplication::processEvents(QEventLoop::AllEvents, LongestDrainMs);
    }

private:
    QWidget& window_;
    std::array<QPushButton*, 4> buttons_;
    QPointer<QWidget> focus_;
};

}  // namespace

QPoint TForm1::placement(const QRect& available, const QSize& frame) {
    constexpr int Left = -3;
    constexpr int Top = 186;
    const int lowestTop = available.y() + available.height() - frame.height();
    return {Left, std::max(std::min(Top, lowestTop), available.y())};
}

TForm1::TForm1(const QLocale& locale, QWidget* parent)
    : QWidget(parent),
      decimalSeparator_(separatorOf(locale)),
      state_(std::make_unique<LatticeState>(MaxLatticeSize, PlaneSizing::Largest)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption);
    setFont(formFont(FormFontHeight));
    setBackground(this, clBtnFace);
    setTextColor(this, clBlack);
    // The outer frame of 1013 x 745 around a client area of 1005 x 718, its corner at
    // (-3, 186) unless that puts the buttons below the screen's bottom.
    const QScreen* screen = QGuiApplication::primaryScreen();
    move(screen != nullptr ? placement(screen->availableGeometry(), FrameSize) : QPoint(-3, 186));
    resize(1005, 718);

    // Created bottom to top: shapes, pictures and labels lie under the windowed controls.
    createPictures();
    createLegendShapes();
    createLabels();
    createLegendTexts();
    createInputs();
    createOutputs();
    createButtons();
    setTabOrder();

    errorReport_ = [this](const QString& caption, const QString& message) {
        QMessageBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // a field's text is never read as markup
        box.exec();
    };
}

TForm1::~TForm1() = default;

void TForm1::createPictures() {
    struct Picture {
        const char* shapeName;
        const char* imageName;
        int x;
        int y;
        PictureFrame frame;
        FrameShape** shape;
        PictureView** image;
    };
    const Picture pictures[] = {
        {"Shape1", "Image1", 21, 20, Shape1Frame, &Shape1, &Image1},
        {"Shape2", "Image2", 317, 20, Shape2Frame, &Shape2, &Image2},
        {"Shape3", "Image3", 21, 343, Shape3Frame, &Shape3, &Image3},
        {"Shape4", "Image4", 317, 343, Shape4Frame, &Shape4, &Image4},
        {"Shape22", "Image5", 637, 343, Shape22Frame, &Shape22, &Image5},
    };
    for (const Picture& p : pictures) {
        auto* shape = new FrameShape(this, p.frame.brush, p.frame.pen);
        shape->setObjectName(QString::fromUtf8(p.shapeName));
        shape->setGeometry(p.x, p.y, Canvas::Width, Canvas::Height);
        auto* image = new PictureView(this);
        image->setObjectName(QString::fromUtf8(p.imageName));
        image->move(p.x, p.y);
        image->canvas().setTextRenderer(&textRenderer_);
        *p.shape = shape;
        *p.image = image;
    }
}

void TForm1::createLegendShapes() {
    for (const Legend& l : Legends) {
        auto* shape = new FrameShape(this, l.brush,
                                     l.outlined ? std::optional(clBlack) : std::optional<Color>());
        shape->setObjectName(QString::fromUtf8(l.shapeName));
        shape->setGeometry(l.shapeX, l.shapeY, LegendSquare, LegendSquare);
    }
}

void TForm1::createLegendTexts() {
    for (const Legend& l : Legends) {
        QLabel* text = makeLabel(this, l.textName, l.caption, l.textX, l.textY,
                                 formFont(FormFontHeight), l.fieldClass ? clBlue : clBlack);
        setBackground(text, clSilver);
    }
}

void TForm1::createLabels() {
    const QFont regular = formFont(FormFontHeight);
    const QFont bold = formFont(FormFontHeight, true);
    const QFont title = titleFont(TitleFontHeight);
    struct Caption {
        const char* name;
        const char* caption;
        int x;
        int y;
        const QFont& font;
        Color color;
    };
    const Caption labels[] = {
        // Titles of the pictures.
        {"label2", "Local Enhancement of Exchange Constants", 30, 2, title, clRed},
        {"Label4", "Quenched Random Fields: Gauss Distribution", 320, 2, title, clYellow},
        {"Label5", "Initial FM Exchange Energy: -J*S(i)*S(j)", 38, 325, title, clBlue},
        {"Label6", "Spin Distribution", 408, 325, title, clBlue},
        {"Label16", "Hysteresis Loop", 728, 325, title, clBlue},
        // Parameters of the disorder.
        {"Label8", "J= ", 617, 11, bold, clRed},
        {"Label9", "Enhancement Constant", 610, 32, bold, clRed},
        {"Label3", "Dilution Level", 801, 32, bold, clRed},
        {"Label1", "Surface Ratio", 889, 32, bold, clRed},
        {"Label26", "of Dilution", 889, 44, bold, clRed},
        {"Label7", "Stardard Deviation (SD)", 744, 110, bold, clRed},
        // Parameters of the sweep.
        {"Label10", "Init. Mag. Field", 634, 216, regular, clBlue},
        {"Label17", "Min. Mag. Field", 721, 216, regular, clBlue},
        {"Label24", "Str. Dim. <= 300", 802, 216, regular, clBlue},
        {"Label25", "Number of Steps", 894, 216, regular, clBlue},
        // Results.
        {"Label11", "E-B Shift", 643, 260, bold, clBlue},
        {"Label13", "Coercivity", 728, 260, bold, clBlue},
        {"Label12", "Vertical Shift", 808, 260, bold, clBlue},
        {"Label19", "+1 spins at H_min.", 896, 260, bold, clBlue},
        {"Label14", "Magnetization", 628, 304, bold, clBlue},
        {"Label15", "Applied Field", 721, 304, bold, clBlue},
        {"Label18", "Open End", 809, 304, bold, clBlue},
        {"Label20", "-1 spins at H_max", 896, 300, bold, clBlue},
    };
    for (const Caption& c : labels) {
        makeLabel(this, c.name, c.caption, c.x, c.y, c.font, c.color);
    }

    Label23 = new QLabel(
        QStringLiteral("Exchange bias of a 2-D random-field Ising lattice at zero temperature"),
        this);
    Label23->setObjectName(QStringLiteral("Label23"));
    Label23->setGeometry(16, 664, 496, 13);
    Label23->setWordWrap(true);
    setTextColor(Label23, clGray);
    setBackground(Label23, clInactiveBorder);
}

void TForm1::createInputs() {
    struct Place {
        const char* name;
        int x;
        int y;
    };
    const Place places[] = {
        {"Edit3", 632, 8},    {"Edit1", 808, 8},   {"Edit2", 808, 88},  {"Edit4", 632, 192},
        {"Edit10", 720, 192}, {"Edit5", 808, 192}, {"Edit6", 896, 192},
    };
    const FormTexts defaults;
    auto create = [&](const char* name, InputEdit*& edit, const std::string& defaultText) {
        const auto place = std::find_if(std::begin(places), std::end(places), [&](const Place& p) {
            return std::string_view(p.name) == name;
        });
        if (place == std::end(places)) {
            throw std::logic_error(std::string("no place on the window for ") + name);
        }
        edit = new InputEdit(this);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setGeometry(place->x, place->y, FieldWidth, FieldHeight);
        std::string text;
        for (char c : defaultText) {
            text += c == '.' ? decimalSeparator_ : std::string(1, c);
        }
        edit->setText(QString::fromStdString(text));
    };
    forEachFormField(create, *this, defaults);
}

void TForm1::createOutputs() {
    struct Output {
        const char* name;
        int x;
        int y;
        OutputEdit** edit;
    };
    const Output outputs[] = {
        {"MaskEdit10", 888, 8, &MaskEdit10}, {"MaskEdit3", 632, 238, &MaskEdit3},
        {"MaskEdit4", 720, 238, &MaskEdit4}, {"MaskEdit5", 808, 238, &MaskEdit5},
        {"MaskEdit7", 896, 238, &MaskEdit7}, {"MaskEdit2", 632, 280, &MaskEdit2},
        {"MaskEdit1", 720, 280, &MaskEdit1}, {"MaskEdit6", 808, 280, &MaskEdit6},
        {"MaskEdit8", 896, 278, &MaskEdit8},
    };
    for (const Output& out : outputs) {
        auto* edit = new OutputEdit(this);
        edit->setObjectName(QString::fromUtf8(out.name));
        edit->setGeometry(out.x, out.y, FieldWidth, FieldHeight);
        *out.edit = edit;
    }

    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(637, 640, Canvas::Width, 9);
}

void TForm1::createButtons() {
    struct Button {
        const char* name;
        const char* caption;
        QRect bounds;
        int fontHeight;
        void (TForm1::*handler)();
        QPushButton** button;
    };
    const Button buttons[] = {
        {"Button1",
         "Run LEE Constants",
         {720, 48, 161, 30},
         FormFontHeight,
         &TForm1::Button1Click,
         &Button1},
        {"Button2",
         "Run QRF Fields",
         {720, 128, 161, 33},
         FormFontHeight,
         &TForm1::Button2Click,
         &Button2},
        {"Button3",
         "Run",
         {640, 656, 97, 33},
         BigButtonFontHeight,
         &TForm1::Button3Click,
         &Button3},
        {"Button5",
         "Clear",
         {752, 656, 81, 33},
         BigButtonFontHeight,
         &TForm1::Button5Click,
         &Button5},
        {"Button4",
         "Exit",
         {848, 656, 81, 33},
         BigButtonFontHeight,
         &TForm1::Button4Click,
         &Button4},
    };
    for (const Button& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), this);
        button->setObjectName(QString::fromUtf8(b.name));
        button->setGeometry(b.bounds);
        button->setFont(formFont(b.fontHeight));
        setTextColor(button, clBlack);
        // Return presses the button that has the focus, as Space does.
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, b.handler);
        *b.button = button;
    }
}

void TForm1::setTabOrder() {
    const char* const order[] = {
        "Button1",      "Edit1",        "Edit2",        "Button2",      "StaticText1",
        "StaticText2",  "StaticText3",  "StaticText4",  "StaticText5",  "StaticText6",
        "StaticText7",  "StaticText8",  "Edit3",        "StaticText9",  "Edit4",
        "Button3",      "Button4",      "StaticText13", "StaticText16", "Edit10",
        "MaskEdit1",    "MaskEdit2",    "MaskEdit3",    "MaskEdit4",    "MaskEdit5",
        "StaticText11", "StaticText12", "Button5",      "Edit5",        "Edit6",
        "ProgressBar1", "MaskEdit6",    "MaskEdit7",    "MaskEdit8",    "MaskEdit10",
        "StaticText14", "StaticText10",
    };
    // The legend captions and the progress bar keep their places in the order but take no
    // focus; Qt chains only the controls that do.
    QWidget* previous = nullptr;
    for (const char* name : order) {
        auto* w = findChild<QWidget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
        if (w->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, w);
        } else {
            // The first stop has the focus when the window opens, wherever Qt's chain begins.
            w->setFocus();
        }
        previous = w;
    }
}

template <typename Action>
void TForm1::runAction(Action&& action) {
    std::optional<QString> error;
    {
        BusyWindow busy(*this, {Button1, Button2, Button3, Button5});
        try {
            action();
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        updatePictures();
        BusyWindow::dropPendingInput();
    }
    if (error) {
        reportError(*error);
    }
}

void TForm1::reportError(const QString& message) {
    errorReport_(QCoreApplication::applicationName(), message + QLatin1Char('.'));
}

void TForm1::updatePictures() {
    for (PictureView* image : {Image1, Image2, Image3, Image4, Image5}) {
        image->update();
    }
}

void TForm1::Button1Click() {
    runAction([this] {
        LeeControls form = leeControlsOf(*this, decimalSeparator_);
        RunLeeConstants(*state_, generator_, form);
    });
}

void TForm1::Button2Click() {
    runAction([this] {
        QrfControls form = qrfControlsOf(*this, decimalSeparator_);
        RunQrfFields(*state_, generator_, form);
    });
}

void TForm1::Button3Click() {
    runAction([this] {
        RunControls form = runControlsOf(*this, decimalSeparator_);
        RunHysteresis(*state_, form);
    });
}

void TForm1::Button4Click() {
    QCoreApplication::exit(0);
}

void TForm1::Button5Click() {
    Image5->canvas().clear();
    Image5->repaint();
}

}  // namespace rfim
