#include "platform/label_renderer.h"

#include <array>
#include <cstring>

namespace rfim {

namespace {

// A glyph as it fills its cell, top row first: '#' is ink, '.' the cell's background. Each row
// is as long as the glyph's advance; no glyph reaches beyond it, so a text is its glyphs side
// by side, with no kerning between them.
struct Glyph {
    char character;
    std::array<const char*, LabelRenderer::CellHeight> rows;
};

constexpr Glyph Glyphs[] = {
    {'0',
     {"......", "......", ".###..", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.",
      ".###..", "......", "......"}},
    {'1',
     {"......", "......", "..##..", ".#.#..", "...#..", "...#..", "...#..", "...#..", "...#..",
      ".#####", "......", "......"}},
    {'-',
     {"....", "....", "....", "....", "....", "....", "###.", "....", "....", "....", "....",
      "...."}},
    {'H',
     {".......", ".......", "#....#.", "#....#.", "#....#.", "######.", "#....#.", "#....#.",
      "#....#.", "#....#.", ".......", "......."}},
    {'M',
     {"........", "........", "#.....#.", "##...##.", "##...##.", "#.#.#.#.", "#.#.#.#.",
      "#.#.#.#.", "#..#..#.", "#..#..#.", "........", "........"}},
};

const Glyph* glyphOf(char c) {
    for (const Glyph& g : Glyphs) {
        if (g.character == c) {
            return &g;
        }
    }
    return nullptr;
}

int advanceOf(const Glyph& g) {
    return static_cast<int>(std::strlen(g.rows[0]));
}

constexpr std::uint32_t Ink = 0xFF000000;  // opaque black

}  // namespace

bool LabelRenderer::hasGlyphs(std::string_view text) {
    for (const char c : text) {
        if (glyphOf(c) == nullptr) {
            return false;
        }
    }
    return true;
}

int LabelRenderer::width(std::string_view text) {
    int w = 0;
    for (const char c : text) {
        if (const Glyph* g = glyphOf(c)) {
            w += advanceOf(*g);
        }
    }
    return w;
}

void LabelRenderer::drawText(Canvas& canvas, int x, int y, std::string_view text) {
    canvas.fillRect(x, y, x + width(text), y + CellHeight);
    int pen = x;
    for (const char c : text) {
        const Glyph* g = glyphOf(c);
        if (g == nullptr) {
            continue;
        }
        const int advance = advanceOf(*g);
        for (int row = 0; row < CellHeight; ++row) {
            for (int col = 0; col < advance; ++col) {
                if (g->rows[row][col] == '#') {
                    canvas.setRaw(pen + col, y + row, Ink);  // clipped to the picture
                }
            }
        }
        pen += advance;
    }
}

}  // namespace rfim
