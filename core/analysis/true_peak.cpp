#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONARO_PEAK_SSE2 1
#endif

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
constexpr std::int64_t TILE_SAMPLES = 8192;
constexpr std::int64_t PART_SAMPLES = 256;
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

// The filter loops are plain C++ that the compiler vectorises. Where the
// toolchain can pick a version per processor at load time (GCC on x86-64
// Linux), they are also built for AVX2 with FMA, twice as wide.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define SONARO_WIDE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SONARO_WIDE_CLONES
#endif

// GCC and Clang keep eight-float vectors in registers where they would
// leave arrays of accumulators in memory; other compilers get plain loops.
// No vector is passed to or returned from a function (that would bring
// calling-convention questions for the AVX clones); loads read unaligned
// floats through a type that may alias them.
#if defined(__GNUC__)
#define SONARO_VECTORS 1
using Vec = float __attribute__((vector_size(32)));
using VecIn = float __attribute__((vector_size(32), aligned(4), may_alias));
#define SONARO_LOAD(p) (*reinterpret_cast<const VecIn*>(p))
#define SONARO_ABS(v) ((v) < 0 ? -(v) : (v))
#define SONARO_MAX(a, b) ((a) > (b) ? (a) : (b))
#endif

// max |Σ taps[i] · rows[row + i][m]| over the columns.
SONARO_WIDE_CLONES
float single_max(const float* taps, const float* const* rows, int row, std::int64_t count) {
    float mx = 0.0f;
    std::int64_t m = 0;
#ifdef SONARO_VECTORS
    Vec top{};
    for (; m + LANES <= count; m += LANES) {
        Vec a0{}, a1{};
        for (int i = 0; i < TAPS; ++i) {
            const float f = taps[i];
            const float* r = rows[row + i] + m;
            const Vec r0 = SONARO_LOAD(r);
            const Vec r1 = SONARO_LOAD(r + 8);
            a0 += f * r0;
            a1 += f * r1;
        }
        const Vec b0 = SONARO_ABS(a0);
        const Vec b1 = SONARO_ABS(a1);
        const Vec b = SONARO_MAX(b0, b1);
        top = SONARO_MAX(top, b);
    }
    for (int l = 0; l < 8; ++l) mx = std::max(mx, top[l]);
#else
    for (; m + LANES <= count; m += LANES) {
        float acc[LANES] = {};
        for (int i = 0; i < TAPS; ++i) {
            const float f = taps[i];
            const float* r = rows[row + i] + m;
            for (int l = 0; l < LANES; ++l) acc[l] += f * r[l];
        }
        for (int l = 0; l < LANES; ++l) mx = std::max(mx, std::fabs(acc[l]));
    }
#endif
    for (; m < count; ++m) {
        float acc = 0.0f;
        for (int i = 0; i < TAPS; ++i) acc += taps[i] * rows[row + i][m];
        mx = std::max(mx, std::fabs(acc));
    }
    return mx;
}

