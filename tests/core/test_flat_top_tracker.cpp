#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "analysis/flat_top_tracker.h"

using namespace sonaro;
using analyze::FlatTopTracker;

namespace {

constexpr int RATE = 48000;

double sine(double hz, double t) { return std::sin(2.0 * std::numbers::pi * hz * t); }

// `frames` mono samples of f(t), quantised to `bits`.
std::vector<float> signal(int frames, const std::function<double(double)>& f, int bits = 16) {
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(std::round(f(static_cast<double>(i) / RATE) * scale) / scale);
    return out;
}

// A quiet tone with a loud burst of `hz` in the middle of each second that
// was driven `gain` times into a hard clip and then turned down to 0.5:
// what a take recorded too hot and exported lower looks like.
double hot_burst(double t, double hz, double gain) {
    const double in_second = t - std::floor(t);
    if (in_second >= 0.45 && in_second < 0.55) return 0.5 * std::clamp(gain * sine(hz, t), -1.0, 1.0);
    return 0.15 * sine(330, t);
}

std::vector<ClipRun> track(const std::vector<float>& s, int channels = 1, std::int64_t chunk = 0, int bits = 16) {
    FlatTopTracker t(channels, RATE, std::ldexp(1.0, -(bits - 1)));
    const std::int64_t frames = static_cast<std::int64_t>(s.size()) / channels;
    if (chunk <= 0) chunk = frames;
    for (std::int64_t at = 0; at < frames; at += chunk)
        t.feed(s.data() + at * channels, std::min(chunk, frames - at), at);
    t.finish();
    return t.runs();
}

// The same through the piece-wise feed, with pieces of `piece` frames and
// their peaks, as the measurement feeds it.
std::vector<ClipRun> track_pieces(const std::vector<float>& s, std::int64_t chunk, std::int64_t piece) {
    FlatTopTracker t(1, RATE, 1.0 / 32768.0);
    const auto frames = static_cast<std::int64_t>(s.size());
    for (std::int64_t at = 0; at < frames; at += chunk) {
        const std::int64_t n = std::min(chunk, frames - at);
        std::vector<std::int64_t> ends;
        std::vector<float> peaks;
        for (std::int64_t b = 0; b < n; b += piece) {
            const std::int64_t e = std::min(n, b + piece);
            float p = 0.0f;
            for (std::int64_t i = b; i < e; ++i) p = std::max(p, std::fabs(s[static_cast<std::size_t>(at + i)]));
            ends.push_back(e);
            peaks.push_back(p);
        }
        t.feed(s.data() + at, n, at, ends, peaks.data());
    }
    t.finish();
    return t.runs();
}

std::size_t at_least(const std::vector<ClipRun>& runs, std::int64_t length) {
    return static_cast<std::size_t>(
        std::count_if(runs.begin(), runs.end(), [&](const ClipRun& r) { return r.length >= length; }));
}

}  // namespace

TEST(FlatTopTracker, FindsClippingTurnedDownAndNothingInCleanOrMadeSignals) {
    struct Case {
        const char* name;
        std::function<double(double)> f;
        int bits;
        std::size_t runs;  // of at least 3 samples, in 2 s
    } cases[] = {
        // 10 cycles per burst, a top each half cycle, two bursts.
        {"clipped 6 dB, 16 bit", [](double t) { return hot_burst(t, 100, 2.0); }, 16, 40},
        {"clipped 6 dB, 24 bit", [](double t) { return hot_burst(t, 100, 2.0); }, 24, 40},
        {"clipped 0.1 dB, 16 bit", [](double t) { return hot_burst(t, 100, 1.0116); }, 16, 40},
        {"clipped 6 dB, 8 bit", [](double t) { return hot_burst(t, 100, 2.0); }, 8, 40},
        // Quantised clean peaks span several equal samples (16-bit bass:
        // three at 55 Hz, eight at 20 Hz), and 8-bit ones many more.
        {"clean 20 Hz", [](double t) { return 0.5 * sine(20, t); }, 16, 0},
        {"clean 55 Hz", [](double t) { return 0.5 * sine(55, t); }, 16, 0},
        {"clean 100 Hz, 8 bit", [](double t) { return 0.5 * sine(100, t); }, 8, 0},
        {"clean 997 Hz", [](double t) { return 0.5 * sine(997, t); }, 16, 0},
        {"clean 4410 Hz", [](double t) { return 0.5 * sine(4410, t); }, 16, 0},
        {"silence", [](double) { return 0.0; }, 16, 0},
        // A generator's signals are flat by design: a tone clipped
        // throughout, square bursts with pauses.
        {"clipped tone throughout", [](double t) { return 0.5 * std::clamp(2.0 * sine(100, t), -1.0, 1.0); }, 16, 0},
        {"square bursts", [](double t) { return t - std::floor(t) < 0.5 ? (sine(1000, t) >= 0 ? 0.5 : -0.5) : 0.0; },
         16, 0},
        // A limiter holds no sample at its ceiling for long: a loud tone
        // softly saturated stays rounded.
        {"soft saturation", [](double t) { return 0.5 * std::tanh(3.0 * sine(100, t)); }, 16, 0},
    };
    for (const Case& c : cases) {
        const auto runs = track(signal(2 * RATE, c.f, c.bits), 1, 0, c.bits);
        EXPECT_EQ(at_least(runs, 3), c.runs) << c.name;
        if (c.runs == 0) {
            EXPECT_EQ(runs.size(), 0u) << c.name;
        }
    }
}

