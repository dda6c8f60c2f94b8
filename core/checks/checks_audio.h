#pragma once
// The audio rules, track by track and across the work.

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void audio_checks(const Work& work, const Thresholds& t, Adder& add);

}  // namespace sonaro::checks
