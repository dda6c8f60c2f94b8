#pragma once
// The audio rules, track by track and across the work.

#include <cstddef>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"

namespace sonaro::checks {

void audio_checks(const Work& work, const Thresholds& t, Adder& add);

// The per-track decisions of the rules that the export can act on; the rules
// themselves go through these, so a fix applies exactly when its finding is
// raised.

// A9: the track jumps from silence into its first sample (out of its last)
// by more than the click level, far beyond the slope of its neighbours.
bool abrupt_start(const TrackStats& s, const Thresholds& t);
bool abrupt_end(const TrackStats& s, const Thresholds& t);

// A16: the steps inside the track larger than the seam level, in order.
std::vector<const Step*> clicking_steps(const TrackStats& s, const Thresholds& t);

// A10: the channel with the largest DC offset (the lowest index on a tie),
// when that offset is above the limit.
std::optional<std::size_t> dc_offset_channel(const TrackStats& s, const Thresholds& t);

// A7: the silences at the two ends that are too long, in blocks (0: none
// reported). A track silent throughout gets a finding of its own and has
// neither, since there is nothing to keep.
struct EdgeSilences {
    long long head = 0;
    long long tail = 0;  // the last `tail` blocks
    bool all_silent = false;
};
EdgeSilences edge_silences(const TrackStats& s, const Thresholds& t);
// A11: the track's noise floor when it lies above the limit. From
// NOISY_SUMMARY such tracks on, one finding stands for them all.
std::optional<double> loud_noise_floor(const TrackStats& s, const Thresholds& t);
inline constexpr int NOISY_SUMMARY = 3;
// The tracks A11 reports, in the work's order: those with a loud floor,
// except where a version of the track in another folder of its group has a
// floor at or below the limit; the difference is then the effect mixed into
// this version.
struct NoisyTrack {
    const AudioFile* file = nullptr;
    double floor = 0.0;
};
std::vector<NoisyTrack> noisy_tracks(const Work& work, const Thresholds& t);
// A13: the flat runs below full scale that count, when there are enough of
// them and the track has no counted full-scale run (that finding names the
// same damage); empty otherwise.
std::vector<const ClipRun*> turned_down_clips(const TrackStats& s, const Thresholds& t);
// A14: the mains frequency (50 or 60) and its excess in dB when it lies
// above the limit; the hum fix of the export acts on exactly these tracks.
struct Hum {
    int freq = 0;
    double excess_db = 0.0;
};
std::optional<Hum> mains_hum(const TrackStats& s, const Thresholds& t);

}  // namespace sonaro::checks
