#pragma once
// True peak as FFmpeg's loudness filter measures it: the signal is brought
// to a 192 kHz grid by the default polyphase filter of FFmpeg's resampler
// (a Kaiser-windowed sinc of 32 taps per phase, beta 9, one phase per
// output position of an exact rational ratio), and the largest magnitude of
// that stream is the peak. Plain code over the decoded chunks: no thread,
// no process.

#include <cstdint>
#include <vector>

namespace sonaro::analyze {

class TruePeakMeter {
public:
    // Whether the meter reproduces FFmpeg for this rate: 192 kHz itself, or
    // up-sampling whose exact ratio needs at most 1024 filter phases
    // (8, 16, 32, 44.1, 48, 88.2, 96, 176.4 kHz among them). FFmpeg
    // interpolates between phases for the others (22.05 kHz, 11.025 kHz)
    // and filters differently above 192 kHz.
    static bool supports(int sample_rate);

    // A supported rate and at least one channel; the caller checks.
    TruePeakMeter(int sample_rate, int channels);

    // `samples` holds `frames` interleaved frames, all finite.
    void add(const float* samples, std::int64_t frames);

    // The largest magnitude of the 192 kHz stream over all channels, linear;
    // 0 when nothing was examined. Call after the last chunk.
    double finish();

private:
    void run_tile(const float* const* rows, std::int64_t count);
    void process();

    int channels_;
    bool identity_ = false;
    int up_ = 1;    // phases: output positions per period
    int down_ = 1;  // input samples per period
    std::vector<std::vector<double>> bank_;  // [phase][tap], double precision
    // The filters of the outputs after the first in a period, 32 taps each:
    // with one-sample periods, folded pairs of mirror phases (16 sum taps,
    // 16 difference taps), the middle phase alone and last; otherwise one
    // job per output, reading rows from rows_of_jobs_.
    int jobs_ = 0;
    std::vector<float> taps_;
    bool last_alone_ = false;
    std::vector<int> rows_of_jobs_;
    float bound_ = 0.0f;  // largest absolute tap sum of any phase, with a margin
    std::vector<std::vector<float>> buf_;  // per channel; buf_[c][0] is sample `origin_` - 15
    std::int64_t received_ = 0;
    bool started_ = false;
    std::vector<float> tile_;
    std::vector<const float*> rows_;
    float peak_ = 0.0f;
};

namespace detail {
// FFmpeg's filter bank for `phases` phases (up-sampling), [phase][tap].
std::vector<std::vector<double>> resampler_bank(int phases);
}  // namespace detail

}  // namespace sonaro::analyze
