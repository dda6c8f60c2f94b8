#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sonaro::analyze {

namespace {

constexpr int OUT_RATE = 192000;
constexpr int TAPS = 32;
constexpr int HALF = TAPS / 2;
constexpr int CENTER = (TAPS - 1) / 2;  // 15: tap i of base n reads sample n - 15 + i
constexpr int MAX_PHASES = 1024;
constexpr double KAISER_BETA = 9.0;
// The resampler needs this many samples before it gives anything; a stream
// that never has them yields no output at all.
constexpr std::int64_t FIRST_SAMPLES = TAPS + 1;
// The last HALF samples are never the centre of an output: the resampler is
// never flushed.
constexpr int TAIL = HALF;
// Columns (periods) per tile: the skip test and the transposition work on
// tiles small enough to stay in the cache.
constexpr std::int64_t TILE_SAMPLES = 4096;
constexpr int LANES = 16;

// Zeroth-order modified Bessel function of the first kind, by its series;
// for the window's arguments (at most 9) it converges to double precision
// in about 30 terms.
double bessel_i0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// max |Σ taps[i] · rows[row + i][m]| over the columns.
float single_max(const float* taps, const float* const* rows, int row, std::int64_t count) {
    float mx = 0.0f;
    std::int64_t m = 0;
    for (; m + LANES <= count; m += LANES) {
        float acc[LANES] = {};
        for (int i = 0; i < TAPS; ++i) {
            const float f = taps[i];
            const float* r = rows[row + i] + m;
            for (int l = 0; l < LANES; ++l) acc[l] += f * r[l];
        }
        for (int l = 0; l < LANES; ++l) mx = std::max(mx, std::fabs(acc[l]));
    }
    for (; m < count; ++m) {
        float acc = 0.0f;
        for (int i = 0; i < TAPS; ++i) acc += taps[i] * rows[row + i][m];
        mx = std::max(mx, std::fabs(acc));
    }
    return mx;
}

// Two mirror-image phases at the same base: with a_i the samples under tap
// i, the sum of both outputs is Σ (f_i + f_31-i)(a_i + a_31-i) and their
// difference Σ (f_i − f_31-i)(a_i − a_31-i), sixteen products each; the
// larger magnitude of the two outputs is half of |sum| + |difference|.
// Without `both`, only the sum (the middle phase, its own mirror image).
float folded_max(const float* taps, bool both, const float* const* rows, int row, std::int64_t count) {
    const float* plus = taps;
    const float* minus = taps + HALF;
    float mx = 0.0f;
    std::int64_t m = 0;
    for (; m + LANES <= count; m += LANES) {
        float s[LANES] = {};
        float d[LANES] = {};
        for (int i = 0; i < HALF; ++i) {
            const float* lo = rows[row + i] + m;
            const float* hi = rows[row + TAPS - 1 - i] + m;
            const float fp = plus[i];
            const float fm = minus[i];
            for (int l = 0; l < LANES; ++l) {
                s[l] += fp * (lo[l] + hi[l]);
                d[l] += fm * (lo[l] - hi[l]);
            }
        }
        if (both)
            for (int l = 0; l < LANES; ++l) mx = std::max(mx, std::fabs(s[l]) + std::fabs(d[l]));
        else
            for (int l = 0; l < LANES; ++l) mx = std::max(mx, std::fabs(s[l]));
    }
    for (; m < count; ++m) {
        float s = 0.0f;
        float d = 0.0f;
        for (int i = 0; i < HALF; ++i) {
            const float lo = rows[row + i][m];
            const float hi = rows[row + TAPS - 1 - i][m];
            s += plus[i] * (lo + hi);
            d += minus[i] * (lo - hi);
        }
        mx = std::max(mx, both ? std::fabs(s) + std::fabs(d) : std::fabs(s));
    }
    return 0.5f * mx;
}

float abs_max(const float* x, std::int64_t count) {
    float m[8] = {};
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l) m[l] = std::max(m[l], std::fabs(x[i + l]));
    for (int l = 0; i < count; ++i, ++l) m[l] = std::max(m[l], std::fabs(x[i]));
    return *std::max_element(m, m + 8);
}

}  // namespace

