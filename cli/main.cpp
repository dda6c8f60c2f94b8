// sonaro-cli: the checker without a window, for scripts and terminals.

#include <QCoreApplication>
#include <cstdio>

#include "args.h"
#include "check_command.h"
#include "export_command.h"
#include "interrupt.h"
#include "trial_command.h"
#include "usage.h"
#include "zip_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The table and messages are UTF-8 Japanese text.
    sonaro::platform::use_utf8_console();
    using namespace sonaro::cli;
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && (is_help(args.front()) || args.front() == QLatin1String("help")))
        return print_usage(overview());
    if (!args.isEmpty() && !command_help(args.front()).isEmpty()) {
        // "--help" anywhere among a command's options, as long as it is an
        // option and not a value after "--".
        for (const QString& a : args.mid(1)) {
            if (a == QLatin1String("--")) break;
            if (is_help(a)) return print_usage(command_help(args.front()));
        }
    }
    if (!args.isEmpty()) {
        // The deliverable commands read their own options. A signal cancels
        // them like the window's "中止": outputs cleaned up, tools reaped.
        using Command = int (*)(const QStringList&, const sonaro::CancelEvent*);
        Command run = nullptr;
        const QString& command = args.front();
        if (command == QLatin1String("export")) run = run_export;
        if (command == QLatin1String("trial")) run = run_trial;
        if (command == QLatin1String("zip")) run = run_zip;
        if (run) {
            const InterruptScope interrupts;
            const int status = run(args.mid(1), &interrupt_event());
            return interrupt_signal() && status == 130 ? interrupted_status() : status;
        }
    }
    const ParseResult parsed = parse_args(args);
    if (parsed.help) return print_usage(command_help(QStringLiteral("check")));
    if (!parsed.options) {
        const QString more = args.value(0) == QLatin1String("check") ? usage_line(args.front()) : overview();
        const QByteArray text = (QStringLiteral("sonaro-cli: ") + parsed.error + QLatin1Char('\n') + more +
                                 (more.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")))
                                    .toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        return EXIT_USAGE;
    }
    // The program folder's settings, as the window uses them. A preset from
    // the command line replaces thresholds and rule switches the way choosing
    // it in the window does, but only for this run: nothing is saved.
    CheckContext ctx{*parsed.options, sonaro::settings::load()};
    if (ctx.options.preset) sonaro::settings::apply_preset(ctx.settings, *ctx.options.preset);
    return run_check(ctx);
}
