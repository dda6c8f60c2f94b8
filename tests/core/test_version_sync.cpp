#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string_view>

#include "analysis/analyze_work.h"
#include "checks/checks_versions.h"
#include "checks/findings.h"
#include "checks/version_sync.h"
#include "model/scan.h"
#include "settings/settings.h"
#include "test_signals.h"
#include "test_support.h"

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

// ---- a synthesised voice under rain, through the decoder ----

namespace {

constexpr int RATE = 48000;
constexpr double LEAD_IN = 1.0;  // seconds of room before the voice
constexpr double TAIL = 3.0;     // and after, room for the latest delay

// Two texts of four lines, in kana, which the synthesiser reads as
// Japanese: one reading and its versions, and another text for a track that
// is other content.
const char* const TEXT[] = {
    "あめの おと、きこえますか。こういう ひは、おうちで のんびりするのが いちばんですね。もうふを もう いちまい、もってきましょうか。",
    "おかえりなさい。きょうも おしごと、おつかれさまでした。おふろが わいていますから、ゆっくり あたたまってきてくださいね。",
    "ねえ、ちょっとだけ きゅうけい しませんか。あたたかい おちゃを いれました。おかしも ありますよ。",
    "おやすみなさい。きょうも いちにち、よく がんばりましたね。あしたの あさは、わたしが ちゃんと おこしてあげますから。",
};
const char* const OTHER_TEXT[] = {
    "おはようございます。きょうは いい おてんきですね。あさごはん、もう できていますよ。さめないうちに、いっしょに たべましょう。",
    "いってらっしゃい。わすれものは ありませんか。かさは もちましたか。ゆうがたから あめが ふるそうですよ。",
    "もう、こんな じかんまで おきていたんですか。めが あかくなっていますよ。つづきは あしたにして、きょうは もう ねてくださいね。",
    "テストべんきょう、がんばっていますね。わからない ところが あったら、いつでも きいてください。いっしょに かんがえましょう。",
};
// Pauses after each line, seconds: a reading breathes unevenly.
constexpr double PAUSES[] = {1.6, 0.9, 2.4, 0.0};

QByteArray run_tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        test::fixture_failed(program.toStdString() + " failed: " + QString::fromUtf8(p.readAllStandardError()).toStdString());
    return p.readAllStandardOutput();
}

// Lines spoken one after another with their pauses, at RATE, the loudest
// sample at `peak_db`: at -6 dBFS a voice of some -21 LUFS, at -9 some -24.
std::vector<double> reading(const QString& dir, const char* const (&lines)[4], int pitch, int speed = 115,
                            double peak_db = -6.0) {
    std::vector<double> out;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const QString raw = QDir(dir).filePath(QStringLiteral("line_%1_%2_%3.wav").arg(pitch).arg(speed).arg(i));
        run_tool(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("ja"), QStringLiteral("-s"), QString::number(speed),
                                               QStringLiteral("-p"), QString::number(pitch), QStringLiteral("-w"), raw,
                                               QString::fromUtf8(lines[i])});
        const QByteArray pcm = run_tool(QStringLiteral("ffmpeg"),
                                        {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                         raw, QStringLiteral("-ar"), QString::number(RATE), QStringLiteral("-ac"), QStringLiteral("1"),
                                         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
        std::vector<float> samples(static_cast<std::size_t>(pcm.size()) / sizeof(float));
        std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
        out.insert(out.end(), samples.begin(), samples.end());
        out.resize(out.size() + static_cast<std::size_t>(PAUSES[i] * RATE), 0.0);
    }
    double peak = 0.0;
    for (const double v : out) peak = std::max(peak, std::abs(v));
    if (peak <= 0.0) test::fixture_failed("the synthesiser made silence");
    for (double& v : out) v *= test::amp(peak_db) / peak;
    return out;
}

// Rain at an RMS of `db`: pink noise that comes in gusts, up and down by
// some 5 dB within a second or two, and drops, bright clicks decaying
// within milliseconds, some thirty a second at random.
void add_rain(std::vector<double>& x, double db, std::uint32_t seed) {
    std::vector<double> r(x.size(), 0.0);
    test::add_noise(r, 0.0, true, seed);
    test::Noise n(seed + 1);
    // The gusts: a level drawn every half second, eased from one to the next.
    double from = 0.0, to = 5.0 * n.next();
    const std::size_t step = RATE / 2;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i % step == 0) {
            from = to;
            to = std::clamp(to + 4.0 * n.next(), -5.0, 5.0);
        }
        const double u = static_cast<double>(i % step) / static_cast<double>(step);
        r[i] *= test::amp(from + (to - from) * (0.5 - 0.5 * std::cos(std::numbers::pi * u)));
    }
    std::size_t at = 0;
    while (true) {
        at += static_cast<std::size_t>((n.next() + 1.0) * RATE / 30.0);
        if (at >= r.size()) break;
        const double a = 6.0 * test::amp(-20.0 * (n.next() + 1.0));
        const double decay = std::exp(-1.0 / (0.001 * RATE * (2.0 + 3.0 * (n.next() + 1.0))));
        double e = a;
        for (std::size_t k = at; k < r.size() && e > 1e-4 * a; ++k, e *= decay) r[k] += e * n.next();
    }
    double sq = 0.0;
    for (const double v : r) sq += v * v;
    const double gain = test::amp(db) / std::sqrt(sq / static_cast<double>(r.size()));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += gain * r[i];
}

