// Renders a canvas's text output with Qt's painter in the pictures' default font: the drawing the
// label renderer's glyphs are checked against.
// Needs a QGuiApplication (the offscreen platform will do).
#pragma once

#include "platform/canvas.h"

namespace rfim {

class QtTextRenderer final : public TextRenderer {
public:
    void drawText(Canvas& canvas, int x, int y, std::string_view text) override;
};

}  // namespace rfim
