// The two scans of a track's 100 ms block levels that the audio rules need:
// silent runs and the noise floor. The window re-runs the checks over every
// block of every track whenever a threshold changes (an hour is 36000
// blocks), so both are written to touch each block once with little work;
// on x86 four blocks are compared at a time.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/constants.h"
#include "analysis/floor_meter.h"
#include "checks/checks_levels.h"
#include "checks/findings.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define SONARO_LEVELS_SSE2 1
#endif

namespace sonaro::checks {

namespace {

constexpr float REAL_BLOCK_DB = -120.0f;  // at or below: digital silence, no part in the floor
constexpr std::size_t MIN_REAL_BLOCKS = 20;
constexpr double NOISE_PERCENTILE = analyze::FLOOR_PERCENTILE;
// What is left of a block that is nothing but the offset: -200 dB, the
// level the measurement gives digital silence.
constexpr double MIN_VARYING_POWER = 1e-20;
// Long tracks guess the neighbourhood of the percentile from a sample.
constexpr std::size_t SAMPLED_FROM = 2048;  // blocks
constexpr std::size_t SAMPLE_STRIDE = 32;
// Half-width of the band in standard deviations of the sample rank. Three
// keep the band small; a miss costs only the slower exact way.
constexpr double BAND_SIGMAS = 3.0;

// The float f for which v < f holds exactly when double(v) < threshold, so
// the loops compare in single precision and still honour the threshold as
// given.
float float_bound(double threshold) {
    if (std::isnan(threshold)) return std::numeric_limits<float>::quiet_NaN();
    if (threshold > static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    float f = static_cast<float>(threshold);
    if (static_cast<double>(f) < threshold) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// Bit k set when block base+k is below the bound, for up to 64 blocks.
std::uint64_t below_mask(const float* data, std::size_t len, float bound) {
    std::uint64_t mask = 0;
    std::size_t k = 0;
#ifdef SONARO_LEVELS_SSE2
    const __m128 b = _mm_set1_ps(bound);
    for (; k + 4 <= len; k += 4) {
        const int m4 = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(data + k), b));
        mask |= static_cast<std::uint64_t>(m4) << k;
    }
#endif
    for (; k < len; ++k) mask |= static_cast<std::uint64_t>(data[k] < bound) << k;
    return mask;
}

// The two levels of ranks i and i+1 that the percentile lies between; hi is
// lo when the percentile falls on a rank.
struct Ranks {
    double lo = 0.0;
    double hi = 0.0;
};

// The exact ranks of the real levels by selection over a copy: the way for
// short tracks, and the fallback when the guessed band misses.
Ranks ranks_by_copy(const float* data, std::size_t n, std::size_t i, double frac) {
    thread_local std::vector<float> real;
    real.clear();
    for (std::size_t k = 0; k < n; ++k)
        if (data[k] > REAL_BLOCK_DB) real.push_back(data[k]);
    std::nth_element(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(i), real.end());
    const double lo = real[i];
    if (frac == 0.0) return {lo, lo};
    // Everything past i is at least x(i); the smallest of them is x(i+1).
    return {lo, *std::min_element(real.begin() + static_cast<std::ptrdiff_t>(i) + 1, real.end())};
}

// The largest DC power of one channel. A block's level is the mean square
// of its loudest channel, and a steady offset adds its square to every
// block of that channel; which channel was the loudest is not kept, so the
// largest square is taken off: that never leaves a level above what varies.
double dc_power(const TrackStats& s) {
    double p = 0.0;
    for (double d : s.dc)
        if (std::isfinite(d)) p = std::max(p, d * d);
    return p;
}

// A block level with the offset's power taken off. Monotonic, so the ranks
// of the levels stay as they were.
double without_dc(double level_db, double dc) {
    if (dc <= 0.0) return level_db;
    return 10.0 * std::log10(std::max(std::pow(10.0, level_db / 10.0) - dc, MIN_VARYING_POWER));
}

struct Band {
    std::size_t real = 0;   // levels above -120 dB
    std::size_t below = 0;  // real levels under the band
    std::size_t in = 0;     // real levels in the band, gathered into out
};

// One pass: counts the real levels and those under [lo, hi], gathers those
// inside it.
Band scan_band(const float* data, std::size_t n, float lo, float hi, float* out) {
    Band r;
    std::size_t k = 0;
#ifdef SONARO_LEVELS_SSE2
    const __m128 floor_v = _mm_set1_ps(REAL_BLOCK_DB), lo_v = _mm_set1_ps(lo), hi_v = _mm_set1_ps(hi);
    __m128i real_acc = _mm_setzero_si128(), below_acc = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(data + k);
        const __m128 real = _mm_cmpgt_ps(v, floor_v);
        const __m128 under = _mm_and_ps(real, _mm_cmplt_ps(v, lo_v));
        const __m128 inside = _mm_and_ps(real, _mm_and_ps(_mm_cmpge_ps(v, lo_v), _mm_cmple_ps(v, hi_v)));
        // A true lane is all ones, that is -1: subtracting counts it.
        real_acc = _mm_sub_epi32(real_acc, _mm_castps_si128(real));
        below_acc = _mm_sub_epi32(below_acc, _mm_castps_si128(under));
        if (int m = _mm_movemask_ps(inside)) {
            for (; m; m &= m - 1) out[r.in++] = data[k + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)))];
        }
        // Lane counters hold a quarter of the blocks each; flush them long
        // before 32 bits could overflow.
        if ((k & 0xFFFFF) == 0xFFFFC) {
            alignas(16) std::uint32_t a[4], b[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(a), real_acc);
            _mm_store_si128(reinterpret_cast<__m128i*>(b), below_acc);
            r.real += std::size_t{a[0]} + a[1] + a[2] + a[3];
            r.below += std::size_t{b[0]} + b[1] + b[2] + b[3];
            real_acc = below_acc = _mm_setzero_si128();
        }
    }
    alignas(16) std::uint32_t a[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), real_acc);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), below_acc);
    r.real += std::size_t{a[0]} + a[1] + a[2] + a[3];
    r.below += std::size_t{b[0]} + b[1] + b[2] + b[3];
