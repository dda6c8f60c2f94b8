// The rules that listen to the waveform at the sample level, on realistic
// material made at test time: synthetic voices, beds, rain, drones, mouth
// sounds and binaural placement, each fault beside a clean control. What
// these rules judge only shows in such material: a made tone starts where
// its author put it, a voice cut by an editor does not.

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <functional>
#include <limits>

#include "analysis/analyze_track.h"
#include "checks/checks_audio.h"
#include "checks/findings.h"
#include "model/work.h"
#include "settings/settings.h"
#include "test_material.h"
#include "test_signals.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

constexpr int RATE = 48000;

const QString LINE_A = QStringLiteral("ねえ、聞こえる？もう少しだけ、そばにいてもいいかな。");
const QString LINE_B = QStringLiteral("今日はね、あなたの耳を、ゆっくりお掃除してあげます。");

// The findings of one rule for a track made of `x`.
std::vector<Finding> findings_of(const Channels& x, const QString& code, const Thresholds& t = {}) {
    Work w;
    AudioFile f;
    f.rel = QStringLiteral("01.wav");
    f.stats = measure(x, RATE);
    w.audio.push_back(f);
    Settings settings;
    settings.thresholds = t;
    std::vector<Finding> all;
    checks::Adder add(settings, all);
    checks::audio_checks(w, t, add);
    std::vector<Finding> out;
    for (Finding& fd : all)
        if (fd.code == code) out.push_back(std::move(fd));
    return out;
}

// A voice in stereo, placed a little to the left, between `from` and `to`
// samples of its reading.
Channels voice(const QString& line, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max()) {
    std::vector<double> v = spoken(line, RATE, -6.0);
    to = std::min(to, v.size());
    std::vector<double> cut(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
    return binaural(cut, RATE, 0.2, -2.0);
}

}  // namespace

// ---- A9: an edge click is a step out of or into silence ----

namespace {

Channels faded(Channels x, double seconds, bool cubic = false) {
    fade_in(x, RATE, seconds, cubic);
    fade_out(x, RATE, seconds, cubic);
    return x;
}

Channels room_tone(double seconds, double db) {
    Channels x(2, std::vector<double>(static_cast<std::size_t>(seconds * RATE), 0.0));
    add_noise(x[0], db, true, 3);
    add_noise(x[1], db, true, 4);
    return x;
}

}  // namespace

