/*
 * Builds small works in memory, each holding the same tracks in several version folders, runs
 * version_checks on them and compares the findings in exact order, Japanese wording included.
 * Three codes are covered: F7 for a track that one folder lacks, F8 for lengths that differ, and
 * A15 for versions whose sound is shifted, exchanged or different. The first two need only paths
 * and durations, which track() supplies. A15 needs measured sound, so bursts are mixed into
 * TrackStats by mix() and attached by measured(). Every test goes through version_findings(), so a
 * finding of an unexpected code also breaks the count.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "checks/checks_versions.h"
#include "checks/findings.h"
#include "test_signals.h"

using namespace sonaro;

namespace {

// An audio file; a duration below 0 leaves it unmeasured.
AudioFile track(const QString& rel, double duration = -1.0) {
    AudioFile f;
    f.rel = rel;
    f.path = QStringLiteral("/w/") + rel;
    f.size = 1000;
    // The folder is everything before the last slash, so "本編/SEあり/01.wav" gives "本編/SEあり" and
    // keeps the group in front of the version. A file with no slash gets an empty folder, which
    // the findings write as 直下.
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    f.dir_rel = slash < 0 ? QString() : rel.left(slash);
    // A duration of 0 still counts as measured. Only the duration is filled in, so these stats can
    // serve the length check but describe no sound.
    if (duration >= 0) {
        TrackStats s;
        s.duration = duration;
        f.stats = s;
    }
    return f;
}

// Runs the check on one work and returns what it reported, in the order reported. The files are
// taken by value because they are moved into the work, so a test can pass the same list twice.
std::vector<Finding> version_findings(std::vector<AudioFile> files, const Thresholds& t = {}) {
    Work w;
    w.path = QStringLiteral("/w");
    w.name = QStringLiteral("w");
    w.audio = std::move(files);
    Settings s;
    s.thresholds = t;
    std::vector<Finding> out;
    // The adder gets the same settings whose thresholds go to the check, and out is where its
    // findings are collected.
    checks::Adder add(s, out);
    checks::version_checks(w, s.thresholds, add);
    return out;
}

// Holds only what varies between cases. Severity and fix follow from the code, so
// expect_findings() works them out.
struct Expected {
    const char* code;
    QString title, detail, rel;
};

void expect_findings(const std::vector<Finding>& found, const std::vector<Expected>& expected) {
    // The loop indexes both lists with one counter, so the sizes must match first. A failed ASSERT
    // leaves only this helper, and the calling test carries on with its next case.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        // F7 is the sole error here. Any other code is held to the warning severity and the fix
        // text of a length finding, so a new code needs its own branch.
        const bool missing = QLatin1String(expected[i].code) == QLatin1String("F7");
        EXPECT_EQ(found[i].code, QString::fromLatin1(expected[i].code));
        EXPECT_EQ(found[i].sev, missing ? QStringLiteral("E") : QStringLiteral("W"));
        EXPECT_EQ(found[i].title, expected[i].title);
        EXPECT_EQ(found[i].detail, expected[i].detail);
        EXPECT_EQ(found[i].fix, missing ? QStringLiteral("入れ忘れがないか確認してください。")
                                        : QStringLiteral("最新の版で書き出し直してください。"));
        EXPECT_EQ(found[i].rel, expected[i].rel);
        EXPECT_FALSE(found[i].time);
    }
}

// The two arg() calls run one after the other, so the folder name must not contain a place marker
// such as %1, or the number would land inside it.
QString missing_title(const QString& folder, int n) { return QStringLiteral("「%1」に無いトラックが %2 個").arg(folder).arg(n); }
QString length_detail(const QString& items) { return items + QStringLiteral("。差し替え漏れの疑いがあります。"); }
const QString LENGTH_TITLE = QStringLiteral("版によって長さが違います");

}  // namespace

TEST(VersionChecks, MissingTracks) {
    struct Case {
        const char* name;
        std::vector<AudioFile> files;
        std::vector<Expected> expected;
    };
    // Tracks are matched by name without extension or letter case: Track1.wav and Track1.mp3 are
    // one track. Folders that share no track are not treated as versions, and neither are folders
    // of different groups, even when both hold 01.wav. In the last case SEあり lacks track 2, which
    // SEなし and wav have, and the text shows track2.mp3 because SEなし comes first. A finding about
    // the top folder has an empty rel, although its title says 直下.
    const Case cases[] = {
        {"one version lacks a track",
         {track(QStringLiteral("SEあり/01_a.wav")), track(QStringLiteral("SEあり/02_b.wav")), track(QStringLiteral("SEあり/03_c.wav")),
          track(QStringLiteral("SEなし/01_a.wav")), track(QStringLiteral("SEなし/02_b.wav"))},
         {{"F7", missing_title(QStringLiteral("SEなし"), 1), QStringLiteral("ほかの版（SEあり）にはあります：03_c.wav"),
           QStringLiteral("SEなし")}}},
        {"nothing in common", {track(QStringLiteral("wav/a.wav")), track(QStringLiteral("wav/b.wav")), track(QStringLiteral("mp3/x.mp3")),
          track(QStringLiteral("mp3/y.mp3"))},
         {}},
        {"different groups are not compared",
         {track(QStringLiteral("本編/01.wav")), track(QStringLiteral("本編/02.wav")), track(QStringLiteral("おまけ/01.wav"))},
         {}},
        {"three folders, a key in two of them",
         {track(QStringLiteral("SEあり/01_a.wav")), track(QStringLiteral("SEあり/02_b.wav")),
          track(QStringLiteral("SEなし/01_a.wav")), track(QStringLiteral("SEなし/02_b.wav")),
          track(QStringLiteral("wav/01_a.wav"))},
         {{"F7", missing_title(QStringLiteral("wav"), 1), QStringLiteral("ほかの版（SEあり、SEなし）にはあります：02_b.wav"),
           QStringLiteral("wav")}}},
        {"the top folder is written 直下",
         {track(QStringLiteral("01_a.wav")), track(QStringLiteral("02_b.wav")), track(QStringLiteral("SEなし/01_a.wav")),
          track(QStringLiteral("SEなし/03_c.wav"))},
         {{"F7", missing_title(QStringLiteral("直下"), 1), QStringLiteral("ほかの版（SEなし）にはあります：03_c.wav"), QString()},
          {"F7", missing_title(QStringLiteral("SEなし"), 1), QStringLiteral("ほかの版（直下）にはあります：02_b.wav"),
           QStringLiteral("SEなし")}}},
        {"names come from the first folder that has them, in natural order",
         {track(QStringLiteral("SEあり/Track10.wav")), track(QStringLiteral("SEあり/Track1.wav")),
          track(QStringLiteral("SEなし/track2.mp3")), track(QStringLiteral("SEなし/Track1.mp3")),
          track(QStringLiteral("wav/track2.wav")), track(QStringLiteral("wav/Track1.wav")), track(QStringLiteral("wav/track10.wav"))},
         {{"F7", missing_title(QStringLiteral("SEあり"), 1), QStringLiteral("ほかの版（SEなし、wav）にはあります：track2.mp3"),
           QStringLiteral("SEあり")},
          {"F7", missing_title(QStringLiteral("SEなし"), 1), QStringLiteral("ほかの版（SEあり、wav）にはあります：Track10.wav"),
           QStringLiteral("SEなし")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_findings(version_findings(c.files), c.expected);
    }
}

TEST(VersionChecks, TwelveMissingTracksListTenInNaturalOrder) {
    std::vector<AudioFile> files;
    // With t1 to t13 here and only t13 in the other folder, 13 - 1 = 12 are missing. The title
    // gives the full 12, while the detail stops after ten names and adds an ellipsis. Natural
    // order puts t10 after t9, where plain text order would put it after t1.
    for (int n = 1; n <= 13; ++n) files.push_back(track(QStringLiteral("SEあり/t%1.wav").arg(n)));
    // This shared track is what makes the two folders comparable. Without it they would have
    // nothing in common and no finding would appear.
    files.push_back(track(QStringLiteral("SEなし/t13.wav")));
    expect_findings(version_findings(files),
                    {{"F7", missing_title(QStringLiteral("SEなし"), 12),
                      QStringLiteral("ほかの版（SEあり）にはあります：t1.wav、t2.wav、t3.wav、t4.wav、t5.wav、t6.wav、t7.wav、t8.wav、"
                                     "t9.wav、t10.wav…"),
                      QStringLiteral("SEなし")}});
}

TEST(VersionChecks, LengthDifferences) {
    struct Case {
        const char* name;
        std::vector<AudioFile> files;
        std::vector<Expected> expected;
    };
    // The default limit is crossed by 121.5 - 120.0 = 1.5 s but not by exactly 1.0 s; these values
    // are exact in a double, so the boundary case does not depend on rounding. Times are cut to
    // whole seconds, hence 2:01 for 121.5. With lengths of 100, 103 and 103 s the two longer files
    // tie, and the finding lands on the earlier folder. In the last case 01.mp3 and 01.wav are one
    // track, and the later 200 s file counts; taking the 100 s one would report a difference.
    const Case cases[] = {
        {"1.5 s apart",
         {track(QStringLiteral("SEあり/01.wav"), 120.0), track(QStringLiteral("SEなし/01.wav"), 121.5)},
         {{"F8", LENGTH_TITLE, length_detail(QStringLiteral("SEあり/01.wav：2:00、SEなし/01.wav：2:01")), QStringLiteral("SEなし/01.wav")}}},
        {"exactly the allowed difference", {track(QStringLiteral("SEあり/01.wav"), 120.0), track(QStringLiteral("SEなし/01.wav"), 121.0)}, {}},
        {"one version failed to decode", {track(QStringLiteral("SEあり/01.wav"), 120.0), track(QStringLiteral("SEなし/01.wav"))}, {}},
        {"a tie goes to the first folder",
         {track(QStringLiteral("SEあり/01.wav"), 100.0), track(QStringLiteral("SEなし/01.wav"), 103.0), track(QStringLiteral("wav/01.wav"), 103.0)},
         {{"F8", LENGTH_TITLE, length_detail(QStringLiteral("SEあり/01.wav：1:40、SEなし/01.wav：1:43、wav/01.wav：1:43")),
           QStringLiteral("SEなし/01.wav")}}},
        {"the later file of one key stands for its folder",
         {track(QStringLiteral("SEあり/01.mp3"), 100.0), track(QStringLiteral("SEあり/01.wav"), 200.0),
          track(QStringLiteral("SEなし/01.wav"), 200.0)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_findings(version_findings(c.files), c.expected);
    }
}

TEST(VersionChecks, ThresholdAndGroupOrder) {
    // Each group's missing tracks come before its length findings, and one
    // group is finished before the next.
    const std::vector<AudioFile> files{
        track(QStringLiteral("本編/SEあり/01.wav"), 60.0), track(QStringLiteral("本編/SEあり/02.wav"), 60.0),
        track(QStringLiteral("本編/SEなし/01.wav"), 70.0), track(QStringLiteral("特典/SEあり/10.wav"), 30.0),
        track(QStringLiteral("特典/SEなし/10.wav"), 40.0), track(QStringLiteral("特典/SEなし/11.wav"), 40.0),
    };
    // In 本編, SEなし lacks 02 and its 01 is 70 s against 60 s. In 特典, SEあり lacks 11 and the two 10s
    // are 30 s and 40 s. Each group therefore yields one F7 and one F8.
    const auto found = version_findings(files);
    QStringList summary;
    for (const Finding& f : found) summary << f.code + QLatin1Char(' ') + f.rel;
    EXPECT_EQ(summary, (QStringList{QStringLiteral("F7 本編/SEなし"), QStringLiteral("F8 本編/SEなし/01.wav"),
                                    QStringLiteral("F7 特典/SEあり"), QStringLiteral("F8 特典/SEなし/10.wav")}));

    Thresholds lenient;
    // Both length differences are exactly 10 s, and a difference equal to the limit is allowed, so
    // both F8 findings go.
    lenient.dur_diff_sec = 10.0;
    EXPECT_EQ(version_findings(files, lenient).size(), 2u);  // only the F7 findings remain
}

// ---- versions out of step (A15), on measured speech-like tracks ----

namespace {

// Bursts and mixes share this one length, so a delayed layer moves the sound without asking for a
// longer track, and no length finding is expected beside A15.
constexpr double SECONDS = 30.0;

AudioFile measured(const QString& rel, TrackStats stats) {
    AudioFile f = track(rel);
    f.stats = std::move(stats);
    return f;
}

// The voice of one reading, another reading of the same lines, other lines,
// and sound effects 6 dB under the voice.
const std::vector<test::Burst>& voice() {
    // Built on the first call and then shared by reference, so every mix in the tests starts from
    // identical bursts.
    static const auto v = test::speech_bursts(1, 1, SECONDS);
    return v;
}
const std::vector<test::Burst>& other_take() {
    // The first argument matches voice() and the second differs: the same lines, read again with
    // other timing or levels.
    static const auto v = test::speech_bursts(1, 2, SECONDS);
    return v;
}
const std::vector<test::Burst>& other_lines() {
    static const auto v = test::speech_bursts(2, 3, SECONDS);
    return v;
}
const std::vector<test::Burst>& se() {
    static const auto v = test::effect_bursts(5, SECONDS, test::VOICE_DB - 6.0);
    return v;
}

// A beat of 0.2 s every second: one second of shift looks like another.
std::vector<test::Burst> beats() {
    // Beats start at 0.5, 1.5 and so on up to 29.5, which makes 30. Half a second of shift is half
    // the period, so moving the beat forward or back by that much fits equally well and no
    // direction can be named.
    std::vector<test::Burst> out;
    for (double t = 0.5; t < SECONDS; t += 1.0) out.push_back({t, 0.2, test::VOICE_DB});
    return out;
}

// The default room level of -200 dB amounts to silence; one case raises it to -70 dB to add room
// tone. A layer's optional second value is its delay in seconds.
TrackStats mix(std::vector<test::Layer> layers, int rate = 48000, int channels = 1, double room_db = -200.0) {
    return test::measure_mix(layers, SECONDS, rate, channels, room_db);
}

std::vector<Finding> sync_findings(std::vector<AudioFile> files, std::int64_t sync_ms = 200) {
    Thresholds t;
    t.sync_ms = sync_ms;
    return version_findings(std::move(files), t);
}

// Unlike Expected, this carries a severity, because A15 is a warning for shifts and exchanges but
// only information when the content merely differs.
struct SyncExpected {
    const char* sev;
    QString title, detail, rel;
};

const QString OFFSET_FIX = QStringLiteral("書き出し範囲をほかの版とそろえて書き出し直してください。");
const QString SWAP_FIX = QStringLiteral("番号と中身の組み合わせを確かめて、正しく書き出し直してください。");
const QString DIFFERENT_FIX = QStringLiteral("意図したものでなければ、同じテイクから書き出し直してください。");

// The finding belongs to the folder that starts later, whichever side of the comparison it is on,
// and the shift is always given as a positive number. The seconds are passed as text to pin the
// two decimals, as in "0.50".
SyncExpected offset(const QString& later_dir, const QString& earlier_dir, const QString& sec) {
    return {"W", QStringLiteral("版違いで %1 秒ずれています").arg(sec),
            QStringLiteral("「%1」の 01_a.wav は、「%2」より %3 秒遅れて始まります。書き出しの開始位置か、片方の版だけ編集が違う疑いがあります。")
                .arg(later_dir, earlier_dir, sec),
            later_dir + QStringLiteral("/01_a.wav")};
}

}  // namespace

TEST(VersionChecks, VersionsOutOfStep) {
    const QString a = QStringLiteral("SEあり/01_a.wav"), n = QStringLiteral("SEなし/01_a.wav");
    const QString a2 = QStringLiteral("SEあり/02_b.wav"), n2 = QStringLiteral("SEなし/02_b.wav");
    const QString swap_title = QStringLiteral("版違いでトラックが入れ替わっている可能性");
    const TrackStats dry = mix({{voice()}});
    const TrackStats later = mix({{voice(), 0.5}});
    // The effects layer and second channel must not hide the voice: this mix still has to match
    // dry, and still has to show the 0.5 s shift against later.
    const TrackStats with_se = mix({{voice()}, {se()}}, 48000, 2);
    const TrackStats other = mix({{other_lines()}});
    struct Case {
        const char* name;
        std::vector<AudioFile> files;
        std::vector<SyncExpected> expected;
        // Only the raised-limit case sets this. A shift of 500 ms is over 200 but under 600, and
        // 150 ms is under both.
        std::int64_t sync_ms = 200;
    };
    // A track is compared with the same track in the first folder that has measured sound, so wav
    // is set against SEなし once SEあり is unmeasured. When 01 and 02 each match the other's
    // counterpart, a single finding on 01 covers the pair. When SEなし holds track 02 twice, its 02
    // still matches, so only 01 is reported, with a one-way wording under the same title.
    const Case cases[] = {
        {"the same take, stereo over room tone against mono", {measured(a, mix({{voice()}}, 48000, 2, -70.0)), measured(n, dry)}, {}},
        {"0.5 s later", {measured(a, dry), measured(n, later)}, {offset(QStringLiteral("SEなし"), QStringLiteral("SEあり"), QStringLiteral("0.50"))}},
        {"0.5 s earlier", {measured(a, later), measured(n, dry)}, {offset(QStringLiteral("SEあり"), QStringLiteral("SEなし"), QStringLiteral("0.50"))}},
        {"3 s later", {measured(a, dry), measured(n, mix({{voice(), 3.0}}))},
         {offset(QStringLiteral("SEなし"), QStringLiteral("SEあり"), QStringLiteral("3.00"))}},
        {"3 s earlier", {measured(a, mix({{voice(), 3.0}})), measured(n, dry)},
         {offset(QStringLiteral("SEあり"), QStringLiteral("SEなし"), QStringLiteral("3.00"))}},
        {"0.15 s, within the limit", {measured(a, dry), measured(n, mix({{voice(), 0.15}}))}, {}},
        {"0.5 s, within a raised limit", {measured(a, dry), measured(n, later)}, {}, 600},
        {"effects 6 dB under the same voice", {measured(a, with_se), measured(n, dry)}, {}},
        {"a steady beat 0.5 s later, which lines up as well at other shifts",
         {measured(a, mix({{beats()}, {se()}})), measured(n, mix({{beats(), 0.5}}))}, {}},
        {"effects, and 0.5 s later", {measured(a, with_se), measured(n, later)},
         {offset(QStringLiteral("SEなし"), QStringLiteral("SEあり"), QStringLiteral("0.50"))}},
        {"44.1 kHz stereo in step with 48 kHz mono", {measured(a, dry), measured(n, mix({{voice()}}, 44100, 2))}, {}},
        {"44.1 kHz stereo 0.5 s later", {measured(a, dry), measured(n, mix({{voice(), 0.5}}, 44100, 2))},
         {offset(QStringLiteral("SEなし"), QStringLiteral("SEあり"), QStringLiteral("0.50"))}},
        {"another take of the same lines", {measured(a, dry), measured(n, mix({{other_take()}}))},
         {{"I", QStringLiteral("版違いで中身が違う可能性"),
           QStringLiteral("「SEなし」の 01_a.wav は、「SEあり」の 01_a.wav と音量の移り変わりがほとんど一致しません。"
                          "別のテイクや古い書き出しが入っている疑いがあります。"),
           n}}},
        {"two tracks exchanged",
         {measured(a, dry), measured(a2, other), measured(n, mix({{other_lines()}, {se()}}, 48000, 2)), measured(n2, with_se)},
         {{"W", swap_title,
           QStringLiteral("「SEなし」の 01_a.wav と 02_b.wav は、「SEあり」の 02_b.wav と 01_a.wav にそれぞれ一致します。"
                          "番号が入れ替わっているようです。"),
           n}}},
        {"track 02 exported in place of 01",
         {measured(a, dry), measured(a2, other), measured(n, other), measured(n2, other)},
         {{"W", swap_title, QStringLiteral("「SEなし」の 01_a.wav は、「SEあり」の 01_a.wav ではなく 02_b.wav と一致します。"), n}}},
        {"three folders, each against the first",
         {measured(a, with_se), measured(n, dry), measured(QStringLiteral("wav/01_a.wav"), later)},
         {offset(QStringLiteral("wav"), QStringLiteral("SEあり"), QStringLiteral("0.50"))}},
        {"three folders, the first unmeasured",
         {track(a), measured(n, dry), measured(QStringLiteral("wav/01_a.wav"), later)},
         {offset(QStringLiteral("wav"), QStringLiteral("SEなし"), QStringLiteral("0.50"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> found = sync_findings(c.files, c.sync_ms);
        // This ASSERT sits in the test body itself, so a wrong count ends the whole test and the
        // remaining cases do not run.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const SyncExpected& e = c.expected[i];
            EXPECT_EQ(found[i].code, QStringLiteral("A15"));
            EXPECT_EQ(found[i].sev, QString::fromLatin1(e.sev));
            EXPECT_EQ(found[i].title, e.title);
            EXPECT_EQ(found[i].detail, e.detail);
            // The title is tested first because an exchange and a shift are both "W"; severity
            // alone can only single out the different-content finding.
            EXPECT_EQ(found[i].fix, found[i].title == swap_title ? SWAP_FIX : e.sev[0] == 'I' ? DIFFERENT_FIX : OFFSET_FIX);
            EXPECT_EQ(found[i].rel, e.rel);
            EXPECT_FALSE(found[i].time);
        }
    }
}
