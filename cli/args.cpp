#include "args.h"

#include "settings/settings.h"
#include "usage.h"

namespace sonaro::cli {

namespace {

bool is_preset(const QString& name) {
    for (const settings::Preset& p : settings::PRESETS)
        if (p.name == name) return true;
    return false;
}

}  // namespace


ParseResult parse_args(const QStringList& args) {
    if (args.isEmpty()) return {std::nullopt, QStringLiteral("コマンドがありません")};
    if (is_help(args.front()) || args.front() == QLatin1String("help")) return {std::nullopt, QString(), true};
    Options o;
    o.command = args.front();
    if (o.command != QLatin1String("check"))
        return {std::nullopt, QStringLiteral("不明なコマンドです：") + o.command};
    bool options_done = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!options_done && is_help(a)) {
            return {std::nullopt, QString(), true};
        } else if (!options_done && a == QLatin1String("--")) {
            options_done = true;
        } else if (!options_done && a == QLatin1String("--json")) {
            o.json = true;
        } else if (!options_done && (a == QLatin1String("--report") || a.startsWith(QLatin1String("--report=")))) {
            if (a.size() > 8) {
                o.report = a.mid(9);
            } else if (i + 1 < args.size()) {
                o.report = args[++i];
            } else {
                return {std::nullopt, QStringLiteral("--report にレポートの保存先を指定してください")};
            }
            if (o.report->isEmpty()) return {std::nullopt, QStringLiteral("--report にレポートの保存先を指定してください")};
        } else if (!options_done && a == QLatin1String("--yes")) {
            o.yes = true;
        } else if (!options_done && a == QLatin1String("--blocks")) {
            o.blocks = true;
        } else if (!options_done && a == QLatin1String("--ffmpeg-meter")) {
            o.ffmpeg_meter = true;
        } else if (!options_done && (a == QLatin1String("--preset") || a.startsWith(QLatin1String("--preset=")))) {
            QString name;
            if (a.size() > 8) {
                name = a.mid(9);
            } else if (i + 1 < args.size()) {
                name = args[++i];
            } else {
                return {std::nullopt,
                        QStringLiteral("--preset にプリセット名を指定してください（%1）").arg(preset_names())};
            }
            if (!is_preset(name))
                return {std::nullopt,
                        QStringLiteral("不明なプリセットです：%1（使えるもの：%2）").arg(name, preset_names())};
            o.preset = name;
        } else if (!options_done && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return {std::nullopt, unknown_option(a)};
        } else {
            o.folders << a;
        }
    }
    if (o.folders.isEmpty()) return {std::nullopt, QStringLiteral("フォルダを指定してください")};
    if (o.blocks && !o.json) return {std::nullopt, QStringLiteral("--blocks は --json と一緒に使います")};
    if (o.yes && !o.report) return {std::nullopt, QStringLiteral("--yes は --report と一緒に使います")};
    return {o, QString()};
}

}  // namespace sonaro::cli
