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
    // Runs held flat at a top below full scale: clipping that was turned
    // down afterwards. Lossless sources only; empty otherwise.
    std::vector<ClipRun> flat_runs;
    bool flat_runs_truncated = false;
    double flat_db = -std::numeric_limits<double>::infinity();  // the top they sit at, dBFS
    // Mains hum in the quietest seconds: how far 50 Hz (60 Hz) and its 2nd
    // to 5th harmonics stand above the bands beside them, in dB. Absent when
    // the track has no whole second to judge by.
    std::optional<double> hum_50_db;
    std::optional<double> hum_60_db;
    int hum_freq = 0;  // 50 or 60, whichever stands out more; 0 without figures
    // How steadily hum_freq's harmonics keep their phase from second to
    // second, 0 to 1 (hum near 1, a heartbeat's thumps far lower). Absent
    // with too few quiet seconds to tell.
    std::optional<double> hum_coherence;
    int decode_errors = 0;
    bool truncated = false;  // set by the work analysis, never by the measurement
    std::int64_t nonfinite = 0;
};

}  // namespace sonaro