// A heartbeat at 70 a minute, lub and dub, its beats as loud as the voice.
void add_heartbeat(std::vector<double>& x, double db) {
    const double a = test::amp(db) * std::sqrt(2.0);
    const auto beat = [&](double at, double hz, double length, double gain) {
        const auto first = static_cast<std::size_t>(at * RATE);
        const auto n = static_cast<std::size_t>(length * RATE);
        for (std::size_t k = 0; k < n && first + k < x.size(); ++k) {
            const double t = static_cast<double>(k) / RATE;
            x[first + k] += gain * a * std::sin(2.0 * std::numbers::pi * hz * t) * std::sin(std::numbers::pi * t / length) *
                            std::exp(-t / length);
        }
    };
    for (double t = 0.3; t < static_cast<double>(x.size()) / RATE; t += 60.0 / 70.0) {
        beat(t, 55.0, 0.12, 1.0);
        beat(t + 0.28, 65.0, 0.09, 0.7);
    }
}

struct Version {
    const std::vector<double>* voice;
    double delay = 0.0;        // seconds
    double rain_db = -200.0;   // none at -150 or below
    bool heartbeat = false;
    bool knocks = false;       // knocks and footsteps, their peaks up with the voice's
    std::uint32_t seed = 0;    // of the noises; 0: by the version's place
};

// The voice `delay` late over room tone at -60 dBFS, with the beds asked
// for, `seconds` long, stereo.
void write_version(const QString& path, const Version& v, double seconds, std::uint32_t seed) {
    std::vector<double> x(static_cast<std::size_t>(seconds * RATE), 0.0);
    const auto first = static_cast<std::size_t>((LEAD_IN + v.delay) * RATE);
    for (std::size_t i = 0; i < v.voice->size() && first + i < x.size(); ++i) x[first + i] = (*v.voice)[i];
    test::add_noise(x, -60.0, true, seed);
    if (v.rain_db > -150.0) add_rain(x, v.rain_db, seed + 10);
    if (v.heartbeat) add_heartbeat(x, -22.0);
    if (v.knocks) {
        test::add_knocks(x, RATE, -6.0, seed + 20);
        test::add_footsteps(x, RATE, -9.0, seed + 21);
    }
    test::write_wav(path, RATE, 2, static_cast<long long>(x.size()),
                    [&](long long f, int) { return std::clamp(x[static_cast<std::size_t>(f)], -1.0, 1.0); });
}

// Every version written and measured once, as the analysis measures a work.
std::map<QString, TrackStats> measure_versions(const QString& dir, const std::map<QString, Version>& versions, double seconds) {
    const QString root = QDir(dir).filePath(QStringLiteral("素材"));
    std::uint32_t seed = 1;
    for (const auto& [name, v] : versions) {
        write_version(root + QLatin1Char('/') + name + QStringLiteral(".wav"), v, seconds, v.seed ? v.seed : seed);
        ++seed;
    }
    Work measured = scan::scan(root);
    analyze::analyze_work(measured, 4);
    std::map<QString, TrackStats> stats;
    for (const AudioFile& a : measured.audio) {
        if (!a.stats) test::fixture_failed("not measured: " + a.rel.toStdString() + " " + a.error.toStdString());
        stats[QFileInfo(a.rel).completeBaseName()] = *a.stats;
    }
    return stats;
}

// A work of the measured versions under the names given.
Work work_of(const std::map<QString, TrackStats>& stats, const std::vector<std::pair<QString, QString>>& files) {
    Work w;
    w.path = QStringLiteral("/w");
    w.name = QStringLiteral("w");
    for (const auto& [rel, name] : files) {
        AudioFile f;
        f.rel = rel;
        f.path = QStringLiteral("/w/") + rel;
        f.dir_rel = rel.section(QLatin1Char('/'), 0, 0);
        f.stats = stats.at(name);
        w.audio.push_back(f);
    }
    return w;
}

std::vector<Finding> a15_findings(const Work& w) {
    Settings s;
    std::vector<Finding> found;
    checks::Adder add(s, found);
    checks::version_checks(w, s.thresholds, add);
    std::erase_if(found, [](const Finding& f) { return f.code != QStringLiteral("A15"); });
    return found;
}

