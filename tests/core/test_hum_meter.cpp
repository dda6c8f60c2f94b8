#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/hum_meter.h"
#include "test_signals.h"

using sonaro::analyze::HumMeter;
using sonaro::analyze::HumResult;
using namespace sonaro::test;

namespace {

constexpr double PI = std::numbers::pi;
// What the rule will call hum, and margins either side of it.
constexpr double HUM_DB = 10.0;
// With HUM_DB at 10 these limits are 16 and 5 dB, so a case landing between them fails whichever
// way it was expected to go.
constexpr double CLEARLY_HUM_DB = HUM_DB + 6.0;
constexpr double CLEARLY_CLEAN_DB = HUM_DB - 5.0;

// Generated audio, one vector per channel.
struct Audio {
    int rate;
    std::vector<std::vector<double>> ch;

    // Every channel starts as zeros of the same length, so a signal left untouched is digital
    // silence. The length is rounded to whole frames: 0.99 s at 48000 gives 47520.
    Audio(int r, int channels, double seconds)
        : rate(r),
          ch(static_cast<std::size_t>(channels),
             std::vector<double>(static_cast<std::size_t>(std::llround(seconds * r)), 0.0)) {}
    int channels() const { return static_cast<int>(ch.size()); }
    // Reads the first channel, so at least one channel must exist and all must keep the length
    // they were built with.
    std::int64_t frames() const { return static_cast<std::int64_t>(ch[0].size()); }
    // Sample f of channel c lands at f * channels + c. Narrowing to float happens here, so a
    // reference computed from the doubles has to narrow in the same way to match.
    std::vector<float> interleaved() const {
        std::vector<float> out(ch.size() * ch[0].size());
        for (std::size_t c = 0; c < ch.size(); ++c)
            for (std::size_t f = 0; f < ch[c].size(); ++f) out[f * ch.size() + c] = static_cast<float>(ch[c][f]);
        return out;
    }
};

// Music with a steady bass note under it: 3 s of a chord with the bass,
// then 2 s with only the bass, over a white floor.
void add_music(std::vector<double>& x, int rate, double bass_hz) {
    // No time range is given, so the bass runs through the whole signal, including the stretches
    // where the chord rests.
    add_tone(x, rate, bass_hz, -14.0);
    const double total = static_cast<double>(x.size()) / rate;
    // In a 10 s signal the chord sounds from 0 to 3 s and from 5 to 8 s, which leaves 3 to 5 s and
    // 8 to 10 s to the bass and the noise.
    for (double at = 0.0; at < total; at += 5.0)
        for (const double hz : {220.0, 261.63, 329.63, 440.0, 659.26}) add_tone(x, rate, hz, -22.0, at, at + 3.0);
    add_noise(x, -70.0, false, 77);
}

// Counts `part` in frames, and zero or less means one call with everything. The last call is
// shortened to what is left: 264600 frames in parts of 4801 end with one of 545. A new meter is
// made each time, so no state passes between measurements.
HumResult measure(const Audio& a, std::int64_t part = 0) {
    const std::vector<float> s = a.interleaved();
    HumMeter m(a.rate, a.channels());
    const std::int64_t frames = a.frames();
    if (part <= 0) part = std::max<std::int64_t>(frames, 1);
    for (std::int64_t at = 0; at < frames; at += part)
        m.add(s.data() + at * a.channels(), std::min(part, frames - at));
    return m.finish();
}

// Puts both figures into the failure trace, and copes with absent ones because it runs before the
// test has checked that they exist.
std::string show(const HumResult& r) {
    const auto db = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("absent"); };
    return "50 Hz: " + db(r.excess_50_db) + " dB, 60 Hz: " + db(r.excess_60_db) + " dB, freq " + std::to_string(r.freq);
}

enum class Expect { Hum50, Hum60, Clean };

// `make` receives a zeroed Audio of the given rate, channels and seconds and mixes its signal into
// it. Any fixed offset it uses has to fit that length.
struct Case {
    const char* name;
    int rate;
    int channels;
    double seconds;
    std::function<void(Audio&)> make;
    Expect expect;
};

}  // namespace

