/*
 * Synthesizes signals from sines and seeded noise, and measures mixes of them. One group of
 * functions adds sound on top of what the caller's vector already holds, so calls can be stacked
 * and none of them changes its length. The other group first draws lists of bursts, which hold
 * only times and levels; measure_mix then turns these into samples, adds room noise and feeds the
 * result to the analysis in chunks. Each function starts its own Noise from its arguments, so the
 * number and order of the draws decide the result.
 */
#include "test_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "analysis/analyze_track.h"

namespace sonaro::test {

namespace {
constexpr double PI = std::numbers::pi;
}  // namespace

// A factor of ten is 20 dB: -20 gives 0.1 and -6 about 0.5.
double amp(double db) { return std::pow(10.0, db / 20.0); }

// Builds the noise apart from x and measures its RMS before scaling, so the added part meets
// rms_db whatever x already holds and however the filter colours it.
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
        // The index test only saves work away from the edges. The gain itself counts from the time
        // in to, so a tone that the end of x cuts off earlier stays at full level to its last
        // sample.
        if (i - first < ramp || last - i <= ramp) {
            const double t = static_cast<double>(i) / rate;
            fade = std::min({1.0, (t - from) / 0.02, (to - t) / 0.02});
        }
        x[i] += a * fade * im;
        // The turn of im still needs the old re, hence the detour through next.
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
    }
}

void add_hum(std::vector<double>& x, int rate, double hz, double peak_db) {
    const double relative_db[] = {0.0, -4.0, -8.0, -14.0, -18.0};
    for (int h = 1; h <= 5; ++h) add_tone(x, rate, hz * h, peak_db + relative_db[h - 1]);
}

namespace {

// A decaying sine from `at` seconds: a 4 ms rise, then e^(−t/decay).
void add_thump(std::vector<double>& x, int rate, double at, double hz, double peak, double decay) {
    const auto from = static_cast<std::size_t>(std::max(0.0, at * rate));
    // After 8 decay times the envelope is at e^-8, about -69 dB, so the cut leaves no step worth
    // noting. A decay of 0.05 s gives 0.4 s.
    const auto len = static_cast<std::size_t>(8.0 * decay * rate);
    for (std::size_t i = 0; i < len && from + i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = (1.0 - std::exp(-t / 0.004)) * std::exp(-t / decay);
        x[from + i] += peak * env * std::sin(2.0 * PI * hz * t);
    }
}

}  // namespace

void add_heartbeat(std::vector<double>& x, int rate, double hz, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const double total = static_cast<double>(x.size()) / rate;
    const double a = amp(peak_db);
    // The first beat falls between 0.3 and 0.7 s, and the next ones 0.87 to 0.95 s apart, so the
    // earliest thump stays after time zero even with its 5 ms of jitter.
    for (double beat = 0.3 + 0.2 * (n.next() + 1.0); beat < total; beat += 0.91 + 0.04 * n.next()) {
        for (const auto& [delay, gain] : {std::pair{0.0, 1.0}, std::pair{0.29, 0.6}}) {
            const double at = beat + delay + 0.005 * n.next();
            add_thump(x, rate, at, hz, a * gain, 0.05);
            add_thump(x, rate, at, 2.0 * hz, 0.25 * a * gain, 0.03);
        }
    }
}

void add_footsteps(std::vector<double>& x, int rate, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const double total = static_cast<double>(x.size()) / rate;
    const double a = amp(peak_db);
    const double lp = 1.0 - std::exp(-2.0 * PI * 250.0 / rate);
    for (double step = 0.4; step < total; step += 0.58 + 0.06 * n.next()) {
        const auto from = static_cast<std::size_t>(step * rate);
        const double gain = a * (0.8 + 0.2 * n.next());
        double low = 0.0;
        double lower = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.25 * rate) && from + i < x.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // Two low-passes at 250 Hz in a row take away most of the noise, which the factor 8
            // makes up for. These samples and the step times share one stream, so another rate
            // also moves the later steps.
            low += lp * (n.next() - low);
            lower += lp * (low - lower);
            x[from + i] += gain * 8.0 * lower * (1.0 - std::exp(-t / 0.003)) * std::exp(-t / 0.04);
        }
        add_thump(x, rate, step, 70.0 + 10.0 * n.next(), 0.5 * gain, 0.03);
    }
}

