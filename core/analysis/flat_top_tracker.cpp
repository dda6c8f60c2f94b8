#include "analysis/flat_top_tracker.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "analysis/constants.h"

namespace sonaro::analyze {

namespace {
// As for full-scale runs: a single sample at the top is no flat top.
constexpr std::int64_t MIN_RUN = 2;
// A rounded peak falls off like a parabola: with its neighbours D steps
// below at distance h + 1 from the run's middle, it would already be
// D·(h / (h + 1))² steps down at the run's own ends. Where that exceeds what
// a run lets through (one step, two with dither), the run is too flat for a
// peak: a clipped top. A 16-bit sine at 100 Hz gives 1.5 here; a top
// clipped 0.1 dB into it gives about 25.
constexpr double ROUNDED_STEPS = 2.0;
}  // namespace

FlatTopTracker::FlatTopTracker(int channels, int sample_rate, double step)
    : sample_rate_(sample_rate), step_(static_cast<float>(step)), channels_(static_cast<std::size_t>(channels)) {}

void FlatTopTracker::close(Channel& ch, float after) {
    ch.open.after = after;
    if (ch.open.length >= MIN_RUN) {
        // Per channel, so that one channel's runs cannot crowd out another's
        // before the final maxima are known.
        if (static_cast<int>(ch.runs.size()) < MAX_CLIP_RUNS) ch.runs.push_back(ch.open);
        else ch.truncated = true;
    }
    ch.open = {};
}

void FlatTopTracker::feed(const float* samples, std::int64_t frames, std::int64_t offset) {
    const std::size_t n = channels_.size();
    for (std::size_t c = 0; c < n; ++c) {
        Channel& ch = channels_[c];
        const float* s = samples + c;
        for (std::int64_t f = 0; f < frames; ++f, s += n) {
            const float v = std::fabs(*s);
            if (v > ch.top) {
                // Past the old top by more than a step: what was flat there is
                // no top any more. Within a step, the plateau goes on.
                if (v > ch.top + step_) {
                    ch.runs.clear();
                    ch.truncated = false;
                    ch.open = {};
                }
                ch.top = v;
            }
            if (v >= ch.top - step_) {
                if (ch.open.length == 0) ch.open = {offset + f, 0, v, ch.last, -1.0f};
                ++ch.open.length;
                ch.open.low = std::min(ch.open.low, v);
            } else if (ch.open.length > 0) {
                close(ch, v);
            }
            ch.last = v;
        }
    }
}

void FlatTopTracker::finish() {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& ch = channels_[c];
        close(ch, -1.0f);
        truncated_ = truncated_ || ch.truncated;
        for (const Run& r : ch.runs) {
            // The top crept up by less than a step at a time: only what lies
            // within a step of where it ended counts.
            if (r.low < ch.top - step_) continue;
            // A run at the stream's edge has a neighbour on one side only.
            if (r.before < 0.0f && r.after < 0.0f) continue;
            const float nearest = std::max(r.before, r.after);
            const double drop = (ch.top - nearest) / step_;
            const double h = static_cast<double>(r.length - 1) / 2.0;
            if (drop * (h / (h + 1.0)) * (h / (h + 1.0)) <= ROUNDED_STEPS) continue;
            if (static_cast<int>(runs_.size()) >= MAX_CLIP_RUNS) {
                truncated_ = true;
                break;
            }
            runs_.push_back({static_cast<double>(r.start) / sample_rate_, r.length, static_cast<int>(c)});
        }
        ch.runs = {};
    }
    std::sort(runs_.begin(), runs_.end(), [](const ClipRun& a, const ClipRun& b) {
        return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
    });
}

double FlatTopTracker::level() const {
    float top = 0.0f;
    for (const Channel& ch : channels_) top = std::max(top, ch.top);
    return top;
}

}  // namespace sonaro::analyze
