/*
 * Drives the main window, TForm1, through Qt and checks what a user would see and do: control
 * bounds, captions, fonts and colours, stacking, tab order, locale separators, output fields, the
 * progress bar, error messages, clicks that arrive during a Run, copying, the Return key and
 * window placement. Each test starts from the FormTest fixture, which builds a window in the C
 * locale with a fixed generator seed and collects reported errors in a vector, so no modal box
 * stops the test. Controls are looked up by object name. The reference scenarios and the Clear
 * test also press the same texts through MemoryForm and compare its canvases and output texts with
 * the window's, pixel for pixel. Tests that need a running event loop use a ten-second watchdog,
 * so a window that never ends fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/code_TARVIK_QELM_02_100_two_colors_grey_white.h"
#include "form/form_outputs.h"
#include "form/form_texts.h"
#include "form/memory_form.h"
#include "platform/number_text.h"
#include "platform/picture_frames.h"
#include "platform/qt/picture_image.h"
#include "platform/qt/qt_text_renderer.h"
#include "tests/support/reference_scenarios.h"

namespace rfim {
namespace {

// The seed every window gets unless a scenario brings its own; the same seed gives the same
// generator sequence, so counts and pictures repeat between windows and locales.
constexpr std::uint64_t Seed = 20240611;

// One report made through the form's error callback, with the caption and message as passed.
struct Error {
    QString caption;
    QString message;
};

// Fixture shared by every test: form holds the window under test and errors holds what it
// reported, in order.
class FormTest : public testing::Test {
protected:
    // Each test begins with a window on Seed; openForm may be called again later to replace it.
    void SetUp() override { openForm(Seed); }
    // A new window whose generator takes the seed; its errors are collected.
    void openForm(std::uint64_t seed) {
        // Assigning a new window to the unique_ptr destroys the previous one, so a test that loops
        // over scenarios always works on a fresh window. The C locale makes '.' the separator for
        // the default texts.
        form = std::make_unique<TForm1>(QLocale::c());
        // The seed is fixed before any button press, so the first action already draws from the
        // repeatable sequence.
        form->generator().setFixedSeed(seed);
        // With a report set, errors go into the vector instead of a message box;
        // ErrorBoxShowsTheMessageAsPlainText builds a window without one to see the box.
        form->setErrorReport([this](const QString& caption, const QString& message) {
            errors.push_back({caption, message});
        });
    }
    // Searches all descendants by object name and returns null when none matches; callers that
    // dereference the result rely on the name being in the form.
    QWidget* child(const char* name) const {
        return form->findChild<QWidget*>(QString::fromUtf8(name));
    }
    // The form as it shows over a control's bounds, shapes and pictures composed.
    QImage shown(QWidget* w) const {
        // The rectangle is the control's geometry in the form's coordinates, so siblings drawn
        // over it (a picture over its frame shape) appear too. Conversion to RGB32 gives images
        // whose formats match for comparison with pictureImage.
        return form->grab(w->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // A press and release at the button's centre, delivered at once, so the button's handler has
    // run when this returns.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Runs the event loop until something ends it: 0 from Exit or the close box, 7 when
    // nothing has within ten seconds.
    static int runEventLoop() {
        // If nothing has ended the loop after 10000 ms, exit(7) ends it, and a test that expects 0
        // fails instead of hanging.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        watchdog.start(10000);
        return QApplication::exec();
    }

    // Replaced by openForm; a later openForm destroys the earlier window.
    std::unique_ptr<TForm1> form;
    // Tests clear this after checking an expected error, so later asserts that it is empty only
    // see new reports.
    std::vector<Error> errors;
};

// Every control: bounds (0 x 0 where it sizes itself to its caption), caption or default text,
// font height in pixels, weight and text colour.
struct ControlCase {
    // Object name that child() looks up.
    const char* name;
    // Expected position; w of 0 skips the size check for controls that size themselves to their
    // caption.
    int x, y, w, h;
    // Expected text from textOf; nullptr skips the check (Label23), while "" expects the empty
    // text of a control that is no label, edit or button.
    const char* text;
    // Pixel size of the font; 0 skips the font, weight and colour checks, as for pictures and
    // shapes.
    int font;
    bool bold;
    // Compared with the low 24 bits of the palette colour, so alpha plays no part.
    Color color;
};

// The output fields (MaskEdit) start as five spaces: the shown text of a field with nothing
// assigned yet.
const ControlCase Controls[] = {
    {"Edit3", 632, 8, 73, 21, "10", 11, false, clBlack},
    {"Edit1", 808, 8, 73, 21, "0.04", 11, false, clBlack},
    {"Edit2", 808, 88, 73, 21, "2", 11, false, clBlack},
    {"Edit4", 632, 192, 73, 21, "3", 11, false, clBlack},
    {"Edit10", 720, 192, 73, 21, "-3", 11, false, clBlack},
    {"Edit5", 808, 192, 73, 21, "50", 11, false, clBlack},
    {"Edit6", 896, 192, 73, 21, "300", 11, false, clBlack},
    {"Label8", 617, 11, 0, 0, "J= ", 11, true, clRed},
    {"Label9", 610, 32, 0, 0, "Enhancement Constant", 11, true, clRed},
    {"Label3", 801, 32, 0, 0, "Dilution Level", 11, true, clRed},
    {"Label7", 744, 110, 0, 0, "Stardard Deviation (SD)", 11, true, clRed},
    {"Label10", 634, 216, 0, 0, "Init. Mag. Field", 11, false, clBlue},
    {"Label17", 721, 216, 0, 0, "Min. Mag. Field", 11, false, clBlue},
    {"Label24", 802, 216, 0, 0, "Str. Dim. <= 300", 11, false, clBlue},
    {"Label25", 894, 216, 0, 0, "Number of Steps", 11, false, clBlue},
    {"MaskEdit10", 888, 8, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit3", 632, 238, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit4", 720, 238, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit5", 808, 238, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit7", 896, 238, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit2", 632, 280, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit1", 720, 280, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit6", 808, 280, 73, 21, "     ", 11, false, clBlack},
    {"MaskEdit8", 896, 278, 73, 21, "     ", 11, false, clBlack},
    {"Label1", 889, 32, 0, 0, "Surface Ratio", 11, true, clRed},
    {"Label26", 889, 44, 0, 0, "of Dilution", 11, true, clRed},
    {"Label11", 643, 260, 0, 0, "E-B Shift", 11, true, clBlue},
    {"Label13", 728, 260, 0, 0, "Coercivity", 11, true, clBlue},
    {"Label12", 808, 260, 0, 0, "Vertical Shift", 11, true, clBlue},
    {"Label19", 896, 260, 0, 0, "+1 spins at H_min.", 11, true, clBlue},
    {"Label14", 628, 304, 0, 0, "Magnetization", 11, true, clBlue},
    {"Label15", 721, 304, 0, 0, "Applied Field", 11, true, clBlue},
    {"Label18", 809, 304, 0, 0, "Open End", 11, true, clBlue},
    {"Label20", 896, 300, 0, 0, "-1 spins at H_max", 11, true, clBlue},
    {"Button1", 720, 48, 161, 30, "Run LEE Constants", 11, false, clBlack},
    {"Button2", 720, 128, 161, 33, "Run QRF Fields", 11, false, clBlack},
    {"Button3", 640, 656, 97, 33, "Run", 15, false, clBlack},
    {"Button5", 752, 656, 81, 33, "Clear", 15, false, clBlack},
    {"Button4", 848, 656, 81, 33, "Exit", 15, false, clBlack},
    {"Image1", 21, 20, 289, 289, "", 0, false, 0},
    {"Image2", 317, 20, 289, 289, "", 0, false, 0},
    {"Image3", 21, 343, 289, 289, "", 0, false, 0},
    {"Image4", 317, 343, 289, 289, "", 0, false, 0},
    {"Image5", 637, 343, 289, 289, "", 0, false, 0},
    {"Shape1", 21, 20, 289, 289, "", 0, false, 0},
    {"Shape2", 317, 20, 289, 289, "", 0, false, 0},
    {"Shape3", 21, 343, 289, 289, "", 0, false, 0},
    {"Shape4", 317, 343, 289, 289, "", 0, false, 0},
    {"Shape22", 637, 343, 289, 289, "", 0, false, 0},
    {"label2", 30, 2, 0, 0, "Local Enhancement of Exchange Constants", 13, true, clRed},
    {"Label4", 320, 2, 0, 0, "Quenched Random Fields: Gauss Distribution", 13, true, clYellow},
    {"Label5", 38, 325, 0, 0, "Initial FM Exchange Energy: -J*S(i)*S(j)", 13, true, clBlue},
    {"Label6", 408, 325, 0, 0, "Spin Distribution", 13, true, clBlue},
    {"Label16", 728, 325, 0, 0, "Hysteresis Loop", 13, true, clBlue},
    {"Shape5", 615, 56, 15, 15, "", 0, false, 0},
    {"Shape6", 615, 72, 15, 15, "", 0, false, 0},
    {"Shape7", 615, 88, 15, 15, "", 0, false, 0},
    {"Shape8", 615, 104, 15, 15, "", 0, false, 0},
    {"Shape9", 615, 120, 15, 15, "", 0, false, 0},
    {"Shape10", 615, 136, 15, 15, "", 0, false, 0},
    {"Shape11", 615, 152, 15, 15, "", 0, false, 0},
    {"Shape12", 615, 168, 15, 15, "", 0, false, 0},
    {"Shape15", 88, 312, 15, 15, "", 0, false, 0},
    {"Shape16", 208, 312, 15, 15, "", 0, false, 0},
    {"Shape17", 80, 636, 15, 15, "", 0, false, 0},
    {"Shape20", 200, 636, 15, 15, "", 0, false, 0},
    {"Shape13", 320, 636, 15, 15, "", 0, false, 0},
    {"Shape18", 376, 636, 15, 15, "", 0, false, 0},
    {"Shape14", 496, 636, 15, 15, "", 0, false, 0},
    {"StaticText1", 632, 56, 0, 0, "QRF<-3SD", 11, false, clBlue},
    {"StaticText2", 632, 72, 0, 0, "-3SD<QRF<-2SD", 11, false, clBlue},
    {"StaticText3", 632, 88, 0, 0, "-2SD<QRF<-SD", 11, false, clBlue},
    {"StaticText4", 632, 104, 0, 0, "-SD<QRF<0", 11, false, clBlue},
    {"StaticText5", 632, 120, 0, 0, "0<QRF<SD", 11, false, clBlue},
    {"StaticText6", 632, 136, 0, 0, "SD<QRF<2SD", 11, false, clBlue},
    {"StaticText7", 632, 152, 0, 0, "2SD<QRF<3SD", 11, false, clBlue},
    {"StaticText8", 632, 168, 0, 0, "QRF>3SD", 11, false, clBlue},
    {"StaticText11", 112, 312, 0, 0, "J>1", 11, false, clBlack},
    {"StaticText12", 232, 312, 0, 0, "J=1", 11, false, clBlack},
    {"StaticText13", 104, 636, 0, 0, "FM EE>4", 11, false, clBlack},
    {"StaticText16", 224, 636, 0, 0, "FM EE=<4", 11, false, clBlack},
    {"StaticText9", 336, 636, 0, 0, "S= 1", 11, false, clBlack},
    {"StaticText14", 392, 636, 0, 0, "S= +1 unreversed", 11, false, clBlack},
    {"StaticText10", 512, 636, 0, 0, "S= -1 not reversed", 11, false, clBlack},
    {"ProgressBar1", 637, 640, 289, 9, "", 0, false, 0},
    {"Label23", 16, 664, 496, 13, nullptr, 11, false, clGray},
};

// The first matching cast decides; any other widget gives an empty string, which matches the ""
// entries for pictures, shapes and the progress bar.
QString textOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        return button->text();
    }
    return {};
}

// Checks every row of Controls, then counts the named edits, legends and shapes so that no extra
// one has been added.
TEST_F(FormTest, EveryControlHasItsBoundsCaptionAndFont) {
    for (const ControlCase& c : Controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child(c.name);
        // A missing control stops the test here, since the checks below dereference it.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), QPoint(c.x, c.y));
        if (c.w > 0) {
            EXPECT_EQ(w->size(), QSize(c.w, c.h));
        }
        if (c.text != nullptr) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(c.text));
        }
        if (c.font > 0) {
            EXPECT_EQ(w->font().pixelSize(), c.font);
            EXPECT_EQ(w->font().bold(), c.bold);
            // Buttons draw their caption in the ButtonText role, labels and legends in WindowText.
            const QPalette::ColorRole role =
                qobject_cast<QPushButton*>(w) ? QPalette::ButtonText : QPalette::WindowText;
            // Edits are left out of the colour check; only their font is compared.
            if (!qobject_cast<QLineEdit*>(w)) {
                EXPECT_EQ(w->palette().color(role).rgb() & 0xFFFFFF, c.color);
            }
        }
    }
    // Field labels, titles, legends, pictures and shapes of the form, and nothing else named.
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^(Edit|MaskEdit)\\d+$")).size(), 16);
    // Anchored pattern, so only names of "StaticText" followed by digits count: StaticText1 to 14
    // and StaticText16 make 15.
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^StaticText\\d+$")).size(), 15);
    // Shape1 to 18, Shape20 and Shape22 make 20.
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^Shape\\d+$")).size(), 20);
}

TEST_F(FormTest, WindowCaptionSizeAndSilverLegends) {
    // The caption is the title, 87 spaces and the version text, compared in full.
    EXPECT_EQ(form->windowTitle(), QString("Exchange bias simulation - Random-Field Ising Model") +
                                       QString(87, ' ') +
                                       "ver_for_QELM_1-dim_cond_100_+1_-1_unreversed");
    EXPECT_EQ(form->objectName(), "Form1");
    // The outer frame's corner, (-3, 186) where the screen is tall enough.
    EXPECT_EQ(form->pos(), TForm1::placement(QGuiApplication::primaryScreen()->availableGeometry(),
                                             TForm1::FrameSize));
    // The client area, without the outer frame.
    EXPECT_EQ(form->size(), QSize(1005, 718));
    EXPECT_EQ(form->palette().color(QPalette::Window).rgb() & 0xFFFFFF, clBtnFace);
    // StaticText14's background at its top-left corner, where no glyph is drawn, is silver.
    const QImage legend = shown(child("StaticText14"));
    EXPECT_EQ(legend.pixel(0, 0) & 0xFFFFFF, clSilver);
    const QImage swatch = shown(child("Shape18"));
    // At the corner of the 15 x 15 swatch its outline shows; at (7, 7), its middle, the silver
    // fill.
    EXPECT_EQ(swatch.pixel(0, 0) & 0xFFFFFF, clBlack);  // outlined
    EXPECT_EQ(swatch.pixel(7, 7) & 0xFFFFFF, clSilver);
    // Shape5 has no outline, so its red fill reaches the corner.
    EXPECT_EQ(shown(child("Shape5")).pixel(0, 0) & 0xFFFFFF, clRed);  // no outline
}

TEST_F(FormTest, CaptionsFitAndControlsDoNotOverlap) {
    // Only direct children, the controls placed on the form itself.
    const QList<QWidget*> all = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : all) {
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // A button may be up to 16 pixels narrower than Qt's size hint, but its caption's
            // advance must be less than its width minus 8.
            EXPECT_LE(button->sizeHint().width(), button->width() + 16)
                << button->objectName().toStdString();
            EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8);
        }
        // Word-wrapping labels are left out, since they fit by wrapping rather than by their
        // width.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width())
                << label->objectName().toStdString();
        }
    }
    // A picture and a shape may coincide: each picture lies exactly on its frame shape.
    auto isPicturePair = [](const QWidget* a, const QWidget* b) {
        const QString pa = a->objectName(), pb = b->objectName();
        return (pa.startsWith("Image") && pb.startsWith("Shape")) ||
               (pb.startsWith("Image") && pa.startsWith("Shape"));
    };
    // A label without a background shows only its text's ink; the rest of it may overlap.
    auto shownRect = [](const QWidget* w) {
        // Edits, buttons, pictures and labels that fill their background are taken at their whole
        // geometry.
        auto* label = qobject_cast<const QLabel*>(w);
        if (label == nullptr || label->autoFillBackground()) {
            return w->geometry();
        }
        const QFontMetrics metrics(label->font());
        // Text is taken as centred vertically: with a height of 17, a font height of 13 and an
        // ascent of 10, the baseline is (17 - 13) / 2 + 10 = 12 rows below the label's top.
        const int baseline = (label->height() - metrics.height()) / 2 + metrics.ascent();
        // tightBoundingRect is relative to the baseline origin, so it is moved by the label's x
        // and by its y plus the baseline.
        return metrics.tightBoundingRect(label->text()).translated(w->x(), w->y() + baseline);
    };
    for (int i = 0; i < all.size(); ++i) {
        // Starting at i + 1 tests each unordered pair once.
        for (int j = i + 1; j < all.size(); ++j) {
            // Only an Image and Shape pair with identical bounds is excused; any other overlap of
            // theirs fails.
            if (isPicturePair(all[i], all[j]) && all[i]->geometry() == all[j]->geometry()) {
                continue;
            }
            EXPECT_FALSE(shownRect(all[i]).intersects(shownRect(all[j])))
                << all[i]->objectName().toStdString() << " overlaps "
                << all[j]->objectName().toStdString();
        }
        // Checked once per control, after its pairs, so every control also lies wholly inside the
        // client area.
        EXPECT_TRUE(form->rect().contains(all[i]->geometry()))
            << all[i]->objectName().toStdString();
    }
}

TEST_F(FormTest, StackingPicturesOverShapesAndWindowedControlsOnTop) {
    // A widget's children list runs from the bottom of the stacking order to the top, and raise
    // and lower reorder it.
    const QObjectList& order = form->children();  // bottom to top
    auto index = [&](const char* name) { return order.indexOf(child(name)); };
    for (auto [image, shape] : {std::pair{"Image1", "Shape1"},
                                {"Image2", "Shape2"},
                                {"Image3", "Shape3"},
                                {"Image4", "Shape4"},
                                {"Image5", "Shape22"}}) {
        // Each picture lies above its frame shape, so the shape shows only where the picture
        // leaves it.
        EXPECT_GT(index(image), index(shape)) << image;
    }
    int highestGraphic = -1;
    int lowestWindowed = static_cast<int>(order.size());
    for (QObject* o : order) {
        const QString name = o->objectName();
        const int at = order.indexOf(o);
        // Labels (label2 has a lower-case name), shapes and pictures count as graphics; every
        // other named child, the legends included, counts as windowed.
        if (name.startsWith("Label") || name == "label2" || name.startsWith("Shape") ||
            name.startsWith("Image")) {
            highestGraphic = std::max(highestGraphic, at);
        } else if (!name.isEmpty()) {
            lowestWindowed = std::min(lowestWindowed, at);
        }
    }
    // Every graphic lies below every windowed control.
    EXPECT_LT(highestGraphic, lowestWindowed);
}

TEST_F(FormTest, TabOrderFollowsTheForm) {
    // Stops and non-stops in the form's order; the non-stops are listed so each one is checked to
    // take no focus.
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
    ASSERT_EQ(std::size(order), 37u);
    // Captions and the progress bar are no tab stops; the others follow one another in order.
    std::vector<std::string> stops;
    for (const char* name : order) {
        const bool stop = child(name)->focusPolicy() != Qt::NoFocus;
        // StaticText legends and the progress bar must take no focus; every other entry must.
        EXPECT_EQ(stop, !QString(name).startsWith("StaticText") && QString(name) != "ProgressBar1")
            << name;
        if (stop) {
            stops.push_back(name);
        }
    }
    // 37 entries less 15 legends and the progress bar leave 21 stops.
    ASSERT_EQ(stops.size(), 21u);
    // From Button1 the focus chain is followed, skipping any widget that takes no focus, and each
    // next stop must be the next name in stops.
    QWidget* w = child(order[0]);
    for (std::size_t k = 1; k < stops.size(); ++k) {
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus);
        ASSERT_EQ(w->objectName().toStdString(), stops[k]);
    }

    // The window opens with the focus on the first stop.
    form->show();
    form->activateWindow();
    // Focus only settles once the window is active, so the check waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), child(order[0]))
        << QApplication::focusWidget()->objectName().toStdString();
}

// A locale's separator, one byte or two (U+066B), in the default texts, in a typed dilution
// level and in the surface ratio written back; digits stay ASCII.
TEST_F(FormTest, LocalesReadAndWriteTheirOwnSeparator) {
    struct Case {
        // Each window in the loop is built with this locale.
        QLocale locale;
        std::string separator;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "."},
        {QLocale(QLocale::German, QLocale::Germany), ","},
        {QLocale(QLocale::Arabic, QLocale::Egypt), "\u066B"},
    };
    std::vector<std::int32_t> enhancedCounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator);
        // A window on the stack, one per locale, destroyed at the end of its iteration; the
        // fixture's own form is not used here.
        TForm1 window(c.locale);
        window.generator().setFixedSeed(Seed);
        window.setErrorReport([this](const QString& caption, const QString& message) {
            errors.push_back({caption, message});
        });
        const std::string& sep = c.separator;
        EXPECT_EQ(window.decimalSeparator(), sep);
        // QLineEdit::text is called by its qualified name, so a text() that the form's edit class
        // declares would not be the one used.
        EXPECT_EQ(window.Edit1->QLineEdit::text().toStdString(), "0" + sep + "04");
        EXPECT_EQ(window.Edit6->QLineEdit::text(), "300");

        // A 20 x 20 lattice: 400 sites, the divisor used for the surface ratio below.
        window.Edit5->setText("20");
        window.Edit1->setText(QString::fromStdString("0" + sep + "5"));
        click(window.Button1);
        // The message after << is only built when the assertion fails, and then errors is not
        // empty, so front() has an element.
        ASSERT_TRUE(errors.empty()) << errors.front().message.toStdString();
        const std::int32_t enhanced = window.state().EnhancedCount;
        enhancedCounts.push_back(enhanced);
        const std::string ratio = window.MaskEdit10->assignedText();
        // The full text is the enhanced count over 400 in the locale's form: 200 enhanced sites
        // give 0.5, written "0" + sep + "5".
        EXPECT_EQ(ratio, floatToText(static_cast<Extended>(enhanced) / 400, sep));
        ASSERT_EQ(ratio.substr(0, 1 + sep.size()), "0" + sep);
        // Everything after "0" and the separator is ASCII digits, in every locale.
        EXPECT_EQ(ratio.find_first_not_of("0123456789", 1 + sep.size()), std::string::npos);
        // Whatever the full text's length, the field shows five characters.
        EXPECT_EQ(window.MaskEdit10->QLineEdit::text().size(), 5);

        // A window whose separator is not '.' refuses a '.' typed into a floating point field.
        if (sep != ".") {
            window.Edit1->setText("0.5");
            click(window.Button1);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].message, "'0.5' is not a valid floating point value.");
            errors.clear();
        }
    }
    // The same seed and the same level read in every locale: the same sites enhanced.
    EXPECT_GT(enhancedCounts[0], 100);
    EXPECT_LT(enhancedCounts[0], 300);
    // All three locales give the same count, so the typed level is read as the same number in
    // each.
    EXPECT_EQ(std::count(enhancedCounts.begin(), enhancedCounts.end(), enhancedCounts[0]), 3);
}

TEST_F(FormTest, OutputFieldShowsTheFirstFiveCharacters) {
    struct Case {
        const char* assigned;
        const char* shown;
    } cases[] = {{"-0.0416", "-0.04"}, {"1.5E-5", "1.5E-"}, {"3", "3    "}, {"0.98316", "0.983"}};
    for (const Case& c : cases) {
        form->MaskEdit6->refresh();
        form->MaskEdit6->setText(std::string(c.assigned));
        // The field keeps the whole assigned text beside the five characters it shows.
        EXPECT_EQ(form->MaskEdit6->assignedText(), c.assigned);
        EXPECT_EQ(form->MaskEdit6->QLineEdit::text(), c.shown);
    }
}

TEST_F(FormTest, ProgressBarShowsOutOfRangePositionsAtItsEnds) {
    ProgressBar& bar = *form->ProgressBar1;
    bar.setMin(0);
    bar.setMax(100);
    // Positions outside 0 to 100 show at the nearer end: 104 shows as 100, -3 as 0.
    for (auto [position, shown] : {std::pair<std::int64_t, int>{37, 37}, {104, 100}, {-3, 0}}) {
        bar.setPosition(position);
        EXPECT_EQ(bar.value(), shown) << position;
    }
}

// Each reference scenario pressed through the window and through the engine with in-memory
// controls: the same pictures, output fields and progress.
TEST_F(FormTest, ReferenceScenariosShowWhatTheEngineComputes) {
    // One renderer serves every scenario's engine.
    QtTextRenderer renderer;
    for (const ReferenceScenario& sc : ReferenceScenarios) {
        SCOPED_TRACE(sc.name);
        // Each scenario has its own seed, given to a new window.
        openForm(sc.seed);
        const FormTexts& t = sc.texts;
        // Each input edit gets the scenario's text, the texts the engine is built from below.
        forEachFormField(
            [](const char*, InputEdit* edit, const std::string& text) {
                edit->setText(QString::fromStdString(text));
            },
            *form, t);
        // Button1 first, since Run QRF Fields fills the lattice that Button1 makes (see the Bad
        // texts test), then Button3.
        click(form->Button1);
        click(form->Button2);
        click(form->Button3);
        ASSERT_TRUE(errors.empty()) << errors.front().message.toStdString();

        auto engine = std::make_unique<MemoryForm>(t);
        engine->setTextRenderer(&renderer);
        // The engine is given the scenario's seed, the same the window's generator has.
        engine->pressAll(sc.seed);

        PictureView* views[] = {form->Image1, form->Image2, form->Image3, form->Image4,
                                form->Image5};
        for (std::size_t k = 0; k < std::size(views); ++k) {
            SCOPED_TRACE(views[k]->objectName().toStdString());
            // Pictures come in the order of views; the assert below checks that their names line
            // up with the window's.
            const FormPicture p = engine->pictures()[k];
            ASSERT_EQ(views[k]->objectName().toStdString(), p.name);
            const Canvas& canvas = views[k]->canvas();
            // More than 1000 painted pixels, so two blank pictures cannot pass the comparison by
            // both being blank.
            EXPECT_GT(std::count_if(canvas.bits(), canvas.bits() + Canvas::Width * Canvas::Height,
                                    [](std::uint32_t px) { return px != Canvas::Unpainted; }),
                      1000);
            // The raw canvases are identical, every pixel of Width * Height.
            EXPECT_EQ(std::memcmp(canvas.bits(), p.canvas->bits(),
                                  sizeof(std::uint32_t) * Canvas::Width * Canvas::Height),
                      0);
            // The form as shown equals the engine's canvas composed with its frame, so the window
            // adds nothing and loses nothing in showing it.
            EXPECT_EQ(shown(views[k]), pictureImage(*p.canvas, p.frame));
        }

        // For every output field, the full text and the five characters shown both match what the
        // engine computed.
        for (const FormOutput& o : FormOutputs) {
            SCOPED_TRACE(o.field);
            const auto* field = form->findChild<OutputEdit*>(QString::fromUtf8(o.field));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->assignedText(), o.of(*engine).text());
            EXPECT_EQ(field->QLineEdit::text().toStdString(), o.of(*engine).shown());
        }
        EXPECT_NE(form->MaskEdit10->assignedText().find_first_not_of(' '), std::string::npos);
        const auto& positions = engine->ProgressBar1.positions();
        ASSERT_FALSE(positions.empty());
        // The bar shows the engine's last position clamped to 0..100, and that is 100: a finished
        // Run.
        EXPECT_EQ(form->ProgressBar1->value(), std::clamp<std::int64_t>(positions.back(), 0, 100));
        EXPECT_EQ(form->ProgressBar1->value(), 100);
    }
}

TEST_F(FormTest, BadTextsShowTheirErrorAndLeaveTheWindowUsable) {
    using namespace std::string_literals;
    struct Case {
        const char* edit;
        // A std::string, so the "s" literal below keeps its embedded NUL, which a const char*
        // would end at.
        std::string text;
        const char* button;
        const char* message;
    } cases[] = {
        {"Edit5", "5x", "Button1", "'5x' is not a valid integer value."},
        {"Edit1", "", "Button1", "'' is not a valid floating point value."},
        {"Edit3", "ten", "Button1", "'ten' is not a valid floating point value."},
        {"Edit2", "2..", "Button2", "'2..' is not a valid floating point value."},
        {"Edit4", "three", "Button3", "'three' is not a valid floating point value."},
        {"Edit5", "1e2", "Button3", "'1e2' is not a valid integer value."},
        {"Edit6", "30.0", "Button3", "'30.0' is not a valid integer value."},
        {"Edit10", "-3,", "Button3", "'-3,' is not a valid floating point value."},
        {"Edit6", "0", "Button3", "Floating point division by zero."},
        // Control characters in the text are shown escaped, and the message goes on after them.
        {"Edit4",
         "3.\0"
         "04"s,
         "Button3", "'3.\\x0004' is not a valid floating point value."},
        {"Edit2", "2\r\n", "Button2", "'2\\r\\n' is not a valid floating point value."},
        // A bidirectional override would turn the rest of the message around.
        {"Edit10", "-3\u202E", "Button3", "'-3\\u202E' is not a valid floating point value."},
        {"Edit1", "\u2067.04\u2069", "Button1",
         "'\\u2067.04\\u2069' is not a valid floating point value."},
    };
    // Without this the Button2 case would fail for want of a lattice rather than on its text.
    click(form->Button1);  // a lattice for Run QRF Fields to fill
    ASSERT_TRUE(errors.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        // The cast relies on every case naming an edit, which QLineEdit derives from.
        auto* edit = static_cast<QLineEdit*>(child(c.edit));
        // The good text is put back after the case, so each press fails only on the field under
        // test.
        const QString good = edit->text();
        edit->setText(QString::fromStdString(c.text));
        click(static_cast<QPushButton*>(child(c.button)));
        // Exactly one report per bad press, whatever the button.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].caption, QCoreApplication::applicationName());
        EXPECT_EQ(errors[0].message.toStdString(), c.message);
        errors.clear();
        edit->setText(good);
    }
    // Still usable: the next press with good texts goes through.
    click(form->Button1);
    click(form->Button2);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->MaskEdit10->QLineEdit::text().size(), 5);
}

// The error box shows the message as plain text: a field's text that looks like markup is not
// read as markup.
TEST_F(FormTest, ErrorBoxShowsTheMessageAsPlainText) {
    // No error report is set on this window, so a bad text opens a message box.
    TForm1 window(QLocale::c());  // with its own error box
    window.Edit4->setText("<b>3</b>\u202E");
    std::optional<Qt::TextFormat> format;
    QString text;
    QTimer poll;
    // The box runs its own modal loop, which keeps the poll timer firing; the first poll that
    // finds the box records its format and text and accepts it, so the click below can return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            text = box->text();
            box->accept();
        }
    });
    poll.start(10);
    // Returns only once the box has been accepted by the poll.
    window.Button3->click();
    // Empty when no box was seen during the click.
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(*format, Qt::PlainText);
    // The markup stays as typed and the override character is written escaped.
    EXPECT_EQ(text.toStdString(), "'<b>3</b>\\u202E' is not a valid floating point value.");
}

TEST_F(FormTest, TooLargeLatticeIsRefusedBeforeAnythingChanges) {
    // Any size above 300 is refused; the Str. Dim. label gives 300 as the limit.
    form->Edit5->setText("301");
    click(form->Button1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.startsWith("'301' is not a valid lattice size"))
        << errors[0].message.toStdString();
    EXPECT_TRUE(errors[0].message.endsWith('.'));
    // Image1 still has no pixel set, so the refused press drew nothing.
    EXPECT_FALSE(form->Image1->canvas().pixel(8, 8).has_value());
}

TEST_F(FormTest, ClearErasesTheLoopPictureAndTheNextRunDrawsOneFrame) {
    // Texts for the engine: default apart from the lattice and step count typed below.
    FormTexts texts;
    texts.Edit5 = "12";
    texts.Edit6 = "40";
    form->Edit5->setText("12");
    form->Edit6->setText("40");
    click(form->Button1);
    click(form->Button2);
    // A first Run with other fields: another frame and loop the second Run would overlay.
    form->Edit4->setText("6");
    form->Edit10->setText("-6");
    click(form->Button3);
    ASSERT_TRUE(errors.empty());
    // Kept to show that Clear leaves the spin picture and the output fields as they were.
    const QImage spins = shown(form->Image4);
    const QString field = form->MaskEdit2->QLineEdit::text();

    click(form->Button5);
    const Canvas& loop = form->Image5->canvas();
    // Every loop pixel is back to Unpainted and no text call is left.
    EXPECT_TRUE(std::all_of(loop.bits(), loop.bits() + Canvas::Width * Canvas::Height,
                            [](std::uint32_t px) { return px == Canvas::Unpainted; }));
    EXPECT_TRUE(loop.textCalls().empty());
    const auto blank = std::make_unique<Canvas>();
    // A cleared picture shows as an empty canvas composed with Shape22's frame.
    EXPECT_EQ(shown(form->Image5), pictureImage(*blank, Shape22Frame));
    EXPECT_EQ(shown(form->Image4), spins);  // the other pictures and the fields stay
    EXPECT_EQ(form->MaskEdit2->QLineEdit::text(), field);

    // The next Run draws on a clean picture what a first Run draws.
    form->Edit4->setText(QString::fromStdString(texts.Edit4));
    form->Edit10->setText(QString::fromStdString(texts.Edit10));
    click(form->Button3);
    ASSERT_TRUE(errors.empty());
    QtTextRenderer renderer;
    auto engine = std::make_unique<MemoryForm>(texts);
    engine->setTextRenderer(&renderer);
    engine->pressAll(Seed);
    // The second Run on the cleared picture draws exactly what the engine's one full press draws
    // with Seed, pixel for pixel.
    EXPECT_EQ(std::memcmp(loop.bits(), engine->Image5.bits(),
                          sizeof(std::uint32_t) * Canvas::Width * Canvas::Height),
              0);
    EXPECT_EQ(loop.textCalls().size(), engine->Image5.textCalls().size());
    // Seven text calls: one frame, with nothing of the first Run's frame left over.
    EXPECT_EQ(loop.textCalls().size(), 7u);  // "1", "H", "-1", "1", "M", "0", "-1" once
}

// Calls back on every paint event of the controls it watches.
class PaintProbe final : public QObject {
public:
    // Installed with installEventFilter on each control to watch.
    explicit PaintProbe(std::function<void(QObject*)> onPaint) : onPaint(std::move(onPaint)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            onPaint(watched);
        }
        // Returning false lets every paint go on to the control; the probe only watches.
        return false;
    }
    // Public so a test can change the callback after installing the probe.
    std::function<void(QObject*)> onPaint;
};

TEST_F(FormTest, RefreshesPaintAtOnceAndRunHoldsTheEventLoop) {
    form->Edit5->setText("12");
    form->Edit6->setText("40");
    form->show();
    // A window that is not exposed gets no paint events, and the counts below would stay zero.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Button1->click();
    form->Button2->click();
    // Handles the paints those presses queued, so they are not counted below.
    QCoreApplication::processEvents();

    // What an action refreshes paints before the action goes on, with no event processed.
    std::map<QObject*, int> paints;
    PaintProbe probe([&](QObject* w) { ++paints[w]; });
    OutputEdit* field = form->MaskEdit6;  // the last field a Run writes
    // Kept apart from the list of watched controls because ShapeControl is not taken as a QWidget
    // here.
    ShapeControl* shapes[] = {form->Shape1, form->Shape2, form->Shape3, form->Shape4};
    for (QWidget* w :
         std::initializer_list<QWidget*>{field, form->Shape1, form->Shape2, form->Shape3,
                                         form->Shape4, form->ProgressBar1, form->Image5}) {
        w->installEventFilter(&probe);
    }
    // No events are processed between the refresh and the check, so the single paint came from
    // refresh itself.
    field->refresh();
    EXPECT_EQ(paints[field], 1);
    for (ShapeControl* shape : shapes) {
        shape->refresh();
        // The map key must be the QObject pointer the filter receives, so the ShapeControl pointer
        // is cast across to QObject first.
        EXPECT_EQ(paints[dynamic_cast<QObject*>(shape)], 1);
    }
    form->ProgressBar1->setPosition(30);
    // At least one paint, since the bar may also paint for the range set earlier.
    EXPECT_GE(paints[form->ProgressBar1], 1);

    // During a Run its refreshed controls paint at once, under the busy cursor with the action
    // buttons disabled, and nothing queued runs; the loop shows once the Run has returned.
    struct Paint {
        QObject* control;
        bool queuedRan;
        bool busy;
    };
    std::vector<Paint> order;
    bool queuedRan = false;
    probe.onPaint = [&](QObject* w) {
        const QCursor* cursor = QApplication::overrideCursor();
        // Busy means the wait cursor is set and the four action buttons are disabled while Exit
        // (Button4) stays enabled.
        const bool busy = cursor != nullptr && cursor->shape() == Qt::WaitCursor &&
                          !form->Button1->isEnabled() && !form->Button2->isEnabled() &&
                          !form->Button3->isEnabled() && !form->Button5->isEnabled() &&
                          form->Button4->isEnabled();
        order.push_back({w, queuedRan, busy});
    };
    // Queued at 0 ms: it runs the first time the event loop handles events, so any paint that sees
    // queuedRan false came before that.
    QTimer::singleShot(0, form.get(), [&] { queuedRan = true; });
    form->Button3->click();
    // Lets the queued timer and the deferred paints run after the Run has returned.
    QCoreApplication::processEvents();
    ASSERT_TRUE(errors.empty());
    EXPECT_TRUE(queuedRan);
    auto firstPaintOf = [&](QObject* control) {
        return std::find_if(order.begin(), order.end(),
                            [&](const Paint& p) { return p.control == control; }) -
               order.begin();
    };
    // The Run refreshes its last field once, at its end; later paints follow its return.
    const std::ptrdiff_t runEnd = firstPaintOf(field);
    ASSERT_LT(runEnd, static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_LT(firstPaintOf(form->ProgressBar1), runEnd);
    // The loop picture paints only after the Run has returned, when the events are processed.
    EXPECT_GT(firstPaintOf(form->Image5), runEnd);
    EXPECT_LT(firstPaintOf(form->Image5), static_cast<std::ptrdiff_t>(order.size()));
    // Every paint up to the Run's end came before the queued call and while the window was busy.
    for (std::ptrdiff_t k = 0; k <= runEnd; ++k) {
        EXPECT_FALSE(order[k].queuedRan) << k;
        EXPECT_TRUE(order[k].busy) << k;
    }
    // Once the Run returns, the override cursor is gone and Run is enabled again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->Button3->isEnabled());

    // Clear erases and repaints the loop picture at once.
    paints.clear();
    // Back to counting, so Clear's paints of the loop picture can be checked.
    probe.onPaint = [&](QObject* w) { ++paints[w]; };
    form->Button5->click();
    EXPECT_EQ(paints[form->Image5], 1);
}

// Clicks that arrive while an action runs, as they wait in the queue until it returns.
void postClick(QPushButton* button) {
    // Centre in the button's own coordinates; the global point is derived from it.
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    // Posted rather than sent, so the events wait in the queue until the event loop handles them,
    // as if the user had clicked during a blocking action.
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    // The release has no buttons still held, so its buttons argument is NoButton.
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
}

TEST_F(FormTest, ClicksDuringAnActionStartNothingWhileExitAndCloseStillEnd) {
    // Two ways to end the window while a Run is in progress: a queued click on Exit, or a queued
    // close as the close box makes.
    const std::pair<const char*, std::function<void(TForm1&)>> ends[] = {
        {"Exit", [](TForm1& f) { postClick(f.Button4); }},
        {"close box",
         [](TForm1& f) { QMetaObject::invokeMethod(&f, &QWidget::close, Qt::QueuedConnection); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        // A fresh window for each way of ending, since the previous one was closed.
        openForm(Seed);
        form->Edit5->setText("12");
        form->Edit6->setText("40");
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        click(form->Button1);
        click(form->Button2);
        int started = 0;
        // Connected after the setup presses, so only clicks from the queue count.
        for (QPushButton* b : {form->Button1, form->Button2, form->Button3, form->Button5}) {
            QObject::connect(b, &QPushButton::clicked, [&] { ++started; });
        }
        // Runs once the loop below has started: it posts five clicks, then the end, and then
        // starts the Run directly, so all of them wait in the queue while it runs.
        QTimer::singleShot(0, form.get(), [&] {
            for (QPushButton* b :
                 {form->Button3, form->Button1, form->Button2, form->Button5, form->Button3}) {
                postClick(b);
            }
            end(*form);
            form->Button3Click();
        });
        // 0 means Exit or the close box ended the loop; 7 means the watchdog did.
        EXPECT_EQ(runEventLoop(), 0);
        // Button3Click called directly emits no clicked signal, so any count here came from a
        // posted click.
        EXPECT_EQ(started, 0);
        // One Run, neither repeated nor cleared: one frame on the loop picture.
        EXPECT_EQ(form->Image5->canvas().textCalls().size(), 7u);
        EXPECT_TRUE(errors.empty());
        // The Run restores the buttons and the cursor even though the window was ended while it
        // ran.
        for (QPushButton* b : {form->Button1, form->Button2, form->Button3, form->Button5}) {
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// Calls `deliver` after the given number of passes of the event queue, as input made on the
// display reaches the window: read from the display connection in one pass, it becomes a Qt
// event in a later one.
void afterPasses(int passes, const std::function<void()>& deliver) {
    // With 0 passes the call is immediate. With 2, one queued call queues another, and that one
    // delivers, so the clicks come two queue passes later.
    if (passes == 0) {
        deliver();
        return;
    }
    QMetaObject::invokeMethod(
        qApp, [=] { afterPasses(passes - 1, deliver); }, Qt::QueuedConnection);
}

// A Run clicked once and then several times more while it runs, on Run and the other buttons,
// however many passes the clicks take to reach the window: exactly one Run, and nothing else
// started. A click made after it has ended runs again.
TEST_F(FormTest, ClicksMadeDuringARunAreAllDroppedAndAClickAfterItRuns) {
    // From clicks posted at once to clicks that reach the queue five passes later.
    for (int passes : {0, 1, 2, 5}) {
        SCOPED_TRACE(passes);
        openForm(Seed);
        form->Edit5->setText("12");
        form->Edit6->setText("40");
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        click(form->Button1);
        click(form->Button2);
        std::map<QPushButton*, int> started;
        for (QPushButton* b : {form->Button1, form->Button2, form->Button3, form->Button5}) {
            QObject::connect(b, &QPushButton::clicked, [&started, b] { ++started[b]; });
        }
        // The clicks are made while the Run paints its progress.
        bool clicked = false;
        PaintProbe probe([&](QObject*) {
            // exchange returns the previous value, so only the first paint of the progress bar
            // during the Run schedules the clicks.
            if (std::exchange(clicked, true)) {
                return;
            }
            afterPasses(passes, [this] {
                // Seven clicks, four of them on Run, and one on each other action button.
                for (QPushButton* b : {form->Button3, form->Button3, form->Button1, form->Button3,
                                       form->Button2, form->Button5, form->Button3}) {
                    postClick(b);
                }
            });
        });
        form->ProgressBar1->installEventFilter(&probe);
        // Returns after the Run; the clicks are posted during its first progress paint.
        click(form->Button3);
        // Removed so the paints handled later schedule no second burst.
        form->ProgressBar1->removeEventFilter(&probe);
        // The progress bar painted during the Run, so the clicks were scheduled while it was
        // running.
        ASSERT_TRUE(clicked);
        // Up to 1000 ms for the queued passes and the posted clicks to be handled.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        // Only the click that started the Run was counted.
        EXPECT_EQ(started, (std::map<QPushButton*, int>{{form->Button3, 1}}));
        EXPECT_EQ(form->Image5->canvas().textCalls().size(), 7u);  // one Run's frame, not cleared
        EXPECT_TRUE(errors.empty());

        // A click made now, after the Run, is handled like any other and runs again.
        postClick(form->Button3);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        EXPECT_EQ(started[form->Button3], 2);
        EXPECT_TRUE(form->Button3->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(FormTest, OutputFieldsOfferTheirFullTextAsToolTipAndCopy) {
    // A 30 x 30 lattice, so that some output texts are longer than the five characters a field
    // shows.
    form->Edit5->setText("30");
    click(form->Button1);
    click(form->Button2);
    click(form->Button3);
    ASSERT_TRUE(errors.empty());
    OutputEdit* fields[] = {form->MaskEdit1, form->MaskEdit2, form->MaskEdit3,
                            form->MaskEdit4, form->MaskEdit5, form->MaskEdit6,
                            form->MaskEdit7, form->MaskEdit8, form->MaskEdit10};
    QClipboard* clipboard = QGuiApplication::clipboard();
    int cut = 0;  // fields whose text is longer than they show
    for (OutputEdit* field : fields) {
        SCOPED_TRACE(field->objectName().toStdString());
        const QString full = QString::fromStdString(field->assignedText());
        ASSERT_NE(full.trimmed(), "");
        // Counts the fields whose full text is cut off when shown.
        cut += full.size() > 5;
        EXPECT_EQ(field->toolTip(), full);
        EXPECT_EQ(field->QLineEdit::text(), full.left(5).leftJustified(5));
        struct Selection {
            int start;
            int length;
        };
        // Whatever part of the shown text is selected, both Ctrl+C and the menu's copy put the
        // full assigned text on the clipboard.
        for (const Selection sel :
             {Selection{0, 1}, Selection{1, 3}, Selection{4, 1}, Selection{0, 5}}) {
            field->setSelection(sel.start, sel.length);
            // "stale" beforehand, so a copy that writes nothing fails the check.
            clipboard->setText("stale");
            QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(clipboard->text(), full) << sel.start << "+" << sel.length;
            clipboard->setText("stale");
            // createContextMenu gives a menu the caller owns; the unique_ptr deletes it.
            const std::unique_ptr<QMenu> menu(field->createContextMenu());
            QAction* copy = OutputEdit::copyActionOf(*menu);
            ASSERT_NE(copy, nullptr);
            copy->trigger();
            EXPECT_EQ(clipboard->text(), full) << sel.start << "+" << sel.length;
        }
        field->deselect();
    }
    // At least three fields cut their text, so the copy checks cover texts longer than five
    // characters.
    EXPECT_GE(cut, 3);

    // Once a user has typed over a field, a copy takes what is selected of what it shows.
    form->MaskEdit6->setText(QStringLiteral("12345"));
    form->MaskEdit6->setSelection(1, 2);
    QTest::keyClick(form->MaskEdit6, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "23");
}

TEST_F(FormTest, ReturnPressesTheFocusedButton) {
    form->Edit5->setText("12");
    form->Edit6->setText("40");
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Painted pixels of a picture: those that are not Unpainted.
    auto painted = [](const PictureView* image) {
        const Canvas& c = image->canvas();
        return std::count_if(c.bits(), c.bits() + Canvas::Width * Canvas::Height,
                             [](std::uint32_t px) { return px != Canvas::Unpainted; });
    };
    // Each press with a check of its effect; the order matters, since Button2 needs Button1's
    // lattice and Button5's empty picture is only new after Button3 has drawn one.
    const std::pair<QPushButton*, std::function<bool()>> presses[] = {
        {form->Button1,
         [&] {
             return form->MaskEdit10->assignedText().find_first_not_of(' ') != std::string::npos;
         }},
        {form->Button2, [&] { return painted(form->Image2) > 0; }},
        {form->Button3, [&] { return form->Image5->canvas().textCalls().size() == 7; }},
        {form->Button5, [&] { return painted(form->Image5) == 0; }},
    };
    for (const auto& [button, handled] : presses) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), button);
        // The effect is absent before the key, so the Return key is what caused it.
        EXPECT_FALSE(handled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(handled());
        // Pressing does not move the focus to another control.
        EXPECT_EQ(QApplication::focusWidget(), button);  // the focus stays on the button
    }
    ASSERT_TRUE(errors.empty());

    form->Button4->setFocus();
    // Queued so the Return on Exit is made inside the event loop below, which it must end with 0.
    QTimer::singleShot(0, form.get(),
                       [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    EXPECT_EQ(runEventLoop(), 0);
}

// The outer frame keeps its corner at (-3, 186) where it fits above the available area's
// bottom, and otherwise rises just enough, never above the area's top.
TEST_F(FormTest, WindowFitsTheAvailableArea) {
    struct Case {
        QRect available;
        QPoint corner;
    };
    // Each case gives the available area and the expected frame corner.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {-3, 186}},
        {{0, 0, 1280, 931}, {-3, 186}},  // the frame's bottom on the last row
        {{0, 0, 1366, 768}, {-3, 23}},
        {{0, 0, 1366, 738}, {-3, 0}},  // too low for the frame: its top row
        {{0, 27, 1366, 741}, {-3, 27}},
        {{1366, 0, 1024, 768}, {-3, 23}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TForm1::placement(c.available, TForm1::FrameSize), c.corner) << c.available.y();
    }

    // On a 1366 x 768 screen the buttons and the frame's bottom edge are on the screen.
    const QRect screen(0, 0, 1366, 768);
    const QPoint corner = TForm1::placement(screen, TForm1::FrameSize);
    // The side border is half the width the frame adds; the client's corner is then below the
    // frame's corner by the frame's height less the client's height less one border.
    const int border = (TForm1::FrameSize.width() - form->width()) / 2;
    const QPoint client =
        corner + QPoint(border, TForm1::FrameSize.height() - form->height() - border);
    for (QPushButton* b : {form->Button3, form->Button5, form->Button4}) {
        // Each button's geometry, moved into screen coordinates, lies within the 1366 x 768
        // screen.
        EXPECT_TRUE(screen.contains(b->geometry().translated(client)))
            << b->objectName().toStdString();
    }
    // The frame's last row, corner.y() + height - 1, is on or above the screen's bottom row.
    EXPECT_LE(corner.y() + TForm1::FrameSize.height() - 1, screen.bottom());
    EXPECT_GE(corner.y(), screen.top());
}

TEST_F(FormTest, ResizingMovesNothing) {
    const QRect before = form->Image5->geometry();
    const QRect button = form->Button3->geometry();
    // Smaller and then larger than the form's fixed client size; neither may move a control.
    form->resize(500, 400);
    form->resize(1400, 900);
    EXPECT_EQ(form->Image5->geometry(), before);
    EXPECT_EQ(form->Button3->geometry(), button);
}

TEST_F(FormTest, ExitEndsTheEventLoop) {
    form->show();
    bool clicked = false;
    // Queued so the click happens inside exec below, which it must end with 0.
    QTimer::singleShot(0, form.get(), [&] {
        clicked = true;
        click(form->Button4);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // As in runEventLoop: exit(7) if Exit never ends the loop.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The queued click ran, so the 0 came from Exit and not from something else ending the loop.
    EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace rfim
