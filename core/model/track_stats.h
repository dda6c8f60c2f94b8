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

// A step inside a track: one sample-to-sample jump far above the slope of
// the samples around it.
struct Step {
    double time = 0.0;  // seconds from the start, to a fraction of a millisecond
    double db = 0.0;    // the size of the jump, dBFS
    int channel = 0;    // the channel where it is largest

    friend bool operator==(const Step&, const Step&) = default;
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
    // What a mono fold-down loses below about 500 Hz, dB: 0 for identical
    // channels, 3 for unrelated ones, large for one channel inverted.
    // Stereo only; absent when the low band is silent throughout.
    std::optional<double> low_fold_db;
    std::vector<double> dc;      // mean sample value per channel
    double head_db = -std::numeric_limits<double>::infinity();
    double tail_db = -std::numeric_limits<double>::infinity();
    // The jump from silence into the first sample (out of the last one),
    // dBFS, when it stands far above the slope of the samples beside it:
    // sound that starts or stops mid-waveform. Minus infinity for an edge
    // that is continuous, however loud (a fade, or sound that rises from
    // the first sample on).
    double head_step_db = -std::numeric_limits<double>::infinity();
    double tail_step_db = -std::numeric_limits<double>::infinity();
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
    // Isolated steps inside the track, in order; one per place.
    std::vector<Step> steps;
    bool steps_truncated = false;
    int hum_freq = 0;  // 50 or 60, whichever stands out more; 0 without figures
    // How steadily hum_freq's harmonics keep their phase from second to
    // second, 0 to 1 (hum near 1, a heartbeat's thumps far lower). Absent
    // with too few quiet seconds to tell.
    std::optional<double> hum_coherence;
    // How far the mains lay from hum_freq, in Hz (see HumResult::offset_hz).
    std::optional<double> hum_offset_hz;
    // Of the power of the blocks at the noise floor, the share that is
    // broadband: not an offset, not a steady tonal line (a bed's bass note,
    // a drone, hum). Absent when too few blocks lay near the floor to tell.
    std::optional<double> floor_broadband;
    int decode_errors = 0;
    bool truncated = false;  // set by the work analysis, never by the measurement
    std::int64_t nonfinite = 0;
};

}  // namespace sonaro
