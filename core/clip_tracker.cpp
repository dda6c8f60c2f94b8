#include "core/clip_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/analyze.h"

namespace sonaro::analyze {

namespace {

// The threshold is compared in single precision so that a sample holding
// exactly the float nearest to 0.9999 counts as full scale.
constexpr float FULL_SCALE_F = static_cast<float>(FULL_SCALE);

constexpr std::int64_t MIN_RUN = 2;

}  // namespace

ClipTracker::ClipTracker(int channels, int sample_rate)
    : channels_(channels),
      sample_rate_(sample_rate),
      open_start_(static_cast<std::size_t>(channels), 0),
      open_length_(static_cast<std::size_t>(channels), 0) {}

void ClipTracker::feed(const float* samples, std::int64_t frames, std::int64_t offset) {
    const std::int64_t stride = channels_;
    for (int c = 0; c < channels_; ++c) {
        const float* s = samples + c;
        std::int64_t& open_start = open_start_[static_cast<std::size_t>(c)];
        std::int64_t& open_length = open_length_[static_cast<std::size_t>(c)];
        // The run carried in from earlier chunks is settled by this chunk's
        // first stretch (or its absence), before any run of this chunk is
        // recorded.
        bool carried = open_length > 0;
        std::int64_t i = 0;
        while (i < frames) {
            if (std::fabs(s[i * stride]) < FULL_SCALE_F) {
                ++i;
                continue;
            }
            const std::int64_t first = i;
            while (i < frames && std::fabs(s[i * stride]) >= FULL_SCALE_F) ++i;
            std::int64_t start = offset + first;
            std::int64_t length = i - first;
            if (carried) {
                if (first == 0) {
                    start = open_start;
                    length += open_length;
                } else {
                    _record(open_start, open_length, c);
                }
                carried = false;
                open_length = 0;
            }
            if (i == frames) {
                open_start = start;
                open_length = length;
            } else {
                _record(start, length, c);
            }
        }
        if (carried) {
            _record(open_start, open_length, c);
            open_length = 0;
        }
    }
}

void ClipTracker::finish() {
    for (int c = 0; c < channels_; ++c) {
        std::int64_t& open_length = open_length_[static_cast<std::size_t>(c)];
        if (open_length > 0) _record(open_start_[static_cast<std::size_t>(c)], open_length, c);
        open_length = 0;
    }
    // The cap applies in recording order; only the kept runs are sorted.
    std::sort(runs_.begin(), runs_.end(), [](const ClipRun& a, const ClipRun& b) {
        return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
    });
}

void ClipTracker::_record(std::int64_t start_frame, std::int64_t length, int channel) {
    if (length < MIN_RUN) return;
    if (runs_.size() >= static_cast<std::size_t>(MAX_CLIP_RUNS)) {
        truncated_ = true;
        return;
    }
    runs_.push_back({static_cast<double>(start_frame) / static_cast<double>(sample_rate_), length, channel});
}

}  // namespace sonaro::analyze
