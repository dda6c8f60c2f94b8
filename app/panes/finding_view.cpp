/*
 * Fills the finding list in two passes: the first counts the findings that are not ignored by code
 * and severity, the second makes the rows and gathers a pair that reaches GROUP_MIN under a group
 * row. The FindingRows it returns links row pointers with indices into the findings vector, in
 * both directions. Those links hold for one fill: the next one deletes the rows, and the caller
 * must then use the new result.
 */
#include "panes/finding_view.h"

#include <QPair>

#include "display/display.h"
#include "panes/tree_style.h"

namespace sonaro::gui {

namespace {
// Written before the title of an ignored finding: the severity column is too
// narrow to show "（無視）" after a label, so there it draws the label alone
// and the grey row and this mark tell the state.
const QString IGNORED_MARK = QStringLiteral("（無視）");
}  // namespace

QTreeWidget* make_finding_tree(QWidget* parent) {
    const auto L = Qt::AlignLeft, R = Qt::AlignRight, C = Qt::AlignHCenter;
    return make_tree({{QString(), QStringLiteral("内容"), 420, L, true},
                      {QStringLiteral("sev"), QStringLiteral("重大度"), 60, C, false},
                      {QStringLiteral("code"), QStringLiteral("項目"), 50, C, false},
                      {QStringLiteral("target"), QStringLiteral("対象"), 360, L, true},
                      {QStringLiteral("time"), QStringLiteral("時刻"), 70, R, false}},
                     8, QAbstractItemView::SingleSelection, parent);
}

std::optional<int> FindingRows::finding(const QTreeWidgetItem* row) const {
    // The pointer serves just as a key. Group rows are kept in groups_ and not in index_, so they
    // miss here.
    const auto it = index_.constFind(row);
    if (it == index_.constEnd()) return std::nullopt;
    return *it;
}

QTreeWidgetItem* FindingRows::row(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[index] : nullptr;
}

FindingRows fill_findings(QTreeWidget* tree, const std::vector<Finding>& findings) {
    // Deletes the old rows, so pointers held from an earlier fill dangle from here on.
    tree->clear();
    FindingRows rows;
    QHash<QPair<QString, QString>, int> group_size;
    // Ignored findings do not help a group reach its size: of three like findings with one
    // ignored, the other two stay single rows.
    for (const Finding& f : findings)
        if (!f.ignored) ++group_size[{f.code, f.sev}];

    const int sev_column = 1;
    QHash<QPair<QString, QString>, QTreeWidgetItem*> groups;
    for (int i = 0; i < static_cast<int>(findings.size()); ++i) {
        const Finding& f = findings[i];
        QTreeWidgetItem* parent = nullptr;
        const QPair<QString, QString> g{f.code, f.sev};
        // An ignored finding stays at the top level even when its code and severity have a group.
        if (!f.ignored && group_size.value(g) >= GROUP_MIN) {
            parent = groups.value(g);
            if (!parent) {
                const Rule* rule = checks::rule(f.code);
                parent = make_row(tree, QStringLiteral("g:%1:%2").arg(f.code, f.sev),
                                  {QStringLiteral("%1（%2 件）").arg(rule ? rule->name : f.code).arg(group_size.value(g)),
                                   checks::sev_label(f.sev), f.code, QStringLiteral("▶ を開くと 1 件ずつ見られます"),
                                   QString()});
                // The group takes the place of its first finding. With like findings A1, A2, A3 in
                // the order A1, B, A2, A3, the list shows group A, then B.
                tree->addTopLevelItem(parent);
                set_row_color(parent, sev_color(f.sev));
                groups.insert(g, parent);
                rows.groups_.insert(parent, {});
            }
        }
        const QString severity = display::severity_text(f);
        auto* row = make_row(tree, QStringLiteral("f:%1").arg(i),
                             {f.ignored ? IGNORED_MARK + f.title : f.title, severity, f.code, display::target_text(f),
                              f.time ? display::time_text(f.time) : QString()});
        // The cell keeps the full severity text; the label alone is drawn when the column is too
        // narrow, and the tooltip still gives the whole.
        if (f.ignored) {
            row->setToolTip(sev_column, severity);
            set_short_text(row, sev_column, checks::sev_label(f.sev));
        }
        if (parent) {
            parent->addChild(row);
            rows.groups_[parent].push_back(i);
        } else {
            tree->addTopLevelItem(row);
        }
        set_row_color(row, f.ignored ? IGNORED_COLOR : sev_color(f.sev));
        rows.index_.insert(row, i);
        // One row is added per finding, grouped or not, so rows_[i] belongs to findings[i].
        rows.rows_.push_back(row);
    }
    return rows;
}

}  // namespace sonaro::gui
