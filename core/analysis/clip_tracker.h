#pragma once
// Finds runs of full-scale samples per channel while a track is decoded chunk
// by chunk. Internal to the track measurement: one tracker per track, fed by
// one thread, never reused.

#include <cstdint>
#include <span>
#include <vector>

#include "model/track_stats.h"

namespace sonaro::analyze {

class ClipTracker {
public:
    // Both positive; the caller checks.
    ClipTracker(int channels, int sample_rate);

    // `samples` holds `frames` interleaved frames, all finite. `offset` is the
    // absolute index of the first frame; chunks come in stream order without
    // gaps.
    void feed(const float* samples, std::int64_t frames, std::int64_t offset);
    // The same when the caller already knows where full-scale samples can
    // be: the chunk is cut into pieces that end at `ends` (increasing frame
    // indices within the chunk, the last one `frames`), and `peaks` holds
    // each piece's largest magnitude per channel (piece k, channel c at
    // k * channels + c). A piece whose peak on a channel is below full
    // scale is not looked at for that channel. The result is the same as
    // feeding the whole chunk.
    void feed(const float* samples, std::int64_t frames, std::int64_t offset, std::span<const std::int64_t> ends,
              const float* peaks);
    // Once, after the last chunk: records the runs that reach the end of the
    // stream and sorts the list by start, length, channel.
    void finish();

    const std::vector<ClipRun>& runs() const { return runs_; }
    std::vector<ClipRun> take_runs() { return std::move(runs_); }
    bool truncated() const { return truncated_; }

private:
    void record(std::int64_t start_frame, std::int64_t length, int channel);

    int channels_;
    int sample_rate_;
    std::vector<std::int64_t> open_start_;
    std::vector<std::int64_t> open_length_;  // 0: no run open on that channel
    std::vector<ClipRun> runs_;
    bool truncated_ = false;
};

}  // namespace sonaro::analyze
