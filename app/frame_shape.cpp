#include "app/frame_shape.h"

#include <QPainter>

namespace rfim {

FrameShape::FrameShape(QWidget* parent, Color brush, std::optional<Color> pen)
    : QWidget(parent), brush_(brush), pen_(pen) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FrameShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(brush_));
    if (pen_) {
        painter.setPen(QPen(QColor::fromRgb(*pen_), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
}

}  // namespace rfim
