// The loop picture's labels drawn from bitmaps of their glyphs, without a font library: the
// cell of a text takes the brush colour and its glyphs go over it in black, pixel for pixel as
// Qt's painter draws them in the pictures' font (Liberation Sans at 11 pixels, full hinting, no
// smoothing), so that the batch tool writes its pictures without starting Qt.
#pragma once

#include <string_view>

#include "platform/canvas.h"

namespace rfim {

class LabelRenderer final : public TextRenderer {
public:
    // The height of a text's cell in pixels: the font's ascent and descent.
    static constexpr int CellHeight = 12;

    // Whether every character of text has a glyph here: the digits 0 and 1, the minus sign and
    // the axis letters H and M, all the labels use.
    static bool hasGlyphs(std::string_view text);
    // The cell's width: the sum of the glyphs' advances.
    static int width(std::string_view text);

    // A character without a glyph takes no room and draws nothing.
    void drawText(Canvas& canvas, int x, int y, std::string_view text) override;
};

}  // namespace rfim
