/*
 * Tests that the Qt side turns a Canvas into the expected pixels. They check that the form's fonts
 * resolve to installed faces and that QtTextRenderer paints opaque black text on the brush colour
 * inside a clipped cell. They check that LabelRenderer's own glyphs match Qt's painter pixel for
 * pixel, both for chosen strings and for the labels a MemoryForm run draws on Image5. pictureImage
 * must fill unpainted pixels from a PictureFrame. writePicturePng and picturePng must decode to
 * the same pixels as Qt's own writer and as pictureImage, with firstDifference, readPng and qtPng
 * as the shared comparison helpers.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "form/memory_form.h"
#include "platform/canvas.h"
#include "platform/label_renderer.h"
#include "platform/picture_frames.h"
#include "platform/picture_png.h"
#include "platform/qt/picture_fonts.h"
#include "platform/qt/picture_image.h"
#include "platform/qt/qt_text_renderer.h"

namespace rfim {
namespace {

TEST(PictureFonts, FormNamesMapToInstalledFaces) {
    // QFontInfo reports the face the font actually resolved to, so this fails when the system
    // substitutes a family other than the two accepted ones.
    for (const QFont& font : {formFont(11), titleFont(13)}) {
        const QFontInfo info(font);
        EXPECT_TRUE(info.family() == "Liberation Sans" || info.family() == "DejaVu Sans")
            << info.family().toStdString();
        // The pixel size must survive resolution exactly, since the glyph comparisons below depend
        // on the font's exact size.
        EXPECT_EQ(info.pixelSize(), font.pixelSize());
    }
    EXPECT_TRUE(QFontInfo(titleFont(13)).bold());
}

TEST(QtTextRenderer, DrawsBlackTextOnTheBrushWithinItsCell) {
    Canvas canvas;
    QtTextRenderer renderer;
    canvas.setTextRenderer(&renderer);
    canvas.setBrushColor(clAqua);
    canvas.textOut(100, 50, "-1");

    // The box starts inverted (left at Width, right at -1) so that the first painted pixel sets
    // all four sides; black counts the pixels whose RGB equals clBlack.
    int left = Canvas::Width, right = -1, top = Canvas::Height, bottom = -1;
    int black = 0;
    for (int y = 0; y < Canvas::Height; ++y) {
        for (int x = 0; x < Canvas::Width; ++x) {
            const std::uint32_t argb = canvas.bits()[y * Canvas::Width + x];
            // Only pixels something has drawn take part; Canvas::Unpainted marks the rest.
            if (argb == Canvas::Unpainted) {
                continue;
            }
            // Every painted pixel must be fully opaque, so any partly covered, antialiased pixel
            // would show here as an alpha byte below 0xFF.
            ASSERT_EQ(argb >> 24, 0xFFu) << "partly painted pixel at " << x << ", " << y;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            // The mask drops the alpha byte, so the comparison is with a 24-bit Color.
            black += (argb & 0xFFFFFF) == clBlack;
        }
    }
    // The cell starts at the given corner and is about one line of the 11-pixel font.
    EXPECT_EQ(left, 100);
    EXPECT_EQ(top, 50);
    EXPECT_GE(right - left + 1, 6);
    EXPECT_LE(right - left + 1, 16);
    EXPECT_GE(bottom - top + 1, 11);
    EXPECT_LE(bottom - top + 1, 15);
    EXPECT_GT(black, 4);
    // The cell's top-left corner keeps the brush colour, showing that the background is filled
    // under the glyphs.
    EXPECT_EQ(canvas.pixel(left, top), clAqua);
}

TEST(QtTextRenderer, TextAtTheEdgeIsClipped) {
    Canvas canvas;
    QtTextRenderer renderer;
    canvas.setTextRenderer(&renderer);
    canvas.setBrushColor(clWhite);
    // Both cells stick out of the canvas, "H" past the bottom-right corner and "M" past the
    // top-left, so drawing must clip. Both corners still get paint, while the centre, which
    // neither cell reaches, stays unpainted.
    canvas.textOut(Canvas::Width - 3, Canvas::Height - 4, "H");
    canvas.textOut(-5, -5, "M");
    EXPECT_EQ(canvas.pixel(Canvas::Width - 1, Canvas::Height - 1).has_value(), true);
    EXPECT_EQ(canvas.pixel(0, 0).has_value(), true);
    EXPECT_FALSE(canvas.pixel(Canvas::Width / 2, Canvas::Height / 2).has_value());
}

// The first pixel where two canvases differ, or an empty text.
std::string firstDifference(const Canvas& a, const Canvas& b) {
    // The scan runs in raster order, so the reported pixel is the topmost and then leftmost
    // difference; values are printed as decimal ARGB.
    for (int y = 0; y < Canvas::Height; ++y) {
        for (int x = 0; x < Canvas::Width; ++x) {
            const std::uint32_t pa = a.bits()[y * Canvas::Width + x];
            const std::uint32_t pb = b.bits()[y * Canvas::Width + x];
            if (pa != pb) {
                return "at " + std::to_string(x) + ", " + std::to_string(y) + ": " +
                       std::to_string(pa) + " against " + std::to_string(pb);
            }
        }
    }
    // An empty result means the canvases are equal, so callers can EXPECT_EQ it against "".
    return {};
}

// The label glyphs against Qt's painter in the pictures' font, pixel for pixel: every glyph and
// every pair of them (a pair would show kerning), on a brush over earlier paint, inside the
// picture and cut by each of its edges.
TEST(LabelRenderer, DrawsTheGlyphsAsQtsPainterDoes) {
    // Five glyphs give 5 single texts and 25 ordered pairs, and "-10M" makes 31 texts in all.
    const std::string glyphs = "01-HM";
    std::vector<std::string> texts;
    for (const char a : glyphs) {
        texts.emplace_back(1, a);
        for (const char b : glyphs) {
            texts.push_back(std::string{a, b});
        }
    }
    texts.emplace_back("-10M");
    // One place is well inside; the others cut the cell by the top-left corner, the bottom-right
    // corner, the left edge, the top edge and the right edge.
    struct Place {
        int x, y;
    } places[] = {{100, 50}, {-3, -5},  {Canvas::Width - 4, Canvas::Height - 6},
                  {-9, 200}, {40, -11}, {Canvas::Width - 1, 0}};
    QtTextRenderer qt;
    LabelRenderer labels;
    for (const std::string& text : texts) {
        ASSERT_TRUE(LabelRenderer::hasGlyphs(text)) << text;
        for (const Place& at : places) {
            // Canvas 0 uses Qt's renderer and canvas 1 the glyphs. Both first get the same red
            // band over the top third and a diagonal line, so text drawn over earlier paint is
            // compared too.
            Canvas drawn[2];
            for (int k = 0; k < 2; ++k) {
                drawn[k].setTextRenderer(k == 0 ? static_cast<TextRenderer*>(&qt) : &labels);
                drawn[k].setBrushColor(clRed);
                drawn[k].fillRect(0, 0, Canvas::Width, Canvas::Height / 3);
                drawn[k].moveTo(0, 0);
                drawn[k].lineTo(Canvas::Width, Canvas::Height);
                drawn[k].setBrushColor(clAqua);
                drawn[k].textOut(at.x, at.y, text);
            }
            EXPECT_EQ(firstDifference(drawn[0], drawn[1]), "")
                << "'" << text << "' at " << at.x << ", " << at.y;
        }
    }
    // '2' is not among the label glyphs, so hasGlyphs rejects it.
    EXPECT_FALSE(LabelRenderer::hasGlyphs("2"));
}

// The loop picture's labels where Runs put them, over fields that move them about and off the
// picture: the same pixels from Qt's painter and from the glyphs.
TEST(LabelRenderer, DrawsTheLoopPicturesLabelsAsQtsPainterDoes) {
    // The first case keeps the form's default texts; the other two change Edit4, Edit5, Edit6 and
    // Edit10 so the labels land elsewhere.
    const FormTexts cases[] = {
        {},
        {.Edit4 = "0.3", .Edit5 = "12", .Edit6 = "40", .Edit10 = "-7"},
        {.Edit4 = "25", .Edit5 = "12", .Edit6 = "40", .Edit10 = "-0.2"},
    };
    QtTextRenderer qt;
    LabelRenderer labels;
    for (const FormTexts& texts : cases) {
        MemoryForm withQt(texts);
        MemoryForm withGlyphs(texts);
        withQt.setTextRenderer(&qt);
        withGlyphs.setTextRenderer(&labels);
        // Both forms get the same texts and the same call, so their pictures can differ only
        // through the text renderer.
        withQt.pressAll(11);
        withGlyphs.pressAll(11);
        // This guards against a vacuous pass, since with no text drawn the pixel comparison would
        // succeed trivially.
        ASSERT_FALSE(withGlyphs.Image5.textCalls().empty());
        for (const Canvas::TextCall& call : withGlyphs.Image5.textCalls()) {
            EXPECT_TRUE(LabelRenderer::hasGlyphs(call.text)) << call.text;
        }
        EXPECT_EQ(firstDifference(withQt.Image5, withGlyphs.Image5), "") << texts.Edit4;
    }
}

TEST(PictureImage, ShowsTheShapeWhereTheCanvasIsUnpainted) {
    Canvas canvas;
    canvas.setBrushColor(clRed);
    canvas.fillRect(4, 4, 9, 9);
    canvas.setPixel(0, 10, clLime);
    // Painted pixels such as (0, 10) stay as drawn, while unpainted ones take a frame colour: (0,
    // 11) and (288, 288) get the pen and (144, 144) the brush.
    const QImage image = pictureImage(canvas, Shape2Frame);
    ASSERT_EQ(image.size(), QSize(Canvas::Width, Canvas::Height));
    struct Case {
        int x, y;
        Color expected;
    } cases[] = {
        {4, 4, clRed},
        {8, 8, clRed},
        {9, 9, Shape2Frame.brush},  // the fill leaves out the right and bottom edges
        {0, 10, clLime},
        {0, 11, Shape2Frame.pen},
        {288, 288, Shape2Frame.pen},
        {144, 144, Shape2Frame.brush},
    };
    for (const Case& c : cases) {
        // QImage::pixel returns ARGB, so the expected Color is ORed with an opaque alpha byte.
        EXPECT_EQ(image.pixel(c.x, c.y), 0xFF000000u | c.expected) << c.x << ", " << c.y;
    }
}

TEST(PictureImage, PngRoundTripAndUnwritablePath) {
    Canvas canvas;
    canvas.setBrushColor(clPurple);
    canvas.fillRect(20, 30, 60, 70);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("image5.png").toStdString();
    std::string error;
    ASSERT_TRUE(writePicturePng(canvas, Shape22Frame, path, &error)) << error;
    const QImage read(QString::fromStdString(path));
    // The file is converted to RGB32 before comparing, so the encoding's own pixel format does not
    // matter.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), pictureImage(canvas, Shape22Frame));

    // The folder does not exist, so the write must fail with a message naming the path and the
    // system's reason.
    const std::string bad = dir.filePath("missing/folder/image5.png").toStdString();
    EXPECT_FALSE(writePicturePng(canvas, Shape22Frame, bad, &error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    // A full disk is reported, not taken for a written picture.
    EXPECT_FALSE(writePicturePng(canvas, Shape22Frame, "/dev/full", &error));
    // The whole message has the form "cannot write '<path>': <reason>".
    EXPECT_EQ(error, "cannot write '/dev/full': No space left on device");
}

// The picture as Qt's own PNG writer encodes it, with libpng's adaptive filters.
QImage readPng(const std::string& bytes) {
    QImage image;
    // A failed decode is a non-fatal expectation; the null image then returned fails the
    // comparisons that follow.
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                   static_cast<int>(bytes.size()), "png"));
    // Palette and RGB files both decode to RGB32, so files of different encodings compare by their
    // pixels alone.
    return image.convertToFormat(QImage::Format_RGB32);
}

// Encodes pictureImage into an in-memory buffer with QImageWriter, giving the reference bytes that
// picturePng is checked against.
std::string qtPng(const Canvas& canvas, PictureFrame frame) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(pictureImage(canvas, frame)));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The PNG files hold the pixels Qt's writer gave them, over pictures of every palette size (1,
// 2, 4 and 8 bits) and beyond 256 colours (RGB), and a Run's five pictures with their labels.
TEST(PictureImage, PngHoldsThePixelsQtsWriterGave) {
    std::vector<std::pair<std::string, Canvas>> canvases;
    // The counts sit on both sides of the palette limits 2, 16 and 256, plus a count far past 256.
    for (const int colours : {0, 1, 3, 4, 15, 16, 17, 255, 256, 257, 5000}) {
        Canvas canvas;
        for (int k = 0; k < colours; ++k) {
            // Pixels fill rows of 287 from (1, 1), so 5000 colours take 17 full rows and part of
            // an 18th. The colour is k times 2654435761, wrapped to 32 bits and masked to 24, so k
            // = 0 gives black.
            canvas.setPixel(1 + k % 287, 1 + k / 287,
                            static_cast<Color>(k * 2654435761u) & 0xFFFFFF);
        }
        canvases.emplace_back(std::to_string(colours) + " painted colours", canvas);
    }
    QtTextRenderer renderer;
    MemoryForm form;
    form.setTextRenderer(&renderer);
    // The run's pictures carry labels drawn by QtTextRenderer, so text pixels join the comparison.
    form.pressAll(2026);
    for (const FormPicture& p : form.pictures()) {
        canvases.emplace_back(p.name, *p.canvas);
    }
    for (const auto& [name, canvas] : canvases) {
        for (const PictureFrame frame : {Shape2Frame, Shape22Frame}) {
            // picturePng's bytes need not equal Qt's; only the decoded pixels must match, both
            // Qt's decoded file and pictureImage itself.
            const std::string png = picturePng(canvas, frame);
            ASSERT_FALSE(png.empty()) << name;
            EXPECT_EQ(readPng(png), readPng(qtPng(canvas, frame))) << name;
            EXPECT_EQ(readPng(png), pictureImage(canvas, frame)) << name;
        }
    }
}

}  // namespace
}  // namespace rfim
