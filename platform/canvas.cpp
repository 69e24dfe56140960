#include "platform/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace rfim {

namespace {

constexpr std::uint32_t Opaque = 0xFF000000;

bool inside(int x, int y) {
    return x >= 0 && x < Canvas::Width && y >= 0 && y < Canvas::Height;
}

std::size_t indexOf(int x, int y) {
    return static_cast<std::size_t>(y) * Canvas::Width + static_cast<std::size_t>(x);
}

}  // namespace

Canvas::Canvas(Drawing drawing) {
    if (drawing == Drawing::On) {
        pixels_.assign(static_cast<std::size_t>(Width) * Height, Unpainted);
    }
}

void Canvas::clear() {
    std::fill(pixels_.begin(), pixels_.end(), Unpainted);
    brush_ = clWhite;
    penX_ = 0;
    penY_ = 0;
    textCalls_.clear();
}

void Canvas::fillRect(int left, int top, int right, int bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, Width);
    bottom = std::min(bottom, Height);
    if (left >= right || top >= bottom || !draws())
        return;
    const std::uint32_t argb = Opaque | (brush_ & 0xFFFFFF);
    for (int y = top; y < bottom; ++y) {
        std::fill(pixels_.begin() + static_cast<std::ptrdiff_t>(indexOf(left, y)),
                  pixels_.begin() + static_cast<std::ptrdiff_t>(indexOf(right, y)), argb);
    }
}

void Canvas::moveTo(int x, int y) {
    penX_ = x;
    penY_ = y;
}

void Canvas::lineTo(int x, int y) {
    const int dx = std::abs(x - penX_);
    const int dy = -std::abs(y - penY_);
    const int sx = penX_ < x ? 1 : -1;
    const int sy = penY_ < y ? 1 : -1;
    int err = dx + dy;
    int cx = penX_;
    int cy = penY_;
    while (draws() && (cx != x || cy != y)) {
        if (inside(cx, cy)) {
            pixels_[indexOf(cx, cy)] = Opaque | clBlack;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            cx += sx;
        }
        if (e2 <= dx) {
            err += dx;
            cy += sy;
        }
    }
    penX_ = x;
    penY_ = y;
}

void Canvas::setPixel(int x, int y, Color c) {
    if (!inside(x, y) || !draws())
        return;
    pixels_[indexOf(x, y)] = Opaque | (c & 0xFFFFFF);
}

void Canvas::textOut(int x, int y, std::string_view text) {
    if (!draws())
        return;
    textCalls_.push_back(TextCall{x, y, std::string(text), brush_});
    if (renderer_ != nullptr)
        renderer_->drawText(*this, x, y, text);
}

std::optional<Color> Canvas::pixel(int x, int y) const {
    if (!inside(x, y) || !draws())
        return std::nullopt;
    const std::uint32_t argb = pixels_[indexOf(x, y)];
    if ((argb & Opaque) == 0)
        return std::nullopt;
    return argb & 0xFFFFFF;
}

void Canvas::setRaw(int x, int y, std::uint32_t argb) {
    if (!inside(x, y) || !draws())
        return;
    pixels_[indexOf(x, y)] = argb;
}

void composeRowOverShape(const Canvas& canvas, int y, Color shapeBrush, Color shapePen,
                         std::uint32_t* row) {
    const bool borderRow = y == 0 || y == Canvas::Height - 1;
    const std::uint32_t brush = Opaque | ((borderRow ? shapePen : shapeBrush) & 0xFFFFFF);
    const std::uint32_t pen = Opaque | (shapePen & 0xFFFFFF);
    const std::uint32_t* bits = canvas.bits();
    if (bits == nullptr) {
        std::fill(row, row + Canvas::Width, brush);
    } else {
        const std::uint32_t* painted = bits + indexOf(0, y);
        for (int x = 0; x < Canvas::Width; ++x) {
            row[x] = (painted[x] & Opaque) != 0 ? Opaque | (painted[x] & 0xFFFFFF) : brush;
        }
    }
    // The shape's outline runs down both sides beneath the canvas.
    for (const int x : {0, Canvas::Width - 1}) {
        if (bits == nullptr || (bits[indexOf(x, y)] & Opaque) == 0) {
            row[x] = pen;
        }
    }
}

std::vector<std::uint32_t> composeOverShape(const Canvas& canvas, Color shapeBrush,
                                            Color shapePen) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(Canvas::Width) * Canvas::Height);
    for (int y = 0; y < Canvas::Height; ++y) {
        composeRowOverShape(canvas, y, shapeBrush, shapePen, out.data() + indexOf(0, y));
    }
    return out;
}

}  // namespace rfim
