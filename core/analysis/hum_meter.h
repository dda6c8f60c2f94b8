#pragma once
// Mains hum in the quietest seconds of a track: how far 50 Hz and its 2nd to
// 5th harmonics (and 60 Hz with its own) stand above the bands beside them.
// A stereo track is judged on the mix, or on the difference of its
// channels where that hums clearly more. Fed while the track is decoded, in parts
// of any size; the result does not depend on where the stream is cut. One meter per track, fed by one thread,
// never reused.
//
// The stream is judged in whole seconds from its start. Each second's
// channel mix is windowed and folded onto one period of the frequency grid
// (see hum_meter.cpp), so a frame costs a few additions and the spectrum is
// only taken once per second, at the 30 frequencies that matter.

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sonaro::analyze {

struct HumResult {
    // 10·log10 of the family's power over that of its neighbour bands, in
    // the quietest tenth of the seconds that are not digital silence.
    // Absent without such a second, or when the rate cannot hold the
    // family's frequencies.
    std::optional<double> excess_50_db;
    std::optional<double> excess_60_db;
    int freq = 0;  // 50 or 60, whichever excess is larger; 0 without either
    // How steadily `freq`'s harmonics turn from one second to the next, 0 to
    // 1: near 1 for hum, far lower for pulsed sounds. Over the pairs of
    // consecutive seconds that both lie in the quietest 30 %; absent with
    // fewer than three pairs.
    std::optional<double> coherence;
    // How far the mains lay from `freq` (Hz, with its sign), from the angle
    // its harmonics turn by from one second to the next, over the whole
    // track; absent with fewer than three such pairs. Grids drift by some
    // hundredths of a hertz, enough to slip past a narrow notch.
    std::optional<double> offset_hz;
};

class HumMeter {
public:
    // Both positive; the caller checks. Rates above 768 kHz give no figures.
    HumMeter(int sample_rate, int channels);

    // `samples` holds `frames` interleaved frames, all finite, in stream
    // order without gaps.
    void add(const float* samples, std::int64_t frames);
    // Once, after the last part. A second still open is dropped.
    HumResult finish();

private:
    // One step of taking the bins from the fold (see hum_meter.cpp).
    struct Pass {
        int length = 0;      // of the buffer it starts from
        bool split = false;  // odd bins from the halves' difference, even ones passed on
        std::vector<double> coef;  // 2·cos ω per bin taken here
        std::vector<double> sine;
        std::vector<int> slot;     // where each goes in bins_
    };
    struct Family {
        bool held = false;
        std::vector<int> target;                  // slots
        std::vector<std::vector<int>> neighbours;  // slots, per target
    };
    // What is kept of one second.
    struct Window {
        double power = 0.0;  // the largest mean square over the channels
        // Per signal (the mix, and for stereo the channels' difference),
        // per family.
        double target[2][2] = {};
        double neighbour[2][2] = {};
        std::complex<double> value[2][2][5] = {};
    };

    template <int CH>
    void fold_run(const float* x, std::int64_t n);
    void fold_run_any(const float* x, std::int64_t n);
    // Every bin of every signal from its fold in work_, into bins_ and values_.
    void take_bins();
    void goertzel_pass(const Pass& pass, const double* const* x, int n);
    void tally(Window& win, int sig) const;
    void close_window();

    int sample_rate_;
    int channels_;
    int period_ = 0;  // of the fold, in frames
    bool active_ = false;  // some family is held
    std::shared_ptr<const std::vector<float>> window_;  // the taper over one second, divided by the channel count
    std::vector<float> fold_;
    std::vector<float> side_;  // stereo: the fold of the channels' difference
    int signals_ = 1;
    std::vector<float> lanes_;  // running squares: 4 lanes per channel
    std::int64_t pos_ = 0;      // frames into the open second
    std::vector<Pass> passes_;
    int slots_ = 0;
    Family families_[2];
    double scale_ = 0.0;  // bin power to the power of a sine's peak
    // Per signal.
    std::vector<double> work_[2];
    std::vector<double> diff_[2];
    std::vector<double> bins_[2];  // per slot: the frequency (slot + 1)·10 Hz
    std::vector<std::complex<double>> values_[2];
    std::vector<double> power_;
    std::vector<std::complex<double>> value_;
    std::vector<Window> windows_;
};

}  // namespace sonaro::analyze
