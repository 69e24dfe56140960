#include "platform/qt/picture_fonts.h"

#include <QStringList>

namespace rfim {

void registerFontSubstitutes() {
    // Liberation Sans shares Arial's widths, close to MS Sans Serif at 8 points; the narrow cut
    // keeps Tahoma's bold titles within the width of the pictures under them.
    QFont::insertSubstitutions(FormFontFamily, {"Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions(TitleFontFamily,
                               {"Liberation Sans Narrow", "Liberation Sans", "DejaVu Sans"});
}

QFont formFont(int pixelHeight, bool bold) {
    registerFontSubstitutes();
    QFont font(FormFontFamily);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QFont titleFont(int pixelHeight) {
    registerFontSubstitutes();
    QFont font(TitleFontFamily);
    font.setPixelSize(pixelHeight);
    font.setBold(true);
    return font;
}

}  // namespace rfim
