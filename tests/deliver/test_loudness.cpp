// The album gain: one gain for tracks that keep their levels apart.

#include <gtest/gtest.h>
#include <cmath>

#include "loudness.h"

using namespace sonaro;
using deliver::TrackLevel;

TEST(AlbumGain, BringsTheTracksTogetherToTheTargetUnderTheLoudestPeak) {
    const struct {
        const char* what;
        std::vector<TrackLevel> tracks;
        double gain;
        bool capped;
    } cases[] = {
        // Power mean of -20 and -26 LUFS over equal lengths: -22.04.
        {"two tracks, equal lengths", {{-20.0, -8.0, 60.0}, {-26.0, -12.0, 60.0}}, 4.04, false},
        // A long quiet track weighs more than a short loud one.
        {"weighted by length", {{-20.0, -10.0, 10.0}, {-26.0, -12.0, 290.0}}, 7.59, false},
        // Power mean -22.9; the quiet track lies more than 10 LU below it
        // and is gated out.
        {"a track far below the rest", {{-20.0, -8.0, 60.0}, {-35.0, -20.0, 60.0}}, 2.0, false},
        {"the loudest peak stops it", {{-20.0, -3.5, 60.0}, {-26.0, -12.0, 60.0}}, 2.5, true},
        // A track too short to be gated has no loudness to count; its peak
        // still does.
        {"a short effect", {{-20.0, -8.0, 60.0}, {std::nullopt, -2.0, 0.3}}, 1.0, true},
        {"turned down", {{-12.0, -1.0, 60.0}}, -6.0, false},
        {"nothing measured", {{std::nullopt, std::nullopt, 60.0}}, 0.0, false},
        {"no tracks", {}, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const deliver::AlbumGain g = deliver::album_gain(c.tracks, -18.0, -1.0);
        EXPECT_NEAR(g.gain_db, c.gain, 0.005);
        EXPECT_EQ(g.capped, c.capped);
        // Whatever the gain, no track peaks above the ceiling.
        for (const TrackLevel& t : c.tracks) {
            if (t.true_peak) {
                EXPECT_LE(*t.true_peak + g.gain_db, -1.0 + 1e-9);
            }
        }
    }
}

// The gain mode's gain for one track, which the export and the trial share:
// hundredths that keep the cap, judged on the gain as written.
TEST(TargetGain, KeepsTheCapToTheHundredth) {
    const struct {
        const char* what;
        std::optional<double> lufs, tp;
        double gain;
        bool capped;
    } cases[] = {
        {"reaches the target", -20.0, -10.0, 2.0, false},
        // The nearest hundredth, 2.0, would peak 0.004 dB over.
        {"a cap between hundredths rounds down", -30.0, -2.996, 1.99, true},
        // -1 - -3.3 is 2.3 less a binary trace, which times 100 falls below 230.
        {"a cap on a hundredth stays on it", -30.0, -3.3, 2.3, true},
        // 2.004 is written as 2.0, whose peak stays under.
        {"capped only when the written gain would overshoot", -20.004, -3.003, 2.0, false},
        {"an unknown peak does not cap", -30.0, std::nullopt, 12.0, false},
        {"a peak that is no number does not cap", -30.0, std::nan(""), 12.0, false},
        {"no loudness, no gain", std::nullopt, -3.0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const deliver::Gain g = deliver::target_gain(c.lufs, c.tp, -18.0, -1.0);
        EXPECT_EQ(g.gain_db, c.gain);
        EXPECT_EQ(g.capped, c.capped);
        if (c.tp && std::isfinite(*c.tp)) {
            EXPECT_LE(*c.tp + g.gain_db, -1.0 + 1e-12);
        }
    }
}
