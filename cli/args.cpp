#include "args.h"

#include "settings/settings.h"

namespace sonaro::cli {

namespace {

QString preset_names() {
    QStringList names;
    for (const settings::Preset& p : settings::PRESETS) names << p.name;
    return names.join(QStringLiteral("、"));
}

bool is_preset(const QString& name) {
    for (const settings::Preset& p : settings::PRESETS)
        if (p.name == name) return true;
    return false;
}

}  // namespace

QString usage() {
    return QStringLiteral(
               "使い方: sonaro-cli check [--json] [--blocks] [--preset 名前] [--report パス [--yes]] [--ffmpeg-meter] フォルダ...\n"
               "  check          作品フォルダを読み、音声ファイルごとの形式・長さ・測定値と指摘を表示します\n"
               "  --json         表ではなく作品の記録と指摘を JSON で出力します（数値でない値は null）\n"
               "  --blocks       JSON に 100 ms ごとのレベル（block_db）をすべて含めます\n"
               "  --preset 名前  この実行だけプリセットの基準で検査します（設定は保存しません）：%1\n"
               "  --report パス  検査レポート（HTML）を書きます。作品が 1 つならファイルか既存のフォルダ、\n"
               "                 複数なら既存のフォルダ（作品ごとに「検査レポート_{作品名}.html」。\n"
               "                 同じ名前の作品が続くときは「検査レポート_{作品名}_2.html」…）\n"
               "  --yes          すでにあるレポートを上書きします（なければ、あるレポートを挙げて何も検査しません）\n"
               "  --ffmpeg-meter ラウドネスとトゥルーピークを FFmpeg の ebur128 フィルターで測ります（遅い。比較用）\n"
               "  --help, -h     この説明を表示します\n"
               "フォルダの代わりにファイルを指定すると、そのファイルのあるフォルダを検査します。\n"
               "見つからないパスは標準エラーに知らせて飛ばし、残りを検査します。\n"
               "しきい値・無効にした項目・重要度の変更・無視した指摘は、プログラムのフォルダの settings.json から読みます。\n"
               "終了コード:\n"
               "  0  どの作品にもエラーがない（無視した指摘は数えません）\n"
               "  1  エラーのある作品がある\n"
               "  2  コマンドラインの誤り、検査できるフォルダがひとつもない、FFmpeg が見つからない、\n"
               "     レポートの保存先を使えない（フォルダがない、リンクなど、--yes なしで既存のレポートがある）\n"
               "  3  予期しないエラーで検査を終えられなかった（標準出力に書き込めなかったときも）\n"
               "  130  Ctrl+C で中止した（ほかのシグナルでは 128 + シグナル番号）\n")
        .arg(preset_names());
}

namespace {
bool is_help(const QString& a) {
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("help");
}
}  // namespace

ParseResult parse_args(const QStringList& args) {
    if (args.isEmpty()) return {std::nullopt, QStringLiteral("コマンドがありません")};
    if (is_help(args.front())) return {std::nullopt, QString(), true};
    Options o;
    o.command = args.front();
    if (o.command != QLatin1String("check"))
        return {std::nullopt, QStringLiteral("不明なコマンドです：") + o.command};
    bool options_done = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!options_done && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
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
            return {std::nullopt, QStringLiteral("不明なオプションです：") + a};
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
