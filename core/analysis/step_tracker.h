#pragma once
// Finds isolated steps inside a track: one sample-to-sample difference far
// larger than the differences around it, as an edit without a crossfade or
// a dropout of a few samples leaves. Mouth sounds, taps and scratches rise
// and decay over many samples, so their large differences come in numbers
// and none stands alone. Fed while the track is decoded, in parts of any
// size; the result does not depend on where the stream is cut. One tracker
// per track, fed by one thread, never reused.
//
// The differences are gathered per cell of STEP_CELL frames (the largest
// and the sum of squares per channel, which vectorises); a cell's largest
// difference is judged against the RMS of all the others in it and in the
// two cells on either side, about 3 ms at 48 kHz. The cells of a part are
// gathered first and judged after, in one pass that drops nearly every
// cell on its own figures.

#include <cstdint>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::analyze {

inline constexpr int STEP_CELL = 32;  // frames
// A step counts when it is this many times the RMS of the differences
// around it: a voice's differences spread over a few times their RMS, and
// a dropout's two steps, each counted in the other's window, still stand 12
// times above it.
inline constexpr double STEP_RATIO = 8.0;
// Smaller steps are not kept: below any threshold that makes sense, and
// rounding noise in near-silence would fill the list.
inline constexpr double STEP_FLOOR_DB = -70.0;
// Steps closer than this are one place (a dropout's two edges).
inline constexpr double STEP_MERGE_SEC = 0.01;
inline constexpr int MAX_STEPS = 1000;

class StepTracker {
public:
    // Both positive; the caller checks.
    StepTracker(int channels, int sample_rate);

    // `samples` holds `frames` interleaved frames, all finite, in stream
    // order without gaps.
    void add(const float* samples, std::int64_t frames);
    // Once, after the last part: judges the last cells with the neighbours
    // they have.
    void finish();

    std::vector<Step> take_steps() { return std::move(steps_); }
    bool truncated() const { return truncated_; }

private:
    static constexpr int REACH = 2;  // neighbour cells on either side
    // Lanes of 4 repeat their channels after lcm(channels, 4) / 4 vectors,
    // at most `channels`; up to 8 channels they stay in registers.
    static constexpr int MAX_LANE_CHANNELS = 8;

    template <int CH>
    void whole_cells(const float* x, std::int64_t cells);
    void whole_cells_any(const float* x, std::int64_t cells);
    void one_frame(const float* x);
    void close_cell();
    // Judges the cells up to `end` (exclusive), then forgets those no
    // longer needed as neighbours.
    void judge_up_to(std::int64_t end);
    void judge(std::int64_t cell);

    int channels_;
    int sample_rate_;
    double floor_;  // STEP_FLOOR_DB as an amplitude
    std::vector<float> prev_;  // the last sample per channel
    bool started_ = false;
    // The open cell, per channel.
    std::vector<float> max_;
    std::vector<float> sq_;
    int fill_ = 0;
    // Closed cells from `first_` on: per cell and channel the largest
    // difference and the sum of squares. Every cell has STEP_CELL frames
    // but the very last, which has `last_frames_`.
    std::vector<float> cell_max_;
    std::vector<float> cell_sq_;
    std::int64_t first_ = 0;
    std::int64_t cells_ = 0;  // closed so far
    std::int64_t judged_ = 0;
    int last_frames_ = STEP_CELL;
    std::vector<float> scratch_;  // a cell behind its previous frame
    std::vector<Step> steps_;
    bool truncated_ = false;
};

}  // namespace sonaro::analyze
