// A rectangle shape: filled with its brush and, unless it has none, outlined by a one-pixel
// pen. Under a picture it is the picture's frame and background.
#pragma once

#include <QWidget>
#include <optional>

#include "platform/colors.h"
#include "platform/form_controls.h"

namespace rfim {

class FrameShape final : public QWidget, public ShapeControl {
public:
    FrameShape(QWidget* parent, Color brush, std::optional<Color> pen);

    // Repaints the shape and whatever lies over it at once; erases nothing.
    void refresh() override { repaint(); }

    Color brush() const { return brush_; }
    std::optional<Color> pen() const { return pen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color brush_;
    std::optional<Color> pen_;
};

}  // namespace rfim
