#pragma once
// The version rules: folders that hold the same tracks in other formats.

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void version_checks(const Work& work, const Thresholds& t, Adder& add);

}  // namespace sonaro::checks
