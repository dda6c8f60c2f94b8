#include "cli/args.h"

namespace sonaro::cli {

QString usage() {
    return QStringLiteral(
        "使い方: sonaro-cli check [--json] [--blocks] フォルダ...\n"
        "  check     作品フォルダを読み、音声ファイルごとの形式・長さ・測定値を表示します\n"
        "  --json    表ではなく作品の記録を JSON で出力します（数値でない値は null）\n"
        "  --blocks  JSON に 100 ms ごとのレベル（block_db）をすべて含めます\n");
}

ParseResult parse_args(const QStringList& args) {
    if (args.isEmpty()) return {std::nullopt, QStringLiteral("コマンドがありません")};
    Options o;
    o.command = args.front();
    if (o.command != QLatin1String("check"))
        return {std::nullopt, QStringLiteral("不明なコマンドです：") + o.command};
    bool options_done = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!options_done && a == QLatin1String("--")) {
            options_done = true;
        } else if (!options_done && a == QLatin1String("--json")) {
            o.json = true;
        } else if (!options_done && a == QLatin1String("--blocks")) {
            o.blocks = true;
        } else if (!options_done && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return {std::nullopt, QStringLiteral("不明なオプションです：") + a};
        } else {
            o.folders << a;
        }
    }
    if (o.folders.isEmpty()) return {std::nullopt, QStringLiteral("フォルダを指定してください")};
    if (o.blocks && !o.json) return {std::nullopt, QStringLiteral("--blocks は --json と一緒に使います")};
    return {o, QString()};
}

}  // namespace sonaro::cli
