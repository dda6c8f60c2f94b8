#pragma once
// The measurement record of one track, made by one decoding pass.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace sonaro {

// One run of consecutive full-scale samples on one channel.
struct ClipRun {
    double start = 0.0;       // seconds from the start of the track
    std::int64_t length = 0;  // samples
    int channel = 0;          // 0-based channel index

    friend bool operator==(const ClipRun&, const ClipRun&) = default;
};

struct TrackStats {
    double duration = 0.0;  // decoded frames / sample rate
    int sample_rate = 0;
    int channels = 0;
    std::optional<double> lufs;       // integrated loudness, absent for silence
    std::optional<double> true_peak;  // dBTP over all channels
    std::vector<double> ch_rms_db;
    std::vector<double> ch_peak_db;
    std::optional<double> corr;  // left/right correlation, stereo only
    std::vector<double> dc;      // mean sample value per channel
    double head_db = -std::numeric_limits<double>::infinity();
    double tail_db = -std::numeric_limits<double>::infinity();
    std::vector<float> block_db;  // one level per 100 ms block; empty when none
    std::vector<ClipRun> clip_runs;
    bool clip_runs_truncated = false;
    int decode_errors = 0;
    bool truncated = false;  // set by the work analysis, never by the measurement
    std::int64_t nonfinite = 0;
};

}  // namespace sonaro