TEST(WaveformRules, EdgeStepsFireAndFadesDoNot) {
    if (!have_voice_tools()) GTEST_SKIP() << NO_VOICE_TOOLS;
    const std::vector<double> a = spoken(LINE_A, RATE, -6.0);
    ASSERT_FALSE(a.empty());
    // Inside the first word, and inside the last one.
    const std::size_t mid_start = loud_point(a, static_cast<std::size_t>(0.3 * RATE), 12.0);
    const std::size_t mid_end = loud_point(a, static_cast<std::size_t>(4.3 * RATE), 12.0);

    struct Case {
        const char* name;
        std::function<Channels()> make;
        bool head;
        bool tail;
    };
    const Case cases[] = {
        // Faults: sound that starts or stops mid-waveform.
        {"voice starting mid-phrase", [&] { return voice(LINE_A, mid_start); }, true, false},
        {"voice ending mid-word", [&] { return voice(LINE_A, 0, mid_end); }, false, true},
        {"drone at -20 dBFS cut at both ends", [] { return drone(3.0, RATE, 2, -20.0); }, true, true},
        {"drone at -30 dBFS cut at both ends", [] { return drone(3.0, RATE, 2, -30.0); }, true, true},
        {"voice cut at both ends under a faded bed", [&] {
             Channels x = faded(bed(4.0, RATE, 2, -40.0, 8), 0.05);
             mix_into(x, voice(LINE_A, mid_start, mid_end));
             return x;
         }, true, true},
        // Controls: faded edges at any level, and a voice read from silence
        // to silence.
        {"voice as read", [&] { return voice(LINE_A); }, false, false},
        {"drone at -0.5 dBFS, 10 ms fades", [] { return faded(drone(3.0, RATE, 2, -0.5), 0.010); }, false, false},
        {"drone at -10 dBFS, 10 ms cubic fades", [] { return faded(drone(3.0, RATE, 2, -10.0), 0.010, true); }, false,
         false},
        {"drone at -20 dBFS, 20 ms fades", [] { return faded(drone(3.0, RATE, 2, -20.0), 0.020); }, false, false},
        {"drone at -30 dBFS, 20 ms fades", [] { return faded(drone(3.0, RATE, 2, -30.0), 0.020); }, false, false},
        {"drone at -20 dBFS, 50 ms cubic fades", [] { return faded(drone(3.0, RATE, 2, -20.0), 0.050, true); }, false,
         false},
        {"drone at -20 dBFS, 2 ms fades", [] { return faded(drone(3.0, RATE, 2, -20.0), 0.002); }, false, false},
        {"rain at -28 dBFS, 10 ms fades", [] { return faded(rain(3.0, RATE, 2, -28.0, 5), 0.010); }, false, false},
        {"rain at -28 dBFS, 20 ms fades", [] { return faded(rain(3.0, RATE, 2, -28.0, 5), 0.020); }, false, false},
        {"rain at -20 dBFS, 50 ms fades", [] { return faded(rain(3.0, RATE, 2, -20.0, 6), 0.050); }, false, false},
        {"bed at -20 dBFS, 20 ms fades", [] { return faded(bed(3.0, RATE, 2, -20.0, 7), 0.020); }, false, false},
        {"room tone at -60 dBFS, cut", [] { return room_tone(3.0, -60.0); }, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<Finding> found = findings_of(c.make(), QStringLiteral("A9"));
        bool head = false, tail = false;
        for (const Finding& f : found) (f.time == 0.0 ? head : tail) = true;
        EXPECT_EQ(head, c.head) << c.name;
        EXPECT_EQ(tail, c.tail) << c.name;
    }
}

TEST(WaveformRules, EdgeStepIsTheJumpAndIsTold) {
    // A drone cut at both ends: the step is the first (last) sample, not
    // the peak of the window, and the finding names it and where it is.
    const Channels x = drone(3.0, RATE, 2, -20.0);
    const TrackStats s = measure(x, RATE);
    EXPECT_NEAR(s.head_step_db, 20.0 * std::log10(std::abs(x[0].front())), 1e-4);
    EXPECT_NEAR(s.tail_step_db, 20.0 * std::log10(std::abs(x[0].back())), 1e-4);
    const std::vector<Finding> found = findings_of(x, QStringLiteral("A9"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, QStringLiteral("冒頭が波形の途中から始まります（") + checks::fmt_db(s.head_step_db, QStringLiteral("dBFS")) +
                                  QStringLiteral("）"));
    EXPECT_EQ(found[1].time, 3.0 - 0.01);
    // The level is the user's: a step just under it is no click.
    Thresholds t;
    t.click_db = std::ceil(std::max(s.head_step_db, s.tail_step_db));
    EXPECT_TRUE(findings_of(x, QStringLiteral("A9"), t).empty());
}

// ---- A16: a step inside a track ----

namespace {

// `a` up to sample `cut_a`, then `b` from sample `cut_b`, with a linear
// crossfade of `fade` samples (0: none) centred on the joint.
std::vector<double> spliced(const std::vector<double>& a, std::size_t cut_a, const std::vector<double>& b,
                            std::size_t cut_b, std::size_t fade = 0) {
    std::vector<double> out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut_a - fade / 2));
    for (std::size_t i = 0; i < fade; ++i) {
        const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
        out.push_back((1.0 - u) * a[cut_a - fade / 2 + i] + u * b[cut_b - fade / 2 + i]);
    }
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(cut_b + fade - fade / 2), b.end());
    return out;
}

Channels with_room(Channels x, double db) {
    for (std::size_t c = 0; c < x.size(); ++c) add_noise(x[c], db, true, 40 + static_cast<std::uint32_t>(c));
    return x;
}

