#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/code_TARVIK_QELM_02_100_two_colors_grey_white.h"
#include "platform/form_texts.h"
#include "platform/number_text.h"
#include "platform/picture_frames.h"
#include "platform/qt/picture_image.h"
#include "platform/qt/qt_text_renderer.h"
#include "tests/support/memory_form.h"
#include "tests/support/reference_scenarios.h"

namespace rfim {
namespace {

constexpr std::uint64_t Seed = 20240611;

struct Error {
    QString caption;
    QString message;
};

class FormTest : public testing::Test {
protected:
    void SetUp() override { openForm(Seed); }
    // A new window whose generator takes the seed; its errors are collected.
    void openForm(std::uint64_t seed) {
        form = std::make_unique<TForm1>(QLocale::c());
        form->generator().setFixedSeed(seed);
        form->setErrorReport([this](const QString& caption, const QString& message) {
            errors.push_back({caption, message});
        });
    }
    QWidget* child(const char* name) const {
        return form->findChild<QWidget*>(QString::fromUtf8(name));
    }
    // The form as it shows over a control's bounds, shapes and pictures composed.
    QImage shown(QWidget* w) const {
        return form->grab(w->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    std::unique_ptr<TForm1> form;
    std::vector<Error> errors;
};

// Every control: bounds (0 x 0 where it sizes itself to its caption), caption or default text,
// font height in pixels, weight and text colour.
struct ControlCase {
    const char* name;
    int x, y, w, h;
    const char* text;
    int font;
    bool bold;
    Color color;
};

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

TEST_F(FormTest, EveryControlHasItsBoundsCaptionAndFont) {
    for (const ControlCase& c : Controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child(c.name);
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
            const QPalette::ColorRole role =
                qobject_cast<QPushButton*>(w) ? QPalette::ButtonText : QPalette::WindowText;
            if (!qobject_cast<QLineEdit*>(w)) {
                EXPECT_EQ(w->palette().color(role).rgb() & 0xFFFFFF, c.color);
            }
        }
    }
    // Field labels, titles, legends, pictures and shapes of the form, and nothing else named.
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^(Edit|MaskEdit)\\d+$")).size(), 16);
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^StaticText\\d+$")).size(), 15);
    EXPECT_EQ(form->findChildren<QWidget*>(QRegularExpression("^Shape\\d+$")).size(), 20);
}

TEST_F(FormTest, WindowCaptionSizeAndSilverLegends) {
    EXPECT_EQ(form->windowTitle(), QString("Exchange bias simulation - Random-Field Ising Model") +
                                       QString(87, ' ') +
                                       "ver_for_QELM_1-dim_cond_100_+1_-1_unreversed");
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->pos(), QPoint(-3, 186));  // the outer frame's corner
    EXPECT_EQ(form->size(), QSize(1005, 718));
    EXPECT_EQ(form->palette().color(QPalette::Window).rgb() & 0xFFFFFF, clBtnFace);
    const QImage legend = shown(child("StaticText14"));
    EXPECT_EQ(legend.pixel(0, 0) & 0xFFFFFF, clSilver);
    const QImage swatch = shown(child("Shape18"));
    EXPECT_EQ(swatch.pixel(0, 0) & 0xFFFFFF, clBlack);  // outlined
    EXPECT_EQ(swatch.pixel(7, 7) & 0xFFFFFF, clSilver);
    EXPECT_EQ(shown(child("Shape5")).pixel(0, 0) & 0xFFFFFF, clRed);  // no outline
}

TEST_F(FormTest, CaptionsFitAndControlsDoNotOverlap) {
    const QList<QWidget*> all = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : all) {
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_LE(button->sizeHint().width(), button->width() + 16)
                << button->objectName().toStdString();
            EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8);
        }
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
            EXPECT_GE(label->width(), label->sizeHint().width())
                << label->objectName().toStdString();
        }
    }
    auto isPicturePair = [](const QWidget* a, const QWidget* b) {
        const QString pa = a->objectName(), pb = b->objectName();
        return (pa.startsWith("Image") && pb.startsWith("Shape")) ||
               (pb.startsWith("Image") && pa.startsWith("Shape"));
    };
    // A label without a background shows only its text's ink; the rest of it may overlap.
    auto shownRect = [](const QWidget* w) {
        auto* label = qobject_cast<const QLabel*>(w);
        if (label == nullptr || label->autoFillBackground()) {
            return w->geometry();
        }
        const QFontMetrics metrics(label->font());
        const int baseline = (label->height() - metrics.height()) / 2 + metrics.ascent();
        return metrics.tightBoundingRect(label->text()).translated(w->x(), w->y() + baseline);
    };
    for (int i = 0; i < all.size(); ++i) {
        for (int j = i + 1; j < all.size(); ++j) {
            if (isPicturePair(all[i], all[j]) && all[i]->geometry() == all[j]->geometry()) {
                continue;
            }
            EXPECT_FALSE(shownRect(all[i]).intersects(shownRect(all[j])))
                << all[i]->objectName().toStdString() << " overlaps "
                << all[j]->objectName().toStdString();
        }
        EXPECT_TRUE(form->rect().contains(all[i]->geometry()))
            << all[i]->objectName().toStdString();
    }
}

