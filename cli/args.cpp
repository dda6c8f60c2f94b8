/*
 * Reads the words after the command in one pass, collecting folders and switches into an Options
 * and stopping at the first word it must refuse. Rules that tie two options together wait until
 * the pass is over. The caller gets either options, an error text or the help flag.
 */
#include "args.h"

#include "options.h"
#include "settings/settings.h"
#include "usage.h"

namespace sonaro::cli {

namespace {

// Compares the whole name exactly, so case matters.
bool is_preset(const QString& name) {
    for (const settings::Preset& p : settings::PRESETS)
        if (p.name == name) return true;
    return false;
}

}  // namespace


ParseResult parse_args(const QStringList& args) {
    Options o;
    o.command = QStringLiteral("check");
    OptionReader r(args);
    while (r.next()) {
        if (r.positional()) {
            o.folders << r.current();
            continue;
        }
        // A switch takes no value: "--json=1" is no option of ours.
        const bool plain = !r.inline_value();
        // Help wins over whatever follows it and over the missing-folder check, but an unknown
        // option before it has already been refused.
        if (plain && is_help(r.given())) {
            return {std::nullopt, QString(), true};
        } else if (plain && r.is("--json")) {
            o.json = true;
        } else if (r.is("--report")) {
            o.report = r.value();
            // Refuses both a missing value and an empty one.
            if (!o.report || o.report->isEmpty())
                return {std::nullopt, QStringLiteral("--report にレポートの保存先を指定してください")};
        } else if (plain && r.is("--yes")) {
            o.yes = true;
        } else if (plain && r.is("--blocks")) {
            o.blocks = true;
        } else if (plain && r.is("--ffmpeg-meter")) {
            o.ffmpeg_meter = true;
        } else if (plain && r.is("--ffmpeg-tools")) {
            o.ffmpeg_tools = true;
        } else if (r.is("--preset")) {
            const std::optional<QString> name = r.value();
            if (!name)
                return {std::nullopt,
                        QStringLiteral("--preset にプリセット名を指定してください（%1）").arg(preset_names())};
            // Checked here so that run_check hands apply_preset only names from the list.
            if (!is_preset(*name))
                return {std::nullopt,
                        QStringLiteral("不明なプリセットです：%1（使えるもの：%2）").arg(*name, preset_names())};
            o.preset = *name;
        } else {
            return {std::nullopt, unknown_option(r.given())};
        }
    }
    // These checks follow the loop so that order does not matter: "--blocks --json" passes just as
    // "--json --blocks" does.
    if (o.folders.isEmpty()) return {std::nullopt, QStringLiteral("フォルダを指定してください")};
    if (o.blocks && !o.json) return {std::nullopt, QStringLiteral("--blocks は --json と一緒に使います")};
    if (o.yes && !o.report) return {std::nullopt, QStringLiteral("--yes は --report と一緒に使います")};
    return {o, QString()};
}

}  // namespace sonaro::cli
