/*
 * Fills the finding tree in two passes, first counting like findings, then making the rows. Each
 * row's id ties it to the vector it was filled from, and finding_index() turns that id back into
 * an index. Ids are therefore valid only with the list last passed to fill_findings().
 */
#include "finding_view.h"

#include <QHash>
#include <QPair>

#include "tree_style.h"

namespace sonaro::gui {

QTreeWidget* make_finding_tree(QWidget* parent) {
    const auto L = Qt::AlignLeft, R = Qt::AlignRight, C = Qt::AlignHCenter;
    return make_tree({{QString(), QStringLiteral("内容"), 420, L, true},
                      {QStringLiteral("sev"), QStringLiteral("重大度"), 60, C, false},
                      {QStringLiteral("code"), QStringLiteral("項目"), 50, C, false},
                      {QStringLiteral("target"), QStringLiteral("対象"), 360, L, true},
                      {QStringLiteral("time"), QStringLiteral("時刻"), 70, R, false}},
                     8, QAbstractItemView::SingleSelection, parent);
}

void fill_findings(QTreeWidget* tree, const std::vector<Finding>& findings) {
    tree->clear();
    // Counted up front, because the first row of a kind must already know whether it belongs in a
    // group. Ignored findings don't count.
    QHash<QPair<QString, QString>, int> group_size;
    for (const Finding& f : findings)
        if (!f.ignored) ++group_size[{f.code, f.sev}];

    QHash<QPair<QString, QString>, QTreeWidgetItem*> groups;
    for (int i = 0; i < static_cast<int>(findings.size()); ++i) {
        const Finding& f = findings[i];
        QTreeWidgetItem* parent = nullptr;
        const QPair<QString, QString> g{f.code, f.sev};
        // Like findings share both code and severity. Three of a kind with one ignored count as
        // two, so all three stay at the top level.
        if (!f.ignored && group_size.value(g) >= GROUP_MIN) {
            // The group takes the place of its first member, and later ones join it there: A, B,
            // A, A shows as group A with three rows, then B.
            parent = groups.value(g);
            if (!parent) {
                const Rule* rule = checks::rule(f.code);
                // A code without a rule is shown in place of the name.
                parent = make_row(tree, QStringLiteral("g:%1:%2").arg(f.code, f.sev),
                                  {QStringLiteral("%1（%2 件）").arg(rule ? rule->name : f.code).arg(group_size.value(g)),
                                   checks::sev_label(f.sev), f.code, QStringLiteral("▶ を開くと 1 件ずつ見られます"),
                                   QString()});
                tree->addTopLevelItem(parent);
                set_row_color(parent, sev_color(f.sev));
                groups.insert(g, parent);
            }
        }
        QString sev = checks::sev_label(f.sev);
        if (f.ignored) sev += QStringLiteral("（無視）");
        // `i` is the position in `findings`, not in the tree, so grouping doesn't disturb the
        // lookup.
        auto* row = make_row(tree, QStringLiteral("f:%1").arg(i),
                             {f.title, sev, f.code, f.rel.isEmpty() ? QStringLiteral("（作品全体）") : f.rel,
                              f.time ? checks::fmt_time(f.time) : QString()});
        if (parent) parent->addChild(row);
        else tree->addTopLevelItem(row);
        set_row_color(row, f.ignored ? IGNORED_COLOR : sev_color(f.sev));
    }
}

// "f:12" gives 12; a group row or an unreadable number gives nullopt. The upper bound isn't known
// here, so callers check it.
std::optional<int> finding_index(const QTreeWidgetItem* row) {
    const QString id = row_id(row);
    if (!id.startsWith(QLatin1String("f:"))) return std::nullopt;
    bool ok = false;
    const int i = id.mid(2).toInt(&ok);
    if (!ok) return std::nullopt;
    return i;
}

bool is_group_row(const QTreeWidgetItem* row) { return row_id(row).startsWith(QLatin1String("g:")); }

}  // namespace sonaro::gui
