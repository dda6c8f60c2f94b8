#pragma once
// Level scans over the 100 ms block levels that several audio rules share.

#include <optional>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::checks {

// Maximal runs of consecutive blocks strictly below a level, in order.
struct SilentRun {
    long long start = 0;   // first block index
    long long length = 0;  // blocks
    friend bool operator==(const SilentRun&, const SilentRun&) = default;
};
std::vector<SilentRun> silent_runs(const std::vector<float>& block_db, double threshold);
// The 5th percentile of the block levels above -120 dB; absent for tracks
// under MIN_SEC_FOR_LOUDNESS or with fewer than 20 such blocks.
std::optional<double> noise_floor(const TrackStats& stats);

}  // namespace sonaro::checks