TEST(HumMeter, TellsHumFromWhatMerelyLooksLowOrTonal) {
    // The channel number is added to the last arguments so that the channels do not all get the
    // same call.
    const auto speech_floor = [](Audio& a, int c) {
        add_speech(a.ch[static_cast<std::size_t>(c)], a.rate, 11 + static_cast<std::uint32_t>(c));
        add_noise(a.ch[static_cast<std::size_t>(c)], -70.0, true, 21 + static_cast<std::uint32_t>(c));
    };
    const auto speech_with_hum = [&](double hz, std::vector<int> hum_channels) {
        // Captures by copy because hz and hum_channels are parameters of the enclosing call and
        // are gone by the time the case runs. An empty channel list gives the same speech and
        // floor without hum.
        return [=](Audio& a) {
            for (int c = 0; c < a.channels(); ++c) speech_floor(a, c);
            for (const int c : hum_channels) add_hum(a.ch[static_cast<std::size_t>(c)], a.rate, hz, -60.0);
        };
    };
    const Case cases[] = {
        {"speech, 50 Hz hum", 48000, 1, 12, speech_with_hum(50, {0}), Expect::Hum50},
        {"speech, 50 Hz hum, both channels", 44100, 2, 12, speech_with_hum(50, {0, 1}), Expect::Hum50},
        {"speech, 60 Hz hum", 48000, 2, 12, speech_with_hum(60, {0, 1}), Expect::Hum60},
        {"speech, mains drifted to 59.8 Hz", 96000, 1, 12, speech_with_hum(59.8, {0}), Expect::Hum60},
        {"speech, hum in the left channel only", 48000, 2, 12, speech_with_hum(50, {0}), Expect::Hum50},
        {"speech, hum in the third of three channels", 44100, 3, 12, speech_with_hum(60, {2}), Expect::Hum60},
        {"speech after 6 s of digital silence: silence takes no part", 48000, 2, 18,
         [&](Audio& a) {
             // The 12 s of speech with hum are copied in behind 6 s of zeros, so the case has to
             // last 18 s; a shorter one would make the copy run past the end.
             Audio later(a.rate, a.channels(), 12);
             speech_with_hum(50, {0, 1})(later);
             for (std::size_t c = 0; c < a.ch.size(); ++c)
                 std::copy(later.ch[c].begin(), later.ch[c].end(), a.ch[c].begin() + 6 * a.rate);
         },
         Expect::Hum50},
        // A steady low tone is hum as far as the meter can tell; the ambient
        // preset is what keeps the rule off drones.
        {"ambient drone: a steady 100 Hz tone", 48000, 2, 10,
         [](Audio& a) {
             // 100 Hz is twice 50 and no multiple of 60, so the drone is expected to count towards
             // the 50 Hz family.
             for (auto& c : a.ch) {
                 add_tone(c, a.rate, 100.0, -30.0);
                 add_noise(c, -70.0, true, 5);
             }
         },
         Expect::Hum50},

        {"speech without hum", 48000, 2, 12, speech_with_hum(50, {}), Expect::Clean},
        {"pink noise", 44100, 2, 10, [](Audio& a) { for (auto& c : a.ch) add_noise(c, -30.0, true, 3); }, Expect::Clean},
        {"white noise", 96000, 1, 10, [](Audio& a) { add_noise(a.ch[0], -40.0, false, 4); }, Expect::Clean},
        {"55 Hz bass note under music", 48000, 2, 10, [](Audio& a) { for (auto& c : a.ch) add_music(c, a.rate, 55.0); },
         Expect::Clean},
        // Off the whole-hertz grid, the note leaks into every bin; the taper
        // has to keep it out of 50 and 60 Hz, 5.5 and 4.5 Hz away.
        {"55.5 Hz bass note under music", 44100, 2, 10, [](Audio& a) { for (auto& c : a.ch) add_music(c, a.rate, 55.5); },
         Expect::Clean},
        {"55.5 Hz bass note under music, 96 kHz", 96000, 1, 10, [](Audio& a) { add_music(a.ch[0], a.rate, 55.5); },
         Expect::Clean},
        // Only the quietest seconds count: a loud 50 Hz beat that stops in
        // the pauses is no hum.
        {"50 Hz in the loud parts only", 48000, 2, 10,
         [](Audio& a) {
             for (auto& c : a.ch) {
                 // The beat fills 0 to 3 s and 5 to 8 s, so four whole seconds hold nothing but
                 // the noise.
                 for (double at = 0.0; at < 10.0; at += 5.0) add_tone(c, a.rate, 50.0, -12.0, at, at + 3.0);
                 add_noise(c, -70.0, true, 9);
             }
         },
         Expect::Clean},
    };
    for (const Case& c : cases) {
        Audio a(c.rate, c.channels, c.seconds);
        c.make(a);
        const HumResult r = measure(a);
        SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                     " ch): " + show(r));
        // The figures are dereferenced below, so a missing one has to stop here. ASSERT leaves the
        // whole test, and the cases after it do not run.
        ASSERT_TRUE(r.excess_50_db && r.excess_60_db);
        // A hum case checks its own family and the reported frequency but sets no limit on the
        // other family. A clean case limits both figures.
        switch (c.expect) {
        case Expect::Hum50:
            EXPECT_GT(*r.excess_50_db, CLEARLY_HUM_DB);
            EXPECT_EQ(r.freq, 50);
            break;
        case Expect::Hum60:
            EXPECT_GT(*r.excess_60_db, CLEARLY_HUM_DB);
            EXPECT_EQ(r.freq, 60);
            break;
        case Expect::Clean:
            EXPECT_LT(*r.excess_50_db, CLEARLY_CLEAN_DB);
            EXPECT_LT(*r.excess_60_db, CLEARLY_CLEAN_DB);
            break;
        }
    }
}

