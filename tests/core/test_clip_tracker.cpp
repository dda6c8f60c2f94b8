/*
 * Feeds ClipTracker synthetic interleaved float signals, cut into chunks, and compares the runs of
 * full-scale samples it records with lists worked out by hand or by a plain scan. A Signal starts
 * quiet, a test plants runs in it, and track() passes it on chunk by chunk with the absolute frame
 * position of each chunk. finish() comes after the last chunk, and only then do the tests read
 * runs() and truncated(). Where the cuts fall must not change the result; only when the cap on the
 * list is reached does the order of recording decide which runs survive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/constants.h"
#include "analysis/clip_tracker.h"

namespace sonaro {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClipRun; elsewhere a failed comparison would print raw bytes.
void PrintTo(const ClipRun& r, std::ostream* os) {
    *os << "(" << r.start << " s, " << r.length << ", ch " << r.channel << ")";
}
}  // namespace sonaro

using sonaro::ClipRun;
using sonaro::analyze::ClipTracker;

namespace {

// Interleaved samples of `channels` channels, quiet unless set.
struct Signal {
    int channels;
    std::vector<float> s;
    // The fill of 0.25 lies well below full scale, so only planted samples can form runs.
    Signal(int ch, std::int64_t frames) : channels(ch), s(static_cast<std::size_t>(frames * ch), 0.25f) {}
    std::int64_t frames() const { return static_cast<std::int64_t>(s.size()) / channels; }
    // at() throws when a run is planted past the end of the signal, so a wrong test setup can't
    // write out of bounds. With 2 channels, frame 9 of channel 1 is index 19.
    void set(std::int64_t frame, int ch, float v) { s.at(static_cast<std::size_t>(frame * channels + ch)) = v; }
    void run(std::int64_t start, std::int64_t length, int ch, float v = 1.0f) {
        for (std::int64_t i = 0; i < length; ++i) set(start + i, ch, v);
    }
};

// Feeds the signal cut at the given frame positions, then finishes.
ClipTracker track(const Signal& sig, const std::vector<std::int64_t>& cuts, int sample_rate = 1000) {
    ClipTracker t(sig.channels, sample_rate);
    std::int64_t at = 0;
    std::vector<std::int64_t> ends = cuts;
    ends.push_back(sig.frames());
    for (std::int64_t end : ends) {
        // Positions and lengths are in frames, the data pointer moves in samples, hence the
        // factor. A cut at 0 or a repeated cut gives an empty chunk, which is not fed.
        if (end > at) t.feed(sig.s.data() + at * sig.channels, end - at, at);
        at = end;
    }
    // A run that reaches the last frame has no quiet sample after it to end it, so it depends on
    // this call.
    t.finish();
    return t;
}

// Builds an expected run from a frame number: at the default 1000 Hz, frame 9 starts at 0.009 s.
// Starts are compared as exact doubles, so the tracker must arrive at the same quotient.
ClipRun run_at(std::int64_t frame, std::int64_t length, int ch, int sample_rate = 1000) {
    return {static_cast<double>(frame) / sample_rate, length, ch};
}

}  // namespace

TEST(ClipTracker, FullScaleIsJudgedInSinglePrecision) {
    // 0.9999 has no exact float form, so the limit is the float nearest to it. That value itself
    // counts as full scale, and the next float towards zero does not.
    const float at = static_cast<float>(0.9999);
    const struct {
        float value;
        bool full;
    } cases[] = {{at, true},        {-at, true},       {1.0f, true},
                 {1.7f, true},      {-1.7f, true},     {0.99989f, false},
                 {std::nextafter(at, 0.0f), false}, {-std::nextafter(at, 0.0f), false}};
    for (const auto& c : cases) {
        Signal sig(1, 6);
        // Two frames long, because a single full-scale sample is no run; this way the value alone
        // decides the outcome.
        sig.run(2, 2, 0, c.value);
        const auto t = track(sig, {});
        EXPECT_EQ(t.runs().size(), c.full ? 1u : 0u) << c.value;
    }
}

TEST(ClipTracker, RunsAcrossChunkEdges) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> planted;  // (start, length) on channel 0
        std::vector<std::int64_t> cuts;
        std::vector<ClipRun> expected;
    };
    const std::vector<Case> cases = {
        {"single samples never count, also at an edge and at the end", {{3, 1}, {9, 1}, {19, 1}}, {10}, {}},
        {"last and first sample of two chunks", {{9, 2}}, {10}, {run_at(9, 2, 0)}},
        {"a run over three chunks", {{8, 10}}, {10, 15}, {run_at(8, 10, 0)}},
        {"a run over many one-frame chunks", {{2, 6}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {run_at(2, 6, 0)}},
        {"a run ending at a chunk end, then a run of the next chunk",
         {{7, 3}, {12, 2}},
         {10},
         {run_at(7, 3, 0), run_at(12, 2, 0)}},
        {"a run reaching the last frame", {{16, 4}}, {10}, {run_at(16, 4, 0)}},
        {"a run filling the whole stream", {{0, 20}}, {5, 10, 15}, {run_at(0, 20, 0)}},
    };
    for (const auto& c : cases) {
        Signal sig(2, 20);
        // Runs with an odd start are planted negative, the others positive, so both polarities
        // cross chunk edges. Channel 1 stays quiet throughout, and a tracker that mixed up the
        // channels would report wrong runs.
        for (auto [start, length] : c.planted) sig.run(start, length, 0, start % 2 ? -1.0f : 1.0f);
        const auto t = track(sig, c.cuts);
        EXPECT_EQ(t.runs(), c.expected) << c.name;
        EXPECT_FALSE(t.truncated()) << c.name;
    }
}

TEST(ClipTracker, MatchesAWholeSignalScanForRandomChunking) {
    // The seed is fixed and the raw generator output is used without a distribution, whose results
    // may differ between standard libraries, so each platform tests the same signals.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int channels = 1 + static_cast<int>(rng() % 3);
        Signal sig(channels, 1 + static_cast<std::int64_t>(rng() % 300));
        for (auto& v : sig.s) v = (rng() % 3 == 0) ? ((rng() % 2) ? 1.0f : -1.2f) : 0.5f;
        std::vector<std::int64_t> cuts;
        for (std::int64_t at = 0;;) {
            at += 1 + static_cast<std::int64_t>(rng() % 40);
            // A cut at or past the end is dropped, since track() adds the end of the signal
            // itself.
            if (at >= sig.frames()) break;
            cuts.push_back(at);
        }
        std::vector<ClipRun> expected;
        for (int c = 0; c < channels; ++c) {
            std::int64_t i = 0;
            while (i < sig.frames()) {
                std::int64_t j = i;
                while (j < sig.frames() && std::fabs(sig.s[static_cast<std::size_t>(j * channels + c)]) >= 0.9999f) ++j;
                // The reference scan applies the rule directly: j stops at the first sample below
                // the limit, and two or more samples make a run.
                if (j - i >= 2) expected.push_back(run_at(i, j - i, c));
                // After a run the scan goes on at its end; when no run starts here, j equals i,
                // and the extra step keeps the loop from standing still.
                i = std::max(j, i + 1);
            }
        }
        std::sort(expected.begin(), expected.end(), [](const ClipRun& a, const ClipRun& b) {
            return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
        });
        ASSERT_EQ(track(sig, cuts).runs(), expected) << "round " << round;
    }
}

TEST(ClipTracker, SortsByStartThenLengthThenChannel) {
    Signal sig(3, 30);
    sig.run(4, 5, 0);
    sig.run(4, 3, 1);
    sig.run(4, 3, 2);
    sig.run(1, 2, 2);
    // The cut at frame 6 falls inside all three runs that start at frame 4, while the run at frame
    // 1 ends before it.
    const auto t = track(sig, {6});
    const std::vector<ClipRun> expected = {run_at(1, 2, 2), run_at(4, 3, 1), run_at(4, 3, 2), run_at(4, 5, 0)};
    EXPECT_EQ(t.runs(), expected);
}

TEST(ClipTracker, StartIsFrameOverSampleRate) {
    Signal sig(1, 48010);
    sig.run(48000, 3, 0);
    const auto t = track(sig, {24000}, 48000);
    ASSERT_EQ(t.runs().size(), 1u);
    EXPECT_EQ(t.runs()[0].start, 1.0);
}

TEST(ClipTracker, KeepsTheFirstFiveThousandInRecordingOrder) {
    using sonaro::analyze::MAX_CLIP_RUNS;
    // 5001 runs: the list is capped and flagged; 5000 runs plus one-sample
    // runs are not.
    for (const int count : {MAX_CLIP_RUNS, MAX_CLIP_RUNS + 1}) {
        // Each run takes two of every three frames, and the quiet third frame keeps neighbours
        // from merging.
        Signal sig(1, 3 * (count + 10));
        for (int k = 0; k < count; ++k) sig.run(3 * k, 2, 0);
        for (int k = 0; k < 5; ++k) sig.set(3 * (count + k), 0, 1.0f);
        // Both cuts split a run: 1000 falls between frames 999 and 1000 of run 333, and 7777
        // between the two frames of run 2592. Counting a split run twice would upset the total.
        const auto t = track(sig, {1000, 7777});
        EXPECT_EQ(t.runs().size(), static_cast<std::size_t>(MAX_CLIP_RUNS));
        EXPECT_EQ(t.truncated(), count > MAX_CLIP_RUNS);
    }

    // Channel 1's run at frame 0 is recorded after all of channel 0's runs of
    // the same chunk, so the cap drops it even though it starts first.
    {
        Signal sig(2, 3 * MAX_CLIP_RUNS + 20);
        for (int k = 0; k < MAX_CLIP_RUNS; ++k) sig.run(10 + 3 * k, 2, 0);
        sig.run(0, 4, 1);
        const auto t = track(sig, {});
        ASSERT_EQ(t.runs().size(), static_cast<std::size_t>(MAX_CLIP_RUNS));
        EXPECT_TRUE(t.truncated());
        EXPECT_EQ(t.runs().front(), run_at(10, 2, 0));
    }

    // A run carried over a chunk edge is recorded before the next chunk's own
    // runs on that channel; a run reaching the end of the stream comes last.
    {
        const int chunk = 3 * (MAX_CLIP_RUNS - 1) + 10;
        // Channel 1 fills all but one place of the list within the first chunk. The run ending at
        // the cut takes the last place, so the two later runs have to be dropped.
        Signal sig(2, chunk + 20);
        for (int k = 0; k < MAX_CLIP_RUNS - 1; ++k) sig.run(3 * k, 2, 1);
        sig.run(chunk - 3, 3, 0);  // ends with the first chunk
        sig.run(chunk + 5, 2, 0);  // the second chunk's own run
        sig.run(chunk + 17, 3, 1);  // reaches the end of the stream
        const auto t = track(sig, {chunk});
        ASSERT_EQ(t.runs().size(), static_cast<std::size_t>(MAX_CLIP_RUNS));
        EXPECT_TRUE(t.truncated());
        EXPECT_NE(std::find(t.runs().begin(), t.runs().end(), run_at(chunk - 3, 3, 0)), t.runs().end());
        EXPECT_EQ(std::find(t.runs().begin(), t.runs().end(), run_at(chunk + 5, 2, 0)), t.runs().end());
        EXPECT_EQ(std::find(t.runs().begin(), t.runs().end(), run_at(chunk + 17, 3, 1)), t.runs().end());
    }
}
