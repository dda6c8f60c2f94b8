#include <QApplication>

#include "window/main_window.h"
#include "desktop/desktop_platform.h"
#include "desktop/translations.h"

namespace {
// The window program writes nothing to a console or a log; the toolkit's own
// diagnostics go nowhere either.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet);
    // DPI awareness (per monitor) is the manifest's, on Windows.
    QApplication app(argc, argv);
    sonaro::desktop::use_system_ui_font();
    const auto translations = sonaro::gui::load_qt_translations();
    if (translations) QCoreApplication::installTranslator(translations.get());
    // Everything after the program's own path is a folder to check.
    QStringList paths = QCoreApplication::arguments();
    paths.removeFirst();
    sonaro::gui::MainWindow window(paths);
    window.show();
    return app.exec();
}
