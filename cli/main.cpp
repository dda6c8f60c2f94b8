// sonaro-cli: the checker without a window, for scripts and terminals.

#include <QCoreApplication>

#include "commands.h"
#include "console.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The table and messages are UTF-8 Japanese text.
    sonaro::cli::use_utf8_console();
    return sonaro::cli::run_command_line(QCoreApplication::arguments().mid(1));
}