TEST(HumMeter, HasNoFiguresWithoutAWholeSecondOfSound) {
    const auto hum = [](double seconds) {
        Audio a(48000, 2, seconds);
        for (auto& c : a.ch) {
            add_hum(c, a.rate, 50.0, -40.0);
            add_noise(c, -70.0, true, 8);
        }
        return measure(a);
    };
    // Five seconds would be long enough, so it is the silence alone that must leave the figures
    // absent and the frequency at 0.
    const HumResult silent = measure(Audio(48000, 2, 5.0));
    EXPECT_FALSE(silent.excess_50_db || silent.excess_60_db);
    EXPECT_EQ(silent.freq, 0);

    // 47520 frames, 480 short of a second. The hum is as strong as in the 1.5 s signal below, so
    // length is the sole difference.
    const HumResult short_track = hum(0.99);
    EXPECT_FALSE(short_track.excess_50_db || short_track.excess_60_db);
    EXPECT_EQ(short_track.freq, 0);

    // One whole second is enough; the half second after it is dropped.
    const HumResult one = hum(1.5);
    ASSERT_TRUE(one.excess_50_db.has_value());
    EXPECT_GT(*one.excess_50_db, CLEARLY_HUM_DB);

    // Quieter than −120 dB is digital silence, even when it holds hum.
    Audio faint(48000, 1, 3.0);
    // No noise floor is added, since one at the usual -70 dB would lift the signal far above the
    // silence limit.
    add_hum(faint.ch[0], faint.rate, 50.0, -125.0);
    const HumResult none = measure(faint);
    EXPECT_FALSE(none.excess_50_db.has_value());
}