TEST_F(FormTest, StackingPicturesOverShapesAndWindowedControlsOnTop) {
    const QObjectList& order = form->children();  // bottom to top
    auto index = [&](const char* name) { return order.indexOf(child(name)); };
    for (auto [image, shape] : {std::pair{"Image1", "Shape1"},
                                {"Image2", "Shape2"},
                                {"Image3", "Shape3"},
                                {"Image4", "Shape4"},
                                {"Image5", "Shape22"}}) {
        EXPECT_GT(index(image), index(shape)) << image;
    }
    int highestGraphic = -1;
    int lowestWindowed = static_cast<int>(order.size());
    for (QObject* o : order) {
        const QString name = o->objectName();
        const int at = order.indexOf(o);
        if (name.startsWith("Label") || name == "label2" || name.startsWith("Shape") ||
            name.startsWith("Image")) {
            highestGraphic = std::max(highestGraphic, at);
        } else if (!name.isEmpty()) {
            lowestWindowed = std::min(lowestWindowed, at);
        }
    }
    EXPECT_LT(highestGraphic, lowestWindowed);
}

TEST_F(FormTest, TabOrderFollowsTheForm) {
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
        EXPECT_EQ(stop, !QString(name).startsWith("StaticText") && QString(name) != "ProgressBar1")
            << name;
        if (stop) {
            stops.push_back(name);
        }
    }
    ASSERT_EQ(stops.size(), 21u);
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), child(order[0]))
        << QApplication::focusWidget()->objectName().toStdString();
}

// A locale's separator, one byte or two (U+066B), in the default texts, in a typed dilution
// level and in the surface ratio written back; digits stay ASCII.
TEST_F(FormTest, LocalesReadAndWriteTheirOwnSeparator) {
    struct Case {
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
        TForm1 window(c.locale);
        window.generator().setFixedSeed(Seed);
        window.setErrorReport([this](const QString& caption, const QString& message) {
            errors.push_back({caption, message});
        });
        const std::string& sep = c.separator;
        EXPECT_EQ(window.decimalSeparator(), sep);
        EXPECT_EQ(window.Edit1->QLineEdit::text().toStdString(), "0" + sep + "04");
        EXPECT_EQ(window.Edit6->QLineEdit::text(), "300");

        window.Edit5->setText("20");
        window.Edit1->setText(QString::fromStdString("0" + sep + "5"));
        click(window.Button1);
        ASSERT_TRUE(errors.empty()) << errors.front().message.toStdString();
        const std::int32_t enhanced = window.state().EnhancedCount;
        enhancedCounts.push_back(enhanced);
        const std::string ratio = window.MaskEdit10->assignedText();
        EXPECT_EQ(ratio, floatToText(static_cast<Extended>(enhanced) / 400, sep));
        ASSERT_EQ(ratio.substr(0, 1 + sep.size()), "0" + sep);
        EXPECT_EQ(ratio.find_first_not_of("0123456789", 1 + sep.size()), std::string::npos);
        EXPECT_EQ(window.MaskEdit10->QLineEdit::text().size(), 5);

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
        EXPECT_EQ(form->MaskEdit6->assignedText(), c.assigned);
        EXPECT_EQ(form->MaskEdit6->QLineEdit::text(), c.shown);
    }
}

