#include "analysis/flat_top_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONARO_FLAT_SSE2 1
#endif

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

// The first frame from `f` on (before `end`) whose magnitude in the channel
// at s (of `n` interleaved) is at least `low`; `end` when none is. With one,
// two or four channels, four samples at a time: the other channels' lanes
// compare against infinity, which no finite sample reaches.
std::int64_t first_at_least(const float* s, std::ptrdiff_t n, std::int64_t f, std::int64_t end, float low) {
#ifdef SONARO_FLAT_SSE2
    if (n == 1 || n == 2 || n == 4) {
        // s points at its channel, so lane 0 of a load from s + f·n is that
        // channel and so is every n-th lane after it.
        alignas(16) float t[4];
        for (int j = 0; j < 4; ++j) t[j] = j % n == 0 ? low : std::numeric_limits<float>::infinity();
        const __m128 thr = _mm_load_ps(t);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const std::int64_t per = 4 / n;  // frames per vector
        // Two vectors at a time, stopping a frame short of the end: their
        // last lanes reach up to n − 1 samples past this channel's sample
        // of their last frame.
        while (f + 2 * per < end) {
            const float* p = s + f * n;
            const __m128 a = _mm_cmpge_ps(_mm_andnot_ps(sign, _mm_loadu_ps(p)), thr);
            const __m128 b = _mm_cmpge_ps(_mm_andnot_ps(sign, _mm_loadu_ps(p + 4)), thr);
            if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) break;
            f += 2 * per;
        }
    }
#endif
    while (f < end && !(std::fabs(s[f * n]) >= low)) ++f;
    return f;
}

}  // namespace

FlatTopTracker::FlatTopTracker(int channels, int sample_rate, double step)
    : sample_rate_(sample_rate), step_(static_cast<float>(step)), channels_(static_cast<std::size_t>(channels)) {}

bool FlatTopTracker::rounded(const Run& r, float top, double slack) const {
    const float nearest = std::max(r.before, r.after);
    const double drop = (top - nearest) / step_ + slack;
    const double h = static_cast<double>(r.length - 1) / 2.0;
    return drop * (h / (h + 1.0)) * (h / (h + 1.0)) <= ROUNDED_STEPS;
}

void FlatTopTracker::close(Channel& ch, float after) {
    ch.open.after = after;
    // A clean peak is let go at once rather than kept to the end: a long
    // tone would otherwise fill the list with them. The top may still creep
    // up by a step without dropping this run, so a step of slack.
    if (ch.open.length >= MIN_RUN && !(after >= 0.0f && rounded(ch.open, ch.top, 1.0))) {
        // Per channel, so that one channel's runs cannot crowd out another's
        // before the final maxima are known.
        if (static_cast<int>(ch.runs.size()) < MAX_CLIP_RUNS) {
            ch.runs.push_back(ch.open);
        } else {
            ch.truncated = true;
            ch.overflow += ch.open.length;
        }
    }
    ch.open = {};
}

void FlatTopTracker::scan(Channel& ch, const float* s, std::int64_t begin, std::int64_t end, std::int64_t offset) {
    const auto n = static_cast<std::ptrdiff_t>(channels_.size());
    const auto mag = [&](std::int64_t f) { return std::fabs(s[f * n]); };
    std::int64_t f = begin;
    while (f < end) {
        if (ch.open.length == 0) {
            // Between runs only the samples that reach the plateau matter;
            // even a steady tone at its top has a few per cycle.
            const float low = ch.top - step_;
            f = first_at_least(s, n, f, end, low);
            if (f == end) break;
        }
        const float v = mag(f);
        if (v > ch.top) {
            // Past the old top by more than a step: what was flat there is
            // no top any more. Within a step, the plateau goes on.
            if (v > ch.top + step_) {
                ch.runs.clear();
                ch.overflow = 0;
                ch.truncated = false;
                ch.open = {};
            }
            ch.top = v;
        }
        if (v >= ch.top - step_) {
            if (ch.open.length == 0) ch.open = {offset + f, 0, v, f > begin ? mag(f - 1) : ch.last, -1.0f};
            ++ch.open.length;
            ch.open.low = std::min(ch.open.low, v);
        } else if (ch.open.length > 0) {
            close(ch, v);
        }
        ++f;
    }
    if (end > begin) ch.last = mag(end - 1);
}

void FlatTopTracker::feed(const float* samples, std::int64_t frames, std::int64_t offset) {
    const std::size_t n = channels_.size();
    for (std::size_t c = 0; c < n; ++c) scan(channels_[c], samples + c, 0, frames, offset);
    frames_ = offset + frames;
}

void FlatTopTracker::feed(const float* samples, std::int64_t frames, std::int64_t offset,
                          std::span<const std::int64_t> ends, const float* peaks) {
    const std::size_t n = channels_.size();
    for (std::size_t c = 0; c < n; ++c) {
        Channel& ch = channels_[c];
        const float* s = samples + c;
        std::int64_t begin = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const std::int64_t end = ends[k];
            if (end > begin) {
                if (peaks[k * n + c] < ch.top - step_) {
                    // Nothing here reaches the plateau or raises it.
                    if (ch.open.length > 0) close(ch, std::fabs(s[static_cast<std::size_t>(begin) * n]));
                    ch.last = std::fabs(s[static_cast<std::size_t>(end - 1) * n]);
                } else {
                    scan(ch, s, begin, end, offset);
                }
            }
            begin = end;
        }
    }
    frames_ = offset + frames;
}

void FlatTopTracker::finish() {
    std::int64_t flat = 0;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& ch = channels_[c];
        close(ch, -1.0f);
        // At full scale the runs are plain clipping, found as such.
        if (ch.top >= FULL_SCALE) {
            ch.runs = {};
            continue;
        }
        flat += ch.overflow;
        truncated_ = truncated_ || ch.truncated;
        for (const Run& r : ch.runs) {
            // The top crept up by less than a step at a time: only what lies
            // within a step of where it ended counts.
            if (r.low < ch.top - step_) continue;
            // A run at the stream's edge has a neighbour on one side only.
            if (r.before < 0.0f && r.after < 0.0f) continue;
            if (rounded(r, ch.top, 0.0)) continue;
            flat += r.length;
            if (static_cast<int>(runs_.size()) >= MAX_CLIP_RUNS) {
                truncated_ = true;
                continue;
            }
            runs_.push_back({static_cast<double>(r.start) / sample_rate_, r.length, static_cast<int>(c)});
            level_ = std::max(level_, static_cast<double>(ch.top));
        }
        ch.runs = {};
    }
    const double samples = static_cast<double>(frames_) * static_cast<double>(channels_.size());
    if (samples > 0.0 && static_cast<double>(flat) > SYNTHETIC_SHARE * samples) {
        runs_.clear();
        truncated_ = false;
        level_ = 0.0;
    }
    std::sort(runs_.begin(), runs_.end(), [](const ClipRun& a, const ClipRun& b) {
        return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
    });
}

}  // namespace sonaro::analyze
