// GoogleTest's main with a QApplication on the offscreen platform unless another is chosen.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/picture_fonts.h"

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    rfim::registerFontSubstitutes();
    return RUN_ALL_TESTS();
}
