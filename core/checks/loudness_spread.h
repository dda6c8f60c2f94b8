#pragma once
// A3, the loudness spread between tracks: which tracks it compares, the
// median it measures them from, and its findings. The window's and the
// report's loudness picture draw the same choice of tracks.

#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

struct LoudnessSpread {
    // The length a track needs to be compared: MIN_SEC_FOR_A3, or
    // MIN_SEC_FOR_A3_SHORT in a work without two tracks that long.
    double min_sec = MIN_SEC_FOR_A3;
    std::vector<bool> compared;              // per audio file of the work, in its order
    std::vector<const AudioFile*> left_out;  // with a loudness, but shorter than min_sec
    std::optional<double> median;            // absent with fewer than two compared
};
// The pointers refer into the work's audio files.
LoudnessSpread loudness_spread(const Work& work);

// A track's deviation from the median, as A3 reports it; then, once for the
// work, a note naming the tracks that were left out.
void spread_checks(const Work& work, const Thresholds& t, Adder& add);

}  // namespace sonaro::checks
