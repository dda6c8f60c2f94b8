#include <gtest/gtest.h>

#include <cmath>

#include "checks/version_sync.h"
#include "test_signals.h"

using namespace sonaro;
using checks::SyncTrack;

namespace {

// A low rate keeps the long fixtures quick; the blocks are 100 ms all the
// same.
std::vector<float> blocks(const std::vector<test::Layer>& layers, double seconds, int rate = 4000, int channels = 1,
                          double room_db = -200.0) {
    return test::measure_mix(layers, seconds, rate, channels, room_db).block_db;
}

}  // namespace

// The coarse search must land where trying every shift block by block
// lands, at every coarse step (1, 3 and 10 blocks a point), and the
// refinement must place a shift that falls between blocks.
TEST(VersionSync, FindsTheShiftThatAnExhaustiveSearchFinds) {
    struct Case {
        double seconds;
        double delay;  // of the track; below 0 the reference starts later
        bool effects;  // over the reference
    };
    const Case cases[] = {
        {30.0, 0.27, false}, {30.0, -1.234, true}, {90.0, 0.5, true},   {90.0, -4.45, false},
        {320.0, 0.63, true}, {320.0, -9.5, true},  {320.0, 7.06, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, delay " << c.delay << (c.effects ? ", effects" : ""));
        const auto voice = test::speech_bursts(4, 4, c.seconds);
        std::vector<test::Layer> ref_layers{{voice, std::max(0.0, -c.delay)}};
        if (c.effects) ref_layers.push_back({test::effect_bursts(9, c.seconds, test::VOICE_DB - 6.0)});
        const SyncTrack ref(blocks(ref_layers, c.seconds, 4000, 2));
        const SyncTrack track(blocks({{voice, std::max(0.0, c.delay)}}, c.seconds));

        const auto fast = checks::align(ref, track);
        const auto full = checks::detail::align_exhaustive(ref, track, -checks::SYNC_MAX_SHIFT, checks::SYNC_MAX_SHIFT);
        ASSERT_TRUE(fast && full);
        EXPECT_EQ(std::lround(fast->shift), std::lround(full->shift));
        EXPECT_NEAR(fast->corr, full->corr, 1e-9);
        EXPECT_NEAR(fast->shift * checks::SYNC_BLOCK_SEC, c.delay, 0.03);
        EXPECT_GT(fast->corr, 0.75);
    }
}

TEST(VersionSync, SilenceAndRoomToneCountAlike) {
    // In decibels a gated version's digital silence (-200 dB) would stand
    // 130 dB from the other version's room tone in every pause.
    const auto voice = test::speech_bursts(5, 5, 20.0);
    const SyncTrack gated(blocks({{voice}}, 20.0));
    const SyncTrack room(blocks({{voice}}, 20.0, 4000, 1, -70.0));
    const auto a = checks::align(gated, room);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->shift, 0.0, 0.01);
    EXPECT_GT(a->corr, 0.999);
}

TEST(VersionSync, LeavesOutWhatCannotBeCompared) {
    const auto voice = test::speech_bursts(6, 6, 20.0);
    const std::vector<float> speech_blocks = blocks({{voice}}, 20.0);
    const std::vector<float> short_blocks(speech_blocks.begin(), speech_blocks.begin() + 29);  // 2.9 s
    struct Case {
        const char* name;
        std::vector<float> other;
    };
    const Case cases[] = {
        {"under 3 s", short_blocks},
        {"no blocks", {}},
        {"digital silence", std::vector<float>(200, -200.0f)},
        {"one level throughout", std::vector<float>(200, -30.0f)},
    };
    const SyncTrack speech(speech_blocks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncTrack other(c.other);
        EXPECT_FALSE(checks::align(speech, other));
        EXPECT_FALSE(checks::align(other, speech));
    }
    // 3 s is enough.
    const std::vector<float> three(speech_blocks.begin() + 10, speech_blocks.begin() + 40);
    EXPECT_TRUE(checks::align(SyncTrack(three), SyncTrack(three)));
}
