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
constexpr double STEP16 = 1.0 / 32768.0;

float q16(double v) { return static_cast<float>(std::round(v * 32768.0) / 32768.0); }

// `frames` mono samples of f(t), quantised to 16 bits.
std::vector<float> signal(int frames, const std::function<double(double)>& f) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) out[static_cast<std::size_t>(i)] = q16(f(static_cast<double>(i) / RATE));
    return out;
}

double sine(double hz, double t) { return std::sin(2.0 * std::numbers::pi * hz * t); }

std::vector<ClipRun> track(const std::vector<float>& s, int channels = 1, std::int64_t chunk = 0) {
    FlatTopTracker t(channels, RATE, STEP16);
    const std::int64_t frames = static_cast<std::int64_t>(s.size()) / channels;
    if (chunk <= 0) chunk = frames;
    for (std::int64_t at = 0; at < frames; at += chunk)
        t.feed(s.data() + at * channels, std::min(chunk, frames - at), at);
    t.finish();
    return t.runs();
}

std::size_t at_least(const std::vector<ClipRun>& runs, std::int64_t length) {
    return static_cast<std::size_t>(
        std::count_if(runs.begin(), runs.end(), [&](const ClipRun& r) { return r.length >= length; }));
}

}  // namespace

TEST(FlatTopTracker, FindsClippingTurnedDownAndNothingInCleanSignals) {
    // A 100 Hz sine driven 6 dB into a hard clip, then turned down by 6 dB:
    // every half cycle ends in a flat top well below full scale.
    const auto clipped = signal(RATE, [](double t) { return 0.5 * std::clamp(2.0 * sine(100, t), -1.0, 1.0); });
    const auto runs = track(clipped);
    EXPECT_EQ(at_least(runs, 3), 200u);  // both tops of 100 cycles
    for (const ClipRun& r : runs) EXPECT_GT(r.length, 100);  // a third of each half cycle is flat

    // Clipped by as little as 0.1 dB, a low tone still shows its corners.
    const auto mild = signal(RATE, [](double t) { return 0.5 * std::clamp(1.0116 * sine(100, t), -1.0, 1.0); });
    EXPECT_EQ(at_least(track(mild), 3), 200u);

    // Clean sines have none, also where their quantised peak spans several
    // equal samples (16-bit bass: three at 55 Hz, eight at 20 Hz).
    for (const double hz : {20.0, 55.0, 100.0, 997.0, 1000.0, 4410.0}) {
        const auto clean = signal(RATE, [hz](double t) { return 0.5 * sine(hz, t); });
        EXPECT_EQ(track(clean).size(), 0u) << hz;
    }
}

TEST(FlatTopTracker, KeepsOnlyTheRunsAtTheFinalTopAcrossChunks) {
    // Clipped at 0.3 for the first half second, at 0.5 for the second: the
    // earlier tops are no tops of the track.
    const auto s = signal(RATE, [](double t) {
        const double ceiling = t < 0.5 ? 0.3 : 0.5;
        return std::clamp(sine(100, t), -ceiling, ceiling);
    });
    const auto whole = track(s);
    ASSERT_EQ(at_least(whole, 3), 100u);
    for (const ClipRun& r : whole) EXPECT_GE(r.start, 0.5);
    // Fed in pieces of 7 frames, runs that cross the edges come out whole.
    EXPECT_EQ(track(s, 1, 7), whole);
}

TEST(FlatTopTracker, KeepsChannelsApartAndLeavesSilenceAtLevelZero) {
    // Left clean, right clipped-and-lowered.
    std::vector<float> stereo;
    for (int i = 0; i < RATE / 10; ++i) {
        const double t = static_cast<double>(i) / RATE;
        stereo.push_back(q16(0.5 * sine(1000, t)));
        stereo.push_back(q16(0.5 * std::clamp(2.0 * sine(1000, t), -1.0, 1.0)));
    }
    const auto runs = track(stereo, 2);
    ASSERT_EQ(at_least(runs, 3), 200u);
    for (const ClipRun& r : runs) {
        if (r.length >= 3) {
            EXPECT_EQ(r.channel, 1);
        }
    }

    FlatTopTracker silent(1, RATE, STEP16);
    const std::vector<float> zeros(4800, 0.0f);
    silent.feed(zeros.data(), 4800, 0);
    silent.finish();
    EXPECT_EQ(silent.level(), 0.0);  // the rule leaves a silent track alone by its level
}
