#pragma once
// Every rule set over one work: the findings a work is shown with.

#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

// Applies all rules and returns the sorted findings. Reads the settings
// only; opens no file.
std::vector<Finding> run(const Work& work, const Settings& settings);

}  // namespace sonaro::checks
