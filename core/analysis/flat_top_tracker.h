#pragma once
// Finds clipping that was turned down afterwards: runs of samples per
// channel that sit at the channel's largest magnitude (within one step of
// the source's resolution) when that magnitude is below full scale. Found
// in one pass while the track is decoded chunk by chunk: the runs at the
// running maximum are dropped whenever a larger magnitude arrives. One
// tracker per track, fed by one thread, never reused.
//
// A clean peak is flat too once quantised: a 16-bit sine at −6 dBFS holds
// its top for three samples at 55 Hz and for eight at 20 Hz. What tells a
// clipped top apart is its corners: the wave runs into the ceiling and off
// it at a slope, so the samples just outside the run lie several steps
// below it, while a rounded peak's neighbours lie about one step below.

#include <cstdint>
#include <span>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::analyze {

// Flat runs covering more than this share of a track's samples make a
// generator's signal (a square wave, a held level), not a clip: a clip of
// real speech or music flattens a few per cent of the samples even when it
// is 6 dB deep, while a square wave is flat throughout, and square bursts
// with pauses as long again still cover half.
constexpr double SYNTHETIC_SHARE = 0.2;

class FlatTopTracker {
public:
    // `step` is one quantisation step of the source (1 / 2^(bits − 1) for
    // integer samples); both counts positive, the caller checks.
    FlatTopTracker(int channels, int sample_rate, double step);

    // `samples` holds `frames` interleaved frames, all finite, in stream
    // order without gaps; `offset` is the absolute index of the first frame.
    void feed(const float* samples, std::int64_t frames, std::int64_t offset);
    // The same with the chunk's pieces and their peaks as ClipTracker takes
    // them: a piece below a channel's plateau is not looked at, which is
    // nearly every piece once the loudest part of a track has passed.
    void feed(const float* samples, std::int64_t frames, std::int64_t offset, std::span<const std::int64_t> ends,
              const float* peaks);
    // Once, after the last chunk: settles the runs that reach the end and
    // keeps, per channel, those at that channel's final largest magnitude,
    // sorted by start, length, channel. A generator's signal keeps none.
    void finish();

    const std::vector<ClipRun>& runs() const { return runs_; }
    std::vector<ClipRun> take_runs() { return std::move(runs_); }
    bool truncated() const { return truncated_; }
    // The largest magnitude of the channels whose runs were kept; 0 without
    // runs.
    double level() const { return level_; }

private:
    struct Run {
        std::int64_t start = 0;
        std::int64_t length = 0;
        float low = 0.0f;     // the smallest magnitude in the run
        float before = -1.0f;  // the magnitude just before it; −1 at the stream's start
        float after = -1.0f;   // just after it; −1 at the stream's end
    };
    struct Channel {
        float top = 0.0f;    // the largest magnitude so far
        float last = -1.0f;  // the previous sample's magnitude
        Run open;            // length 0: none open
        std::vector<Run> runs;
        std::int64_t overflow = 0;  // samples in the runs at the current top past the cap
        bool truncated = false;
    };
    void close(Channel& ch, float after);
    void scan(Channel& ch, const float* s, std::int64_t begin, std::int64_t end, std::int64_t offset);
    bool rounded(const Run& r, float top, double slack) const;

    int sample_rate_;
    float step_;
    std::vector<Channel> channels_;
    std::int64_t frames_ = 0;
    std::vector<ClipRun> runs_;
    bool truncated_ = false;
    double level_ = 0.0;
};

}  // namespace sonaro::analyze
