#include "analysis/loudness_meter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "analysis/constants.h"

namespace sonaro::analyze {

namespace {

constexpr double ABS_GATE = -70.0;    // LUFS
constexpr double REL_GATE = -10.0;    // LU below the mean of the blocks above the absolute gate
constexpr double TOP = 10.0;          // LUFS; louder blocks share the top bin
constexpr int BINS_PER_LU = 100;
constexpr int BIN_COUNT = static_cast<int>((TOP - ABS_GATE) * BINS_PER_LU) + 1;
constexpr double POWER_FLOOR = 1e-12;  // added to every block's energy sum, as the filter does

double loudness_of(double power) { return -0.691 + 10.0 * std::log10(power); }
double power_of(double loudness) { return std::pow(10.0, (loudness + 0.691) / 10.0); }

int bin_of(double loudness) {
    // Truncation toward zero, then clamped: the filter's own arithmetic.
    const double pos = (loudness - ABS_GATE) * BINS_PER_LU;
    if (!(pos > 0.0)) return 0;
    if (pos >= BIN_COUNT - 1) return BIN_COUNT - 1;
    return static_cast<int>(pos);
}

const std::vector<double>& bin_powers() {
    static const std::vector<double> powers = [] {
        std::vector<double> p(BIN_COUNT);
        for (int i = 0; i < BIN_COUNT; ++i)
            p[static_cast<std::size_t>(i)] = power_of(i / static_cast<double>(BINS_PER_LU) + ABS_GATE);
        return p;
    }();
    return powers;
}

// A value as the summary prints it with one decimal ("%5.1f") and as it
// reads back: the exact binary value rounded, ties to even.
double one_decimal(double v) {
    char text[64];
    const auto printed = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
    double back = v;
    std::from_chars(text, printed.ptr, back);
    return back;
}

}  // namespace

LoudnessMeter::LoudnessMeter(int sample_rate, int channels)
    : channels_(channels),
      step_(sample_rate / 10),
      window_(sample_rate * 4 / 10),
      rest_(window_ - 4 * step_),
      state_(static_cast<std::size_t>(channels)),
      histogram_(BIN_COUNT, 0) {
    // The filters are specified at 48 kHz; these are their analogue
    // parameters, so that each rate gets its own exact coefficients.
    const double pi = std::numbers::pi;
    const double rate = sample_rate;
    {
        const double f0 = 1681.974450955533;
        const double g = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / rate);
        const double vh = std::pow(10.0, g / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        pre_b_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0};
        pre_a_ = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        rlb_a_ = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

// GCC and Clang put a stereo pair's two recursions into one two-double
// vector; element-wise, so each channel's arithmetic is the scalar one.
#if defined(__GNUC__)
#define SONARO_PAIRS 1
using Pair = double __attribute__((vector_size(16)));
#endif

void LoudnessMeter::filter_span(const float* samples, std::int64_t frames) {
    const double b0 = pre_b_[0], b1 = pre_b_[1], b2 = pre_b_[2];
    const double a1 = pre_a_[1], a2 = pre_a_[2];
    const double r1 = rlb_a_[1], r2 = rlb_a_[2];
    const int ch = channels_;
    // The terms of the last output are added last: what waits for the
    // previous sample is one product and one subtraction.
    int c = 0;
#ifdef SONARO_PAIRS
    for (; c + 2 <= ch; c += 2) {
        Biquads& l = state_[static_cast<std::size_t>(c)];
        Biquads& r = state_[static_cast<std::size_t>(c + 1)];
        Pair x1 = {l.x1, r.x1}, x2 = {l.x2, r.x2}, y1 = {l.y1, r.y1}, y2 = {l.y2, r.y2};
        Pair z1 = {l.z1, r.z1}, z2 = {l.z2, r.z2}, e = {0.0, 0.0};
        const float* x = samples + c;
        for (std::int64_t f = 0; f < frames; ++f, x += ch) {
            const Pair u = {static_cast<double>(x[0]), static_cast<double>(x[1])};
            const Pair y = b0 * u + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
            const Pair z = y - 2.0 * y1 + y2 - r2 * z2 - r1 * z1;
            x2 = x1; x1 = u; y2 = y1; y1 = y; z2 = z1; z1 = z;
            e += z * z;
        }
        l = {x1[0], x2[0], y1[0], y2[0], z1[0], z2[0]};
        r = {x1[1], x2[1], y1[1], y2[1], z1[1], z2[1]};
        const double sum = e[0] + e[1];
        energy_ += sum;
        if (fill_ >= step_ - rest_) tail_ += sum;
    }
#endif
    for (; c < ch; ++c) {
        Biquads s = state_[static_cast<std::size_t>(c)];
        double e = 0.0;
        const float* x = samples + c;
        for (std::int64_t f = 0; f < frames; ++f, x += ch) {
            const double u = x[0];
            const double y = b0 * u + b1 * s.x1 + b2 * s.x2 - a2 * s.y2 - a1 * s.y1;
            const double z = y - 2.0 * s.y1 + s.y2 - r2 * s.z2 - r1 * s.z1;
            s.x2 = s.x1; s.x1 = u; s.y2 = s.y1; s.y1 = y; s.z2 = s.z1; s.z1 = z;
            e += z * z;
        }
        state_[static_cast<std::size_t>(c)] = s;
        energy_ += e;
        if (fill_ >= step_ - rest_) tail_ += e;
    }
}

void LoudnessMeter::add(const float* samples, std::int64_t frames) {
    if (step_ <= 0) return;
    std::int64_t f = 0;
    while (f < frames) {
        // Spans end where a step ends and where its tail begins, so that
        // each span lies wholly inside or outside the tail.
        const int tail_start = step_ - rest_;
        const int end = fill_ < tail_start ? tail_start : step_;
        const std::int64_t n = std::min<std::int64_t>(end - fill_, frames - f);
        if (n > 0) filter_span(samples + f * channels_, n);
        fill_ += static_cast<int>(n);
        f += n;
        if (fill_ == step_) close_step();
    }
}

void LoudnessMeter::close_step() {
    ++steps_;
    const auto slot = static_cast<std::size_t>(steps_ % 4);
    const double older_tail = tails_[slot];  // step steps_ - 4
    last_[slot] = energy_;
    tails_[slot] = tail_;
    energy_ = 0.0;
    tail_ = 0.0;
    fill_ = 0;
    // A block is measured only once a whole window of samples has passed.
    if (steps_ * step_ < window_) return;
    const double sum = last_[0] + last_[1] + last_[2] + last_[3] + (rest_ > 0 ? older_tail : 0.0);
    const double power = (POWER_FLOOR + sum) / window_;
    const double loudness = loudness_of(power);
    if (!(loudness >= ABS_GATE)) return;
    ++histogram_[static_cast<std::size_t>(bin_of(loudness))];
    kept_sum_ += power;
    ++kept_;
}

double LoudnessMeter::integrated() const {
    if (kept_ == 0) return ABS_GATE;
    double mean = kept_sum_ / static_cast<double>(kept_);
    if (mean == 0.0) mean = 1e-12;
    const int gate = bin_of(loudness_of(mean) + REL_GATE);
    const std::vector<double>& powers = bin_powers();
    double sum = 0.0;
    std::uint64_t count = 0;
    for (int i = gate; i < BIN_COUNT; ++i) {
        const std::uint32_t n = histogram_[static_cast<std::size_t>(i)];
        count += n;
        sum += n * powers[static_cast<std::size_t>(i)];
    }
    return count > 0 ? loudness_of(sum / static_cast<double>(count)) : ABS_GATE;
}

std::optional<double> lufs_field(double integrated) {
    const double v = one_decimal(integrated);
    if (!(v > SILENT_LUFS)) return std::nullopt;
    return v;
}

std::optional<double> true_peak_field(double peak) {
    if (!(peak > 0.0)) return std::nullopt;
    return one_decimal(20.0 * std::log10(peak));
}

}  // namespace sonaro::analyze
