#pragma once
// The finding list: the findings of the selected work in the check run's
// order, with three or more like findings gathered under a collapsed group.

#include <QHash>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "checks/findings.h"

namespace sonaro::gui {

// The smallest number of like findings shown under one group row.
constexpr int GROUP_MIN = 3;

QTreeWidget* make_finding_tree(QWidget* parent);

// The rows of a filled finding list. Rows keep their ids ("f:{index}",
// "g:{code}:{sev}") as data; the window finds findings and rows through
// these maps, never by reading the ids back.
class FindingRows {
public:
    // The index of the finding a row shows; nullopt for a group row or a
    // row of another list.
    std::optional<int> finding(const QTreeWidgetItem* row) const;
    bool is_group(const QTreeWidgetItem* row) const { return groups_.contains(row); }
    // The indices of a group row's findings, in child order; empty for any
    // other row.
    std::vector<int> group(const QTreeWidgetItem* row) const { return groups_.value(row); }
    // The row of findings[index], or null.
    QTreeWidgetItem* row(int index) const;

private:
    friend FindingRows fill_findings(QTreeWidget* tree, const std::vector<Finding>& findings);
    QHash<const QTreeWidgetItem*, int> index_;
    QHash<const QTreeWidgetItem*, std::vector<int>> groups_;
    std::vector<QTreeWidgetItem*> rows_;
};

// Rebuilds the list; row "f:{i}" shows findings[i].
FindingRows fill_findings(QTreeWidget* tree, const std::vector<Finding>& findings);

}  // namespace sonaro::gui