TEST_F(FormTest, ProgressBarShowsOutOfRangePositionsAtItsEnds) {
    ProgressBar& bar = *form->ProgressBar1;
    bar.setMin(0);
    bar.setMax(100);
    for (auto [position, shown] : {std::pair<std::int64_t, int>{37, 37}, {104, 100}, {-3, 0}}) {
        bar.setPosition(position);
        EXPECT_EQ(bar.value(), shown) << position;
    }
}

// Each reference scenario pressed through the window and through the engine with in-memory
// controls: the same pictures, output fields and progress.
TEST_F(FormTest, ReferenceScenariosShowWhatTheEngineComputes) {
    QtTextRenderer renderer;
    for (const ReferenceScenario& sc : ReferenceScenarios) {
        SCOPED_TRACE(sc.name);
        openForm(sc.seed);
        const FormTexts& t = sc.texts;
        const std::pair<InputEdit*, const std::string&> texts[] = {
            {form->Edit1, t.Edit1},   {form->Edit2, t.Edit2}, {form->Edit3, t.Edit3},
            {form->Edit4, t.Edit4},   {form->Edit5, t.Edit5}, {form->Edit6, t.Edit6},
            {form->Edit10, t.Edit10},
        };
        for (const auto& [edit, text] : texts) {
            edit->setText(QString::fromStdString(text));
        }
        click(form->Button1);
        click(form->Button2);
        click(form->Button3);
        ASSERT_TRUE(errors.empty()) << errors.front().message.toStdString();

        auto engine = std::make_unique<MemoryForm>(t);
        engine->setTextRenderer(&renderer);
        engine->pressAll(sc.seed);

        PictureView* views[] = {form->Image1, form->Image2, form->Image3, form->Image4,
                                form->Image5};
        for (std::size_t k = 0; k < std::size(views); ++k) {
            SCOPED_TRACE(views[k]->objectName().toStdString());
            const FormPicture p = engine->pictures()[k];
            ASSERT_EQ(views[k]->objectName().toStdString(), p.name);
            const Canvas& canvas = views[k]->canvas();
            EXPECT_GT(std::count_if(canvas.bits(), canvas.bits() + Canvas::Width * Canvas::Height,
                                    [](std::uint32_t px) { return px != Canvas::Unpainted; }),
                      1000);
            EXPECT_EQ(std::memcmp(canvas.bits(), p.canvas->bits(),
                                  sizeof(std::uint32_t) * Canvas::Width * Canvas::Height),
                      0);
            EXPECT_EQ(shown(views[k]), pictureImage(*p.canvas, p.frame));
        }

        OutputEdit* fields[] = {form->MaskEdit1, form->MaskEdit2, form->MaskEdit3,
                                form->MaskEdit4, form->MaskEdit5, form->MaskEdit6,
                                form->MaskEdit7, form->MaskEdit8, form->MaskEdit10};
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            SCOPED_TRACE(fields[k]->objectName().toStdString());
            const NamedMemoryOutput o = engine->outputs()[k];
            ASSERT_EQ(fields[k]->objectName().toStdString(), o.field);
            EXPECT_EQ(fields[k]->assignedText(), o.output->text());
            EXPECT_EQ(fields[k]->QLineEdit::text().toStdString(), o.output->shown());
        }
        EXPECT_NE(form->MaskEdit10->assignedText().find_first_not_of(' '), std::string::npos);
        const auto& positions = engine->ProgressBar1.positions();
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(form->ProgressBar1->value(), std::clamp<std::int64_t>(positions.back(), 0, 100));
        EXPECT_EQ(form->ProgressBar1->value(), 100);
    }
}