// Ear-blowing: bursts of noise band-passed around 5 kHz (3-7 kHz), 0.3 s
// each with a soft envelope, the right channel the left one 0.1 ms later:
// half a period at 5 kHz, so the channels come out anti-correlated.
Channels ear_blowing(double seconds, double db) {
    std::vector<double> v(static_cast<std::size_t>(seconds * RATE), 0.0);
    Noise n(77);
    // A band-pass biquad (the audio cookbook's, 0 dB peak) at 5 kHz, Q 2.5.
    const double w = 2.0 * 3.14159265358979 * 5000.0 / RATE, alpha = std::sin(w) / (2.0 * 2.5);
    const double a0 = 1.0 + alpha, b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = n.next();
        const double y = b0 * x - b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const double t = std::fmod(static_cast<double>(i) / RATE, 0.8);
        const double env = t < 0.3 ? std::sin(3.14159265358979 * t / 0.3) : 0.0;
        v[i] = amp(db) * 3.5 * env * y;
    }
    return binaural(v, RATE, 0.1, 0.0);
}

}  // namespace

TEST(WaveformRules, StepsInsideATrackFireAndMouthSoundsDoNot) {
    if (!have_voice_tools()) GTEST_SKIP() << NO_VOICE_TOOLS;
    const std::vector<double> a = spoken(LINE_A, RATE, -6.0);
    const std::vector<double> b = spoken(LINE_B, RATE, -6.0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Places inside words, well apart.
    const std::size_t a1 = loud_point(a, static_cast<std::size_t>(1.2 * RATE), 10.0);
    const std::size_t a2 = loud_point(a, static_cast<std::size_t>(3.0 * RATE), 10.0);
    const std::size_t b1 = loud_point(b, static_cast<std::size_t>(2.0 * RATE), 10.0);
    const auto placed = [](const std::vector<double>& v) { return binaural(v, RATE, 0.2, -2.0); };
    const auto dropout = [&](std::size_t at, std::size_t length) {
        std::vector<double> v = a;
        std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(at), length, 0.0);
        return with_room(placed(v), -70.0);
    };

    struct Case {
        const char* name;
        std::function<Channels()> make;
        int places;  // A16's count; 0: no finding
    };
    const Case cases[] = {
        // Faults: edits without a crossfade and dropouts.
        {"two takes joined without a crossfade", [&] { return placed(spliced(a, a1, b, b1)); }, 1},
        {"a piece cut out of one take", [&] { return placed(spliced(a, a1, a, a2)); }, 1},
        {"a dropout of 5 samples", [&] { return dropout(a2, 5); }, 1},
        {"a dropout of 2 samples", [&] { return dropout(a1 + 7, 2); }, 1},
        {"a dropout in a whisper over room tone", [&] {
             std::vector<double> v = spoken(LINE_A, RATE, -24.0);
             std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(a2), 6, 0.0);
             return with_room(placed(v), -66.0);
         }, 1},
        {"two dropouts", [&] {
             std::vector<double> v = a;
             std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(a1), 4, 0.0);
             std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(a2), 4, 0.0);
             return placed(v);
         }, 2},
        {"a drone joined out of phase", [] {
             const Channels d = drone(2.0, RATE, 1, -12.0);
             return Channels(2, spliced(d[0], RATE, d[0], RATE / 2 + 217));
         }, 1},
        // Controls: the same material joined with a crossfade, and sounds
        // that rise and decay.
        {"voice as read over room tone", [&] { return with_room(placed(a), -66.0); }, 0},
        {"two takes joined with a 10 ms crossfade", [&] { return placed(spliced(a, a1, b, b1, RATE / 100)); }, 0},
        {"a piece cut out with a 5 ms crossfade", [&] { return placed(spliced(a, a1, a, a2, RATE / 200)); }, 0},
        {"mouth clicks in the pauses of a whisper", [&] {
             std::vector<double> v = spoken(LINE_B, RATE, -18.0);
             for (int k = 0; k < 12; ++k) add_mouth_click(v, RATE, 0.15 + 0.7 * k, -14.0 - k, 100 + k);
             return with_room(placed(v), -72.0);
         }, 0},
        {"taps and scratches on the microphone", [&] {
             std::vector<double> v = a;
             for (int k = 0; k < 6; ++k) add_tap(v, RATE, 0.4 + 0.8 * k, -8.0 - 2 * k, 200 + k);
             return placed(v);
         }, 0},
        {"a loud mouth click in a pause", [&] {
             std::vector<double> v = a;
             add_mouth_click(v, RATE, 0.1, -3.0, 7);
             return placed(v);
         }, 0},
        {"rain with drops", [] { return rain(4.0, RATE, 2, -24.0, 9); }, 0},
        {"ear-blowing bursts", [] { return ear_blowing(3.0, -18.0); }, 0},
        {"a wide bed under the voice", [&] {
             Channels x = bed(a.size() / static_cast<double>(RATE), RATE, 2, -30.0, 3);
             mix_into(x, placed(a));
             return x;
         }, 0},
        {"a drone", [] { return drone(3.0, RATE, 2, -3.0); }, 0},
    };
    for (const Case& c : cases) {
        const Channels x = c.make();
        const std::vector<Finding> found = findings_of(x, QStringLiteral("A16"));
        ASSERT_LE(found.size(), 1u) << c.name;
        EXPECT_EQ(found.empty() ? 0 : static_cast<int>(checks::clicking_steps(measure(x, RATE), Thresholds{}).size()),
                  c.places)
            << c.name;
    }
}