// When a period is one sample, every output of it shares its base, and the
// phases p and P − p are mirror images: with a_i the sample under tap i,
// the sum of their outputs is Σ (f_i + f_31-i)(a_i + a_31-i) and the
// difference Σ (f_i − f_31-i)(a_i − a_31-i), sixteen products each, and
// the larger magnitude of the two is half of |sum| + |difference|. The
// middle phase P/2 is its own mirror image: its output is half the sum.
// The sums and differences of the samples are shared by all N jobs; with
// `LAST_ALONE` the last job is the middle phase. `taps` holds per job 16
// sum taps then 16 difference taps; x[m + i] is tap i of output m.
template <int N, bool LAST_ALONE>
[[gnu::always_inline]] inline float folded_jobs(const float* taps, const float* x, std::int64_t count) {
    float mx = 0.0f;
    std::int64_t m = 0;
#ifdef SONARO_VECTORS
    Vec top{};
    for (; m + LANES <= count; m += LANES) {
        Vec s0[N] = {}, s1[N] = {}, d0[N] = {}, d1[N] = {};
        for (int i = 0; i < HALF; ++i) {
            const Vec lo0 = SONARO_LOAD(x + m + i);
            const Vec lo1 = SONARO_LOAD(x + m + i + 8);
            const Vec hi0 = SONARO_LOAD(x + m + TAPS - 1 - i);
            const Vec hi1 = SONARO_LOAD(x + m + TAPS - 1 - i + 8);
            const Vec u0 = lo0 + hi0, u1 = lo1 + hi1;
            const Vec v0 = lo0 - hi0, v1 = lo1 - hi1;
            for (int k = 0; k < N; ++k) {
                const float fp = taps[k * TAPS + i];
                s0[k] += fp * u0;
                s1[k] += fp * u1;
                if (!(LAST_ALONE && k == N - 1)) {
                    const float fm = taps[k * TAPS + HALF + i];
                    d0[k] += fm * v0;
                    d1[k] += fm * v1;
                }
            }
        }
        for (int k = 0; k < N; ++k) {
            const Vec e0 = SONARO_ABS(s0[k]) + SONARO_ABS(d0[k]);
            const Vec e1 = SONARO_ABS(s1[k]) + SONARO_ABS(d1[k]);
            const Vec e = SONARO_MAX(e0, e1);
            top = SONARO_MAX(top, e);
        }
    }
    for (int l = 0; l < 8; ++l) mx = std::max(mx, top[l]);
#else
    for (; m + LANES <= count; m += LANES) {
        float s[N][LANES] = {};
        float d[N][LANES] = {};
        for (int i = 0; i < HALF; ++i) {
            const float* lo = x + m + i;
            const float* hi = x + m + TAPS - 1 - i;
            float u[LANES];
            float v[LANES];
            for (int l = 0; l < LANES; ++l) {
                u[l] = lo[l] + hi[l];
                v[l] = lo[l] - hi[l];
            }
            for (int k = 0; k < N; ++k) {
                const float fp = taps[k * TAPS + i];
                const float fm = taps[k * TAPS + HALF + i];
                for (int l = 0; l < LANES; ++l) s[k][l] += fp * u[l];
                if (!(LAST_ALONE && k == N - 1))
                    for (int l = 0; l < LANES; ++l) d[k][l] += fm * v[l];
            }
        }
        for (int k = 0; k < N; ++k)
            for (int l = 0; l < LANES; ++l) mx = std::max(mx, std::fabs(s[k][l]) + std::fabs(d[k][l]));
    }
#endif
    for (; m < count; ++m) {
        for (int k = 0; k < N; ++k) {
            float s = 0.0f;
            float d = 0.0f;
            for (int i = 0; i < HALF; ++i) {
                const float lo = x[m + i];
                const float hi = x[m + TAPS - 1 - i];
                s += taps[k * TAPS + i] * (lo + hi);
                d += taps[k * TAPS + HALF + i] * (lo - hi);
            }
            if (LAST_ALONE && k == N - 1) d = 0.0f;
            mx = std::max(mx, std::fabs(s) + std::fabs(d));
        }
    }
    return 0.5f * mx;
}

// All folded jobs over `count` outputs: one pass for the usual rates (two
// jobs at 48 kHz, one at 96 kHz, three at 32 kHz), one pass per job for
// the rest.
SONARO_WIDE_CLONES
float folded_max(const float* taps, int jobs, bool last_alone, const float* x, std::int64_t count) {
    if (jobs == 2 && last_alone) return folded_jobs<2, true>(taps, x, count);
    if (jobs == 1 && last_alone) return folded_jobs<1, true>(taps, x, count);
    if (jobs == 3 && last_alone) return folded_jobs<3, true>(taps, x, count);
    float mx = 0.0f;
    for (int k = 0; k < jobs; ++k) {
        const float* t = taps + k * TAPS;
        mx = std::max(mx, last_alone && k == jobs - 1 ? folded_jobs<1, true>(t, x, count)
                                                      : folded_jobs<1, false>(t, x, count));
    }
    return mx;
}

SONARO_WIDE_CLONES
float abs_max(const float* x, std::int64_t count) {
    float m[LANES] = {};
    std::int64_t i = 0;
    for (; i + LANES <= count; i += LANES)
        for (int l = 0; l < LANES; ++l) m[l] = std::max(m[l], std::fabs(x[i + l]));
    for (int l = 0; i < count; ++i, ++l) m[l] = std::max(m[l], std::fabs(x[i]));
    return *std::max_element(m, m + LANES);
}

