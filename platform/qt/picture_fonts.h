// The form's font names, which Linux lacks, mapped to installed faces of close metrics.
#pragma once

#include <QFont>

namespace rfim {

inline constexpr const char* FormFontFamily = "MS Sans Serif";
inline constexpr const char* TitleFontFamily = "Tahoma";

// Registers the substitutes of the form's font names; safe to call more than once.
void registerFontSubstitutes();

// The form's font with its character height in pixels, regular or bold.
QFont formFont(int pixelHeight, bool bold = false);
// The picture titles' font at a height in pixels, bold.
QFont titleFont(int pixelHeight);

// The pictures' default font: the form's at 11 pixels, drawn without smoothing so that a
// label is black on its background like the rest of the picture.
QFont pictureFont();

}  // namespace rfim