#endif
    for (; k < n; ++k) {
        const float v = data[k];
        if (!(v > REAL_BLOCK_DB)) continue;
        ++r.real;
        if (v < lo) ++r.below;
        else if (v <= hi) out[r.in++] = v;
    }
    return r;
}

}  // namespace

std::vector<SilentRun> silent_runs(const std::vector<float>& block_db, double threshold) {
    // 64 blocks become one bit mask; run edges are then found by bit scans.
    std::vector<SilentRun> runs;
    const float bound = float_bound(threshold);
    const float* data = block_db.data();
    const std::size_t n = block_db.size();
    long long open = -1;  // first block of the run still going on, if any
    for (std::size_t base = 0; base < n; base += 64) {
        const std::size_t len = std::min<std::size_t>(64, n - base);
        const std::uint64_t mask = below_mask(data + base, len, bound);
        std::size_t pos = 0;
        while (pos < len) {
            if (open < 0) {
                const std::uint64_t rest = mask >> pos;  // bits past len are 0
                if (rest == 0) break;
                pos += static_cast<std::size_t>(std::countr_zero(rest));
                open = static_cast<long long>(base + pos);
            } else {
                const std::uint64_t rest = ~mask >> pos;  // bits past len are 1
                if (rest == 0) break;
                pos += static_cast<std::size_t>(std::countr_zero(rest));
                if (pos >= len) break;
                const auto end = static_cast<long long>(base + pos);
                runs.push_back({open, end - open});
                open = -1;
            }
        }
    }
    if (open >= 0) runs.push_back({open, static_cast<long long>(n) - open});
    return runs;
}

std::vector<Silence> reported_silences(const std::vector<float>& block_db, const Thresholds& t) {
    std::vector<Silence> out;
    const auto n = static_cast<long long>(block_db.size());
    const std::vector<SilentRun> runs = silent_runs(block_db, t.silence_db);
    if (!runs.empty() && runs.front().start == 0 && runs.front().length == n) {
        out.push_back({runs.front(), SilenceKind::Whole});
        return out;
    }
    for (const SilentRun& r : runs) {
        // A double product on purpose: 3 blocks make 0.30000000000000004 s,
        // which is above a threshold of 0.3.
        const double dur = static_cast<double>(r.length) * analyze::BLOCK_SEC;
        if (r.start == 0 && dur > t.edge_silence) out.push_back({r, SilenceKind::Head});
        else if (r.start + r.length == n && dur > t.edge_silence) out.push_back({r, SilenceKind::Tail});
        else if (r.start > 0 && r.start + r.length < n && dur > t.mid_silence) out.push_back({r, SilenceKind::Middle});
    }
    return out;
}