TEST_F(FormTest, BadTextsShowTheirErrorAndLeaveTheWindowUsable) {
    struct Case {
        const char* edit;
        const char* text;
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
    };
    click(form->Button1);  // a lattice for Run QRF Fields to fill
    ASSERT_TRUE(errors.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        auto* edit = static_cast<QLineEdit*>(child(c.edit));
        const QString good = edit->text();
        edit->setText(QString::fromUtf8(c.text));
        click(static_cast<QPushButton*>(child(c.button)));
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

TEST_F(FormTest, TooLargeLatticeIsRefusedBeforeAnythingChanges) {
    form->Edit5->setText("301");
    click(form->Button1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].message.startsWith("'301' is not a valid lattice size"))
        << errors[0].message.toStdString();
    EXPECT_TRUE(errors[0].message.endsWith('.'));
    EXPECT_FALSE(form->Image1->canvas().pixel(8, 8).has_value());
}

TEST_F(FormTest, ClearLeavesTheLoopPictureAndTheFieldsAsTheyWere) {
    form->Edit5->setText("12");
    form->Edit6->setText("40");
    click(form->Button1);
    click(form->Button2);
    click(form->Button3);
    ASSERT_TRUE(errors.empty());
    const QImage before = shown(form->Image5);
    const auto revision = form->Image5->canvas().revision();
    const QString field = form->MaskEdit2->QLineEdit::text();
    click(form->Button5);
    EXPECT_EQ(shown(form->Image5), before);
    EXPECT_EQ(form->Image5->canvas().revision(), revision);
    EXPECT_EQ(form->MaskEdit2->QLineEdit::text(), field);
    EXPECT_EQ(before, pictureImage(form->Image5->canvas(), Shape22Frame));
}

// Counts the paint events of the controls it watches, apart while an action runs and after.
class PaintLog final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++(inAction ? during : after)[watched];
        }
        return false;
    }
    bool inAction = false;
    std::map<QObject*, int> during;
    std::map<QObject*, int> after;
};

TEST_F(FormTest, RefreshesPaintAtOnceAndRunHoldsTheEventLoop) {
    form->Edit5->setText("12");
    form->Edit6->setText("40");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Button1->click();
    form->Button2->click();
    QCoreApplication::processEvents();

    // What an action refreshes paints before the action goes on, with no event processed.
    PaintLog log;
    OutputEdit* field = form->MaskEdit7;
    ShapeControl* shapes[] = {form->Shape1, form->Shape2, form->Shape3, form->Shape4};
    for (QWidget* w :
         std::initializer_list<QWidget*>{field, form->Shape1, form->Shape2, form->Shape3,
                                         form->Shape4, form->ProgressBar1, form->Image5}) {
        w->installEventFilter(&log);
    }
    log.inAction = true;
    field->refresh();
    EXPECT_EQ(log.during[field], 1);
    for (ShapeControl* shape : shapes) {
        shape->refresh();
        EXPECT_EQ(log.during[dynamic_cast<QObject*>(shape)], 1);
    }
    form->ProgressBar1->setPosition(30);
    EXPECT_GE(log.during[form->ProgressBar1], 1);
    log.inAction = false;
    log.during.clear();

    bool queuedRan = false;
    QTimer::singleShot(0, form.get(), [&] { queuedRan = true; });
    log.inAction = true;
    form->Button3->click();
    log.inAction = false;
    ASSERT_TRUE(errors.empty());
    EXPECT_FALSE(queuedRan);  // nothing queued ran before the Run returned
    EXPECT_GT(log.during[form->ProgressBar1], 0);
    EXPECT_EQ(log.during[form->Image5], 0);  // the loop shows once the Run has returned
    QCoreApplication::processEvents();
    EXPECT_TRUE(queuedRan);
    EXPECT_GT(log.after[form->Image5], 0);

    // Clear repaints the loop picture at once.
    log.during.clear();
    log.inAction = true;
    form->Button5->click();
    log.inAction = false;
    EXPECT_EQ(log.during[form->Image5], 1);
}

TEST_F(FormTest, ResizingMovesNothing) {
    const QRect before = form->Image5->geometry();
    const QRect button = form->Button3->geometry();
    form->resize(500, 400);
    form->resize(1400, 900);
    EXPECT_EQ(form->Image5->geometry(), before);
    EXPECT_EQ(form->Button3->geometry(), button);
}

TEST_F(FormTest, ExitEndsTheEventLoop) {
    form->show();
    bool clicked = false;
    QTimer::singleShot(0, form.get(), [&] {
        clicked = true;
        click(form->Button4);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace rfim
