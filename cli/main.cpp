// sonaro-cli: the checker without a window, for scripts and terminals.

#include <QCoreApplication>
#include <cstdio>

#include "args.h"
#include "check_command.h"
#include "export_command.h"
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
        // The deliverable commands read their own options.
        static const sonaro::CancelEvent never;
        const QString& command = args.front();
        if (command == QLatin1String("export")) return run_export(args.mid(1), &never);
        if (command == QLatin1String("trial")) return run_trial(args.mid(1), &never);
        if (command == QLatin1String("zip")) return run_zip(args.mid(1), &never);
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
