/*
 * Lays out a Work as text in two passes: work_table first builds every cell as a string, then
 * measures the columns with display_width and pads each cell to its column. The small helpers each
 * turn measurements of one file into the text of a cell. Widths are counted in terminal columns,
 * not characters, and the progress bar uses the same count to cut and erase its line.
 */
#include "table_output.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "checks/findings.h"
#include "display/display.h"

namespace sonaro::cli {

namespace {

// Tells by fixed ranges whether a code point takes two columns: U+3042 lies between 0x2E80 and
// 0xA4CF and does, while the half-width katakana U+FF71 lies past 0xFF60 and does not.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Text wider than the column comes back whole, without padding; it is never cut.
QString pad(const QString& s, int width, bool right) {
    const QString fill(std::max(0, width - display_width(s)), QLatin1Char(' '));
    return right ? fill + s : s + fill;
}

// Shows the highest of the values. On an empty vector max_element returns end(), which must not be
// read, so that case leaves with a blank cell first.
QString max_db(const std::vector<double>& v, const QString& unit) {
    if (v.empty()) return {};
    return display::level_text(*std::max_element(v.begin(), v.end()), unit);
}

QString rms(const TrackStats& s) {
    QStringList parts;
    for (double d : s.ch_rms_db) parts << display::level_text(d).trimmed();
    return parts.join(QLatin1Char('/')) + QStringLiteral(" dB");
}

// The largest offset counts whatever its sign: {-0.004, 0.001} gives 0.004, which is 0.4 percent,
// shown with two decimals.
QString dc(const TrackStats& s) {
    double m = 0.0;
    for (double d : s.dc) m = std::max(m, std::abs(d));
    return s.dc.empty() ? QString() : checks::fmt_fixed(m * 100.0, 2) + QLatin1Char('%');
}

// A plus sign marks a list that was cut: 100 stored runs with the flag set read "100+".
QString clips(const TrackStats& s) {
    return QString::number(s.clip_runs.size()) + (s.clip_runs_truncated ? QStringLiteral("+") : QString());
}

// An error replaces every other note. A file without stats gets only the mark for not analysed,
// and that early return also keeps the lines below from reading an empty a.stats.
QString notes(const AudioFile& a) {
    if (!a.error.isEmpty()) return a.error;
    if (!a.stats) return QStringLiteral("未解析");
    QStringList n;
    if (a.stats->truncated) n << QStringLiteral("ヘッダーより短い（途中で切れている）");
    if (a.stats->decode_errors > 0) n << QStringLiteral("デコードエラー ") + QString::number(a.stats->decode_errors);
    if (a.stats->nonfinite > 0) n << QStringLiteral("数値でないサンプル ") + QString::number(a.stats->nonfinite);
    if (!a.sha1.isEmpty()) n << QStringLiteral("SHA-1 ") + a.sha1.left(12);
    return n.join(QStringLiteral("、"));
}

}  // namespace

int display_width(const QString& text) {
    int w = 0;
    // toUcs4 joins surrogate pairs, so U+20000 counts once, as 2 columns, and not as two halves.
    for (char32_t c : text.toUcs4()) w += wide(c) ? 2 : 1;
    return w;
}

QString work_table(const Work& w) {
    // This list, the alignment flags and every row must have the same 12 cells, as the loops below
    // index them together: a row is 2 cells of text, 1 length, 8 measurements and 1 note.
    const QStringList head{QStringLiteral("ファイル"), QStringLiteral("形式"),     QStringLiteral("長さ"),
                           QStringLiteral("ラウドネス"), QStringLiteral("トゥルーピーク"), QStringLiteral("ピーク"),
                           QStringLiteral("RMS"),       QStringLiteral("L-R"),     QStringLiteral("相関"),
                           QStringLiteral("DC"),        QStringLiteral("クリップ"), QStringLiteral("備考")};
    // Which columns hold numbers and are aligned to the right.
    const std::vector<bool> right{false, false, true, true, true, true, true, true, true, true, true, false};

    std::vector<QStringList> rows;
    for (const AudioFile& a : w.audio) {
        QStringList r{display::printable(a.rel), display::printable(a.format_label())};
        // Either source can give the length; with neither, the cell stays blank.
        const bool timed = a.stats || a.probe;
        r << (timed ? display::time_text(a.duration()) : QString());
        if (const TrackStats* s = a.stats ? &*a.stats : nullptr) {
            r << display::level_text(s->lufs, QStringLiteral("LUFS")) << display::level_text(s->true_peak, QStringLiteral("dBTP"))
              << max_db(s->ch_peak_db, QStringLiteral("dBFS")) << rms(*s) << display::lr_text(*s)
              << (s->corr ? checks::fmt_fixed(*s->corr, 2) : QString()) << dc(*s) << clips(*s);
        } else {
            // Eight blanks stand in for the eight measurement cells, so that the note still lands
            // in the last column.
            for (int i = 0; i < 8; ++i) r << QString();
        }
        r << display::printable(notes(a));
        rows.push_back(r);
    }

    std::vector<int> width(head.size());
    for (qsizetype c = 0; c < head.size(); ++c) {
        width[c] = display_width(head[c]);
        for (const QStringList& r : rows) width[c] = std::max(width[c], display_width(r[c]));
    }
    const auto line = [&](const QStringList& cells) -> QString {
        QString out;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (c) out += QStringLiteral("  ");
            out += pad(cells[c], width[c], right[c]);
        }
        // No trailing blanks after an empty last column.
        while (out.endsWith(QLatin1Char(' '))) out.chop(1);
        return out + QLatin1Char('\n');
    };

    QString out = QStringLiteral("作品：") + display::printable(w.name) + QLatin1Char('\n') +
                  QStringLiteral("フォルダ：") + display::printable(w.path) + QLatin1Char('\n');
    // With no audio files the heading is left out too, and only the summary follows.
    if (!rows.empty()) {
        out += line(head);
        for (const QStringList& r : rows) out += line(r);
    }
    int errors = 0;
    for (const AudioFile& a : w.audio) errors += a.error.isEmpty() ? 0 : 1;
    // Each arg() fills the lowest marker left, so the calls must stay in the order %1 to %5. Only
    // numbers pass through it; names are joined with +, so a "%1" in a folder name stays as it is.
    out += QStringLiteral("音声 %1 件（エラー %2 件）、その他 %3 件、空のフォルダ %4 件、読めないフォルダ %5 件\n")
               .arg(w.audio.size())
               .arg(errors)
               .arg(w.others.size())
               .arg(w.empty_dirs.size())
               .arg(w.unreadable.size());
    for (const QString& d : w.unreadable) out += QStringLiteral("読めないフォルダ：") + display::printable(d) + QLatin1Char('\n');
    return out;
}

}  // namespace sonaro::cli
