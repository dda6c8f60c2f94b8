// The noise-floor rule on material like a work's: a synthetic voice in lines
// with pauses over room tone, under beds whose pauses hold a steady bass
// note, a drone, a pad, hum or an offset (no noise: silent) and under hiss
// (noise, alone or beneath the same beds: found, at its own level). Each is
// measured through the decoder as a user's track is, at both common rates.

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analyze_track.h"
#include "checks/checks_audio.h"
#include "checks/checks_levels.h"
#include "settings/settings.h"
#include "test_material.h"
#include "test_signals.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// Buffer length, the last start of a voice line, the drones and the length given to the analysis
// all use this one value. The mixing loops write into buffers sized from it.
constexpr double SECONDS = 60.0;
constexpr double PI = std::numbers::pi;

// The voice is made once per rate and kept for later cases. The returned reference stays valid
// when the other rate is added, because a std::map does not move its elements. It needs the voice
// tools, so the test checks for them before the first call.
const std::vector<double>& voice(int rate) {
    static std::map<int, std::vector<double>> made;
    auto& v = made[rate];
    if (v.empty())
        v = spoken_voice(QStringLiteral("Good evening. Close your eyes and breathe slowly. I will stay right here "
                                        "beside you, so let the day go."),
                         rate, -10.0);
    return v;
}

// Converts decibels to an amplitude factor, not to power: -20 dB gives 0.1.
double amp(double db) { return std::pow(10.0, db / 20.0); }

// Room tone, its own noise on each channel, between -70 and -62 dBFS.
Channels room(int rate, std::uint32_t seed) {
    Channels x(2, std::vector<double>(static_cast<std::size_t>(SECONDS * rate), 0.0));
    // Even the level is drawn from the seed, so a seed repeats the same level at both sample
    // rates.
    Noise n(seed * 7919u);
    const double db = -66.0 + 4.0 * n.next();
    // The channel seeds are 31 and 32 for seed 1, and 62 and 63 for seed 2, so no two channels
    // share a noise sequence.
    for (std::size_t c = 0; c < 2; ++c) add_noise(x[c], db, true, seed * 31u + static_cast<std::uint32_t>(c));
    return x;
}

// The voice, centred, in lines with pauses of some seconds between them.
void add_voice(Channels& x, int rate) {
    const std::vector<double>& v = voice(rate);
    const double len = static_cast<double>(v.size()) / rate;
    // A line is placed only if it ends before the buffer does, which keeps the index below in
    // range. A voice of 8 s would start at 1, 14, 27 and 40 s, but not at 53 s, as it would end at
    // 61 s.
    for (double at = 1.0; at + len < SECONDS; at += len + 5.0)
        for (auto& ch : x)
            for (std::size_t i = 0; i < v.size(); ++i) ch[static_cast<std::size_t>(at * rate) + i] += 0.7 * v[i];
}

// A bed of a held bass note with its fifth and octave, swelling slowly by a
// couple of dB, a little wider on one side, at `rms_db`.
void add_bass_bed(Channels& x, int rate, double hz, double rms_db) {
    // Sines of amplitude 1, 0.5 and 0.4 have a mean power of 1.41 / 2, and this factor cancels it,
    // so the bed has the asked RMS before the swell. At -33 dB the main tone's amplitude is about
    // 0.0267.
    const double a = amp(rms_db) * std::sqrt(2.0) / std::sqrt(1.0 + 0.25 + 0.16);
    for (std::size_t c = 0; c < x.size(); ++c)
        for (std::size_t i = 0; i < x[c].size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // The factor moves between 0.75 and 1.25, about -2.5 to +1.9 dB, once in some 14 s.
            // The channel number shifts its phase, so the sides do not swell together.
            const double swell = 1.0 + 0.25 * std::sin(2.0 * PI * 0.07 * t + static_cast<double>(c));
            x[c][i] += a * swell *
                       (std::sin(2.0 * PI * hz * t) + 0.5 * std::sin(2.0 * PI * 1.5 * hz * t + 0.3 * c) +
                        0.4 * std::sin(2.0 * PI * 2.0 * hz * t + 1.0));
        }
}

// A pad of three tones an octave above the bass notes.
void add_pad(Channels& x, int rate, double rms_db) {
    // Three equal sines have a mean power of 3 / 2, hence the root of 2 / 3 to reach the asked
    // RMS.
    const double a = amp(rms_db) * std::sqrt(2.0 / 3.0);
    for (std::size_t c = 0; c < x.size(); ++c)
        for (std::size_t i = 0; i < x[c].size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            x[c][i] += a * (std::sin(2.0 * PI * 220.0 * t + 0.5 * PI * c) + std::sin(2.0 * PI * 277.2 * t) +
                            std::sin(2.0 * PI * 329.6 * t + 0.2));
        }
}

void add_hiss(Channels& x, double rms_db, std::uint32_t seed) {
    // Each channel gets its own seed, so the hiss differs from side to side.
    for (std::size_t c = 0; c < x.size(); ++c) add_noise(x[c], rms_db, false, seed + 101u * static_cast<std::uint32_t>(c));
}

