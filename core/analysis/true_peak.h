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
    // One output position of a period: its base sample within the period
    // (0 .. down - 1) and its filter, as FFmpeg lays the phases out.
    struct Job {
        int row = 0;          // first tap's row: base + 0 (tap i reads base - 15 + i)
        bool folded = false;  // phases p and P - p at the same base, or P/2 alone
        bool both = false;    // a folded job with two phases (else only the sum)
        std::vector<float> taps;  // 32, or 2 x 16 for a folded job (sum, difference)
    };

    void run_tile(const float* const* rows, std::int64_t count);
    void process();

    int channels_;
    bool identity_ = false;
    int up_ = 1;    // phases: output positions per period
    int down_ = 1;  // input samples per period
    std::vector<std::vector<double>> bank_;  // [phase][tap], double precision
    std::vector<Job> jobs_;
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