void deinterleave_stereo(const float* x, std::int64_t frames, float* l, float* r) {
    std::int64_t f = 0;
#ifdef SONARO_PEAK_SSE2
    for (; f + 4 <= frames; f += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * f);
        const __m128 b = _mm_loadu_ps(x + 2 * f + 4);
        _mm_storeu_ps(l + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(r + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; f < frames; ++f) {
        l[f] = x[2 * f];
        r[f] = x[2 * f + 1];
    }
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
        if (down_ == 1) {
            // Phase P − p comes with its mirror image p; the middle one alone, last.
            if (2 * ph > up_) continue;
            for (int i = 0; i < HALF; ++i) taps_.push_back(static_cast<float>(tap(ph, i) + tap(ph, TAPS - 1 - i)));
            for (int i = 0; i < HALF; ++i) taps_.push_back(static_cast<float>(tap(ph, i) - tap(ph, TAPS - 1 - i)));
            last_alone_ = 2 * ph == up_;
        } else {
            for (int i = 0; i < TAPS; ++i) taps_.push_back(static_cast<float>(tap(ph, i)));
            rows_of_jobs_.push_back(base);
        }
        ++jobs_;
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
    if (ch == 2) {
        // Both channels in one pass, four frames at a time: the strided
        // copy one channel after the other went a sample per step.
        auto& l = buf_[0];
        auto& r = buf_[1];
        const std::size_t at = l.size();
        l.resize(at + static_cast<std::size_t>(frames));
        r.resize(at + static_cast<std::size_t>(frames));
        deinterleave_stereo(samples, frames, l.data() + at, r.data() + at);
    } else {
        for (int c = 0; c < ch; ++c) {
            auto& b = buf_[static_cast<std::size_t>(c)];
            const std::size_t at = b.size();
            b.resize(at + static_cast<std::size_t>(frames));
            float* dst = b.data() + at;
            const float* src = samples + c;
            for (std::int64_t f = 0; f < frames; ++f) dst[f] = src[f * ch];
        }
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
    peak_ = std::max(peak_, abs_max(rows[CENTER], count));
    if (down_ == 1) {
        peak_ = std::max(peak_, folded_max(taps_.data(), jobs_, last_alone_, rows[0], count));
        return;
    }
    for (int k = 0; k < jobs_; ++k)
        peak_ = std::max(peak_, single_max(taps_.data() + static_cast<std::ptrdiff_t>(k) * TAPS, rows,
                                           rows_of_jobs_[static_cast<std::size_t>(k)], count));
}

void TruePeakMeter::process() {
    const auto size = static_cast<std::int64_t>(buf_[0].size());
    // A period needs its down samples, 15 before them and 16 after them.
    const std::int64_t periods = size >= TAPS - 1 + down_ ? (size - (TAPS - 1)) / down_ : 0;
    if (periods == 0) return;
    // Whole groups of lanes wherever the stream allows: long periods have
    // few columns per tile, and a leftover column costs a lane group's time.
    const auto lanes = [](std::int64_t n) { return std::max<std::int64_t>(LANES, n / LANES * LANES); };
    const std::int64_t tile = lanes(TILE_SAMPLES / down_);
    const std::int64_t part = lanes(PART_SAMPLES / down_);
    const int row_count = down_ + TAPS - 1;
    rows_.resize(static_cast<std::size_t>(row_count));
    std::vector<const float*> shifted(rows_.size());
    for (auto& b : buf_) {
        for (std::int64_t t0 = 0; t0 < periods; t0 += tile) {
            const std::int64_t count = std::min(tile, periods - t0);
            const float* first = b.data() + t0 * down_;
            // No output can exceed the largest sample under its taps times
            // the filter's absolute sum: a stretch whose bound stays at or
            // below the peak found so far cannot change it. Tiles are tested
            // whole, then in parts.
            if (abs_max(first, count * down_ + TAPS - 1) * bound_ <= peak_) continue;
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
            for (std::int64_t p0 = 0; p0 < count; p0 += part) {
                const std::int64_t n = std::min(part, count - p0);
                if (abs_max(first + p0 * down_, n * down_ + TAPS - 1) * bound_ <= peak_) continue;
                for (int r = 0; r < row_count; ++r)
                    shifted[static_cast<std::size_t>(r)] = rows_[static_cast<std::size_t>(r)] + p0;
                run_tile(shifted.data(), n);
            }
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
