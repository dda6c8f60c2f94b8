#pragma once
// What a mono fold-down loses in the low band (below about 500 Hz), where
// the two channels of a voice are nearly the same even when it is placed
// binaurally by delay and level: a large loss there is one channel's
// polarity inverted, while a delay between the channels only cancels the
// highs. Fed while the track is decoded, in parts of any size; the result
// does not depend on where the stream is cut. Stereo only. One meter per
// track, fed by one thread, never reused.
//
// Cost. A low-pass at the input rate is a recursion per sample and costs
// as much as the loudness meter's filters. Instead each channel is
// decimated to about 3 kHz through three cascaded moving sums (whose nulls
// fall on the multiples of the new rate, where the aliases would come
// from), which is three multiply-adds per sample, and the 500 Hz low-pass
// runs at the low rate; and only every other second is measured.

#include <cstdint>
#include <optional>
#include <vector>

namespace sonaro::analyze {

// The meter's kernel grows with the rate that the header claims before a
// sample has come; beyond the rates audio is made at, it stays off.
inline constexpr int FOLD_MAX_RATE = 768000;

class FoldMeter {
public:
    // A rate from 1 to FOLD_MAX_RATE; the caller checks.
    explicit FoldMeter(int sample_rate);

    // `samples` holds `frames` interleaved stereo frames, all finite, in
    // stream order without gaps.
    void add(const float* samples, std::int64_t frames);
    // Once, after the last part: 10·log10 of (L² + R²)/2 over ((L + R)/2)²
    // in the low band, summed over the stretches of about 100 ms whose low
    // band is not silent; 0 for identical channels, 3 for unrelated ones,
    // large for inverted ones (capped at 100). Absent without such a
    // stretch.
    std::optional<double> finish();

private:
    // The 500 Hz low-pass and the sums over `count` decimated frames.
    void filter(const float* low, std::size_t count);
    void restart();

    int factor_;               // decimation
    std::vector<float> taps_;  // the moving sums' kernel, interleaved for two channels
    std::vector<float> history_;  // the last taps − 1 frames before the part, interleaved
    std::vector<float> window_;   // scratch: a window gathered across parts
    std::vector<float> low_;      // scratch: the part's decimated frames
    std::int64_t frames_ = 0;  // seen so far
    // 500 Hz low-pass at the low rate, per channel (direct form I).
    double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_[2] = {}, x2_[2] = {}, y1_[2] = {}, y2_[2] = {};
    int stretch_ = 0;  // outputs per stretch
    std::int64_t per_second_ = 1;  // outputs
    int settle_ = 0;   // outputs left before the low-pass counts
    int in_stretch_ = 0;
    double mid_ = 0.0, side_ = 0.0;    // the open stretch
    double mid_sum_ = 0.0, side_sum_ = 0.0;  // the counted stretches
    bool counted_ = false;
};

}  // namespace sonaro::analyze