namespace detail {

std::vector<std::vector<double>> resampler_bank(int phases) {
    std::vector<std::vector<double>> bank(static_cast<std::size_t>(phases) + 1, std::vector<double>(TAPS, 0.0));
    // Phases up to the middle are computed, the rest are their mirror images
    // (an odd count has no middle: each is computed).
    const int computed = phases % 2 ? phases : phases / 2 + 1;
    const double pi = std::numbers::pi;
    double norm = 0.0;
    std::vector<double> tab(TAPS);
    for (int ph = 0; ph < computed; ++ph) {
        // sin(x) for every tap from one value: x moves by π per tap, so the
        // sign alternates (centre 15 is odd, so the first tap keeps it).
        double s = std::sin(pi * ph / phases);
        for (int i = 0; i < TAPS; ++i) {
            const double x = pi * (static_cast<double>(i - CENTER) - static_cast<double>(ph) / phases);
            double y = x == 0.0 ? 1.0 : s / x;
            const double w = 2.0 * x / (TAPS * pi);
            y *= bessel_i0(KAISER_BETA * std::sqrt(std::max(1.0 - w * w, 0.0)));
            tab[static_cast<std::size_t>(i)] = y;
            s = -s;
            if (ph == 0) norm += y;
        }
        auto& row = bank[static_cast<std::size_t>(ph)];
        for (int i = 0; i < TAPS; ++i) row[static_cast<std::size_t>(i)] = tab[static_cast<std::size_t>(i)] / norm;
        if (phases % 2) continue;
        auto& mirror = bank[static_cast<std::size_t>(phases - ph)];
        for (int i = 0; i < TAPS; ++i)
            mirror[static_cast<std::size_t>(TAPS - 1 - i)] = bank[static_cast<std::size_t>(ph)][static_cast<std::size_t>(i)];
    }
    bank.pop_back();  // phase `phases` only serves the resampler's interpolation
    return bank;
}

}  // namespace detail

bool TruePeakMeter::supports(int sample_rate) {
    if (sample_rate <= 0 || sample_rate > OUT_RATE) return false;
    const int g = std::gcd(OUT_RATE, sample_rate);
    return OUT_RATE / g <= MAX_PHASES;
}

TruePeakMeter::TruePeakMeter(int sample_rate, int channels)
    : channels_(channels), buf_(static_cast<std::size_t>(channels)) {
    if (sample_rate == OUT_RATE) {
        identity_ = true;
        return;
    }
    const int g = std::gcd(OUT_RATE, sample_rate);
    up_ = OUT_RATE / g;
    down_ = sample_rate / g;
    bank_ = detail::resampler_bank(up_);

    double widest = 0.0;
    for (const auto& f : bank_) {
        double sum = 0.0;
        for (double v : f) sum += std::fabs(v);
        widest = std::max(widest, sum);
    }
    // The margin covers the rounding of the single-precision sums, so a
    // skipped tile never held a larger output than the peak already found.
    bound_ = static_cast<float>(widest * 1.001);

    // Output j of a period lies at j·down phases from its start: base
    // j·down / up, phase j·down % up. Output 0 is the base sample itself.
    const auto tap = [&](int ph, int i) {
        return bank_[static_cast<std::size_t>(ph)][static_cast<std::size_t>(i)];
    };
    for (int j = 1; j < up_; ++j) {
        const int pos = j * down_;
        const int base = pos / up_;
        const int ph = pos % up_;
        Job job;
        job.row = base;
        if (down_ == 1) {
            // Every output of a period shares its base, so mirror phases pair up.
            if (2 * ph > up_) continue;
            job.folded = true;
            job.both = 2 * ph < up_;
            job.taps.resize(TAPS);
            for (int i = 0; i < HALF; ++i) {
                job.taps[static_cast<std::size_t>(i)] = static_cast<float>(tap(ph, i) + tap(ph, TAPS - 1 - i));
                job.taps[static_cast<std::size_t>(HALF + i)] = static_cast<float>(tap(ph, i) - tap(ph, TAPS - 1 - i));
            }
        } else {
            job.taps.resize(TAPS);
            for (int i = 0; i < TAPS; ++i) job.taps[static_cast<std::size_t>(i)] = static_cast<float>(tap(ph, i));
        }
        jobs_.push_back(std::move(job));
    }
}