TEST(FlatTopTracker, KeepsOnlyTheRunsAtTheFinalTopAcrossChunksAndPieces) {
    // A burst clipped at 0.3 in the first second, one at 0.5 in the second:
    // the earlier tops are no tops of the track.
    const auto s = signal(2 * RATE, [](double t) { return (t < 1.0 ? 0.6 : 1.0) * hot_burst(t, 100, 2.0); });
    const auto whole = track(s);
    ASSERT_EQ(at_least(whole, 3), 20u);
    for (const ClipRun& r : whole) EXPECT_GE(r.start, 1.0);
    // Fed in pieces of 7 frames, runs that cross the edges come out whole;
    // skipping the pieces below the plateau changes nothing.
    EXPECT_EQ(track(s, 1, 7), whole);
    EXPECT_EQ(track_pieces(s, 4800 * 5, 4800), whole);
    EXPECT_EQ(track_pieces(s, 1000, 77), whole);
}

TEST(FlatTopTracker, KeepsChannelsApartAndLeavesSilenceAtLevelZero) {
    // Left clean, right clipped-and-lowered; then left silent.
    for (const bool silent_left : {false, true}) {
        std::vector<float> stereo;
        const auto right = signal(2 * RATE, [](double t) { return hot_burst(t, 1000, 2.0); });
        const auto left = signal(2 * RATE, [&](double t) { return silent_left ? 0.0 : 0.5 * sine(1000, t); });
        for (int i = 0; i < 2 * RATE; ++i) {
            stereo.push_back(left[static_cast<std::size_t>(i)]);
            stereo.push_back(right[static_cast<std::size_t>(i)]);
        }
        const auto runs = track(stereo, 2);
        EXPECT_EQ(at_least(runs, 3), 400u) << silent_left;
        for (const ClipRun& r : runs) EXPECT_EQ(r.channel, 1);
    }

    FlatTopTracker silent(1, RATE, 1.0 / 32768.0);
    const std::vector<float> zeros(4800, 0.0f);
    silent.feed(zeros.data(), 4800, 0);
    silent.finish();
    EXPECT_EQ(silent.level(), 0.0);
    EXPECT_TRUE(silent.runs().empty());
}

TEST(FlatTopTracker, FindsTheSameRunsInTheLastChannelOfAnyLayoutAndChunking) {
    // The clipped burst in the last channel, clean tones louder than its
    // tops in the others: each channel is searched on its own samples only,
    // up to the last frame of every part.
    const auto clipped = signal(2 * RATE, [](double t) { return hot_burst(t, 1000, 2.0); });
    const auto clean = signal(2 * RATE, [](double t) { return 0.7 * sine(1000, t); });
    for (const int channels : {1, 2, 3, 4}) {
        std::vector<float> s;
        for (int i = 0; i < 2 * RATE; ++i)
            for (int c = 0; c < channels; ++c)
                s.push_back((c == channels - 1 ? clipped : clean)[static_cast<std::size_t>(i)]);
        const auto whole = track(s, channels);
        EXPECT_EQ(at_least(whole, 3), 400u) << channels;
        for (const ClipRun& r : whole) EXPECT_EQ(r.channel, channels - 1) << channels;
        for (const std::int64_t chunk : {7, 9, 4800}) EXPECT_EQ(track(s, channels, chunk), whole) << channels << " " << chunk;
    }
}
