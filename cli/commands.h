#pragma once
// The commands of sonaro-cli, one row each: its name, its help, and what
// runs it. main() dispatches through this table only.

#include <QString>
#include <QStringList>
#include <vector>

#include "base/cancel.h"

namespace sonaro::cli {

struct Command {
    const char* name;
    QString (*help)();  // the whole --help text; its first line is the usage
    // `args` are the arguments after the command word; a signal sets `cancel`.
    int (*run)(const QStringList& args, const CancelEvent* cancel);
};

const std::vector<Command>& commands();
// Null for a name that is no command.
const Command* find_command(const QString& name);

// Runs a whole command line (without the program name): the overview for
// "help", "--help" or "-h", a command's help for "--help" among its options,
// else the command, with signals cancelling it like the window's "中止".
int run_command_line(const QStringList& args);

}  // namespace sonaro::cli
