// rfim-eb: the batch tool. Qt renders the loop picture's labels and writes the PNG files; it
// needs a GUI application object, which the offscreen platform provides without a display. Qt
// and its fonts are started only for a run that writes those pictures.
#include <QGuiApplication>
#include <iostream>
#include <optional>

#include "cli/batch_tool.h"
#include "cli/interrupt_cleanup.h"
#include "cli/process_group.h"
#include "platform/qt/qt_text_renderer.h"

namespace {

// Standard error carries the tool's progress and errors; Qt's notes about its environment
// (no runtime folder, say) would only mix into them.
void keepQtCriticalMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << message.toStdString() << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First, before Qt or an ensemble starts a thread.
    rfim::cli::removeStagingOnSignals();
    rfim::cli::ProcessGroup::start(&argc, &argv);
    qInstallMessageHandler(keepQtCriticalMessages);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name: every argument belongs to the tool.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    std::optional<QGuiApplication> application;
    std::optional<rfim::QtTextRenderer> textRenderer;
    const auto startPictures = [&]() -> rfim::TextRenderer* {
        if (!application) {
            application.emplace(qtArgc, qtArgv);
            textRenderer.emplace();
        }
        return &*textRenderer;
    };
    const int code = rfim::cli::runBatchTool(argc, argv, std::cout, std::cerr, startPictures);
    std::cout.flush();
    textRenderer.reset();
    application.reset();
    rfim::cli::ProcessGroup::stop(code);
    return code;
}