std::optional<double> noise_floor(const TrackStats& s) {
    if (!(s.duration >= MIN_SEC_FOR_LOUDNESS)) return std::nullopt;
    const float* data = s.block_db.data();
    const std::size_t n = s.block_db.size();

    // A long track avoids selecting over all its blocks: a sample of every
    // 32nd block guesses a narrow band of levels around the percentile, one
    // pass counts the levels under the band and gathers those in it, and the
    // selection runs over the band alone. The counts prove whether the band
    // holds the wanted ranks; when it does not, the copy gives the result.
    float band_lo = 0.0f, band_hi = 0.0f;
    bool banded = false;
    if (n >= SAMPLED_FROM) {
        thread_local std::vector<float> sample;
        sample.clear();
        for (std::size_t k = 0; k < n; k += SAMPLE_STRIDE)
            if (data[k] > REAL_BLOCK_DB) sample.push_back(data[k]);
        if (sample.size() >= MIN_REAL_BLOCKS) {
            const double sm = static_cast<double>(sample.size());
            const double centre = NOISE_PERCENTILE * (sm - 1.0);
            const double margin = BAND_SIGMAS * std::sqrt(sm * NOISE_PERCENTILE * (1.0 - NOISE_PERCENTILE)) + 2.0;
            const auto r_lo = static_cast<std::size_t>(std::max(0.0, std::floor(centre - margin)));
            const auto r_hi = static_cast<std::size_t>(std::min(sm - 1.0, std::ceil(centre + margin)));
            const auto first = sample.begin();
            std::nth_element(first, first + static_cast<std::ptrdiff_t>(r_hi), sample.end());
            band_hi = sample[r_hi];
            std::nth_element(first, first + static_cast<std::ptrdiff_t>(r_lo), first + static_cast<std::ptrdiff_t>(r_hi));
            band_lo = sample[r_lo];
            banded = true;
        }
    }

    thread_local std::vector<float> band;
    Band counts;
    if (banded) {
        band.resize(n);
        counts = scan_band(data, n, band_lo, band_hi, band.data());
    } else {
        for (std::size_t k = 0; k < n; ++k) counts.real += data[k] > REAL_BLOCK_DB ? 1 : 0;
    }
    const std::size_t m = counts.real;
    if (m < MIN_REAL_BLOCKS) return std::nullopt;
    const double p = NOISE_PERCENTILE * static_cast<double>(m - 1);
    const auto i = static_cast<std::size_t>(std::floor(p));
    const double frac = p - static_cast<double>(i);
    const std::size_t upper_rank = frac > 0.0 ? i + 1 : i;
    Ranks r;
    if (!banded || counts.below > i || upper_rank >= counts.below + counts.in) {
        r = ranks_by_copy(data, n, i, frac);
    } else {
        const std::size_t k = i - counts.below;
        const auto first = band.begin();
        const auto last = band.begin() + static_cast<std::ptrdiff_t>(counts.in);
        std::nth_element(first, first + static_cast<std::ptrdiff_t>(k), last);
        r.lo = r.hi = band[k];
        if (frac != 0.0) r.hi = *std::min_element(first + static_cast<std::ptrdiff_t>(k) + 1, last);
    }
    const double level = frac == 0.0 ? r.lo : r.lo + frac * (r.hi - r.lo);
    // Neither an offset (A10 judges it) nor a steady tone (a bed's bass
    // note, a drone, hum, which A14 judges) is noise: the floor is the
    // broadband part of what lies there. The blocks that count stay those
    // the measurement found real.
    if (s.floor_broadband)
        return 10.0 * std::log10(std::max(std::pow(10.0, level / 10.0) * *s.floor_broadband, MIN_VARYING_POWER));
    // Records without the figure: at least the offset comes off.
    const double dc = dc_power(s);
    const double lo = without_dc(r.lo, dc);
    if (frac == 0.0) return lo;
    return lo + frac * (without_dc(r.hi, dc) - lo);
}

}  // namespace sonaro::checks
