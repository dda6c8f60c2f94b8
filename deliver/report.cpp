/*
 * Builds the check report as one HTML string and writes it out as bytes. build_at appends the page
 * from top to bottom, and the helpers above it each return a finished fragment, so the order of
 * the appends is the order on the page. Both build overloads lead to build_at and differ in
 * whether thresholds, and with them the pictures, are passed on; each save hands the built text to
 * write_report. Names and finding texts are escaped where they enter a fragment. Line breaks stay
 * "\n" until encode runs at the write.
 */
#include "report.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <cmath>

#include "base/errors.h"
#include "display/display.h"
#include "display/palette.h"
#include "html_escape.h"
#include "report_svg.h"
#include "files/output_file.h"
#include "settings/settings.h"

namespace sonaro::report {

using deliver::html_escape;

namespace detail {

// Not display::lr_text, on purpose: the window's list rounds the difference
// before it signs it and never shows "-0.0"; the report does (below).
QString lr_text(const TrackStats& s) {
    // The channel count and the list of levels are separate fields, so both are checked before the
    // two index reads below.
    if (s.channels != 2 || s.ch_rms_db.size() != 2) return {};
    const double l = s.ch_rms_db[0], r = s.ch_rms_db[1];
    // A silent channel is stored as minus infinity or a huge negative level.
    if (!std::isfinite(l) || !std::isfinite(r) || std::abs(l) >= 900.0 || std::abs(r) >= 900.0) return {};
    // Positive means the left channel is louder: -18.0 and -20.5 give "+2.5". The sign is written
    // by hand and the number from the absolute value, so it can't appear twice.
    const double d = l - r;
    // The sign follows the difference itself, so -0.03 reads "-0.0".
    return (std::signbit(d) ? QStringLiteral("-") : QStringLiteral("+")) + checks::fmt_fixed(std::abs(d), 1);
}

}  // namespace detail

namespace {

// The badge rules are named after the severity itself: finding_row writes `sev` as a class, so
// .sev.E, .sev.W and .sev.I must match its letters exactly. The cards use lower-case letters of
// their own, set in build_at.
const QString STYLE = QStringLiteral(R"(:root {
  --text: #1d1d24;
  --muted: #6b6b78;
  --line: #e2e2ea;
  --background: #fff;
  --soft: #f6f6fa;
  --error: )") + display::css_color(display::ERROR_RGB) + QStringLiteral(R"(;
  --warning: )") + display::css_color(display::WARNING_RGB) + QStringLiteral(R"(;
  --information: )") + display::css_color(display::INFORMATION_RGB) + QStringLiteral(R"(;
  --accent: #4b3f8f;
}
* { box-sizing: border-box; }
body {
  margin: 0;
  background: var(--background);
  color: var(--text);
  font: 14px/1.6 "Yu Gothic UI", "Hiragino Sans", "Noto Sans JP", sans-serif;
}
main { max-width: 1100px; margin: 0 auto; padding: 32px 20px 64px; }
h1 { font-size: 22px; margin: 0 0 4px; display: flex; align-items: center; gap: 10px; }
.symbol { width: 40px; height: 40px; flex: 0 0 auto; }
h2 { font-size: 16px; margin: 32px 0 8px; padding-bottom: 4px; border-bottom: 2px solid var(--accent); }
.meta { color: var(--muted); font-size: 12px; }
.summary { display: flex; flex-wrap: wrap; gap: 12px; margin: 16px 0; }
.card {
  border: 1px solid var(--line);
  border-radius: 8px;
  padding: 10px 16px;
  min-width: 120px;
  background: var(--soft);
}
.card b { display: block; font-size: 22px; }
.card.e b { color: var(--error); }
.card.w b { color: var(--warning); }
.card.i b { color: var(--information); }
.table-wrap { overflow-x: auto; }
table { width: 100%; border-collapse: collapse; font-size: 13px; }
th, td {
  border-bottom: 1px solid var(--line);
  padding: 6px 8px;
  text-align: left;
  vertical-align: top;
}
th { background: var(--soft); font-weight: 600; white-space: nowrap; }
td.num { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
.sev {
  display: inline-block;
  min-width: 44px;
  text-align: center;
  border-radius: 4px;
  color: #fff;
  font-size: 12px;
  padding: 1px 6px;
  white-space: nowrap;
}
.sev.E { background: var(--error); }
.sev.W { background: var(--warning); }
.sev.I { background: var(--information); }
.path { font-family: "Consolas", "BIZ UDGothic", monospace; font-size: 12px; word-break: break-all; }
.fix { color: var(--muted); font-size: 12px; }
.ok { color: )") + display::css_color(display::OK_RGB) + QStringLiteral(R"(; font-weight: 600; }
tr.ignored td { opacity: 0.5; }
@media print {
  main { padding: 0; }
  h2 { break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
}
)");

// Five columns: the cell order in finding_row and the colspan in findings_table must change along
// with this row.
const QString FINDING_HEADER =
    QStringLiteral("<tr><th>重大度</th><th>項目</th><th>対象</th><th>時刻</th><th>内容</th></tr>\n");

QString finding_row(const Finding& f) {
    QString row = QStringLiteral("<tr class=\"") + (f.ignored ? QStringLiteral("ignored") : QString()) +
                  QStringLiteral("\"><td><span class=\"sev ") + html_escape(f.sev) + QStringLiteral("\">") +
                  html_escape(checks::sev_label(f.sev)) + QStringLiteral("</span></td><td>") + html_escape(f.code) +
                  QStringLiteral("</td><td class=\"path\">") + html_escape(display::target_text(f)) +
                  QStringLiteral("</td><td class=\"num\">") + checks::fmt_time(f.time) +
                  QStringLiteral("</td><td><b>") + html_escape(f.title) + QStringLiteral("</b><br>") +
                  html_escape(f.detail);
    // Without this test a finding that has no fix would show the label with nothing after it.
    if (!f.fix.isEmpty())
        row += QStringLiteral("<div class=\"fix\">直し方：") + html_escape(f.fix) + QStringLiteral("</div>");
    row += QStringLiteral("</td></tr>\n");
    return row;
}

// The pointers lead into the caller's list of findings, which must outlive this call. `none_row`
// decides whether an empty list says so in a row of its own or leaves just the header.
QString findings_table(const std::vector<const Finding*>& list, bool none_row) {
    QString t = QStringLiteral("<div class=\"table-wrap\"><table>\n") + FINDING_HEADER;
    for (const Finding* f : list) t += finding_row(*f);
    if (list.empty() && none_row) t += QStringLiteral("<tr><td colspan=\"5\">なし</td></tr>\n");
    t += QStringLiteral("</table></div>\n");
    return t;
}

// A track that could not be probed or measured keeps its row, with the cells that depend on it
// left empty. A count of 0 is left blank as well, so that tracks with findings stand out.
QString track_row(const AudioFile& f, int active_findings) {
    QString duration, lufs, peak, lr;
    if (f.probe) duration = checks::fmt_time(f.duration());
    if (f.stats) {
        lufs = checks::fmt_db(f.stats->lufs, QString());
        peak = checks::fmt_db(f.stats->true_peak, QString());
        lr = detail::lr_text(*f.stats);
    }
    // Closes the cell before and opens the next, so each value in the chain below needs just this
    // one piece between it and its neighbour.
    const QString open_num = QStringLiteral("</td><td class=\"num\">");
    return QStringLiteral("<tr><td class=\"path\">") + html_escape(f.rel) + QStringLiteral("</td><td>") +
           html_escape(f.format_label()) + open_num + duration + open_num + lufs + open_num + peak + open_num + lr +
           open_num + (active_findings > 0 ? QString::number(active_findings) : QString()) +
           QStringLiteral("</td></tr>\n");
}

// Inserts its arguments without escaping: callers pass literals and formatted numbers, and any
// free text would have to be escaped first. `cls` is the whole class attribute, such as "card e".
QString card(const QString& cls, const QString& number, const QString& label) {
    return QStringLiteral("<div class=\"") + cls + QStringLiteral("\"><b>") + number + QStringLiteral("</b>") + label +
           QStringLiteral("</div>\n");
}

}  // namespace

namespace detail {

QString logo(const QString& svg_path) {
    QFile file(svg_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a read error, so only this test keeps half an SVG out
    // of the page.
    if (file.error() != QFileDevice::NoError) return {};
    // Stateless makes a character cut off at the end of the file count as an error; otherwise the
    // decoder would hold it back for a next call.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError()) return {};
    // The file's own line breaks become the report's CR LF when it is saved.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Must follow the CR LF replacement: the other way round, each pair would become two line
    // breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The searched text is five characters long, so the class lands right behind its space: "<svg
    // width=" becomes "<svg class="symbol" width=". That class gives the logo its size in the
    // style sheet. Text without a match is returned unchanged.
    const qsizetype at = text.indexOf(QStringLiteral("<svg "));
    if (at >= 0) text.insert(at + 5, QStringLiteral("class=\"symbol\" "));
    return text;
}

QString build_at(const Work& work, const std::vector<Finding>& findings, const QString& preset,
                 const QDateTime& checked, const Thresholds* pictures) {
    const checks::Counts count = checks::counts(findings);
    const std::optional<double> loudness = checks::work_loudness(work);
    // Active findings by relative path, for the last column of the track table: a file with three
    // findings, one of them ignored, shows 2.
    QHash<QString, int> per_file;
    std::vector<const Finding*> active, ignored;
    for (const Finding& f : findings) {
        if (f.ignored) {
            ignored.push_back(&f);
        } else {
            active.push_back(&f);
            ++per_file[f.rel];
        }
    }
    // Escaped once for both the title and the heading; escaping it again there would show the
    // entities as text.
    const QString name = html_escape(work.name);

    QString html;
    // An estimate that spares regrowth, not a limit: 20 findings and 10 tracks reserve 16384 + 30
    // * 400 = 28384 characters. Pictures are not counted in.
    html.reserve(16 * 1024 + qsizetype(findings.size() + work.audio.size()) * 400);
    html += QStringLiteral(
                "<!doctype html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>検査レポート：") +
            name + QStringLiteral("</title>\n<style>\n") + STYLE +
            QStringLiteral("</style>\n</head>\n<body>\n<main>\n");

    // The logo is markup and goes in unescaped; when it is empty the heading is just the text.
    html += QStringLiteral("<h1>") + logo(QDir(settings::base_dir()).filePath(QStringLiteral("symbol.svg"))) +
            QStringLiteral("検査レポート：") + name + QStringLiteral("</h1>\n");
    html += QStringLiteral("<div class=\"meta\">検査日時 ") + checked.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
            QStringLiteral(" ／ ") + html_escape(display::app_title()) + QLatin1Char('\n');
    if (!preset.isEmpty()) html += QStringLiteral("／ 検査プリセット ") + html_escape(preset);
    html += QStringLiteral("</div>\n");

    html += QStringLiteral("<div class=\"summary\">\n");
    html += card(QStringLiteral("card e"), QString::number(count.e), QStringLiteral("エラー"));
    html += card(QStringLiteral("card w"), QString::number(count.w), QStringLiteral("警告"));
    html += card(QStringLiteral("card i"), QString::number(count.i), QStringLiteral("情報"));
    html += card(QStringLiteral("card"), QString::number(work.audio.size()), QStringLiteral("音声ファイル"));
    html += card(QStringLiteral("card"), loudness ? checks::fmt_db(loudness, QString()) : QStringLiteral("―"),
                 QStringLiteral("作品全体 LUFS"));
    html += QStringLiteral("</div>\n");
    // Information findings do not hold this line back: 0 errors, 0 warnings and 3 notes still show
    // it.
    if (count.e == 0 && count.w == 0) html += QStringLiteral("<p class=\"ok\">エラー・警告はありません。</p>\n");

    html += QStringLiteral("<h2>指摘</h2>\n") + findings_table(active, true);

    html += QStringLiteral(
        "<h2>トラック</h2>\n<div class=\"table-wrap\"><table>\n"
        "<tr><th>ファイル</th><th>形式</th><th>長さ</th><th>LUFS</th><th>ピーク dBTP</th>"
        "<th>L−R dB</th><th>指摘</th></tr>\n");
    // value() gives 0 for a track without active findings and adds no entry.
    for (const AudioFile& f : work.audio) html += track_row(f, per_file.value(f.rel));
    html += QStringLiteral("</table></div>\n");

    // The whole section is dropped when nothing was ignored, so the table never needs its empty
    // row.
    if (!ignored.empty()) html += QStringLiteral("<h2>無視した指摘</h2>\n") + findings_table(ignored, false);

    if (pictures) html += picture_sections(work, findings, *pictures);

    html += QStringLiteral("</main>\n</body>\n</html>\n");
    return html;
}

// Working on bytes is sound because in UTF-8 the values of CR and LF never occur inside a longer
// character.
QByteArray encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Room for one added byte in every 16: 1600 bytes reserve 1700. Shorter lines on average just
    // make the buffer grow.
    out.reserve(utf8.size() + utf8.size() / 16);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r') {
            // Skips the LF of a pair so that it yields one break, not two; the length test covers
            // a CR as the last byte.
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace detail

namespace {

// The target changes at commit, so an exception while encoding or writing leaves this function
// before that step.
void write_report(const QString& path, files::Replace replace, const QString& html) {
    files::OutputFile out(path, replace);
    out.write(detail::encode(html));
    out.commit();
}

}  // namespace

// The printed time is the local clock at this call, so repeated builds of the same findings can
// differ in that line.
QString build(const Work& work, const std::vector<Finding>& findings, const QString& preset) {
    return detail::build_at(work, findings, preset, QDateTime::currentDateTime());
}

// Passing the address is what switches the pictures on; it is used during this call and not kept
// by build_at.
QString build(const Work& work, const std::vector<Finding>& findings, const QString& preset,
              const Thresholds& thresholds) {
    return detail::build_at(work, findings, preset, QDateTime::currentDateTime(), &thresholds);
}

// The report is built before write_report opens its output, so a failure while building touches no
// file.
void save(const QString& path, files::Replace replace, const Work& work, const std::vector<Finding>& findings,
          const QString& preset) {
    write_report(path, replace, build(work, findings, preset));
}

void save(const QString& path, files::Replace replace, const Work& work, const std::vector<Finding>& findings,
          const QString& preset, const Thresholds& thresholds) {
    write_report(path, replace, build(work, findings, preset, thresholds));
}

}  // namespace sonaro::report
