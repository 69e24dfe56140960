#include "app/picture_view.h"

#include <QPainter>

namespace rfim {

PictureView::PictureView(QWidget* parent)
    : QWidget(parent),
      canvas_(std::make_unique<Canvas>()),
      raster_(reinterpret_cast<const uchar*>(canvas_->bits()), Canvas::Width, Canvas::Height,
              Canvas::Width * 4, QImage::Format_ARGB32) {
    resize(Canvas::Width, Canvas::Height);
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, raster_);
}

}  // namespace rfim
