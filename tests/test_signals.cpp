#include "test_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonaro::test {

namespace {
constexpr double PI = std::numbers::pi;
}  // namespace

double amp(double db) { return std::pow(10.0, db / 20.0); }

void add_noise(std::vector<double>& x, double rms_db, bool pink, std::uint32_t seed) {
    Noise n(seed);
    std::vector<double> v(x.size());
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (double& s : v) {
        const double w = n.next();
        if (!pink) {
            s = w;
            continue;
        }
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s = b0 + b1 + b2 + w * 0.1848;
    }
    double sq = 0.0;
    for (const double s : v) sq += s * s;
    const double gain = amp(rms_db) / std::sqrt(sq / static_cast<double>(v.size()));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += gain * v[i];
}

void add_tone(std::vector<double>& x, int rate, double hz, double peak_db, double from, double to) {
    const double a = amp(peak_db);
    const auto first = static_cast<std::size_t>(std::max(0.0, from * rate));
    const std::size_t last = std::min(x.size(), static_cast<std::size_t>(std::min(to * rate, 1e15)));
    // A turning phasor instead of a sine per sample: the tests make
    // minutes of tones.
    double re = std::cos(2.0 * PI * hz * static_cast<double>(first) / rate);
    double im = std::sin(2.0 * PI * hz * static_cast<double>(first) / rate);
    const double c = std::cos(2.0 * PI * hz / rate);
    const double s = std::sin(2.0 * PI * hz / rate);
    const auto ramp = static_cast<std::size_t>(0.02 * rate);
    for (std::size_t i = first; i < last; ++i) {
        double fade = 1.0;
        if (i - first < ramp || last - i <= ramp) {
            const double t = static_cast<double>(i) / rate;
            fade = std::min({1.0, (t - from) / 0.02, (to - t) / 0.02});
        }
        x[i] += a * fade * im;
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
    }
}

void add_hum(std::vector<double>& x, int rate, double hz, double peak_db) {
    const double relative_db[] = {0.0, -4.0, -8.0, -14.0, -18.0};
    for (int h = 1; h <= 5; ++h) add_tone(x, rate, hz * h, peak_db + relative_db[h - 1]);
}

void add_speech(std::vector<double>& x, int rate, std::uint32_t seed) {
    Noise n(seed);
    const double hp = 1.0 - std::exp(-2.0 * PI * 250.0 / rate);
    const double lp = 1.0 - std::exp(-2.0 * PI * 3000.0 / rate);
    double low = 0.0, band = 0.0;
    const double total = static_cast<double>(x.size()) / rate;
    for (double phrase = 0.2; phrase < total; phrase += 4.5) {
        double t = phrase;
        while (t < phrase + 2.0) {
            const double len = 0.12 + 0.13 * (n.next() + 1.0) / 2.0;
            const double gain = amp(-14.0 + 4.0 * n.next());
            const auto a = static_cast<std::size_t>(t * rate);
            const auto b = std::min(x.size(), static_cast<std::size_t>((t + len) * rate));
            for (std::size_t i = a; i < b; ++i) {
                const double w = n.next();
                low += hp * (w - low);
                band += lp * ((w - low) - band);
                const double env = 0.5 - 0.5 * std::cos(2.0 * PI * static_cast<double>(i - a) / static_cast<double>(b - a));
                x[i] += gain * env * band;
            }
            t += len + 0.04 + 0.06 * (n.next() + 1.0) / 2.0;
        }
    }
}

}  // namespace sonaro::test
