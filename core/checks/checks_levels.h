#pragma once
// Level scans over the 100 ms block levels that several audio rules share.

#include <optional>
#include <vector>

#include "model/track_stats.h"
#include "settings/settings.h"

namespace sonaro::checks {

// Maximal runs of consecutive blocks strictly below a level, in order.
struct SilentRun {
    long long start = 0;   // first block index
    long long length = 0;  // blocks
    friend bool operator==(const SilentRun&, const SilentRun&) = default;
};
std::vector<SilentRun> silent_runs(const std::vector<float>& block_db, double threshold);

// The silent runs (below silence_db) that the silence rules report, and as
// what: the whole track, a head or tail run longer than edge_silence, an
// inner run longer than mid_silence. The rules and the level picture both
// take them from here, so a shaded stretch is always one the rules name.
enum class SilenceKind { Whole, Head, Tail, Middle };
struct Silence {
    SilentRun run;
    SilenceKind kind = SilenceKind::Middle;
    friend bool operator==(const Silence&, const Silence&) = default;
};
std::vector<Silence> reported_silences(const std::vector<float>& block_db, const Thresholds& t);

// Whether a full-scale run is long enough for the clipping rule to count.
inline bool counted_clip(const ClipRun& run, const Thresholds& t) { return run.length >= t.clip_run; }
// The 5th percentile of the block levels above -120 dB, of which only the
// broadband share counts (TrackStats::floor_broadband; without that figure,
// the power of the track's DC offset is taken off); absent for tracks under
// MIN_SEC_FOR_LOUDNESS or with fewer than 20 such blocks.
std::optional<double> noise_floor(const TrackStats& stats);

}  // namespace sonaro::checks