void add_knocks(std::vector<double>& x, int rate, double peak_db, std::uint32_t seed) {
    Noise n(seed);
    const double total = static_cast<double>(x.size()) / rate;
    const double a = amp(peak_db);
    for (double group = 0.5; group < total; group += 2.5 + 1.5 * (n.next() + 1.0)) {
        const double ring = 135.0 + 45.0 * n.next();
        const int count = n.next() > 0.0 ? 3 : 2;
        for (int k = 0; k < count; ++k) {
            // The first knock sits exactly on the group's start, since k is 0, yet it still uses
            // up a draw. The second comes 0.15 to 0.21 s after the start, the third 0.30 to 0.42
            // s.
            const double at = group + k * (0.18 + 0.03 * n.next());
            add_thump(x, rate, at, ring, a, 0.015);
            add_thump(x, rate, at, ring * 2.7, 0.4 * a, 0.008);
        }
    }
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
                // low follows what lies below 250 Hz, so w - low keeps the rest, and band then
                // smooths away what lies above 3 kHz. The filter state runs on from one syllable
                // to the next.
                low += hp * (w - low);
                band += lp * ((w - low) - band);
                const double env = 0.5 - 0.5 * std::cos(2.0 * PI * static_cast<double>(i - a) / static_cast<double>(b - a));
                x[i] += gain * env * band;
            }
            t += len + 0.04 + 0.06 * (n.next() + 1.0) / 2.0;
        }
    }
}

namespace {

double uniform(Noise& n, double lo, double hi) { return lo + (hi - lo) * (n.next() + 1.0) / 2.0; }

}  // namespace

std::vector<Burst> speech_bursts(std::uint32_t lines, std::uint32_t reading, double seconds) {
    Noise plan(lines * 2 + 1), take(reading * 2 + 2);
    std::vector<Burst> out;
    double t = 0.5;
    while (t < seconds) {
        const int syllables = 3 + static_cast<int>(uniform(plan, 0.0, 12.0));
        const double phrase_db = uniform(take, VOICE_DB - 4.0, VOICE_DB + 4.0);
        for (int k = 0; k < syllables && t < seconds; ++k) {
            const double length = uniform(take, 0.08, 0.35);
            out.push_back({t, length, phrase_db + uniform(take, -6.0, 4.0)});
            t += length + uniform(take, 0.02, 0.12);
        }
        // The first draw picks the kind of pause, a long one about one time in ten, and the second
        // its length.
        t += uniform(take, 0.0, 1.0) < 0.1 ? uniform(take, 2.0, 4.0) : uniform(take, 0.25, 1.5);
    }
    return out;
}

std::vector<Burst> effect_bursts(std::uint32_t seed, double seconds, double db) {
    Noise n(seed * 2 + 3);
    std::vector<Burst> out;
    for (double t = uniform(n, 0.0, 1.0); t < seconds;) {
        const double length = uniform(n, 0.3, 3.0);
        out.push_back({t, length, db + uniform(n, -4.0, 4.0)});
        t += length + uniform(n, 0.2, 3.0);
    }
    return out;
}

TrackStats measure_mix(const std::vector<Layer>& layers, double seconds, int rate, int channels, double room_db) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> mono(frames, 0.0f);
    Noise noise(static_cast<std::uint32_t>(rate + channels));
    for (const Layer& layer : layers) {
        for (const Burst& b : layer.bursts) {
            const auto first = static_cast<long long>(std::llround((b.start + layer.delay) * rate));
            const auto length = static_cast<long long>(std::llround(b.length * rate));
            // The darkened noise below has an RMS of 1/sqrt(12); scaled so
            // that the burst's middle is at its level.
            const double a = amp(b.db) * std::sqrt(3.0);
            double low = 0.0;
            // A negative delay can put first before zero; the burst then loses its head instead of
            // moving. With first at -4800 the loop starts at i = 4800, so the shape goes on from
            // there.
            for (long long i = std::max(0LL, -first); i < length && first + i < static_cast<long long>(frames); ++i) {
                low = 0.6 * low + 0.4 * noise.next();
                const double shape = std::sqrt(std::sin(PI * static_cast<double>(i) / static_cast<double>(length)));
                mono[static_cast<std::size_t>(first + i)] += static_cast<float>(a * shape * low * 2.0);
            }
        }
    }
    // Uniform noise has an RMS of 1/sqrt(3), which the sqrt(3) cancels. Without room noise the
    // gaps between bursts are exact zeros.
    if (room_db > -150.0) {
        const double a = amp(room_db) * std::sqrt(3.0);
        for (float& v : mono) v += static_cast<float>(a * noise.next());
    }

    const auto ch = static_cast<std::size_t>(channels);
    std::vector<float> samples(frames * ch);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < ch; ++c) samples[i * ch + c] = mono[i];
    analyze::SampleStats stats(rate, channels);
    constexpr std::size_t CHUNK = 65536;
    for (std::size_t f = 0; f < frames; f += CHUNK)
        stats.add(samples.data() + f * ch, static_cast<std::int64_t>(std::min(CHUNK, frames - f)));
    TrackStats out;
    stats.finish(out);
    return out;
}

}  // namespace sonaro::test
