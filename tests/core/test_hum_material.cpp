// The hum rule on material like a work's: a synthetic voice over room tone,
// heartbeats, footsteps and knocks, each measured through the decoder as a
// user's track is, with hum planted where it must be found and a clean
// control beside every fault.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analyze_track.h"
#include "checks/checks_audio.h"
#include "settings/settings.h"
#include "test_signals.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Every track is 40 s at 48 kHz, 1,920,000 frames per channel; the generators, the WAV file and
// the call to the analysis share these two values and have to agree.
constexpr int RATE = 48000;
constexpr double SECONDS = 40.0;

using Channels = std::vector<std::vector<double>>;

// Synthesised on the first call and then shared, so every case with speech holds sample for sample
// the same voice.
const std::vector<double>& voice() {
    static const std::vector<double> v =
        spoken_voice(QStringLiteral("Good evening. Close your eyes and breathe slowly. I will stay right here beside "
                              "you, so let the day go. Listen to the rain on the window. "),
               RATE, -10.0);
    return v;
}

// Room tone on each channel, its own noise, at a level the seed picks
// between -64 and -50 dBFS.
Channels room(std::uint32_t seed) {
    Channels x(2, std::vector<double>(static_cast<std::size_t>(SECONDS * RATE), 0.0));
    Noise n(seed * 7919u);
    const double db = -57.0 + 7.0 * n.next();
    // Room 1 seeds its channels with 31 and 32, room 2 with 62 and 63, so no two channels share a
    // noise.
    for (std::size_t c = 0; c < 2; ++c) add_noise(x[c], db, true, seed * 31u + static_cast<std::uint32_t>(c));
    return x;
}

// The voice, centred, in lines with pauses between them.
void add_voice(Channels& x) {
    const std::vector<double>& v = voice();
    // A line is added only if it ends before the track does, which also keeps the index below in
    // range. A 10 s voice would start at 1 s and 17 s; at 33 s it would run to 43 s, so the loop
    // stops.
    for (double at = 1.0; at + static_cast<double>(v.size()) / RATE < SECONDS; at += static_cast<double>(v.size()) / RATE + 6.0)
        for (auto& ch : x)
            for (std::size_t i = 0; i < v.size(); ++i) ch[static_cast<std::size_t>(at * RATE) + i] += v[i];
}

// Renders the sound once into a silent buffer and adds that to each channel, so it sits in the
// centre on top of what is already there.
void both(Channels& x, const std::function<void(std::vector<double>&)>& add) {
    std::vector<double> s(x[0].size(), 0.0);
    add(s);
    for (auto& ch : x)
        for (std::size_t i = 0; i < s.size(); ++i) ch[i] += s[i];
}

enum class Phase { Left, Same, Opposite };

// In opposite phase the hum sums to zero in a mix of the two channels, so a reading of the mix
// alone would miss it.
void add_mains(Channels& x, double hz, Phase phase) {
    std::vector<double> h(x[0].size(), 0.0);
    add_hum(h, RATE, hz, -60.0);
    for (std::size_t i = 0; i < h.size(); ++i) {
        x[0][i] += h[i];
        if (phase == Phase::Same) x[1][i] += h[i];
        if (phase == Phase::Opposite) x[1][i] -= h[i];
    }
}

// `make` adds to a room that is already filled, and runs once for each room seed.
struct Case {
    std::string name;
    std::function<void(Channels&)> make;
    int hum;  // the mains frequency A14 must name; 0: it must stay silent
};

// Every call uses the same file name, so a track lasts only until the next one is measured.
TrackStats measured(const QTemporaryDir& dir, const Channels& x) {
    const QString path = dir.filePath(QStringLiteral("track.wav"));
    write_wav(path, RATE, 2, static_cast<long long>(x[0].size()),
              [&](long long f, int c) { return x[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)]; },
              WavFormat::Pcm24);
    return analyze::analyze_track(path, RATE, 2, SECONDS);
}

std::string show(const TrackStats& s) {
    const auto db = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("absent"); };
    return "50 Hz " + db(s.hum_50_db) + ", 60 Hz " + db(s.hum_60_db) + ", freq " + std::to_string(s.hum_freq) +
           ", coherence " + db(s.hum_coherence);
}

}  // namespace

TEST(HumMaterial, FindsHumAndNotTheLowSoundsOfAWork) {
    std::vector<Case> cases;
    // Two frequencies by three placements give six cases. The lambdas capture by value because
    // they run long after these loop variables are gone.
    for (const double hz : {50.0, 60.0})
        for (const auto& [phase, name] : {std::pair{Phase::Left, "left channel"}, std::pair{Phase::Same, "both channels"},
                                          std::pair{Phase::Opposite, "two channels in opposite phase"}})
            cases.push_back({"voice, " + std::to_string(static_cast<int>(hz)) + " Hz hum in the " + name,
                             [=](Channels& x) {
                                 add_voice(x);
                                 add_mains(x, hz, phase);
                             },
                             static_cast<int>(hz)});
    cases.push_back({"voice over room tone", [](Channels& x) { add_voice(x); }, 0});
    cases.push_back({"room tone alone", [](Channels&) {}, 0});
    // Two of these pitches lie exactly on a mains frequency, so pitch alone must not be enough for
    // the rule to report hum.
    for (const double hz : {48.0, 50.0, 52.0, 55.0, 60.0})
        cases.push_back({"heartbeat at " + std::to_string(hz) + " Hz", [=](Channels& x) {
                             both(x, [=](std::vector<double>& s) { add_heartbeat(s, RATE, hz, -18.0, static_cast<std::uint32_t>(hz)); });
                         },
                         0});
    cases.push_back({"voice over a heartbeat", [](Channels& x) {
                         add_voice(x);
                         both(x, [](std::vector<double>& s) { add_heartbeat(s, RATE, 50.0, -20.0, 9); });
                     },
                     0});
    cases.push_back({"footsteps", [](Channels& x) { both(x, [](std::vector<double>& s) { add_footsteps(s, RATE, -16.0, 3); }); }, 0});
    cases.push_back({"knocks", [](Channels& x) { both(x, [](std::vector<double>& s) { add_knocks(s, RATE, -14.0, 4); }); }, 0});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Thresholds t;
    // Three rooms by 16 cases make 48 tracks.
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        for (const Case& c : cases) {
            // Each case needs a fresh room, since `make` changes it in place.
            Channels x = room(seed);
            c.make(x);
            const TrackStats s = measured(dir, x);
            const std::optional<checks::Hum> hum = checks::mains_hum(s, t);
            SCOPED_TRACE(c.name + ", room tone " + std::to_string(seed) + ": " + show(s));
            // No finding counts as 0, so this one comparison catches a missed hum, a false alarm
            // and a wrong frequency, such as 60 where 50 was planted.
            EXPECT_EQ(hum ? hum->freq : 0, c.hum);
        }
    }
}
