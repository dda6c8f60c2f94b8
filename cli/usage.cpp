/*
 * Builds the help and refusal texts as strings and prints nothing itself, so the caller chooses
 * the stream. Each command's help begins with one unbroken usage line, because usage_line() cuts
 * the whole text at its first line break. Export, trial and zip end with the same two shared
 * blocks, while check and info spell out their own exit codes. Peak ceilings and preset names are
 * taken from the constants the program works with when the text is built.
 */
#include "usage.h"

#include <QStringList>

#include "display/labels.h"
#include "sales.h"
#include "settings/settings.h"
#include "trial.h"

namespace sonaro::cli {

// Reads the names from settings::PRESETS on each call, so a preset added there shows up in the
// check help without a change here.
QString preset_names() {
    QStringList names;
    for (const settings::Preset& p : settings::PRESETS) names << p.name;
    return names.join(QStringLiteral("、"));
}

namespace {

// Plain UTF-8 bytes rather than a QString, so each use goes through QString::fromUtf8. The numbers
// must agree with what the commands return: run_trial, for one, gives 1 when some excerpt or the
// digest failed. Check is not served by this list, since its 1 means that a work has errors.
const char* const EXIT_DELIVER =
    "終了コード:\n"
    "  0  すべて書き出した\n"
    "  1  書き出せなかったファイルがある（ほかは書き出した）\n"
    "  2  コマンドラインの誤り、出力先が使えない、FFmpeg が見つからないなど、書き出す前に止めた\n"
    "  3  予期しないエラーで終えられなかった\n"
    "  130  Ctrl+C で中止した（ほかのシグナルでは 128 + シグナル番号）。途中のファイルは残りません\n";

// The loudness modes, as the export and the trial take them.
QString loudness_help(const QString& what) {
    // Export and trial both show the sales ceiling in these mode lines; trial_help takes the
    // ceiling of its --target-lufs line from trial::TP_CEILING instead.
    const QString ceiling = display::ceiling_text(sales::TP_CEILING);
    // `what` is the noun for the thing being levelled: "トラック" from export_help, "区間" from
    // trial_help. The text ends with a line break, so the option that follows starts on its own
    // line.
    return QStringLiteral("  --loudness 方式  ") + what + QStringLiteral("の音量のそろえ方（gain 以外は、そろえる設定も入れます）：\n"
                          "                 gain：ゲインのみ（既定。ピークが ") + ceiling +
           QStringLiteral(" を超えるトラックは目標まで上げません）\n"
                          "                 limiter：リミッターで目標までそろえます（どのトラックも目標の ±0.5 LU、ピーク ") + ceiling +
           QStringLiteral(" 以下。書き出したファイルを測って確かめます）\n"
                          "                 album：作品全体で同じゲイン（版フォルダごとに 1 つ。トラック間の音量差を保ち、最も大きいピークで ") +
           ceiling + QStringLiteral(" まで）\n");
}

// Goes in front of EXIT_DELIVER. The last sentence holds for trial because run_trial fills its
// options from the stored settings before it reads the arguments over them.
const char* const COMMON_DELIVER =
    "  --yes          すでにある出力を上書きします（なければ、あるものを挙げて何も書きません）\n"
    "  --help, -h     この説明を表示します\n"
    "出力先は作品フォルダの外に限ります（既定は作品フォルダの隣の「{作品名}_ソナロ出力」）。\n"
    "省略したオプションは、画面で最後に選んだ設定（settings.json）を使います。設定は変えません。\n";

}  // namespace

// The preset names fill the %1 in the --preset line. As the text passes through arg(), a literal
// percent sign followed by a digit would be taken for another placeholder. Names in braces, such
// as {作品名}, are shown to the user as they stand.
QString check_help() {
    return QStringLiteral(
               "使い方: sonaro-cli check [--json] [--blocks] [--preset 名前] [--report パス [--yes]] [--ffmpeg-meter] [--ffmpeg-tools] フォルダ...\n"
               "  check          作品フォルダを読み、音声ファイルごとの形式・長さ・測定値と指摘を表示します\n"
               "  --json         表ではなく作品の記録と指摘を JSON で出力します（数値でない値は null）\n"
               "  --blocks       JSON に 100 ms ごとのレベル（block_db）をすべて含めます\n"
               "  --preset 名前  この実行だけプリセットの基準で検査します（設定は保存しません）：%1\n"
               "  --report パス  検査レポート（HTML）を書きます。作品が 1 つならファイルか既存のフォルダ、\n"
               "                 複数なら既存のフォルダ（作品ごとに「検査レポート_{作品名}.html」。\n"
               "                 同じ名前の作品が続くときは「検査レポート_{作品名}_2.html」…）\n"
               "  --yes          すでにあるレポートを上書きします（なければ、あるレポートを挙げて何も検査しません）\n"
               "  --ffmpeg-meter ラウドネスとトゥルーピークを FFmpeg の ebur128 フィルターで測ります（遅い。比較用）\n"
               "  --ffmpeg-tools ファイルごとに ffprobe と ffmpeg を起動して測ります（遅い。比較用）\n"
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
               "  130  Ctrl+C で中止した（ほかのシグナルでは 128 + シグナル番号）\n").arg(preset_names());
}

// The usage is split over several source literals, which the compiler joins; the first line break
// comes only after [--yes]. One put in earlier would shorten what usage_line() returns. The
// ceiling is joined in with +, so this text has no placeholders to keep in step.
QString export_help() {
    return QStringLiteral(
               "使い方: sonaro-cli export フォルダ [--out フォルダ] [--format wav,flac,mp3,m4a] [--layout format|version] "
               "[--normalize LUFS | --no-normalize] [--loudness gain|limiter|album] [--album 名前] [--artist 名前] [--cover ファイル | --no-cover] "
               "[--fix-edges | --no-fix-edges] [--fix-dc | --no-fix-dc] [--fix-hum | --no-fix-hum] "
               "[--trim-silence [秒] | --no-trim-silence] [--keep-number-in-title | --no-keep-number-in-title] "
               "[--source 版フォルダ]... [--yes]\n"
               "  export         作品の販売用ファイルを書き出します\n"
               "  --out フォルダ  出力先（既定：「{作品名}_ソナロ出力」の「販売用」）\n"
               "  --format 形式   書き出す形式をコンマで区切って：wav、flac、mp3、m4a\n"
               "  --layout 並び   format：形式のフォルダの下に版、version：版のフォルダの下に形式\n"
               "  --normalize LUFS  トラックの音量を目標の LUFS にそろえます（ピークは ") +
           display::ceiling_text(sales::TP_CEILING) + QStringLiteral(" まで）\n") +
           loudness_help(QStringLiteral("トラック")) +
           QStringLiteral(
               "  --album 名前、--artist 名前  アルバム名とアーティスト名のタグ\n"
               "  --keep-number-in-title  曲名にファイル名の先頭の番号（「01_」など）を残します（既定は除きます）\n"
               "  --cover ファイル  埋め込むジャケット画像（JPEG か PNG）。--no-cover で埋め込みません\n"
               "  --fix-edges    急な始まり・終わりに短いフェードを付けます（A9 の出たトラックだけ）\n"
               "  --fix-dc       DC オフセットを取り除きます（A10 の出たトラックだけ）\n"
               "  --fix-hum      電源のハム（50/60 Hz と倍音）を取り除きます（A14 の出たトラックだけ）\n"
               "  --trim-silence [秒]  長い無音を両端に指定の秒数（既定 1.0）だけ残して詰めます（A7 の出たトラックだけ）\n"
               "  --source 版フォルダ  書き出す版のフォルダ（何度でも。既定は版ごとに最も音質のよいフォルダ）\n") +
           QString::fromUtf8(COMMON_DELIVER) + QString::fromUtf8(EXIT_DELIVER);
}

// Has to be kept in step with read_options() in the trial command by hand: an option added there
// appears here only when written into both the usage line and the list. The four --kbps rates are
// likewise repeated there, in the check and in its refusal.
QString trial_help() {
    return QStringLiteral(
               "使い方: sonaro-cli trial フォルダ [--out フォルダ] [--head 秒 | --whole] [--fade-in 秒] [--fade-out 秒] "
               "[--watermark none|beep|ファイル] [--every 秒] [--watermark-db dB] [--digest | --no-digest] [--digest-part 秒] "
               "[--kbps 128|192|256|320] [--target-lufs LUFS | --align | --no-align] [--loudness gain|limiter|album] [--skip-silence | --no-skip-silence] "
               "[--tags | --no-tags] [--source 版フォルダ]... [--yes]\n"
               "  trial          試聴用の体験版（トラックごとの MP3 と試聴ダイジェスト）を作ります\n"
               "  --out フォルダ  出力先（既定：「{作品名}_ソナロ出力」の「体験版」）\n"
               "  --head 秒      各トラックの冒頭から使う長さ。--whole でトラック全体\n"
               "  --fade-in 秒、--fade-out 秒  区間の始まりと終わりのフェード\n"
               "  --watermark 種類  透かし：none（なし）、beep（ビープ音）、音声ファイルのパス\n"
               "  --every 秒     透かしを入れる間隔（0 で入れません）\n"
               "  --watermark-db dB  透かしの音量\n"
               "  --digest       選んだ区間を 1 ファイルにつないだ「試聴ダイジェスト」も作ります\n"
               "  --digest-part 秒  ダイジェストに使う各区間の冒頭の秒数（0 で区間全体）\n"
               "  --kbps 値      MP3 のビットレート\n"
               "  --target-lufs LUFS  区間とダイジェストの音量をそろえる目標（ピークは ") +
           display::ceiling_text(trial::TP_CEILING) +
           QStringLiteral(" まで）。--no-align でそろえません\n") +
           loudness_help(QStringLiteral("区間")) +
           QStringLiteral(
               "  --skip-silence 検査で見つかった冒頭の無音のあとから区間を始めます。--no-skip-silence で曲の頭から\n"
               "  --tags         書き出しと同じアルバム名・アーティスト名・ジャケット画像を付けます。--no-tags で曲名だけ\n"
               "  --source 版フォルダ  区間を取る版のフォルダ（何度でも。既定は最も音質のよいフォルダ）\n") +
           QString::fromUtf8(COMMON_DELIVER) + QString::fromUtf8(EXIT_DELIVER);
}

// Takes no loudness block, since zip only packs files already written. The two shared blocks at
// the end supply --yes, --help and the exit codes, so they are not listed here.
QString zip_help() {
    return QStringLiteral(
               "使い方: sonaro-cli zip フォルダ [--out フォルダ] [--sales フォルダ] [--split] [--split-size | --no-split-size] "
               "[--limit-mb MB] [--trial フォルダ | --no-trial] "
               "[--extra 相対パス]... [--no-extras] [--trial-extra 相対パス]... [--no-trial-extras] [--yes]\n"
               "  zip            書き出した販売用ファイルと体験版を、アップロード用の zip にまとめます（音声の測定はしません）\n"
               "  --out フォルダ  zip の保存先（既定：「{作品名}_ソナロ出力」）\n"
               "  --sales フォルダ  製品版のフォルダ（既定：その中の「販売用」）\n"
               "  --split        最上位のフォルダ（形式）ごとに別の zip にします（容量の上限を超えるとき用）\n"
               "  --split-size   上限を超える zip を、上限を超えないように「{名前}_1.zip」「{名前}_2.zip」…に分けます。\n"
               "                 フォルダはなるべくまとめ、ファイルは分けません。1 つで上限を超えるファイルは入れられません\n"
               "                 （既定は zip の画面で最後に選んだもの）。--no-split-size で分けずに知らせるだけにします\n"
               "  --limit-mb MB  この実行だけ zip の上限を変えます（0 で上限なし。既定は設定の上限）\n"
               "  --trial フォルダ  体験版のフォルダ（既定：「体験版」があれば）。--no-trial で作りません\n"
               "  --extra 相対パス  製品版の zip に入れる作品フォルダのファイル（何度でも）。--no-extras で入れません\n"
               "  --trial-extra 相対パス  体験版の zip に入れるファイル（何度でも）。--no-trial-extras で入れません\n"
               "同梱物を指定しないときは、zip の画面で最後に選んだもの、なければ製品版にはすべて、\n"
               "体験版には作品フォルダ直下の文書とジャケット画像だけを入れます。リンクは入れません。\n") +
           QString::fromUtf8(COMMON_DELIVER) + QString::fromUtf8(EXIT_DELIVER);
}

// Stands alone without the shared blocks: --yes here concerns a single output file, and the exit
// codes have no 1, because a work with no measurable audio ends with 2.
QString info_help() {
    return QStringLiteral(
        "使い方: sonaro-cli info フォルダ [--format text|csv|html] [--output ファイル [--yes]]\n"
        "  info           作品を検査し、販売ページ用の作品情報（版フォルダごとの曲名・長さ・形式・ラウドネスと\n"
        "                 総再生時間）を表示します。曲は書き出しと同じもの、曲名も書き出しのタグと同じです\n"
        "  --format 形式   text（そのまま貼れる文章。既定）、csv（表計算用）、html（表）\n"
        "  --output ファイル  表示せずにファイルに保存します（CSV は Excel で開けるよう BOM 付きの UTF-8）。\n"
        "                 保存先は作品フォルダの外に限ります\n"
        "  --yes          すでにあるファイルを上書きします（なければ、あることを知らせて何も書きません）\n"
        "  --help, -h     この説明を表示します\n"
        "終了コード:\n"
        "  0  表示した、または保存した\n"
        "  2  コマンドラインの誤り、保存先が使えない、FFmpeg が見つからないなど、検査する前に止めた。\n"
        "     測定できた音声ファイルがない\n"
        "  3  予期しないエラーで終えられなかった（標準出力や保存先に書き込めなかったときも）\n"
        "  130  Ctrl+C で中止した（ほかのシグナルでは 128 + シグナル番号）\n");
}

// Not reachable through command_help(), which knows command words only. A new command needs a line
// here as well as a branch there.
QString overview() {
    return QStringLiteral(
        "使い方: sonaro-cli コマンド [オプション] フォルダ\n"
        "  check   作品フォルダを検査し、指摘を表示します（--report で検査レポートも書きます）\n"
        "  export  販売用ファイル（WAV・FLAC・MP3・M4A）を書き出します\n"
        "  trial   体験版（MP3 の試聴区間と試聴ダイジェスト）を作ります\n"
        "  zip     販売用ファイルと体験版をアップロード用の zip にまとめます\n"
        "  info    販売ページ用の作品情報（曲名・長さ・形式・ラウドネス）を表示します\n"
        "コマンドごとの説明：sonaro-cli コマンド --help\n"
        "版とライセンス：sonaro-cli --version\n");
}

// The match is exact and case-sensitive: "trial" finds its help, "Trial" gives empty text.
QString command_help(const QString& command) {
    if (command == QLatin1String("check")) return check_help();
    if (command == QLatin1String("export")) return export_help();
    if (command == QLatin1String("trial")) return trial_help();
    if (command == QLatin1String("zip")) return zip_help();
    if (command == QLatin1String("info")) return info_help();
    return {};
}

// Section 0 is everything before the first line break, so the reminder can't drift from the full
// help. For "info" it is the line ending in "[--output ファイル [--yes]]"; for an unknown command it
// is empty, as the help is.
QString usage_line(const QString& command) { return command_help(command).section(QLatin1Char('\n'), 0, 0); }

// Compares the whole argument, so "--help=x" does not count as asking for help.
bool is_help(const QString& arg) { return arg == QLatin1String("--help") || arg == QLatin1String("-h"); }

// The modes are written out here, while the trial command tests against settings::LOUDNESS_MODES.
// A mode added to that list also needs this text, loudness_help() and the two usage lines.
QString loudness_refused(const QString& value) {
    return QStringLiteral("--loudness は gain、limiter、album のどれかです：") + value;
}

QString unknown_option(const QString& option) { return QStringLiteral("不明なオプションです：") + option; }

// For text that does not parse as a number: "--head" with "abc" gives "--head には数字を指定してください：abc".
// The trial command reports a number outside its limits through out_of_range() instead.
QString not_a_number(const QString& option, const QString& value) {
    return option + QStringLiteral(" には数字を指定してください：") + value;
}

// Serves both no folder and one too many; in the second case the trial command appends "：" and the
// extra argument.
QString one_work_folder() { return QStringLiteral("作品フォルダを 1 つ指定してください"); }

// Takes the options as they should be read, value included where it matters: the trial command
// passes "--loudness limiter" and "--no-align", because --loudness gain does not conflict.
QString not_together(const QString& a, const QString& b) {
    return a + QStringLiteral(" と ") + b + QStringLiteral(" は一緒に使えません");
}

}  // namespace sonaro::cli