const QString WET1 = QStringLiteral("SEあり/01.wav"), DRY1 = QStringLiteral("SEなし/01.wav");
const QString DIFFERENT_TITLE = QStringLiteral("版違いで中身が違う可能性");

// The one finding of an offset of SEなし against SEあり (below 0: SEあり
// starts later).
void expect_offset(const std::vector<Finding>& found, double offset) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rel, offset > 0 ? DRY1 : WET1);
    EXPECT_TRUE(found[0].title.startsWith(QStringLiteral("版違いで "))) << found[0].title.toStdString();
    EXPECT_NEAR(found[0].title.section(QLatin1Char(' '), 1, 1).toDouble(), std::abs(offset), 0.05) << found[0].title.toStdString();
}

void expect_different(const std::vector<Finding>& found) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, DIFFERENT_TITLE);
    EXPECT_EQ(found[0].sev, QStringLiteral("I"));
}

}  // namespace

TEST(VersionSync, VoiceUnderRainThroughTheDecoder) {
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        test::fixture_failed("espeak-ng is missing (scripts/deps.sh installs it)");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<double> voice = reading(dir.path(), TEXT, 50);
    const std::vector<double> other = reading(dir.path(), OTHER_TEXT, 50);
    const double seconds = LEAD_IN + static_cast<double>(std::max(voice.size(), other.size())) / RATE + TAIL;
    if (seconds < 40.0 || seconds > 70.0) test::fixture_failed("the readings last " + std::to_string(seconds) + " s");

    const std::map<QString, TrackStats> stats = measure_versions(dir.path(), {
        {QStringLiteral("dry"), {&voice}},
        {QStringLiteral("dry_0.15"), {&voice, 0.15}},
        {QStringLiteral("dry_0.25"), {&voice, 0.25}},
        {QStringLiteral("dry_0.5"), {&voice, 0.5}},
        {QStringLiteral("dry_2"), {&voice, 2.0}},
        {QStringLiteral("rain"), {&voice, 0.0, -27.0}},
        {QStringLiteral("rain_0.5"), {&voice, 0.5, -27.0}},
        {QStringLiteral("heavy_rain"), {&voice, 0.0, -24.0}},
        {QStringLiteral("light_rain"), {&voice, 0.0, -30.0}},
        {QStringLiteral("heart"), {&voice, 0.0, -200.0, true}},
        {QStringLiteral("other_dry"), {&other}},
        {QStringLiteral("other_rain"), {&other, 0.0, -27.0}},
    }, seconds);

    const QString& wet1 = WET1;
    const QString& dry1 = DRY1;
    const QString wet2 = QStringLiteral("SEあり/02.wav"), dry2 = QStringLiteral("SEなし/02.wav");
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> files;
        std::optional<double> offset = std::nullopt;  // of SEなし against SEあり, when one is expected
        const char* kind = "";                        // otherwise "swap", "different" or nothing
        // How well the pair must match at least, so that rain louder or in
        // other gusts keeps it above the 0.7 of a match: where the shift is
        // whole blocks.
        double min_corr = 0.0;
    };
    constexpr double CLEAR = 0.78;
    const Case cases[] = {
        {"in step", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("dry")}}, std::nullopt, "", CLEAR},
        {"in step, heavy rain", {{wet1, QStringLiteral("heavy_rain")}, {dry1, QStringLiteral("dry")}}, std::nullopt, "", CLEAR},
        {"in step, light rain", {{wet1, QStringLiteral("light_rain")}, {dry1, QStringLiteral("dry")}}, std::nullopt, "", CLEAR},
        {"0.15 s, within the limit", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("dry_0.15")}}},
        {"0.25 s late", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("dry_0.25")}}, 0.25},
        {"0.5 s late", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("dry_0.5")}}, 0.5, "", CLEAR},
        {"0.5 s late, heavy rain", {{wet1, QStringLiteral("heavy_rain")}, {dry1, QStringLiteral("dry_0.5")}}, 0.5, "", CLEAR},
        {"2 s late", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("dry_2")}}, 2.0, "", CLEAR},
        {"the rain version 0.5 s late", {{wet1, QStringLiteral("rain_0.5")}, {dry1, QStringLiteral("dry")}}, -0.5, "", CLEAR},
        {"a heartbeat over one version, in step", {{wet1, QStringLiteral("heart")}, {dry1, QStringLiteral("dry")}}},
        {"a heartbeat over one version, 0.5 s late", {{wet1, QStringLiteral("heart")}, {dry1, QStringLiteral("dry_0.5")}}, 0.5},
        {"another text under rain", {{wet1, QStringLiteral("rain")}, {dry1, QStringLiteral("other_dry")}}, std::nullopt, "different"},
        {"two tracks exchanged under rain",
         {{wet1, QStringLiteral("rain")}, {wet2, QStringLiteral("other_rain")}, {dry1, QStringLiteral("other_dry")}, {dry2, QStringLiteral("dry")}},
         std::nullopt, "swap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Work w = work_of(stats, c.files);
        if (c.min_corr > 0.0) {
            const auto a = checks::align(SyncTrack(w.audio[0].stats->block_db), SyncTrack(w.audio[1].stats->block_db));
            ASSERT_TRUE(a);
            EXPECT_GE(a->corr, c.min_corr);
        }
        const std::vector<Finding> found = a15_findings(w);
        if (c.offset) {
            expect_offset(found, *c.offset);
        } else if (std::string_view(c.kind) == "swap") {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].title, QStringLiteral("版違いでトラックが入れ替わっている可能性"));
            EXPECT_EQ(found[0].rel, dry1);
        } else if (std::string_view(c.kind) == "different") {
            expect_different(found);
        } else {
            EXPECT_TRUE(found.empty()) << found[0].title.toStdString();
        }
    }
}

