#include <QApplication>

#include "app/app_window.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    sonaro::platform::set_dpi_awareness();
    QApplication app(argc, argv);
    // Everything after the program's own path is a folder to check.
    QStringList paths = QCoreApplication::arguments();
    paths.removeFirst();
    sonaro::gui::App window(paths);
    window.show();
    return app.exec();
}
