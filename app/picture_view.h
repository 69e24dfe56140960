// A picture of the form: it owns a canvas and shows its raster, without a copy, over whatever
// lies beneath it; unpainted pixels are transparent.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/canvas.h"

namespace rfim {

class PictureView final : public QWidget {
public:
    explicit PictureView(QWidget* parent);

    Canvas& canvas() { return *canvas_; }
    const Canvas& canvas() const { return *canvas_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Canvas> canvas_;
    QImage raster_;  // reads the canvas's pixels in place
};

// The actions' controls see a picture as the canvas it shows.
inline Canvas& formControl(PictureView* image) {
    return image->canvas();
}

}  // namespace rfim
