#include "analysis/fold_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONARO_FOLD_SSE2 1
#endif

namespace sonaro::analyze {

namespace {

constexpr double LOW_RATE = 3000.0;  // Hz, about
constexpr double CUTOFF = 500.0;     // Hz
constexpr double STRETCH_SEC = 0.1;
// A stretch whose low band is quieter than this (mean of M² + S²) plays no
// part: a pause's hiss says nothing about the voice's polarity.
constexpr double SILENT_POWER = 1e-8;  // -80 dB
constexpr double MAX_LOSS_DB = 100.0;

// One window of interleaved stereo against the kernel, in lanes whose
// order of addition does not depend on where the window came from.
// Written with SSE2 where there is SSE2: left to the compiler, the lanes
// went through memory every step.
void dot(const float* t, const float* x, std::int64_t taps, float& l, float& r) {
    float acc[4] = {};
    std::int64_t i = 0;
#ifdef SONARO_FOLD_SSE2
    __m128 a = _mm_setzero_ps();
    for (; i + 4 <= 2 * taps; i += 4) a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(t + i), _mm_loadu_ps(x + i)));
    _mm_storeu_ps(acc, a);
#else
    for (; i + 4 <= 2 * taps; i += 4)
        for (int j = 0; j < 4; ++j) acc[j] += t[i + j] * x[i + j];
#endif
    for (; i < 2 * taps; ++i) acc[i % 4] += t[i] * x[i];
    l = acc[0] + acc[2];
    r = acc[1] + acc[3];
}

}  // namespace

FoldMeter::FoldMeter(int sample_rate) : factor_(std::max(1, static_cast<int>(std::lround(sample_rate / LOW_RATE)))) {
    // Three moving sums of `factor_` frames in a row: a kernel of
    // 3·factor − 2 taps, normalised to a gain of 1 at 0 Hz.
    std::vector<double> k{1.0};
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> next(k.size() + static_cast<std::size_t>(factor_) - 1, 0.0);
        for (std::size_t i = 0; i < k.size(); ++i)
            for (int j = 0; j < factor_; ++j) next[i + static_cast<std::size_t>(j)] += k[i];
        k = std::move(next);
    }
    const double gain = std::pow(static_cast<double>(factor_), 3);
    for (const double v : k) {
        taps_.push_back(static_cast<float>(v / gain));
        taps_.push_back(static_cast<float>(v / gain));
    }
    history_.assign(taps_.size() - 2, 0.0f);
    window_.assign(taps_.size(), 0.0f);
    // Butterworth low-pass (the audio cookbook's biquad) at the low rate.
    const double fs = static_cast<double>(sample_rate) / factor_;
    const double w = 2.0 * std::numbers::pi * std::min(CUTOFF, 0.45 * fs) / fs;
    const double alpha = std::sin(w) / std::numbers::sqrt2;  // sin w / 2Q with Q = 1/√2
    const double a0 = 1.0 + alpha;
    b0_ = (1.0 - std::cos(w)) / 2.0 / a0;
    b1_ = (1.0 - std::cos(w)) / a0;
    b2_ = b0_;
    a1_ = -2.0 * std::cos(w) / a0;
    a2_ = (1.0 - alpha) / a0;
    stretch_ = std::max(1, static_cast<int>(std::lround(fs * STRETCH_SEC)));
    per_second_ = std::max<std::int64_t>(1, std::llround(fs));
}

void FoldMeter::restart() {
    for (int c = 0; c < 2; ++c) x1_[c] = x2_[c] = y1_[c] = y2_[c] = 0.0;
    settle_ = std::max(1, stretch_ / 10);  // 10 ms
}

