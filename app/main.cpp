#include <QApplication>

#include "app/platform.h"

int main(int argc, char** argv) {
    sonaro::platform::set_dpi_awareness();
    QApplication app(argc, argv);
    return 0;
}
