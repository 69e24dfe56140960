// The 289 x 289 raster behind each picture of the form, with the drawing operations the
// actions use: brush colour, rectangle fill, pen move and line, single pixels, text output.
// A pixel nothing has painted stays transparent, so the picture shows the shape beneath it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/colors.h"

namespace rfim {

class Canvas;

// Draws the text of a text output (LabelRenderer draws the pictures' labels).
class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // Writes text with its top-left corner at (x, y), black on the canvas's brush colour.
    virtual void drawText(Canvas& canvas, int x, int y, std::string_view text) = 0;
};

class Canvas {
public:
    static constexpr int Width = 289;
    static constexpr int Height = 289;
    // Pixels are 0xAARRGGBB; alpha 0 where nothing was painted, 0xFF where something was.
    static constexpr std::uint32_t Unpainted = 0x00000000;

    struct TextCall {
        int x;
        int y;
        std::string text;
        Color background;
    };

    // A canvas that draws holds its pixels; one that does not (for a picture nobody writes)
    // holds none, and every drawing operation on it only moves the brush and the pen.
    enum class Drawing { On, Off };

    explicit Canvas(Drawing drawing = Drawing::On);

    bool draws() const { return !pixels_.empty(); }

    // Back to the blank picture a new canvas is: nothing painted, white brush, pen at (0, 0),
    // no text recorded. The text renderer stays.
    void clear();

    Color brushColor() const { return brush_; }
    void setBrushColor(Color c) { brush_ = c; }

    // Fills [left, right) x [top, bottom) with the brush colour, clipped to the picture.
    void fillRect(int left, int top, int right, int bottom);

    // Lines are drawn with the default pen: black, one pixel wide; the start pixel is painted,
    // the end pixel is not.
    void moveTo(int x, int y);
    void lineTo(int x, int y);

    void setPixel(int x, int y, Color c);

    // Text output at a top-left corner on the brush colour; recorded, and drawn by the
    // renderer when one is set (neither where the canvas does not draw).
    void textOut(int x, int y, std::string_view text);
    const std::vector<TextCall>& textCalls() const { return textCalls_; }
    void setTextRenderer(TextRenderer* renderer) { renderer_ = renderer; }

    // The colour at (x, y), or nothing where the pixel is unpainted or outside the picture (or the
    // canvas does not draw).
    std::optional<Color> pixel(int x, int y) const;
    // Writes one pixel directly, for text renderers: 0xAARRGGBB.
    void setRaw(int x, int y, std::uint32_t argb);

    // Width x Height pixels by rows; nullptr where the canvas does not draw.
    const std::uint32_t* bits() const { return draws() ? pixels_.data() : nullptr; }
    std::uint32_t* bits() { return draws() ? pixels_.data() : nullptr; }

private:
    std::vector<std::uint32_t> pixels_;  // empty where the canvas does not draw
    Color brush_ = clWhite;
    int penX_ = 0;
    int penY_ = 0;
    std::vector<TextCall> textCalls_;
    TextRenderer* renderer_ = nullptr;
};

// The picture as it shows over its framed shape: the shape's brush where the canvas is
// unpainted and its one-pixel pen outline along the border beneath the canvas. 0xFFRRGGBB.
std::vector<std::uint32_t> composeOverShape(const Canvas& canvas, Color shapeBrush, Color shapePen);
// Row y of that picture, Width pixels into row.
void composeRowOverShape(const Canvas& canvas, int y, Color shapeBrush, Color shapePen,
                         std::uint32_t* row);

}  // namespace rfim