// Rain as loud as the voice over one version, or knocks and steps up with
// its peaks, leave the voice a few decibels above them at best: the offset
// must still come through, and another take or other lines under the same
// rain must still not pass for the same recording.
TEST(VersionSync, VoiceUnderLoudRainThroughTheDecoder) {
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        test::fixture_failed("espeak-ng is missing (scripts/deps.sh installs it)");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr double PEAK = -9.0;   // a voice of some -24 LUFS
    constexpr double RAIN = -24.0;  // dBFS
    const std::vector<double> voice = reading(dir.path(), TEXT, 50, 115, PEAK);
    const std::vector<double> take = reading(dir.path(), TEXT, 35, 135, PEAK);  // lower and faster
    const std::vector<double> other = reading(dir.path(), OTHER_TEXT, 50, 115, PEAK);
    const double seconds = LEAD_IN + static_cast<double>(std::max({voice.size(), take.size(), other.size()})) / RATE + TAIL;
    const std::map<QString, TrackStats> stats = measure_versions(dir.path(), {
        {QStringLiteral("dry"), {&voice}},
        {QStringLiteral("dry_0.15"), {&voice, 0.15}},
        {QStringLiteral("dry_0.25"), {&voice, 0.25}},
        {QStringLiteral("dry_0.5"), {&voice, 0.5}},
        {QStringLiteral("dry_2"), {&voice, 2.0}},
        {QStringLiteral("rain"), {&voice, 0.0, RAIN, false, false, 9}},
        {QStringLiteral("rain_2"), {&voice, 0.0, RAIN, false, false, 100}},  // the same rain in other gusts
        {QStringLiteral("knocks"), {&voice, 0.0, -200.0, false, true}},
        {QStringLiteral("take"), {&take}},
        {QStringLiteral("other"), {&other}},
    }, seconds);
    const double voice_lufs = stats.at(QStringLiteral("dry")).lufs.value_or(0.0);
    if (std::abs(voice_lufs + 24.0) > 1.0) test::fixture_failed("the voice measures " + std::to_string(voice_lufs) + " LUFS");

    struct Case {
        const char* wet;  // SEあり
        const char* dry;  // SEなし
        std::optional<double> offset = std::nullopt;  // of SEなし, when one is expected
        bool different = false;                       // otherwise other content, or nothing
    };
    const Case cases[] = {
        {"rain", "dry_0.25", 0.25},
        {"rain", "dry_0.5", 0.5},
        {"rain", "dry_2", 2.0},
        {"rain_2", "dry_0.25", 0.25},
        {"rain_2", "dry_0.5", 0.5},
        {"rain_2", "dry_2", 2.0},
        {"knocks", "dry_0.5", 0.5},
        {"rain", "dry"},
        {"rain", "dry_0.15"},
        {"rain_2", "dry"},
        {"rain_2", "dry_0.15"},
        {"knocks", "dry"},
        {"rain", "take", std::nullopt, true},
        {"rain", "other", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wet) + " against " + c.dry);
        const QString wet = QString::fromLatin1(c.wet), dry = QString::fromLatin1(c.dry);
        const auto a = checks::align(SyncTrack(stats.at(wet).block_db), SyncTrack(stats.at(dry).block_db));
        ASSERT_TRUE(a);
        const std::vector<Finding> found = a15_findings(work_of(stats, {{WET1, wet}, {DRY1, dry}}));
        if (c.offset) {
            EXPECT_NEAR(a->shift * checks::SYNC_BLOCK_SEC, *c.offset, 0.01);
            expect_offset(found, *c.offset);
        } else if (c.different) {
            expect_different(found);
        } else {
            EXPECT_TRUE(found.empty()) << found[0].title.toStdString();
        }
    }
}
