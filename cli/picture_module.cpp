// The batch tool's picture writer, a module that rfim-eb loads only for a run that writes the
// form's pictures, so that every other run starts without Qt. Qt renders the loop picture's
// labels and encodes the PNG files; it needs a GUI application object, which the offscreen
// platform provides without a display.
#include <QGuiApplication>
#include <iostream>
#include <optional>

#include "cli/batch_tool.h"
#include "platform/qt/picture_image.h"
#include "platform/qt/qt_text_renderer.h"

namespace {

// Standard error carries the tool's progress and errors; Qt's notes about its environment
// (no runtime folder, say) would only mix into them.
void keepQtCriticalMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << message.toStdString() << '\n';
    }
}

class QtPictureWriter final : public rfim::cli::PictureWriter {
public:
    QtPictureWriter() : application_(argc_, argv_) {}

    rfim::TextRenderer& textRenderer() override { return renderer_; }
    std::string png(const rfim::Canvas& canvas, rfim::PictureFrame frame) override {
        return rfim::picturePng(canvas, frame);
    }

private:
    // Qt sees only a program name: every argument belongs to the tool. The application keeps
    // references to both for its lifetime.
    static inline int argc_ = 1;
    static inline char name_[] = "rfim-eb";
    static inline char* argv_[] = {name_, nullptr};
    QGuiApplication application_;
    rfim::QtTextRenderer renderer_;
};

std::optional<QtPictureWriter> writer;

}  // namespace

extern "C" {

// Starts Qt on the offscreen platform and gives the writer; a second call gives the same one.
rfim::cli::PictureWriter* rfimEbStartPictures() {
    if (!writer) {
        qInstallMessageHandler(keepQtCriticalMessages);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        writer.emplace();
    }
    return &*writer;
}

// Ends Qt; the tool calls it once its run is over.
void rfimEbStopPictures() {
    writer.reset();
}
}
