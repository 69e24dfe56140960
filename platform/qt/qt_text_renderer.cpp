#include "platform/qt/qt_text_renderer.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include "platform/qt/picture_fonts.h"

namespace rfim {

void QtTextRenderer::drawText(Canvas& canvas, int x, int y, std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFont font = pictureFont();
    const QFontMetrics metrics(font);

    // The text's cell takes the brush colour first; the glyphs go over it in black.
    const int width = metrics.horizontalAdvance(s);
    const int height = metrics.height();
    canvas.fillRect(x, y, x + width, y + height);

    QImage raster(reinterpret_cast<uchar*>(canvas.bits()), Canvas::Width, Canvas::Height,
                  Canvas::Width * 4, QImage::Format_ARGB32);
    QPainter painter(&raster);
    painter.setClipRect(x, y, width, height);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(x, y + metrics.ascent(), s);
}

}  // namespace rfim
