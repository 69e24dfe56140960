#include "platform/qt/picture_fonts.h"

#include <QStringList>

namespace rfim {

void registerFontSubstitutes() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Liberation Sans shares Arial's widths, close to both MS Sans Serif at 8 points and Tahoma.
    QFont::insertSubstitutions(FormFontFamily, {"Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions(TitleFontFamily, {"Liberation Sans", "DejaVu Sans"});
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

QFont pictureFont() {
    QFont font = formFont(11);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace rfim
