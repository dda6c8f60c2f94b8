#include "analysis/clip_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "analysis/constants.h"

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
    std::vector<float> peaks(static_cast<std::size_t>(channels_), 0.0f);
    const float* s = samples;
    for (std::int64_t f = 0; f < frames; ++f)
        for (float& peak : peaks) peak = std::max(peak, std::fabs(*s++));
    const std::int64_t end = frames;
    feed(samples, frames, offset, std::span<const std::int64_t>(&end, 1), peaks.data());
}

void ClipTracker::feed(const float* samples, std::int64_t frames, std::int64_t offset,
                       std::span<const std::int64_t> ends, const float* peaks) {
    const std::int64_t stride = channels_;
    for (int c = 0; c < channels_; ++c) {
        const float* s = samples + c;
        std::int64_t& open_start = open_start_[static_cast<std::size_t>(c)];
        std::int64_t& open_length = open_length_[static_cast<std::size_t>(c)];
        // The run carried in from earlier chunks is settled by this chunk's
        // first stretch (or its absence), before any run of this chunk is
        // recorded.
        bool carried = open_length > 0;
        // A stretch [first, end) of full-scale samples is complete.
        const auto stretch = [&](std::int64_t first, std::int64_t end) {
            std::int64_t start = offset + first;
            std::int64_t length = end - first;
            if (carried) {
                if (first == 0) {
                    start = open_start;
                    length += open_length;
                } else {
                    record(open_start, open_length, c);
                }
                carried = false;
                open_length = 0;
            }
            if (end == frames) {
                open_start = start;
                open_length = length;
            } else {
                record(start, length, c);
            }
        };
        std::int64_t first = -1;  // start of the stretch being scanned, -1 for none
        std::int64_t begin = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const std::int64_t end = ends[k];
            if (peaks[k * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] < FULL_SCALE_F) {
                // Nothing at full scale here: a stretch ends where the piece begins.
                if (first >= 0) stretch(first, begin);
                first = -1;
            } else {
                std::int64_t i = begin;
                while (i < end) {
                    if (first < 0) {
                        // Written so that a NaN, which the caller should
                        // have removed, ends the search instead of looping.
                        while (i < end && !(std::fabs(s[i * stride]) >= FULL_SCALE_F)) ++i;
                        if (i == end) break;
                        first = i;
                    }
                    while (i < end && std::fabs(s[i * stride]) >= FULL_SCALE_F) ++i;
                    if (i == end) break;  // it may go on in the next piece
                    stretch(first, i);
                    first = -1;
                }
            }
            begin = end;
        }
        if (first >= 0) stretch(first, frames);
        if (carried) {
            record(open_start, open_length, c);
            open_length = 0;
        }
    }
}

void ClipTracker::finish() {
    for (int c = 0; c < channels_; ++c) {
        std::int64_t& open_length = open_length_[static_cast<std::size_t>(c)];
        if (open_length > 0) record(open_start_[static_cast<std::size_t>(c)], open_length, c);
        open_length = 0;
    }
    // The cap applies in recording order; only the kept runs are sorted.
    std::sort(runs_.begin(), runs_.end(), [](const ClipRun& a, const ClipRun& b) {
        return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
    });
}

void ClipTracker::record(std::int64_t start_frame, std::int64_t length, int channel) {
    if (length < MIN_RUN) return;
    if (runs_.size() >= static_cast<std::size_t>(MAX_CLIP_RUNS)) {
        truncated_ = true;
        return;
    }
    runs_.push_back({static_cast<double>(start_frame) / static_cast<double>(sample_rate_), length, channel});
}

}  // namespace sonaro::analyze