TEST(HumMeter, WorksAtEveryRateThatHoldsTheFrequencies) {
    // Rates that are multiples of 10, of 5 only (an odd fold period) and of
    // neither; below about 640 Hz the 60 Hz family no longer fits, below
    // about 540 Hz neither does.
    struct Rate {
        // The limits follow from the highest bin each family needs, its fifth harmonic plus 20 Hz:
        // 270 Hz for 50 and 320 Hz for 60, which take rates of about 540 and 640. So 600 holds
        // just the first family and 500 neither.
        int rate;
        bool has_50;
        bool has_60;
    };
    for (const Rate& r : {Rate{384000, true, true}, Rate{96000, true, true}, Rate{44100, true, true},
                          Rate{22050, true, true}, Rate{11025, true, true}, Rate{8000, true, true},
                          Rate{44099, true, true}, Rate{700, true, true}, Rate{600, true, false},
                          Rate{500, false, false}}) {
        SCOPED_TRACE(r.rate);
        Audio a(r.rate, 1, 3.0);
        add_hum(a.ch[0], a.rate, 50.0, -40.0);
        add_noise(a.ch[0], -70.0, false, 2);
        const HumResult res = measure(a);
        EXPECT_EQ(res.excess_50_db.has_value(), r.has_50);
        EXPECT_EQ(res.excess_60_db.has_value(), r.has_60);
        if (res.excess_50_db) {
            EXPECT_GT(*res.excess_50_db, CLEARLY_HUM_DB);
        }
        // The signal holds 50 Hz hum and no 60 Hz hum, so wherever the second figure exists it has
        // to stay low.
        if (res.excess_60_db) {
            EXPECT_LT(*res.excess_60_db, CLEARLY_CLEAN_DB);
        }
        EXPECT_EQ(res.freq, r.has_50 ? 50 : 0);
    }
}

// The figures against a direct transform of the one whole second: each of
// the 30 frequencies in use carries a tone of its own level over white
// noise, so a bin taken from the wrong place or with the wrong weight shows.
TEST(HumMeter, MatchesADirectTransformOfTheSecond) {
    // Weights of a four-term cosine window. They add up to 1 in the middle of the second and
    // nearly cancel at its start: 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006.
    const double taper[4] = {0.35875, 0.48829, 0.14128, 0.01168};
    const auto is_target = [](int hz) { return (hz % 50 == 0 && hz <= 250) || (hz % 60 == 0 && hz <= 300); };
    // Fold periods of 4800 (split down to 75), 4410 (split once), 2205
    // (odd: no split) and 44099 (one hertz apart, odd).
    struct Stream {
        int rate;
        int channels;
    };
    for (const auto [rate, channels] : {Stream{48000, 1}, Stream{48000, 2}, Stream{48000, 3}, Stream{44100, 2},
                                        Stream{11025, 1}, Stream{8000, 2}, Stream{44099, 1}}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
        Audio a(rate, channels, 1.5);
        for (int c = 0; c < channels; ++c) {
            auto& x = a.ch[static_cast<std::size_t>(c)];
            add_noise(x, -40.0, false, 100 + static_cast<std::uint32_t>(c));
            // The remainder spreads the levels unevenly over 0 to 22 dB: 30 Hz gives 210 % 23 = 3,
            // so -57 dB, and 100 Hz gives 10, so -50 dB. Each further channel is 1 dB louder, so a
            // mix that drops or repeats a channel shows.
            for (int hz = 30; hz <= 320; hz += 10) add_tone(x, rate, hz, -60.0 + (hz * 7 % 23) + c);
        }
        const HumResult r = measure(a);

        // The tapered channel mix of the first second, as the meter
        // receives it (in single precision), and its spectrum.
        std::vector<double> y(static_cast<std::size_t>(rate));
        std::vector<std::complex<double>> turn(static_cast<std::size_t>(rate));
        for (int i = 0; i < rate; ++i) {
            double mix = 0.0;
            for (const auto& c : a.ch) mix += static_cast<float>(c[static_cast<std::size_t>(i)]);
            const double x = 2.0 * PI * i / rate;
            const double w =
                taper[0] - taper[1] * std::cos(x) + taper[2] * std::cos(2 * x) - taper[3] * std::cos(3 * x);
            y[static_cast<std::size_t>(i)] = w * mix / channels;
            // One backward turn spread over the second. Every whole frequency can be read from
            // this table by stepping through it faster.
            turn[static_cast<std::size_t>(i)] = std::polar(1.0, -x);
        }
        // Power at a whole frequency, with the angle looked up modulo one turn: at 8000 Hz, sample
        // 200 of 50 Hz gives 10000 % 8000 = 2000, a quarter turn. The sum is left unscaled because
        // a common factor cancels in the ratio below.
        const auto power = [&](int hz) {
            std::complex<double> sum = 0.0;
            for (int i = 0; i < rate; ++i)
                sum += y[static_cast<std::size_t>(i)] *
                       turn[static_cast<std::size_t>(static_cast<long long>(hz) * i % rate)];
            return std::norm(sum);
        };
        // Indexed directly by hertz; 330 entries cover the highest bin used, 320.
        std::vector<double> spectrum(330, 0.0);
        for (int hz = 30; hz <= 320; hz += 10) spectrum[static_cast<std::size_t>(hz)] = power(hz);
        // Five harmonics against the mean of their neighbours, leaving out neighbours that are
        // themselves harmonics of either family. Around 50 Hz the bins are 30, 40 and 70, since 60
        // is skipped. Three or four remain for each harmonic, so n is never zero.
        const auto excess = [&](int base) {
            double target = 0.0;
            double beside = 0.0;
            for (int h = 1; h <= 5; ++h) {
                target += spectrum[static_cast<std::size_t>(base * h)];
                double sum = 0.0;
                int n = 0;
                for (const int d : {-20, -10, 10, 20}) {
                    if (is_target(base * h + d)) continue;
                    sum += spectrum[static_cast<std::size_t>(base * h + d)];
                    ++n;
                }
                beside += sum / n;
            }
            return 10.0 * std::log10(target / beside);
        };
        ASSERT_TRUE(r.excess_50_db && r.excess_60_db);
        EXPECT_NEAR(*r.excess_50_db, excess(50), 0.01);
        EXPECT_NEAR(*r.excess_60_db, excess(60), 0.01);
    }
}

