#pragma once
// The audio rules, track by track and across the work.

#include <optional>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void audio_checks(const Work& work, const Thresholds& t, Adder& add);

// Whether a track takes part in the loudness spread between tracks (it has
// a loudness and lasts at least MIN_SEC_FOR_A3), and the median of those
// tracks that deviations are measured from; absent with fewer than two.
bool in_spread(const AudioFile& f);
std::optional<double> spread_median(const Work& work);

}  // namespace sonaro::checks