void FoldMeter::filter(const float* low, std::size_t count) {
    // The recursion's state in locals for the whole batch: kept in the
    // object, every step waited on a store and a load.
    double xl1 = x1_[0], xl2 = x2_[0], yl1 = y1_[0], yl2 = y2_[0];
    double xr1 = x1_[1], xr2 = x2_[1], yr1 = y1_[1], yr2 = y2_[1];
    double mid = mid_, side = side_;
    int in = in_stretch_;
    int settle = settle_;
    for (std::size_t i = 0; i < count; ++i) {
        const double l = low[2 * i], r = low[2 * i + 1];
        const double yl = b0_ * l + b1_ * xl1 + b2_ * xl2 - a1_ * yl1 - a2_ * yl2;
        const double yr = b0_ * r + b1_ * xr1 + b2_ * xr2 - a1_ * yr1 - a2_ * yr2;
        xl2 = xl1;
        xl1 = l;
        yl2 = yl1;
        yl1 = yl;
        xr2 = xr1;
        xr1 = r;
        yr2 = yr1;
        yr1 = yr;
        if (settle > 0) {
            --settle;
            continue;
        }
        const double m = (yl + yr) / 2.0, s = (yl - yr) / 2.0;
        mid += m * m;
        side += s * s;
        if (++in == stretch_) {
            if ((mid + side) / stretch_ > SILENT_POWER) {
                mid_sum_ += mid;
                side_sum_ += side;
                counted_ = true;
            }
            mid = side = 0.0;
            in = 0;
        }
    }
    x1_[0] = xl1, x2_[0] = xl2, y1_[0] = yl1, y2_[0] = yl2;
    x1_[1] = xr1, x2_[1] = xr2, y1_[1] = yr1, y2_[1] = yr2;
    mid_ = mid, side_ = side;
    in_stretch_ = in;
    settle_ = settle;
}

void FoldMeter::add(const float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const auto taps = static_cast<std::int64_t>(taps_.size() / 2);
    const auto hist = taps - 1;  // frames kept from before
    // An output ends every `factor_` frames from the stream's start; its
    // window is the `taps` frames up to it. Windows that reach into the
    // previous part read the history, the rest the part itself.
    const std::int64_t start = frames_;
    std::int64_t end_frame = (start / factor_ + 1) * factor_ - 1;  // the first output's last frame
    const float* t = taps_.data();
    low_.clear();
    // Every other second only: the polarity of a mix holds for far longer,
    // and the low band costs half as much. Each measured second starts the
    // low-pass afresh and lets it settle. Counted without a division per
    // output.
    std::int64_t k = end_frame / factor_;
    std::int64_t in_second = k % per_second_;
    bool odd = (k / per_second_) % 2 != 0;
    for (; end_frame < start + frames; end_frame += factor_, ++k) {
        if (in_second == per_second_) {
            in_second = 0;
            odd = !odd;
        }
        if (odd) {
            // Straight to the next measured second.
            const std::int64_t skip = per_second_ - in_second - 1;
            end_frame += skip * factor_;
            k += skip;
            in_second = per_second_;
            continue;
        }
        if (in_second++ == 0) {
            filter(low_.data(), low_.size() / 2);
            low_.clear();
            restart();
        }
        const std::int64_t first = end_frame - taps + 1;  // absolute
        float l = 0.0f, r = 0.0f;
        if (first >= start) {
            dot(t, samples + (first - start) * 2, taps, l, r);
        } else {
            // Reaching back into the previous part (or before the stream,
            // which is silence): the same window, gathered.
            for (std::int64_t n = 0; n < taps; ++n) {
                const std::int64_t f = first + n;
                const float* x = f >= start ? samples + (f - start) * 2 : history_.data() + (f - (start - hist)) * 2;
                window_[static_cast<std::size_t>(2 * n)] = f < 0 ? 0.0f : x[0];
                window_[static_cast<std::size_t>(2 * n + 1)] = f < 0 ? 0.0f : x[1];
            }
            dot(t, window_.data(), taps, l, r);
        }
        low_.push_back(l);
        low_.push_back(r);
    }
    filter(low_.data(), low_.size() / 2);
    // The last taps − 1 frames, for the next part's first windows.
    const std::int64_t keep = std::min(hist, frames);
    std::rotate(history_.begin(), history_.begin() + keep * 2, history_.end());
    std::copy(samples + (frames - keep) * 2, samples + frames * 2, history_.end() - keep * 2);
    frames_ += frames;
}

std::optional<double> FoldMeter::finish() {
    if (!counted_ || !(mid_sum_ + side_sum_ > 0.0)) return std::nullopt;
    const double total = mid_sum_ + side_sum_;
    if (mid_sum_ <= total * std::pow(10.0, -MAX_LOSS_DB / 10.0)) return MAX_LOSS_DB;
    return 10.0 * std::log10(total / mid_sum_);
}

}  // namespace sonaro::analyze