TEST(HumMeter, GivesTheSameFiguresHoweverTheStreamIsCut) {
    for (const int rate : {48000, 44100}) {
        for (const int channels : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
            Audio a(rate, channels, 6.0);
            for (int c = 0; c < channels; ++c) {
                add_speech(a.ch[static_cast<std::size_t>(c)], rate, 40 + static_cast<std::uint32_t>(c));
                add_noise(a.ch[static_cast<std::size_t>(c)], -70.0, true, 50 + static_cast<std::uint32_t>(c));
            }
            // Hum goes into the first channel alone, so a cut that shifted samples between
            // channels would change the mix the others share.
            add_hum(a.ch[0], rate, 60.0, -65.0);
            const HumResult whole = measure(a);
            ASSERT_TRUE(whole.excess_50_db && whole.excess_60_db);
            // Parts of 4801 frames do not divide a second at either rate: nine of them make 43209
            // frames, so the tenth call runs across the first boundary. The comparisons are exact,
            // with no tolerance, so even a different order of additions in the meter could fail
            // them.
            for (const std::int64_t part : {1, 3, 4801}) {
                const HumResult cut = measure(a, part);
                EXPECT_EQ(cut.excess_50_db, whole.excess_50_db) << part;
                EXPECT_EQ(cut.excess_60_db, whole.excess_60_db) << part;
                EXPECT_EQ(cut.freq, whole.freq) << part;
            }
        }
    }
}

// Grids stray by some hundredths of a hertz; the notches of the export are
// tuned to what the meter reads, so it must read it closely, with its sign.
TEST(HumMeter, ReadsHowFarTheMainsLiesFromItsNominalFrequency) {
    const struct {
        double hz;
        int nominal;
    } cases[] = {{50.0, 50}, {50.05, 50}, {49.93, 50}, {60.03, 60}, {59.9, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        Audio a(48000, 2, 30.0);
        for (int ch = 0; ch < 2; ++ch) {
            add_noise(a.ch[static_cast<std::size_t>(ch)], -66.0, false, 5 + ch);
            add_hum(a.ch[static_cast<std::size_t>(ch)], a.rate, c.hz, -55.0);
            // Louder sound after the first ten seconds, so that the quiet
            // seconds the meter listens to follow one another.
            add_tone(a.ch[static_cast<std::size_t>(ch)], a.rate, 1000.0, -20.0, 10.0, 30.0);
        }
        const HumResult r = measure(a, 4801);
        ASSERT_EQ(r.freq, c.nominal) << show(r);
        ASSERT_TRUE(r.offset_hz);
        EXPECT_NEAR(*r.offset_hz, c.hz - c.nominal, 0.005);
    }
}
