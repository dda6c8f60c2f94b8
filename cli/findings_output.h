#pragma once
// The findings of one work, as text for a terminal and as JSON for scripts.

#include <QString>
#include <vector>

#include "checks/findings.h"
#include "base/json.h"

namespace sonaro::cli {

// One line per finding (severity, code, target, time, title), its detail
// and fix indented below it, and a closing line with the counts.
QString findings_text(const std::vector<Finding>& findings);
// The counts line alone: errors, warnings and notes that are not ignored.
QString counts_text(const std::vector<Finding>& findings);

Json finding_json(const Finding& f);
Json findings_json(const std::vector<Finding>& findings);
// {"E": n, "W": n, "I": n}, ignored findings left out.
Json counts_json(const std::vector<Finding>& findings);

}  // namespace sonaro::cli
