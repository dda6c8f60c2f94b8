#include "analysis/hum_meter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SONARO_HUM_AVX 1
#endif

namespace sonaro::analyze {

// Cost. A bank of filters at the input rate would cost dozens of operations
// per frame. Instead each second's windowed mix is folded with period
// P = rate / d (d = 10 Hz, or 5 or 1 Hz where the rate is no multiple of
// 10): the second's spectrum at any multiple of d equals the P-point
// spectrum of the fold at that index, exactly. A frame then costs one
// multiply-add into the fold and the squares for the level, and once a
// second the 30 frequencies in use (every 10 Hz from 30 to 320) are taken
// from the fold. They are taken the way a radix-2 transform splits its
// input: the odd bins from the difference of the fold's halves, the even
// ones from their sum, which halves the length again. At 48 kHz that is
// about one Goertzel step per frame instead of three.
//
// Window. A 4-term Blackman-Harris taper rather than Hann: its main lobe
// (±4 Hz) still fits between bins 10 Hz apart, and everything 4.5 Hz or
// more away lies 92 dB down. Hann's is only 49 dB down at 4.5 Hz, so a
// steady bass note at 55.5 Hz would lift the 60 Hz bin 30 dB above its
// outer neighbours and read as hum. The taper is a table, so its shape
// costs nothing.

namespace {

constexpr int FAMILY_BASE[2] = {50, 60};
constexpr int HARMONICS = 5;
constexpr int NEIGHBOUR_STEPS[] = {-20, -10, 10, 20};
constexpr int LOWEST_HZ = 20;
constexpr int SLOT_HZ = 10;  // every frequency in use is a multiple of this
constexpr int MAX_SLOTS = (FAMILY_BASE[1] * HARMONICS + NEIGHBOUR_STEPS[3]) / SLOT_HZ;
constexpr double REAL_DB = -120.0;  // at or below: digital silence, no part in the choice
constexpr double QUIET_SHARE = 0.1;
// Hum is steady: from one second to the next it turns each harmonic's
// phase by the same angle (a whole number of turns at exactly 50 Hz), so
// the turns of consecutive seconds add up. The thumps of a heartbeat or of
// footsteps fall anywhere in the second and their turns cancel. Judged on
// consecutive seconds among the quietest part of the track, and only where
// there are enough of them for chance to cancel.
constexpr int MIN_PAIRS = 3;
constexpr double PAIR_SHARE = 0.3;
// How well the turns of consecutive seconds must agree for the mains
// frequency to be read from them: hum alone agrees to 0.999 and better;
// speech-like noise at the frequency took six seconds of hum to 0.93 and
// their reading 0.024 Hz astray, where the nominal frequency is nearer.
constexpr double OFFSET_AGREEMENT = 0.99;
constexpr double SIDE_MARGIN_DB = 3.0;
// Added to every bin and neighbour mean: a sine peaking at −120 dBFS. Below
// that, hum is inaudible and the bins hold rounding, whose ratios mean
// nothing.
constexpr double FLOOR_POWER = 1e-12;
constexpr double TAPER[4] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr int GOERTZEL_LANES = 8;
// The meter holds a second's taper and a period's fold: sized by the rate
// that the header claims before a sample has come. Beyond the rates audio
// is made at, it stays off rather than let a forged header size it.
constexpr int MAX_RATE = 768000;

// The taper over one second, divided by the channel count. Shared by the
// meters of a process: three cosines per frame cost a track about a
// millisecond, which shows on a work of many short files.
std::shared_ptr<const std::vector<float>> taper(int sample_rate, int channels) {
    // The few last used, for the tracks measured side by side.
    constexpr std::size_t KEPT = 4;
    struct Kept {
        int rate;
        int channels;
        std::shared_ptr<const std::vector<float>> taper;
    };
    static std::mutex lock;
    static std::vector<Kept> kept;
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (const Kept& k : kept)
            if (k.rate == sample_rate && k.channels == channels) return k.taper;
    }
    const double pi = std::numbers::pi;
    auto w = std::make_shared<std::vector<float>>(static_cast<std::size_t>(sample_rate));
    for (int i = 0; i < sample_rate; ++i) {
        // Periodic, so that a tone on a whole-hertz bin leaves the bins
        // beyond its main lobe exactly empty.
        const double x = 2.0 * pi * i / sample_rate;
        const double v = TAPER[0] - TAPER[1] * std::cos(x) + TAPER[2] * std::cos(2.0 * x) - TAPER[3] * std::cos(3.0 * x);
        (*w)[static_cast<std::size_t>(i)] = static_cast<float>(v / channels);
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (kept.size() == KEPT) kept.erase(kept.begin());
    kept.push_back({sample_rate, channels, w});
    return w;
}

bool is_target(int hz) {
    for (const int base : FAMILY_BASE)
        if (hz % base == 0 && hz / base <= HARMONICS) return true;
    return false;
}

// The recurrence's two last values per frequency, s1 and s2, turned into
// the bin's power and its complex value.
void goertzel_close(double c, double sine, double s1, double s2, double& out, std::complex<double>& value) {
    out = s1 * s1 + s2 * s2 - c * s1 * s2;
    value = {s1 - 0.5 * c * s2, sine * s2};
}

// |Σ x[i]·e^(−iωi)|² for each of `count` frequencies, given 2·cos ω. The
// frequencies run side by side so the recurrences overlap in time; each
// alone waits on its own multiply-add every step.
void goertzel(const double* x, int n, const double* coef, const double* sine, std::size_t count, double* out,
              std::complex<double>* value) {
    for (std::size_t g = 0; g < count; g += GOERTZEL_LANES) {
        const std::size_t m = std::min<std::size_t>(GOERTZEL_LANES, count - g);
        double c[GOERTZEL_LANES] = {};
        double s1[GOERTZEL_LANES] = {};
        double s2[GOERTZEL_LANES] = {};
        std::copy(coef + g, coef + g + m, c);
        for (int i = 0; i < n; ++i) {
            const double v = x[i];
            // Unrolled, the lanes stay in registers instead of going
            // through memory every step.
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
            for (int j = 0; j < GOERTZEL_LANES; ++j) {
                // v − s2 does not wait on the previous step's result.
                const double s = (v - s2[j]) + c[j] * s1[j];
                s2[j] = s1[j];
                s1[j] = s;
            }
        }
        for (std::size_t j = 0; j < m; ++j) goertzel_close(c[j], sine[g + j], s1[j], s2[j], out[g + j], value[g + j]);
    }
}

#ifdef SONARO_HUM_AVX
// Sixteen recurrences at once in four vectors of four, vector k over the
// input x[k]: the same operations in the same order as goertzel() above,
// so the same bits, but twice as wide and with twice as many recurrences
// in flight, which hides the latency of each step. No FMA: it would round
// differently from the narrow path.
constexpr int WIDE_VECTORS = 4;
constexpr int WIDE_LANES = 4 * WIDE_VECTORS;

__attribute__((target("avx"))) void goertzel_wide(const double* const* x, const double* coef, int n, double* s1_out,
                                                  double* s2_out) {
    const __m256d c0 = _mm256_loadu_pd(coef), c1 = _mm256_loadu_pd(coef + 4);
    const __m256d c2 = _mm256_loadu_pd(coef + 8), c3 = _mm256_loadu_pd(coef + 12);
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;  // s1
    __m256d b0 = a0, b1 = a0, b2 = a0, b3 = a0;                    // s2
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    for (int i = 0; i < n; ++i) {
        const __m256d t0 = _mm256_add_pd(_mm256_sub_pd(_mm256_broadcast_sd(x0 + i), b0), _mm256_mul_pd(c0, a0));
        const __m256d t1 = _mm256_add_pd(_mm256_sub_pd(_mm256_broadcast_sd(x1 + i), b1), _mm256_mul_pd(c1, a1));
        const __m256d t2 = _mm256_add_pd(_mm256_sub_pd(_mm256_broadcast_sd(x2 + i), b2), _mm256_mul_pd(c2, a2));
        const __m256d t3 = _mm256_add_pd(_mm256_sub_pd(_mm256_broadcast_sd(x3 + i), b3), _mm256_mul_pd(c3, a3));
        b0 = a0, b1 = a1, b2 = a2, b3 = a3;
        a0 = t0, a1 = t1, a2 = t2, a3 = t3;
    }
    _mm256_storeu_pd(s1_out, a0), _mm256_storeu_pd(s1_out + 4, a1);
    _mm256_storeu_pd(s1_out + 8, a2), _mm256_storeu_pd(s1_out + 12, a3);
    _mm256_storeu_pd(s2_out, b0), _mm256_storeu_pd(s2_out + 4, b1);
    _mm256_storeu_pd(s2_out + 8, b2), _mm256_storeu_pd(s2_out + 12, b3);
}

bool have_avx() {
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
}
#endif

}  // namespace

HumMeter::HumMeter(int sample_rate, int channels) : sample_rate_(sample_rate), channels_(channels) {
    if (sample_rate > MAX_RATE) return;
    const int step = sample_rate % 10 == 0 ? 10 : sample_rate % 5 == 0 ? 5 : 1;
    period_ = sample_rate / step;

    // Slot s is the frequency (s + 1)·10 Hz.
    std::vector<bool> used(static_cast<std::size_t>(MAX_SLOTS), false);
    const auto slot_of = [](int hz) { return hz / SLOT_HZ - 1; };
    for (int fam = 0; fam < 2; ++fam) {
        Family& f = families_[fam];
        const int base = FAMILY_BASE[fam];
        // Every frequency of the family strictly below half the rate.
        f.held = 2 * (base * HARMONICS + NEIGHBOUR_STEPS[3]) < sample_rate;
        if (!f.held) continue;
        for (int h = 1; h <= HARMONICS; ++h) {
            const int hz = base * h;
            f.target.push_back(slot_of(hz));
            used[static_cast<std::size_t>(slot_of(hz))] = true;
            std::vector<int> beside;
            for (const int d : NEIGHBOUR_STEPS) {
                const int nb = hz + d;
                if (nb < LOWEST_HZ || is_target(nb)) continue;
                beside.push_back(slot_of(nb));
                used[static_cast<std::size_t>(slot_of(nb))] = true;
            }
            f.neighbours.push_back(std::move(beside));
        }
        active_ = true;
    }
    if (!active_) return;
    slots_ = static_cast<int>(used.size());

    // The passes over the fold, planned once: bins as (index in the current
    // buffer, slot).
    std::vector<std::pair<int, int>> bins;
    for (int s = 0; s < slots_; ++s)
        if (used[static_cast<std::size_t>(s)]) bins.emplace_back((s + 1) * SLOT_HZ / step, s);
    int length = period_;
    while (!bins.empty()) {
        Pass pass;
        pass.length = length;
        pass.split = length % 2 == 0;
        std::vector<std::pair<int, int>> rest;
        for (const auto& [k, s] : bins) {
            if (pass.split && k % 2 == 0) {
                rest.emplace_back(k / 2, s);
                continue;
            }
            pass.coef.push_back(2.0 * std::cos(2.0 * std::numbers::pi * k / length));
            pass.sine.push_back(std::sin(2.0 * std::numbers::pi * k / length));
            pass.slot.push_back(s);
        }
        passes_.push_back(std::move(pass));
        bins = std::move(rest);
        length /= 2;
    }

    window_ = taper(sample_rate, channels);
    // A sine of peak a on a bin gives |X| = a/2 · Σw = a/2 · TAPER[0] · rate.
    scale_ = std::pow(2.0 / (TAPER[0] * sample_rate), 2.0);
    fold_.assign(static_cast<std::size_t>(period_), 0.0f);
    if (channels == 2) {
        side_.assign(static_cast<std::size_t>(period_), 0.0f);
        signals_ = 2;
    }
    lanes_.assign(static_cast<std::size_t>(4 * channels), 0.0f);
    for (int sig = 0; sig < signals_; ++sig) {
        work_[sig].resize(static_cast<std::size_t>(period_));
        diff_[sig].resize(static_cast<std::size_t>(period_ / 2 + 1));
        bins_[sig].assign(static_cast<std::size_t>(slots_), 0.0);
        values_[sig].resize(static_cast<std::size_t>(slots_));
    }
    power_.resize(static_cast<std::size_t>(slots_));
    value_.resize(static_cast<std::size_t>(slots_));
}

// One run of `n` frames that stays within one period of the fold. The
// squares go to lanes by the frame's place in the second (modulo 4), each
// lane summing in stream order, so however the stream is cut the sums come
// out the same to the last bit; whole groups of four frames vectorise.
template <int CH>
void HumMeter::fold_run(const float* x, std::int64_t n) {
    float* f = fold_.data() + pos_ % period_;
    float* d = side_.data() + pos_ % period_;
    const float* w = window_->data() + pos_;
    float q[4 * CH];
    std::copy(lanes_.begin(), lanes_.end(), q);
    const auto one = [&](std::int64_t i) {
        const float* y = x + i * CH;
        const std::int64_t lane = ((pos_ + i) & 3) * CH;
        float m = y[0];
        if constexpr (CH == 2) m = y[0] + y[1];
        for (int c = 0; c < CH; ++c) q[lane + c] += y[c] * y[c];
        f[i] += m * w[i];
        if constexpr (CH == 2) d[i] += (y[0] - y[1]) * w[i];
    };
    std::int64_t i = 0;
    for (; i < n && ((pos_ + i) & 3) != 0; ++i) one(i);
    for (; i + 4 <= n; i += 4) {
        const float* y = x + i * CH;
        float m[4];
        for (int j = 0; j < 4; ++j) {
            if constexpr (CH == 2) m[j] = y[2 * j] + y[2 * j + 1];
            else m[j] = y[j];
        }
        for (int k = 0; k < 4 * CH; ++k) q[k] += y[k] * y[k];
        // Loaded before any store: the compiler cannot know that the fold
        // and the taper never overlap.
        float wj[4];
        float fj[4];
        for (int j = 0; j < 4; ++j) wj[j] = w[i + j];
        for (int j = 0; j < 4; ++j) fj[j] = f[i + j] + m[j] * wj[j];
        for (int j = 0; j < 4; ++j) f[i + j] = fj[j];
        if constexpr (CH == 2) {
            float dj[4];
            for (int j = 0; j < 4; ++j) dj[j] = d[i + j] + (y[2 * j] - y[2 * j + 1]) * wj[j];
            for (int j = 0; j < 4; ++j) d[i + j] = dj[j];
        }
    }
    for (; i < n; ++i) one(i);
    std::copy(q, q + 4 * CH, lanes_.begin());
}

void HumMeter::fold_run_any(const float* x, std::int64_t n) {
    float* f = fold_.data() + pos_ % period_;
    const float* w = window_->data() + pos_;
    const std::int64_t ch = channels_;
    for (std::int64_t i = 0; i < n; ++i) {
        const float* y = x + i * ch;
        float* q = lanes_.data() + ((pos_ + i) & 3) * ch;
        float m = 0.0f;
        for (std::int64_t c = 0; c < ch; ++c) {
            m += y[c];
            q[c] += y[c] * y[c];
        }
        f[i] += m * w[i];
    }
}

void HumMeter::add(const float* samples, std::int64_t frames) {
    if (!active_) return;
    while (frames > 0) {
        // The rate is a whole number of periods, so a run that stays within
        // a period stays within the second too.
        const std::int64_t n = std::min<std::int64_t>(frames, period_ - pos_ % period_);
        switch (channels_) {
        case 1:
            fold_run<1>(samples, n);
            break;
        case 2:
            fold_run<2>(samples, n);
            break;
        default:
            fold_run_any(samples, n);
            break;
        }
        samples += n * channels_;
        frames -= n;
        pos_ += n;
        if (pos_ == sample_rate_) close_window();
    }
}

void HumMeter::goertzel_pass(const Pass& pass, const double* const* x, int n) {
    const std::size_t count = pass.coef.size();
#ifdef SONARO_HUM_AVX
    if (have_avx()) {
        // Every signal's bins in vectors of four, the vectors in groups;
        // the lanes left over run on zero coefficients and are dropped.
        struct Lanes {
            int sig;
            std::size_t first;
        };
        Lanes vectors[2 * ((MAX_SLOTS + 3) / 4)];
        int used = 0;
        for (int sig = 0; sig < signals_; ++sig)
            for (std::size_t g = 0; g < count; g += 4) vectors[used++] = {sig, g};
        for (int v0 = 0; v0 < used; v0 += WIDE_VECTORS) {
            const double* in[WIDE_VECTORS];
            double coef[WIDE_LANES] = {};
            double s1[WIDE_LANES], s2[WIDE_LANES];
            for (int k = 0; k < WIDE_VECTORS; ++k) {
                in[k] = x[0];
                if (v0 + k >= used) continue;
                const Lanes& l = vectors[v0 + k];
                in[k] = x[l.sig];
                for (std::size_t j = 0; j < 4 && l.first + j < count; ++j) coef[4 * k + j] = pass.coef[l.first + j];
            }
            goertzel_wide(in, coef, n, s1, s2);
            for (int k = 0; k < WIDE_VECTORS && v0 + k < used; ++k) {
                const Lanes& l = vectors[v0 + k];
                for (std::size_t j = 0; j < 4 && l.first + j < count; ++j) {
                    const std::size_t b = l.first + j;
                    double power = 0.0;
                    std::complex<double> value;
                    goertzel_close(coef[4 * k + j], pass.sine[b], s1[4 * k + j], s2[4 * k + j], power, value);
                    const auto slot = static_cast<std::size_t>(pass.slot[b]);
                    bins_[l.sig][slot] = power * scale_;
                    values_[l.sig][slot] = value;
                }
            }
        }
        return;
    }
#endif
    for (int sig = 0; sig < signals_; ++sig) {
        goertzel(x[sig], n, pass.coef.data(), pass.sine.data(), count, power_.data(), value_.data());
        for (std::size_t b = 0; b < count; ++b) {
            const auto slot = static_cast<std::size_t>(pass.slot[b]);
            bins_[sig][slot] = power_[b] * scale_;
            values_[sig][slot] = value_[b];
        }
    }
}

void HumMeter::take_bins() {
    // A split pass takes its odd bins from x[i] − x[i + L/2]: there
    // e^(−iωL/2) = −1. Its even bins see x[i] + x[i + L/2] as a buffer of
    // half the length, at half the index. The signals go through each pass
    // together.
    for (std::size_t p = 0; p < passes_.size(); ++p) {
        const Pass& pass = passes_[p];
        const std::size_t count = pass.coef.size();
        const double* in[2] = {};
        if (!pass.split) {
            for (int sig = 0; sig < signals_; ++sig) in[sig] = work_[sig].data();
            if (count > 0) goertzel_pass(pass, in, pass.length);
        } else {
            const int half = pass.length / 2;
            if (count > 0) {
                for (int sig = 0; sig < signals_; ++sig) {
                    const double* lo = work_[sig].data();
                    const double* hi = lo + half;
                    double* d = diff_[sig].data();
                    for (int i = 0; i < half; ++i) d[i] = lo[i] - hi[i];
                    in[sig] = d;
                }
                goertzel_pass(pass, in, half);
            }
            if (p + 1 < passes_.size())
                for (int sig = 0; sig < signals_; ++sig) {
                    double* lo = work_[sig].data();
                    for (int i = 0; i < half; ++i) lo[i] += lo[i + half];
                }
        }
    }
}

void HumMeter::tally(Window& win, int sig) const {
    const std::vector<double>& bins = bins_[sig];
    for (int fam = 0; fam < 2; ++fam) {
        const Family& f = families_[fam];
        if (!f.held) continue;
        for (std::size_t t = 0; t < f.target.size(); ++t) {
            double beside = 0.0;
            for (const int s : f.neighbours[t]) beside += bins[static_cast<std::size_t>(s)];
            beside /= static_cast<double>(f.neighbours[t].size());
            win.target[sig][fam] += bins[static_cast<std::size_t>(f.target[t])] + FLOOR_POWER;
            win.value[sig][fam][t] = values_[sig][static_cast<std::size_t>(f.target[t])];
            win.neighbour[sig][fam] += beside + FLOOR_POWER;
        }
    }
}

void HumMeter::close_window() {
    Window win;
    const auto ch = static_cast<std::size_t>(channels_);
    for (std::size_t c = 0; c < ch; ++c) {
        double sq = 0.0;
        for (std::size_t l = 0; l < 4; ++l) sq += lanes_[l * ch + c];
        win.power = std::max(win.power, sq / sample_rate_);
    }
    std::fill(lanes_.begin(), lanes_.end(), 0.0f);
    for (int sig = 0; sig < signals_; ++sig) {
        std::vector<float>& fold = sig == 0 ? fold_ : side_;
        std::copy(fold.begin(), fold.end(), work_[sig].begin());
        std::fill(fold.begin(), fold.end(), 0.0f);
    }
    take_bins();
    for (int sig = 0; sig < signals_; ++sig) tally(win, sig);
    windows_.push_back(win);
    pos_ = 0;
}

HumResult HumMeter::finish() {
    HumResult out;
    std::vector<const Window*> real;
    for (const Window& w : windows_)
        if (w.power > 0.0 && 10.0 * std::log10(w.power) > REAL_DB) real.push_back(&w);
    if (real.empty()) return out;
    // Stable: among equal levels the earlier second is taken.
    std::stable_sort(real.begin(), real.end(), [](const Window* a, const Window* b) { return a->power < b->power; });
    const std::size_t quiet =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(QUIET_SHARE * static_cast<double>(real.size()))));

    // Of a stereo track, the mix unless the difference of the channels hums
    // clearly more: hum in opposite phase cancels in the mix, and in
    // headphones each ear still hears it. Hum in one channel, or in both in
    // phase, shows in the mix as much or more, and keeps its figure there.
    std::optional<double>* excess[2] = {&out.excess_50_db, &out.excess_60_db};
    int heard[2] = {};
    for (int fam = 0; fam < 2; ++fam) {
        if (!families_[fam].held) continue;
        for (int sig = 0; sig < signals_; ++sig) {
            double target = 0.0;
            double beside = 0.0;
            for (std::size_t i = 0; i < quiet; ++i) {
                target += real[i]->target[sig][fam];
                beside += real[i]->neighbour[sig][fam];
            }
            const double db = 10.0 * std::log10(target / beside);
            if (!*excess[fam] || db > **excess[fam] + SIDE_MARGIN_DB) {
                *excess[fam] = db;
                heard[fam] = sig;
            }
        }
    }
    if (out.excess_50_db && (!out.excess_60_db || *out.excess_50_db >= *out.excess_60_db)) out.freq = 50;
    else if (out.excess_60_db) out.freq = 60;
    if (out.freq != 0) {
        const int fam = out.freq == 50 ? 0 : 1;
        const int sig = heard[fam];
        // Consecutive seconds among the quieter ones: hum turns each
        // harmonic's phase by the same angle from one to the next.
        const auto pool = static_cast<std::size_t>(std::floor(PAIR_SHARE * static_cast<double>(real.size())));
        std::vector<bool> in(windows_.size(), false);
        for (std::size_t i = 0; i < pool; ++i) in[static_cast<std::size_t>(real[i] - windows_.data())] = true;
        std::complex<double> turn[HARMONICS] = {};
        double size = 0.0;
        int pairs = 0;
        for (std::size_t i = 0; i + 1 < windows_.size(); ++i) {
            if (!in[i] || !in[i + 1]) continue;
            ++pairs;
            for (int h = 0; h < HARMONICS; ++h) {
                const std::complex<double> p = windows_[i + 1].value[sig][fam][h] * std::conj(windows_[i].value[sig][fam][h]);
                turn[h] += p;
                size += std::abs(p);
            }
        }
        double held = 0.0;
        for (const auto& z : turn) held += std::abs(z);
        if (pairs >= MIN_PAIRS && size > 0.0) out.coherence = held / size;

        // A harmonic k of a mains δ Hz off turns by 2π·k·δ a second. Every
        // pair of consecutive seconds tells it, not only the quiet ones: the
        // quietest seconds of a voice track lie apart, in its pauses, and
        // under the voice the hum turns on all the same. The fundamental
        // tells δ without ambiguity up to half a hertz, which no grid
        // strays, and lies below a voice; where it is weak beside a
        // harmonic (a buzz), the strongest harmonic tells it up to 0.5/k Hz.
        std::complex<double> all[HARMONICS] = {};
        double all_size[HARMONICS] = {};
        int all_pairs = 0;
        for (std::size_t i = 0; i + 1 < windows_.size(); ++i) {
            if (!(windows_[i].power > 0.0 && windows_[i + 1].power > 0.0)) continue;
            ++all_pairs;
            for (int h = 0; h < HARMONICS; ++h) {
                const std::complex<double> p =
                    windows_[i + 1].value[sig][fam][h] * std::conj(windows_[i].value[sig][fam][h]);
                all[h] += p;
                all_size[h] += std::abs(p);
            }
        }
        int ref = 0;
        for (int h = 1; h < HARMONICS; ++h)
            if (std::abs(all[h]) > std::abs(all[ref])) ref = h;
        if (std::abs(all[0]) >= 0.25 * std::abs(all[ref])) ref = 0;
        // Only a turn that the pairs agree on: where other sound at the
        // frequency turns the phase at random, the nominal frequency is the
        // better guess.
        if (all_pairs >= MIN_PAIRS && all_size[ref] > 0.0 && std::abs(all[ref]) >= OFFSET_AGREEMENT * all_size[ref])
            out.offset_hz = std::arg(all[ref]) / (2.0 * std::numbers::pi * static_cast<double>(ref + 1));
    }
    return out;
}

}  // namespace sonaro::analyze
