#pragma once
// Finds runs of full-scale samples per channel while a track is decoded chunk
// by chunk. Internal to the track measurement: one tracker per track, fed by
// one thread, never reused.

#include <cstdint>
#include <vector>

#include "core/track_stats.h"

namespace sonaro::analyze {

class ClipTracker {
public:
    // Both positive; the caller checks.
    ClipTracker(int channels, int sample_rate);

    // `samples` holds `frames` interleaved frames, all finite. `offset` is the
    // absolute index of the first frame; chunks come in stream order without
    // gaps.
    void feed(const float* samples, std::int64_t frames, std::int64_t offset);
    // Once, after the last chunk: records the runs that reach the end of the
    // stream and sorts the list by start, length, channel.
    void finish();

    const std::vector<ClipRun>& runs() const { return runs_; }
    std::vector<ClipRun> take_runs() { return std::move(runs_); }
    bool truncated() const { return truncated_; }

private:
    void _record(std::int64_t start_frame, std::int64_t length, int channel);

    int channels_;
    int sample_rate_;
    std::vector<std::int64_t> open_start_;
    std::vector<std::int64_t> open_length_;  // 0: no run open on that channel
    std::vector<ClipRun> runs_;
    bool truncated_ = false;
};

}  // namespace sonaro::analyze