// The maker adds to a buffer that already holds the room tone and must not replace what is there.
struct Case {
    std::string name;
    std::function<void(Channels&, int rate)> make;
    // The floor A11 must report, dBFS, within 2 dB; absent: it must stay silent.
    std::optional<double> floor;
};

TrackStats measured(const QTemporaryDir& dir, const Channels& x, int rate) {
    // Every call overwrites the same file, so it has to be measured before the next one is
    // written. The 24-bit step lies far below the quietest room tone, so rounding does not lift
    // the floor.
    const QString path = dir.filePath(QStringLiteral("track.wav"));
    write_wav(path, rate, 2, static_cast<long long>(x[0].size()),
              [&](long long f, int c) { return x[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)]; },
              WavFormat::Pcm24);
    return analyze::analyze_track(path, rate, 2, SECONDS);
}

std::string shown(const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("absent"); }

}  // namespace

TEST(FloorMaterial, TheFloorIsTheNoiseNotTheBedsSteadyTones) {
    if (!have_voice_tools()) GTEST_SKIP() << NO_VOICE_TOOLS;
    std::vector<Case> cases;
    for (const double hz : {49.0, 55.0, 110.0}) {
        const std::string note = std::to_string(static_cast<int>(hz)) + " Hz";
        // The note is captured by value because the makers run after this loop has ended, when a
        // reference to it would dangle.
        cases.push_back({"voice over a bed held on " + note, [=](Channels& x, int rate) {
                             add_bass_bed(x, rate, hz, -33.0);
                             add_voice(x, rate);
                         },
                         std::nullopt});
        // The hiss lies 14 dB under the bed, and the expected floor is that of the hiss. Room tone
        // at -62 would raise -47 by less than 0.2 dB, well within the tolerance.
        cases.push_back({"hiss under a bed held on " + note, [=](Channels& x, int rate) {
                             add_bass_bed(x, rate, hz, -33.0);
                             add_hiss(x, -47.0, 5);
                             add_voice(x, rate);
                         },
                         -47.0});
    }
    cases.push_back({"voice over a drone", [](Channels& x, int rate) {
                         mix_into(x, drone(SECONDS, rate, 2, -26.0));
                         add_voice(x, rate);
                     },
                     std::nullopt});
    cases.push_back({"hiss under a drone", [](Channels& x, int rate) {
                         mix_into(x, drone(SECONDS, rate, 2, -26.0));
                         add_hiss(x, -50.0, 7);
                         add_voice(x, rate);
                     },
                     -50.0});
    cases.push_back({"voice over a pad and a bass note", [](Channels& x, int rate) {
                         add_bass_bed(x, rate, 55.0, -36.0);
                         add_pad(x, rate, -38.0);
                         add_voice(x, rate);
                     },
                     std::nullopt});
    cases.push_back({"voice over room tone with 50 Hz hum", [](Channels& x, int rate) {
                         for (auto& ch : x) add_hum(ch, rate, 50.0, -58.0);
                         add_voice(x, rate);
                     },
                     std::nullopt});
    // A constant 0.002 equals about -54 dBFS, above the room tone, but it is an offset and not
    // noise, so no floor may be reported.
    cases.push_back({"room tone with a 0.2 % offset", [](Channels& x, int) {
                         for (auto& ch : x)
                             for (double& v : ch) v += 0.002;
                     },
                     std::nullopt});
    cases.push_back({"voice over room tone", [](Channels& x, int rate) { add_voice(x, rate); }, std::nullopt});
    cases.push_back({"hiss under the voice", [](Channels& x, int rate) {
                         add_hiss(x, -47.0, 3);
                         add_voice(x, rate);
                     },
                     -47.0});
    // Hiss and hum are equally strong here. Counting the hum as noise would give about -47, which
    // is 3 dB too high and outside the 2 dB tolerance.
    cases.push_back({"hiss and hum under the voice", [](Channels& x, int rate) {
                         add_hiss(x, -50.0, 4);
                         for (auto& ch : x) add_hum(ch, rate, 60.0, -50.0);
                         add_voice(x, rate);
                     },
                     -50.0});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Thresholds t;
    for (const int rate : {48000, 44100}) {
        for (std::uint32_t seed = 1; seed <= 2; ++seed) {
            for (const Case& c : cases) {
                // The room is built afresh for each case, since the makers add in place and one
                // case's bed would otherwise leak into the next.
                Channels x = room(rate, seed);
                c.make(x, rate);
                const TrackStats s = measured(dir, x, rate);
                const std::optional<double> floor = checks::loud_noise_floor(s, t);
                // The trace shows the floor from noise_floor as well, so a failure can be
                // understood even when loud_noise_floor returned nothing.
                SCOPED_TRACE(c.name + ", " + std::to_string(rate) + " Hz, room tone " + std::to_string(seed) +
                             ": floor " + shown(checks::noise_floor(s)) + ", broadband share " +
                             shown(s.floor_broadband));
                // Presence is checked apart from the level: a missing or unwanted floor fails
                // here, and the values are compared only when both exist.
                EXPECT_EQ(floor.has_value(), c.floor.has_value());
                if (floor && c.floor) {
                    EXPECT_NEAR(*floor, *c.floor, 2.0);
                }
            }
        }
    }
}