void TruePeakMeter::add(const float* samples, std::int64_t frames) {
    if (frames <= 0) return;
    const int ch = channels_;
    if (identity_) {
        peak_ = std::max(peak_, abs_max(samples, frames * ch));
        received_ += frames;
        return;
    }
    for (int c = 0; c < ch; ++c) {
        auto& b = buf_[static_cast<std::size_t>(c)];
        const std::size_t at = b.size();
        b.resize(at + static_cast<std::size_t>(frames));
        float* dst = b.data() + at;
        const float* src = samples + c;
        for (std::int64_t f = 0; f < frames; ++f) dst[f] = src[f * ch];
    }
    received_ += frames;
    if (!started_) {
        if (received_ < FIRST_SAMPLES) return;
        // The resampler starts on the stream mirrored about its first sample.
        for (auto& b : buf_) {
            std::vector<float> head(b.begin() + 1, b.begin() + 1 + CENTER);
            std::reverse(head.begin(), head.end());
            b.insert(b.begin(), head.begin(), head.end());
        }
        started_ = true;
    }
    process();
}

void TruePeakMeter::run_tile(const float* const* rows, std::int64_t count) {
    // Output 0 of each period is its base sample.
    for (std::int64_t m = 0; m < count; ++m) peak_ = std::max(peak_, std::fabs(rows[CENTER][m]));
    for (const Job& job : jobs_) {
        const float v = job.folded ? folded_max(job.taps.data(), job.both, rows, job.row, count)
                                   : single_max(job.taps.data(), rows, job.row, count);
        peak_ = std::max(peak_, v);
    }
}

void TruePeakMeter::process() {
    const auto size = static_cast<std::int64_t>(buf_[0].size());
    // A period needs its down samples, 15 before them and 16 after them.
    const std::int64_t periods = size >= TAPS - 1 + down_ ? (size - (TAPS - 1)) / down_ : 0;
    if (periods == 0) return;
    const std::int64_t tile = std::max<std::int64_t>(1, TILE_SAMPLES / down_);
    const int row_count = down_ + TAPS - 1;
    rows_.resize(static_cast<std::size_t>(row_count));
    for (auto& b : buf_) {
        for (std::int64_t t0 = 0; t0 < periods; t0 += tile) {
            const std::int64_t count = std::min(tile, periods - t0);
            const float* first = b.data() + t0 * down_;
            // No output of the tile can exceed the largest sample under its
            // taps times the filter's absolute sum: when that stays below
            // the peak found so far, the tile cannot change it.
            const float reach = abs_max(first, count * down_ + TAPS - 1);
            if (reach * bound_ <= peak_) continue;
            if (down_ == 1) {
                for (int r = 0; r < row_count; ++r) rows_[static_cast<std::size_t>(r)] = first + r;
            } else {
                // Period-major: row r holds sample r of every period, so one
                // output position of all periods lies in one contiguous row.
                tile_.resize(static_cast<std::size_t>(row_count * count));
                for (std::int64_t m = 0; m < count; ++m) {
                    const float* src = first + m * down_;
                    for (int r = 0; r < row_count; ++r) tile_[static_cast<std::size_t>(r * count + m)] = src[r];
                }
                for (int r = 0; r < row_count; ++r) rows_[static_cast<std::size_t>(r)] = tile_.data() + r * count;
            }
            run_tile(rows_.data(), count);
        }
        b.erase(b.begin(), b.begin() + periods * down_);
    }
}

double TruePeakMeter::finish() {
    if (identity_ || !started_) return peak_;
    // The last, incomplete period: its outputs whose base lies at least 16
    // samples before the end. buf_[c][k] is sample origin - 15 + k, and the
    // buffer ends 15 + (samples left) past its start.
    const auto left = static_cast<std::int64_t>(buf_[0].size()) - CENTER;  // samples from the period's start
    for (const auto& b : buf_) {
        for (int j = 0; j < up_; ++j) {
            const int pos = j * down_;
            const int base = pos / up_;
            const int ph = pos % up_;
            if (base > left - 1 - TAIL) continue;
            double acc = 0.0;
            const auto& f = bank_[static_cast<std::size_t>(ph)];
            for (int i = 0; i < TAPS; ++i)
                acc += f[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(base + i)];
            peak_ = std::max(peak_, static_cast<float>(std::fabs(acc)));
        }
    }
    return peak_;
}

}  // namespace sonaro::analyze
