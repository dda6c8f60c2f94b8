#pragma once
// The finding list: the findings of the selected work in the check run's
// order, with three or more like findings gathered under a collapsed group.

#include <QTreeWidget>
#include <optional>
#include <vector>

#include "checks/findings.h"

namespace sonaro::gui {

// The smallest number of like findings shown under one group row.
constexpr int GROUP_MIN = 3;

QTreeWidget* make_finding_tree(QWidget* parent);

// Rebuilds the list; row "f:{i}" shows findings[i].
void fill_findings(QTreeWidget* tree, const std::vector<Finding>& findings);

// The index of a finding row, or nullopt for any other row.
std::optional<int> finding_index(const QTreeWidgetItem* row);
bool is_group_row(const QTreeWidgetItem* row);

}  // namespace sonaro::gui
