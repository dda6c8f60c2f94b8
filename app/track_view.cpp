/*
 * Builds the table of audio files and refills it from a work and its findings. fill_tracks first
 * condenses the findings into a count and a worst severity per relative path, then makes one row
 * per audio file and looks both up by that path. A finding whose path matches no file therefore
 * shows nowhere in this table.
 */
#include "track_view.h"

#include <QHash>
#include <cmath>

#include "tree_style.h"

namespace sonaro::gui {

QTreeWidget* make_track_tree(QWidget* parent) {
    const auto L = Qt::AlignLeft, R = Qt::AlignRight;
    // The column order is a contract with fill_tracks, which passes its cell texts by position:
    // add or move a column in both places.
    auto* tree = make_tree({{QString(), QStringLiteral("ファイル"), 300, L, true},
                            {QStringLiteral("ver"), QStringLiteral("版（フォルダ）"), 160, L, false},
                            {QStringLiteral("fmt"), QStringLiteral("形式"), 220, L, false},
                            {QStringLiteral("dur"), QStringLiteral("長さ"), 70, R, false},
                            {QStringLiteral("lufs"), QStringLiteral("LUFS"), 70, R, false},
                            {QStringLiteral("tp"), QStringLiteral("ピーク dBTP"), 90, R, false},
                            {QStringLiteral("lr"), QStringLiteral("L\u2212R dB"), 70, R, false},
                            {QStringLiteral("n"), QStringLiteral("指摘"), 50, R, false}},
                           8, QAbstractItemView::SingleSelection, parent);
    tree->setRootIsDecorated(false);
    return tree;
}

QString track_row_id(const QString& rel) { return QStringLiteral("t:") + rel; }

QString lr_text(const AudioFile& file) {
    if (!file.stats) return {};
    const TrackStats& s = *file.stats;
    if (s.channels != 2 || s.ch_rms_db.size() != 2) return {};
    const double l = s.ch_rms_db[0], r = s.ch_rms_db[1];
    // Digital silence on a channel is stored as a huge negative level.
    if (!std::isfinite(l) || !std::isfinite(r) || std::abs(l) >= 900 || std::abs(r) >= 900) return {};
    // Levels of -18.04 and -20.3 differ by 2.26 and give "+2.3". A difference of -0.04 rounds to
    // negative zero, which the next line turns positive.
    double d = std::round((l - r) * 10.0) / 10.0;
    if (d == 0.0) d = 0.0;  // "+0.0", never "-0.0"
    return QString::asprintf("%+.1f", d);
}

namespace {
// Meant for files that have stats: a missing or infinite level reads as minus infinity, while
// fill_tracks leaves the cell blank for a file without stats.
QString _level(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return QStringLiteral("\u2212\u221E");
    return checks::fmt_db(v, QString());
}
}  // namespace

void fill_tracks(QTreeWidget* tree, const Work& work, const std::vector<Finding>& findings) {
    tree->clear();
    QHash<QString, int> count;
    QHash<QString, QString> worst;
    for (const Finding& f : findings) {
        if (f.ignored) continue;
        ++count[f.rel];
        // E wins in whatever order the findings come: W, E, W leaves E with a count of 3. Other
        // severities raise the count but leave the colour alone.
        if (f.sev == QLatin1String("E")) worst[f.rel] = f.sev;
        else if (f.sev == QLatin1String("W") && worst.value(f.rel) != QLatin1String("E")) worst[f.rel] = f.sev;
    }
    for (const AudioFile& a : work.audio) {
        QString fmt, dur, lufs, tp;
        // A file with neither a probe nor an error keeps these cells empty.
        if (a.probe) {
            fmt = a.format_label();
            dur = checks::fmt_time(a.duration());
        } else if (!a.error.isEmpty()) {
            fmt = QStringLiteral("読込不可");
        }
        if (a.stats) {
            lufs = _level(a.stats->lufs);
            tp = _level(a.stats->true_peak);
        }
        const int n = count.value(a.rel);
        auto* row = make_row(tree, track_row_id(a.rel),
                             {a.name(), a.dir_rel.isEmpty() ? QStringLiteral("（直下）") : a.dir_rel, fmt, dur, lufs, tp,
                              lr_text(a), n ? QString::number(n) : QString()});
        tree->addTopLevelItem(row);
        // For a file without errors or warnings the lookup yields an empty string, so sev_color
        // has to accept that too.
        set_row_color(row, sev_color(worst.value(a.rel)));
    }
}

}  // namespace sonaro::gui