TEST(WaveformRules, StepInsideIsToldWithItsTime) {
    if (!have_voice_tools()) GTEST_SKIP() << NO_VOICE_TOOLS;
    std::vector<double> a = spoken(LINE_A, RATE, -6.0);
    ASSERT_FALSE(a.empty());
    const std::size_t at = loud_point(a, static_cast<std::size_t>(3.0 * RATE), 10.0);
    std::fill_n(a.begin() + static_cast<std::ptrdiff_t>(at), 5, 0.0);
    const Channels x = binaural(a, RATE, 0.0, -3.0);  // louder on the left
    const std::vector<Finding> found = findings_of(x, QStringLiteral("A16"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sev, QStringLiteral("W"));
    EXPECT_EQ(found[0].title, QStringLiteral("つなぎ目のノイズ 1 か所"));
    ASSERT_TRUE(found[0].time);
    EXPECT_NEAR(*found[0].time, static_cast<double>(at) / RATE, 0.002);
    EXPECT_TRUE(found[0].detail.endsWith(QStringLiteral("最初は ") + checks::fmt_time(found[0].time) +
                                         QStringLiteral("（L）。")))
        << found[0].detail.toStdString();
    // A stricter level hears nothing of a step below it.
    Thresholds t;
    t.seam_db = measure(x, RATE).steps.front().db;
    EXPECT_TRUE(findings_of(x, QStringLiteral("A16"), t).empty());
}

TEST(WaveformRules, StepsDoNotDependOnHowTheStreamIsCut) {
    // A drone with a dropout and a piece moved to the end (two joints),
    // fed whole and in parts that fall across the cells and the decimation's
    // windows: the same steps, the same places, the same low band.
    Channels x = drone(2.0, RATE, 2, -10.0);
    for (auto& ch : x) {
        std::fill_n(ch.begin() + 30011, 3, 0.0);
        std::rotate(ch.begin() + 61000, ch.begin() + 61250, ch.end());
    }
    const TrackStats whole = measure(x, RATE);
    ASSERT_EQ(whole.steps.size(), 3u);
    std::vector<float> s(x[0].size() * 2);
    for (std::size_t f = 0; f < x[0].size(); ++f)
        for (std::size_t c = 0; c < 2; ++c) s[f * 2 + c] = static_cast<float>(x[c][f]);
    for (const std::int64_t part : {1, 7, 31, 33, 1000}) {
        analyze::SampleStats stats(RATE, 2);
        const auto frames = static_cast<std::int64_t>(x[0].size());
        for (std::int64_t f = 0; f < frames; f += part) stats.add(s.data() + f * 2, std::min(part, frames - f));
        TrackStats out;
        stats.finish(out);
        EXPECT_EQ(out.steps, whole.steps) << part;
        EXPECT_EQ(out.low_fold_db, whole.low_fold_db) << part;
    }
}

TEST(WaveformRules, StepsOnAnyChannelOfASurroundTrack) {
    // The lanes of four samples hold other channels from frame to frame
    // when there are 3, 5 or 6 of them: the step is still found where it
    // is, and only there.
    for (const int channels : {3, 5, 6}) {
        Channels x = drone(1.0, RATE, channels, -10.0);
        for (int c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < x[0].size(); ++i)
                x[static_cast<std::size_t>(c)][i] *= 1.0 - 0.1 * c;
        const int hit = channels - 2;
        std::fill_n(x[static_cast<std::size_t>(hit)].begin() + 20000, 4, 0.0);
        const TrackStats s = measure(x, RATE);
        ASSERT_EQ(s.steps.size(), 1u) << channels;
        EXPECT_EQ(s.steps[0].channel, hit) << channels;
        EXPECT_NEAR(s.steps[0].time, 20000.0 / RATE, 0.001) << channels;
    }
}

// ---- A6: polarity judged by the low band ----

TEST(WaveformRules, PolarityFromTheLowBand) {
    if (!have_voice_tools()) GTEST_SKIP() << NO_VOICE_TOOLS;
    const std::vector<double> a = spoken(LINE_A, RATE, -6.0);
    ASSERT_FALSE(a.empty());
    const double seconds = static_cast<double>(a.size()) / RATE;
    const auto inverted = [](Channels x) {
        for (double& v : x[1]) v = -v;
        return x;
    };
    const auto under_bed = [&](Channels voice_part) {
        Channels x = bed(seconds, RATE, 2, -30.0, 11);
        mix_into(x, voice_part);
        return x;
    };
    struct Case {
        const char* name;
        std::function<Channels()> make;
        bool fires;
    };
    const Case cases[] = {
        {"binaural voice, right channel inverted", [&] { return inverted(binaural(a, RATE, 0.3, -3.0)); }, true},
        {"voice centred, right channel inverted", [&] { return inverted(binaural(a, RATE, 0.0, 0.0)); }, true},
        {"inverted voice under a wide bed", [&] { return under_bed(inverted(binaural(a, RATE, 0.2, -1.0))); }, true},
        {"binaural voice", [&] { return binaural(a, RATE, 0.3, -3.0); }, false},
        {"voice far to one side", [&] { return binaural(a, RATE, 0.6, -9.0); }, false},
        {"voice under a wide bed", [&] { return under_bed(binaural(a, RATE, 0.2, -1.0)); }, false},
        {"ear-blowing bursts", [] { return ear_blowing(3.0, -18.0); }, false},
        {"ear-blowing over a whisper", [&] {
             Channels x = ear_blowing(seconds, -16.0);
             mix_into(x, binaural(spoken(LINE_B, RATE, -20.0), RATE, 0.1, 0.0));
             return x;
         }, false},
        {"a wide bed alone", [&] { return bed(seconds, RATE, 2, -24.0, 12); }, false},
        {"rain", [] { return rain(4.0, RATE, 2, -24.0, 13); }, false},
    };
    for (const Case& c : cases) {
        const Channels x = c.make();
        const std::vector<Finding> found = findings_of(x, QStringLiteral("A6"));
        EXPECT_EQ(found.size(), c.fires ? 1u : 0u) << c.name;
        for (const Finding& f : found) {
            EXPECT_EQ(f.sev, QStringLiteral("E")) << c.name;
            EXPECT_EQ(f.fix, QStringLiteral("片側の位相反転（極性反転）を解除して書き出し直してください。")) << c.name;
        }
    }
    // The ear-blowing is anti-correlated as a whole, which the correlation
    // alone took for an inversion.
    const TrackStats blow = measure(ear_blowing(3.0, -18.0), RATE);
    ASSERT_TRUE(blow.corr);
    EXPECT_LT(*blow.corr, Thresholds{}.corr_min);
    ASSERT_TRUE(blow.low_fold_db);
    EXPECT_LT(*blow.low_fold_db, 1.0);
}
