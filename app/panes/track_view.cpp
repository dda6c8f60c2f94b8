/*
 * Lists a work's audio files with their measurements. fill_tracks first tallies the findings by
 * relative path, keeping a count and the worst severity, then makes one row per file in the work's
 * order and looks both up. The maps it returns point at rows that the next fill deletes, so they
 * must be replaced together with the list.
 */
#include "panes/track_view.h"

#include "display/display.h"
#include "display/labels.h"
#include "panes/tree_style.h"

namespace sonaro::gui {

QTreeWidget* make_track_tree(QWidget* parent) {
    const auto L = Qt::AlignLeft, R = Qt::AlignRight;
    auto* tree = make_tree({{QString(), QStringLiteral("ファイル"), 300, L, true},
                            {QStringLiteral("ver"), QStringLiteral("版（フォルダ）"), 160, L, false},
                            {QStringLiteral("fmt"), QStringLiteral("形式"), 220, L, false},
                            {QStringLiteral("dur"), QStringLiteral("長さ"), 70, R, false},
                            {QStringLiteral("lufs"), QStringLiteral("LUFS"), 70, R, false},
                            {QStringLiteral("tp"), QStringLiteral("ピーク dBTP"), 90, R, false},
                            {QStringLiteral("lr"), QStringLiteral("L\u2212R dB"), 70, R, false},
                            {QStringLiteral("n"), QStringLiteral("指摘"), 50, R, false}},
                           8, QAbstractItemView::SingleSelection, parent);
    // The list is flat, so the space for expand arrows is dropped.
    tree->setRootIsDecorated(false);
    return tree;
}

QString track_row_id(const QString& rel) { return QStringLiteral("t:") + rel; }

TrackRows fill_tracks(QTreeWidget* tree, const Work& work, const std::vector<Finding>& findings) {
    tree->clear();
    TrackRows rows;
    QHash<QString, int> count;
    QHash<QString, QString> worst;
    for (const Finding& f : findings) {
        if (f.ignored) continue;
        // Counts information findings too, though they leave `worst` alone: a file with two of
        // them shows 2 in the default colour.
        ++count[f.rel];
        // An error overrides what was there, a warning gives way to an error already seen: W, E, W
        // ends as E.
        if (f.sev == QLatin1String("E")) worst[f.rel] = f.sev;
        else if (f.sev == QLatin1String("W") && worst.value(f.rel) != QLatin1String("E")) worst[f.rel] = f.sev;
    }
    for (int i = 0; i < static_cast<int>(work.audio.size()); ++i) {
        const AudioFile& a = work.audio[i];
        QString lufs, tp;
        // A file without stats keeps both level cells empty.
        if (a.stats) {
            lufs = display::level_text(a.stats->lufs);
            tp = display::level_text(a.stats->true_peak);
        }
        // A file without findings counts 0, which is shown as an empty cell.
        const int n = count.value(a.rel);
        auto* row = make_row(tree, track_row_id(a.rel),
                             {a.name(), display::folder_text(a.dir_rel),
                              display::format_text(a), display::duration_text(a), lufs, tp, display::lr_text(a),
                              n ? QString::number(n) : QString()});
        tree->addTopLevelItem(row);
        set_row_color(row, sev_color(worst.value(a.rel)));
        // Should two files share a relative path, the first row keeps the path, while file_of
        // still knows both rows.
        if (!rows.by_rel.contains(a.rel)) rows.by_rel.insert(a.rel, row);
        rows.file_of.insert(row, i);
    }
    return rows;
}

}  // namespace sonaro::gui
