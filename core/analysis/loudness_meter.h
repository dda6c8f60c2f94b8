#pragma once
// Integrated loudness (BS.1770 with gating) as FFmpeg's loudness filter
// computes it, over the decoded chunks of the one measurement pass: the
// K-weighting filters derived for the actual sample rate, 400 ms blocks
// every 100 ms, and the gating done on a histogram of 0.01 LU bins in which
// each block counts at its bin's lower-edge energy. Exact gating would read
// up to 0.01 LU higher and now and then flip the one-decimal figure the
// measurement has always stored.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonaro::analyze {

class LoudnessMeter {
public:
    // Every channel weighs 1, as for mono and stereo; `sample_rate` and
    // `channels` positive, the caller checks.
    LoudnessMeter(int sample_rate, int channels);

    // `samples` holds `frames` interleaved frames, all finite.
    void add(const float* samples, std::int64_t frames);

    // The integrated loudness in LUFS; -70 when no block passed the
    // absolute gate (silence, or less than 400 ms of audio).
    double integrated() const;

private:
    struct Biquads {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    };
    void filter_span(const float* samples, std::int64_t frames);
    void close_step();

    int channels_;
    int step_;    // frames between two blocks (a tenth of the rate, rounded down)
    int window_;  // frames of a block (four tenths of the rate, rounded down)
    int rest_;    // window_ - 4 step_: frames a block reaches into the fifth step back
    std::array<double, 3> pre_b_{}, pre_a_{}, rlb_a_{};
    std::vector<Biquads> state_;
    int fill_ = 0;           // frames of the open step
    double energy_ = 0.0;    // weighted energy of the open step
    double tail_ = 0.0;      // of its last rest_ frames
    std::int64_t steps_ = 0;
    // Energies and tail energies of the last four steps, step k at k % 4.
    std::array<double, 4> last_{};
    std::array<double, 4> tails_{};
    double kept_sum_ = 0.0;
    std::int64_t kept_ = 0;
    std::vector<std::uint32_t> histogram_;
};

// The stored fields, as the one-decimal summary of FFmpeg's filter gives
// them: the loudness rounded to one decimal and absent at -69.9 or below;
// the true peak (linear) in dB rounded to one decimal, absent when 0.
std::optional<double> lufs_field(double integrated);
std::optional<double> true_peak_field(double peak);

}  // namespace sonaro::analyze
