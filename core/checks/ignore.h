#pragma once
// The findings a user has ignored, per work, in the settings record: the
// window's "無視する" / "無視を解除" / "まとめて無視する", and any front end
// that marks findings the same way.

#include <vector>

#include "checks/findings.h"
#include "settings/settings.h"

namespace sonaro::checks {

// Adds the keys of the findings that the work's list does not hold yet, in
// the given order (ignoring a group).
void ignore_findings(Settings& settings, const Work& work, const std::vector<Finding>& findings);

// Removes the finding's key from the work's list when it is there, else adds
// it. A work whose list becomes empty loses its entry.
void toggle_ignored(Settings& settings, const Work& work, const Finding& finding);

}  // namespace sonaro::checks
