/*
 * Dispatches a command line through one static table. Help and version requests are answered
 * first; otherwise the first argument is looked up and the rest goes to that command's function
 * together with the cancel event. Signals are caught only around the command itself, and its exit
 * status passes through unchanged unless a signal cancelled it.
 */
#include "commands.h"

#include "check_command.h"
#include "display/display.h"
#include "exit_status.h"
#include "export_command.h"
#include "info_command.h"
#include "interrupt.h"
#include "output.h"
#include "trial_command.h"
#include "usage.h"
#include "zip_command.h"

namespace sonaro::cli {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"check", check_help, run_check},
        {"export", export_help, run_export},
        {"trial", trial_help, run_trial},
        {"zip", zip_help, run_zip},
        {"info", info_help, run_info},
    };
    return table;
}

const Command* find_command(const QString& name) {
    // The returned pointer outlives the call because the table is a function-local static.
    for (const Command& c : commands())
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

int run_command_line(const QStringList& args) {
    if (!args.isEmpty() && (is_help(args.front()) || args.front() == QLatin1String("help")))
        return print_usage(overview());
    if (args.size() == 1 && args.front() == QLatin1String("--version")) return print_usage(display::about_text());
    const Command* command = args.isEmpty() ? nullptr : find_command(args.front());
    if (!command) {
        const QString error =
            args.isEmpty() ? QStringLiteral("コマンドがありません") : QStringLiteral("不明なコマンドです：") + args.front();
        err_line(error);
        err_text(overview());
        return EXIT_USAGE;
    }
    // "--help" anywhere among a command's options, as long as it is an
    // option and not a value after "--".
    for (const QString& a : args.mid(1)) {
        if (a == QLatin1String("--")) break;
        if (is_help(a)) return print_usage(command->help());
    }
    const InterruptScope interrupts;
    const int status = command->run(args.mid(1), &interrupt_event());
    // Both conditions count: a command that ended with 0 or 1 despite a late signal keeps that
    // status, while one cancelled by SIGTERM turns 130 into 143.
    return interrupt_signal() && status == EXIT_CANCELLED ? interrupted_status() : status;
}

}  // namespace sonaro::cli
