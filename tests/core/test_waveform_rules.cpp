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
