// sonaro-cli: the checker without a window, for scripts and terminals.

#include <QCoreApplication>
#include <cstdio>

#include "args.h"
#include "check_command.h"
#include "export_command.h"
#include "interrupt.h"
#include "trial_command.h"
#include "zip_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The table and messages are UTF-8 Japanese text.
    sonaro::platform::use_utf8_console();
    using namespace sonaro::cli;
    const QStringList args = QCoreApplication::arguments().mid(1);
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
    const ParseResult parsed = parse_args(QCoreApplication::arguments().mid(1));
    if (parsed.help) return print_usage();
    if (!parsed.options) {
        const QByteArray text = (QStringLiteral("sonaro-cli: ") + parsed.error + QLatin1Char('\n') + usage()).toUtf8();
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
