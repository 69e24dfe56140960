// Starts the program: one window, run until Exit or its close box.
#include <QApplication>
#include <memory>

#include "app/code_TARVIK_QELM_02_100_two_colors_grey_white.h"
#include "platform/qt/picture_fonts.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TARVIK_ver_QELM_02_100_grey_white"));
    rfim::registerFontSubstitutes();

    auto Form1 = std::make_unique<rfim::TForm1>();
    Form1->show();
    return QApplication::exec();
}
