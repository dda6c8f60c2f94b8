// What the window and the command line share about an export: the lossy
// folders, the summary's lists (capped, lowered, unmended tracks), and running the jobs one by one with word of
// each file written (and the cancel event honoured between and during them).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "core/tool_fixtures.h"
#include "sales_summary.h"
#include "test_signals.h"
#include "test_support.h"
#include "model/scan.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// An empty `codec` leaves `probe` unset, standing for a file that could not be probed, whatever
// its extension says.
AudioFile file(const char* rel, const char* codec) {
    AudioFile a;
    a.rel = QString::fromUtf8(rel);
    // Everything before the last slash: "SEあり/wav/01.wav" gives "SEあり/wav", while "01.mp3" has no
    // folder part and gives the empty string, the name under which the root folder is chosen.
    a.dir_rel = a.rel.section(QLatin1Char('/'), 0, -2);
    if (*codec) {
        a.probe = Probe{};
        a.probe->stream.set(QStringLiteral("codec_name"), Json(codec));
    }
    return a;
}

}  // namespace

// One lossy file marks its whole folder: "mixed" counts for its AAC file although a FLAC lies
// beside it. The codec decides, not the name, so "broken/01.mp3", which has no probe, does not
// count.
TEST(ExportCommon, LossySourcesAreTheChosenFoldersWithAProbedLossyFile) {
    Work w;
    w.audio = {file("01.mp3", "mp3"),          file("SEあり/wav/01.wav", "pcm_s16le"), file("SEあり/mp3/01.mp3", "mp3"),
               file("mixed/01.flac", "flac"),  file("mixed/02.m4a", "aac"),            file("broken/01.mp3", "")};
    const QStringList all{QString(), QStringLiteral("SEあり/wav"), QStringLiteral("SEあり/mp3"), QStringLiteral("mixed"),
                          QStringLiteral("broken")};
    EXPECT_EQ(sales::lossy_sources(w, all), (QStringList{QString(), QStringLiteral("SEあり/mp3"), QStringLiteral("mixed")}));
    // The root and "SEあり/mp3" hold lossy files too, but are left out here because they were not
    // chosen.
    EXPECT_EQ(sales::lossy_sources(w, {QStringLiteral("mixed"), QStringLiteral("SEあり/wav")}), QStringList{QStringLiteral("mixed")});
    // A chosen folder without any files yields an empty list rather than an error.
    EXPECT_EQ(sales::lossy_sources(w, {QStringLiteral("nowhere")}), QStringList());
}

// The sign of the gain sorts the capped jobs: zero or more goes to `held_below`, anything under
// zero to `turned_down`, even −0.01 dB. Jobs that are not capped appear in neither list, whether
// raised (a.wav) or lowered (x.wav).
TEST(ExportCommon, CappedTracksOnceEachInCodePointOrderByWhatTheCapDid) {
    const auto job = [](const QString& rel, bool capped, double gain = 1.0) {
        sales::Job j;
        j.src.rel = rel;
        j.capped = capped;
        j.gain_db = gain;
        return j;
    };
    // In UTF-16 this character starts with the surrogate D840, which is smaller than FF10, so a
    // plain comparison of QChars would put it before "０.wav". The expected order holds only when
    // whole code points are compared.
    const QString beyond = QString::fromUcs4(U"\U00020000.wav");  // outside the BMP: after U+FF10
    const std::vector<sales::Job> jobs{job(QStringLiteral("b.wav"), true),         job(QStringLiteral("a.wav"), false),
                                       job(beyond, true),                          job(QStringLiteral("０.wav"), true),
                                       job(QStringLiteral("b.wav"), true),         job(QStringLiteral("B.wav"), true),
                                       job(QStringLiteral("kept.wav"), true, 0.0), job(QStringLiteral("z.wav"), true, -2.5),
                                       job(QStringLiteral("y.wav"), true, -0.01),  job(QStringLiteral("x.wav"), false, -6.0)};
    const sales::CappedTracks c = sales::capped_tracks(jobs);
    // Raised less than asked, or kept: held below the target.
    EXPECT_EQ(c.held_below, (QStringList{QStringLiteral("B.wav"), QStringLiteral("b.wav"), QStringLiteral("kept.wav"),
                                         QStringLiteral("０.wav"), beyond}));
    // Made quieter by the cap; a lowering that was no cap is no news.
    EXPECT_EQ(c.turned_down, (QStringList{QStringLiteral("y.wav"), QStringLiteral("z.wav")}));
}

TEST(ExportCommon, LoweredLinesNameEachTrackOnceWithEveryFormat) {
    // The default peak of −1.2 dBTP adds nothing to the line. The one call that passes 0.4 gets
    // the extra words saying that the peak is still too high after the lowering.
    const auto lowered = [](const char* rel, const char* fmt, double planned, double written,
                            std::optional<double> tp = -1.2) {
        sales::Job j;
        j.src.rel = QString::fromUtf8(rel);
        j.fmt = QString::fromLatin1(fmt);
        j.gain_db = planned;
        return sales::Lowered{j, written, tp};
    };
    EXPECT_EQ(sales::lowered_lines({lowered("b/02.wav", "m4a", 3.0, 2.37), lowered("a/01.wav", "mp3", 0.0, -0.31),
                                    lowered("a/01.wav", "m4a", 0.0, -4.32, 0.4)}),
              (QStringList{QStringLiteral("a/01.wav（MP3 −0.3 dB、M4A −4.3 dB でもなお 0.4 dBTP）"),
                           QStringLiteral("b/02.wav（M4A −0.6 dB）")}));
    EXPECT_EQ(sales::lowered_lines({}), QStringList());
}

// The expected loudness is the source's loudness plus the gain, −24.0 + 6.0 = −18.0 LUFS. For a
// limited track the peak reduction is the raised peak less the −1 dBTP ceiling: −3.0 + 12.0 = 9.0,
// which is 10.0 dB above it. With −9.0 + 2.0 = −7.0 nothing has to be limited, so the limiter is
// not mentioned.
TEST(ExportCommon, ExpectedLoudnessFromTheChecksFiguresAndThePlannedGain) {
    const auto job = [](const char* rel, std::optional<double> lufs, double tp, double gain, bool capped = false,
                        std::optional<double> aim = std::nullopt) {
        sales::Job j;
        j.src.rel = QString::fromUtf8(rel);
        TrackStats st;
        st.lufs = lufs;
        st.true_peak = tp;
        // The lines are worked out from these stats alone; no audio file exists behind the jobs.
        j.src.stats = st;
        j.fmt = QStringLiteral("wav");
        j.gain_db = gain;
        j.capped = capped;
        // Set only in the limiter cases. `capped` and `aim_lufs` are what tell a track held by its
        // peak from one whose peaks are limited.
        j.aim_lufs = aim;
        return j;
    };
    // The minus signs in the expected text are U+2212, not the ASCII hyphen, and the brackets and
    // colons are full width. Text typed with the ASCII forms will not match.
    const struct {
        const char* what;
        sales::Job job;
        const char* line;
    } cases[] = {
        {"raised to the target", job("a.wav", -24.0, -9.0, 6.0), "a.wav：−18.0 LUFS（ゲイン +6.0 dB）"},
        {"turned down", job("b.wav", -12.5, -2.0, -5.5), "b.wav：−18.0 LUFS（ゲイン −5.5 dB）"},
        {"held by its peak", job("c.wav", -30.0, -3.0, 2.0, true),
         "c.wav：−28.0 LUFS（ゲイン +2.0 dB、ピークが −1 dBTP で頭打ち）"},
        {"limited: the target, and what the limiter takes", job("d.wav", -30.0, -3.0, 12.0, false, -18.0),
         "d.wav：−18.0 LUFS（ゲイン +12.0 dB、リミッターでピークを約 10.0 dB 抑える）"},
        {"limited, but under the ceiling anyway", job("e.wav", -20.0, -9.0, 2.0, false, -18.0),
         "e.wav：−18.0 LUFS（ゲイン +2.0 dB）"},
        {"silent", job("f.wav", std::nullopt, -90.0, 0.0), "f.wav：無音のため音量は変わりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sales::expected_lines({c.job}), QStringList{QString::fromUtf8(c.line)});
    }
    // A track in several formats is listed once.
    sales::Job mp3 = cases[0].job;
    mp3.fmt = QStringLiteral("mp3");
    // Three jobs but two paths, so two lines: the WAV and MP3 jobs of a.wav share `src.rel`.
    EXPECT_EQ(sales::expected_lines({cases[0].job, mp3, cases[1].job}).size(), 2);
}

// Unlike the lowered lines, these are not sorted: b/02.wav stays ahead of a/01.wav because its job
// came first. A format that turns up later joins the line its track already has.
TEST(ExportCommon, ReachedLinesNameEachTrackOnceInJobOrderWithTheMostTheLimiterTook) {
    const auto reached = [](const char* rel, const char* fmt, std::optional<double> lufs, double tp, double limited) {
        sales::Job j;
        j.src.rel = QString::fromUtf8(rel);
        j.fmt = QString::fromLatin1(fmt);
        // The 0.0 is the gain, which does not show in these lines; they are built from the
        // measured level and the limiter's reduction.
        return sales::Reached{j, 0.0, analyze::Level{lufs, tp}, limited};
    };
    // For b/02.wav the larger of 6.21 and 6.48 is shown, as −6.5 dB. The 0.01 dB of a/01.wav would
    // round to zero and is left out, and a track without a loudness reading is called silent, with
    // no peak given.
    EXPECT_EQ(sales::reached_lines({reached("b/02.wav", "wav", -16.04, -1.43, 6.21), reached("a/01.wav", "wav", -18.0, -7.0, 0.0),
                                    reached("b/02.wav", "mp3", -16.1, -1.62, 6.48), reached("a/01.wav", "mp3", -17.96, -6.5, 0.01),
                                    reached("c/03.wav", "flac", std::nullopt, -90.0, 0.0)}),
              (QStringList{QStringLiteral("b/02.wav：WAV −16.0 LUFS・−1.4 dBTP、MP3 −16.1 LUFS・−1.6 dBTP（リミッター −6.5 dB）"),
                           QStringLiteral("a/01.wav：WAV −18.0 LUFS・−7.0 dBTP、MP3 −18.0 LUFS・−6.5 dBTP"),
                           QStringLiteral("c/03.wav：FLAC 無音")}));
    EXPECT_EQ(sales::reached_lines({}), QStringList());
}

namespace {

Finding finding(const char* code, const char* rel, const char* title, bool ignored = false) {
    Finding f;
    // The same severity for all findings, so in these tests nothing can depend on it.
    f.sev = QStringLiteral("E");
    f.code = QString::fromLatin1(code);
    f.rel = QString::fromUtf8(rel);
    f.title = QString::fromUtf8(title);
    f.ignored = ignored;
    return f;
}

// A track whose noise floor (the 5th percentile of its block levels) lies
// at `floor_db`, or one without blocks.
AudioFile noisy_track(const char* rel, double floor_db) {
    AudioFile a;
    a.rel = QString::fromUtf8(rel);
    TrackStats st;
    st.duration = 30.0;
    // All blocks share one level, so any percentile of them, the 5th included, is exactly
    // `floor_db`. Against the −55 dBFS limit, −40 is a noisy track and −80 a quiet one.
    st.block_db.assign(300, static_cast<float>(floor_db));
    a.stats = st;
    return a;
}

}  // namespace

// A finding is kept when its rule is one the export cannot mend, it is not ignored, and at least
// one file of its track was written.
TEST(ExportCommon, UnmendedFindingsAreTheClippingPhaseAndNoiseOfTheWrittenTracks) {
    Work w;
    w.audio = {noisy_track("v/01.wav", -80), noisy_track("v/02.wav", -80), noisy_track("v/03.wav", -40),
               noisy_track("mp3/01.mp3", -80)};
    // Filled track by track, WAV before MP3: indexes 0 and 1 are v/01, 2 and 3 are v/02, 4 and 5
    // are v/03. The failures further down rely on these positions.
    std::vector<sales::Job> jobs;
    for (const AudioFile& a : w.audio)
        if (a.rel.startsWith(QLatin1String("v/")))
            for (const char* fmt : {"wav", "mp3"}) {
                sales::Job j;
                // This copies the track with its stats, so a later change to `w.audio` does not
                // reach the job by itself.
                j.src = a;
                j.fmt = QString::fromLatin1(fmt);
                // Gives v/01.wav.wav and v/01.wav.mp3, so that the two formats of a track have
                // different outputs. No file is created at these paths.
                j.out = a.rel + QLatin1Char('.') + j.fmt;
                jobs.push_back(j);
            }
    const Thresholds t;  // noise floor limit -55 dBFS
    const std::vector<Finding> found{
        finding("A11", "v/03.wav", "ノイズフロア −40.0 dBFS"),
        finding("A1", "v/02.wav", "音割れ 25 か所"),
        finding("A2", "v/01.wav", "トゥルーピーク 0.3 dBTP"),     // gain mends it
        finding("A6", "v/01.wav", "左右の位相が反転しています（相関 −0.98）"),
        finding("A1", "v/01.wav", "フルスケールに張り付いた箇所 2 か所"),
        finding("A1", "mp3/01.mp3", "音割れ 40 か所"),            // not exported
        finding("A6", "v/02.wav", "左右の位相が反転しています（相関 −0.90）", true),  // ignored
        finding("A9", "v/03.wav", "冒頭がいきなり大きな音で始まります"),  // the fades mend it
        finding("A13", "v/03.wav", "下げられた音割れ 7 か所"),
        finding("A14", "v/02.wav", "ハムノイズ 50 Hz"),                 // the notches mend it
    };
    // Sorted by the number in the rule, not by its text, which would put A11 and A13 ahead of A6.
    // Within A1 the tracks follow the work's order, although the findings name v/02 first.
    const std::vector<sales::Unmended> all{
        {QStringLiteral("A1"), QStringLiteral("v/01.wav"), QStringLiteral("フルスケールに張り付いた箇所 2 か所")},
        {QStringLiteral("A1"), QStringLiteral("v/02.wav"), QStringLiteral("音割れ 25 か所")},
        {QStringLiteral("A6"), QStringLiteral("v/01.wav"), QStringLiteral("左右の位相が反転しています（相関 −0.98）")},
        {QStringLiteral("A11"), QStringLiteral("v/03.wav"), QStringLiteral("ノイズフロア −40.0 dBFS")},
        {QStringLiteral("A13"), QStringLiteral("v/03.wav"), QStringLiteral("下げられた音割れ 7 か所")},
    };
    EXPECT_EQ(sales::unmended_findings(w, found, jobs, {}, t), all);

    // A track none of whose files was written has nothing in the files.
    std::vector<sales::Failure> failures{{jobs[2], QStringLiteral("x")}, {jobs[3], QStringLiteral("x")}};
    auto without_02 = all;
    // Index 1 is the A1 entry of v/02.wav, the only entry that track has.
    without_02.erase(without_02.begin() + 1);
    EXPECT_EQ(sales::unmended_findings(w, found, jobs, failures, t), without_02);
    // One format of it written is enough.
    failures.pop_back();
    // With the MP3's failure dropped, jobs[2], the WAV, is still failed, yet the finding for v/02
    // is back.
    EXPECT_EQ(sales::unmended_findings(w, found, jobs, failures, t), all);

    // From three noisy tracks on, the check names only the noisiest; every
    // noisy track written is listed, unless that one finding is ignored.
    for (AudioFile* a : {&w.audio[1], &w.audio[3]}) a->stats->block_db.assign(300, -45.0f);
    // The jobs hold copies made before the levels were changed, so they are refreshed here;
    // otherwise v/02 would still count as quiet at −80 in them.
    for (sales::Job& j : jobs)
        for (const AudioFile& a : w.audio)
            if (j.src.rel == a.rel) j.src = a;
    // The title counts three noisy tracks, v/02, v/03 and mp3/01.mp3, but the last one is not
    // exported. The result therefore has two entries, each titled with its own track's floor
    // instead of the finding's title.
    std::vector<Finding> summary{finding("A11", "v/03.wav", "ノイズフロアが大きめのトラックが 3 個")};
    EXPECT_EQ(sales::unmended_findings(w, summary, jobs, {}, t),
              (std::vector<sales::Unmended>{
                  {QStringLiteral("A11"), QStringLiteral("v/02.wav"), QStringLiteral("ノイズフロア −45.0 dBFS")},
                  {QStringLiteral("A11"), QStringLiteral("v/03.wav"), QStringLiteral("ノイズフロア −40.0 dBFS")}}));
    summary[0].ignored = true;
    // Ignoring the finding on v/03 silences v/02 as well, since this one finding speaks for all
    // the noisy tracks.
    EXPECT_EQ(sales::unmended_findings(w, summary, jobs, {}, t), std::vector<sales::Unmended>{});
}

TEST(ExportCommon, UnmendedNoiseLeavesOutTheFloorOfAnEffect) {
    // SEあり/01's floor is the rain mixed in: its dry version is quiet, so
    // the check does not count it and neither do the files.
    Work w;
    // Track 01 differs by 40 dB between its two versions, so its floor comes from the effect.
    // Tracks 02 and 03 have the same floor in both, so it belongs to the recording, which leaves
    // the four tracks counted in the finding's title.
    const std::pair<const char*, double> tracks[] = {
        {"本編/SEあり/01.wav", -40}, {"本編/SEなし/01.wav", -80}, {"本編/SEあり/02.wav", -45},
        {"本編/SEなし/02.wav", -45}, {"本編/SEあり/03.wav", -46}, {"本編/SEなし/03.wav", -46},
    };
    for (const auto& [rel, floor] : tracks) {
        w.audio.push_back(noisy_track(rel, floor));
        // noisy_track() leaves `dir_rel` empty; here the tracks lie in different folders, such as
        // "本編/SEあり".
        w.audio.back().dir_rel = w.audio.back().rel.section(QLatin1Char('/'), 0, -2);
    }
    std::vector<sales::Job> jobs;
    for (const AudioFile& a : w.audio) {
        sales::Job j;
        j.src = a;
        j.fmt = QStringLiteral("wav");
        j.out = a.rel + QStringLiteral(".wav");
        jobs.push_back(j);
    }
    const std::vector<Finding> summary{finding("A11", "本編/SEあり/02.wav", "ノイズフロアが大きめのトラックが 4 個")};
    const QString f45 = QStringLiteral("ノイズフロア −45.0 dBFS"), f46 = QStringLiteral("ノイズフロア −46.0 dBFS");
    // The order is that of the work, not of sorted paths: SEなし/02 comes before SEあり/03.
    EXPECT_EQ(sales::unmended_findings(w, summary, jobs, {}, Thresholds{}),
              (std::vector<sales::Unmended>{{QStringLiteral("A11"), QStringLiteral("本編/SEあり/02.wav"), f45},
                                            {QStringLiteral("A11"), QStringLiteral("本編/SEなし/02.wav"), f45},
                                            {QStringLiteral("A11"), QStringLiteral("本編/SEあり/03.wav"), f46},
                                            {QStringLiteral("A11"), QStringLiteral("本編/SEなし/03.wav"), f46}}));
}

// The noise is read from what was written, with the export's gain taken
// off: a floor turned down with its track stays listed under the written
// file's level, one gone from the written file (filtered away) is not, a
// lossless output speaks for the track before a lossy one, and what a fix
// cannot touch keeps the source's word without a file being read.
TEST(ExportCommon, UnmendedNoiseIsReadFromTheWrittenFiles) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Writes twelve seconds of noise, the same on both channels, and returns the path. The content
    // is always PCM, even under the name 03.mp3; it is the job's `fmt` that makes that output the
    // lossy one.
    const auto written = [&](const QString& name, double noise_db) {
        const QString path = tmp.filePath(name);
        std::vector<double> n(12 * 48000, 0.0);
        test::add_noise(n, noise_db, false, static_cast<std::uint32_t>(qHash(name)));
        // One 16-bit step is about −90 dBFS, as large as the quietest noise used here, so 24 bits
        // are needed to hold that noise properly.
        test::write_wav(path, 48000, 2, static_cast<long long>(n.size()),
                        [&](long long i, int) { return n[static_cast<std::size_t>(i)]; }, test::WavFormat::Pcm24);
        return path;
    };
    Work w;
    w.audio = {noisy_track("v/01.wav", -40), noisy_track("v/02.wav", -40), noisy_track("v/03.wav", -45),
               noisy_track("v/04.wav", -80)};
    const auto job = [&](std::size_t track, const char* fmt, const QString& out, double gain) {
        sales::Job j;
        j.src = w.audio[track];
        j.fmt = QString::fromLatin1(fmt);
        j.out = out;
        j.gain_db = gain;
        return j;
    };
    // Track 01 was written at −60 with a gain of −20; taking the gain off gives −60 + 20 = −40,
    // still above the −55 limit, so it stays listed. For track 03 the WAV at −90 outweighs the MP3
    // at −45, although the MP3 comes first. Track 04 has no file on disk, but no failure is passed
    // for it, so it counts as written.
    const std::vector<sales::Job> jobs{
        job(0, "wav", written(QStringLiteral("01.wav"), -60.0), -20.0),  // turned down, noise and all
        job(1, "wav", written(QStringLiteral("02.wav"), -90.0), 0.0),   // the floor gone
        job(2, "mp3", written(QStringLiteral("03.mp3"), -45.0), 0.0),
        job(2, "wav", written(QStringLiteral("03.wav"), -90.0), 0.0),
        job(3, "wav", tmp.filePath(QStringLiteral("never written.wav")), 0.0),
    };
    const std::vector<Finding> found{finding("A11", "v/01.wav", "ノイズフロア −40.0 dBFS"),
                                     finding("A11", "v/02.wav", "ノイズフロア −40.0 dBFS"),
                                     finding("A11", "v/03.wav", "ノイズフロア −45.0 dBFS"),
                                     finding("A1", "v/04.wav", "音割れ 25 か所")};
    const std::vector<sales::Unmended> got = sales::unmended_in_outputs(w, found, jobs, {}, Thresholds{});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, QStringLiteral("A1"));
    EXPECT_EQ(got[0].title, QStringLiteral("音割れ 25 か所"));
    EXPECT_EQ(got[1].rel, QStringLiteral("v/01.wav"));
    // Only the start of the figure is compared, because the floor measured from random noise is
    // not exactly −60.0.
    EXPECT_TRUE(got[1].title.startsWith(QStringLiteral("ノイズフロア −60."))) << got[1].title.toStdString();
}

// A rule's heading is its code, its label and the reason; the tracks follow, indented by two
// spaces, with their own title in brackets.
TEST(ExportCommon, UnmendedLinesGroupTheTracksUnderTheirRuleAndWhy) {
    std::vector<sales::Unmended> items{{QStringLiteral("A1"), QStringLiteral("a.wav"), QStringLiteral("音割れ 25 か所")}};
    for (int i = 1; i <= 3; ++i)
        items.push_back({QStringLiteral("A6"), QStringLiteral("t%1.wav").arg(i), QStringLiteral("相関 −0.9")});
    const QStringList a1{QStringLiteral("A1 音割れ：波形の頭が平らに切れているので、音量を下げても元には戻りません。"),
                         QStringLiteral("  a.wav（音割れ 25 か所）")};
    // Built from unmended_reason(), so rewording the A6 reason does not break this test, whereas
    // the A1 text above is spelled out and does pin its wording.
    const QString a6 = QStringLiteral("A6 位相の反転：") + sales::unmended_reason(QStringLiteral("A6"));
    const QStringList all = a1 + QStringList{a6, QStringLiteral("  t1.wav（相関 −0.9）"), QStringLiteral("  t2.wav（相関 −0.9）"),
                                             QStringLiteral("  t3.wav（相関 −0.9）")};
    EXPECT_EQ(sales::unmended_lines(items), all);
    const QStringList two = a1 + QStringList{a6, QStringLiteral("  t1.wav（相関 −0.9）"), QStringLiteral("  t2.wav（相関 −0.9）"),
                                             QStringLiteral("  …")};
    // The limit applies to each rule by itself: A6 has three tracks and ends in "…" after two,
    // while A1 with its single track is shown whole.
    EXPECT_EQ(sales::unmended_lines(items, 2), two);
    for (const char* code : {"A1", "A6", "A11", "A13"}) EXPECT_FALSE(sales::unmended_reason(QString::fromLatin1(code)).isEmpty());
}

// Exports a small work of three one-second tones. SetUp() scans, analyses and plans in that order,
// because the jobs copy the tracks and must carry the analysed figures. Each test gets its own
// fixture and may alter `jobs` freely, but the source folder has to stay as it was, which
// TearDown() checks.
class ExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QString dir = tmp.filePath(QStringLiteral("work"));
        for (const char* name : {"01.wav", "02.wav", "03.wav"})
            write_wav(dir + QLatin1Char('/') + QString::fromLatin1(name), 8000, 1, 8000, sine(0.3, 440, 8000));
        work = scan::scan(dir);
        analyze::analyze_work(work);
        // Taken after the scan and the analysis, so the comparison in TearDown() covers just what
        // the test itself does.
        before = tree_snapshot(dir);
        cfg.formats = {QStringLiteral("wav")};
        // The empty name chooses the root folder, where the three files lie. The output goes
        // beside the work folder, not into it, so written files do not upset the snapshot.
        jobs = sales::plan(work, {QString()}, cfg, tmp.filePath(QStringLiteral("out")));
        ASSERT_EQ(jobs.size(), 3u);
    }
    void TearDown() override { EXPECT_EQ(tree_snapshot(work.path), before); }
    QString out(const char* name) const { return tmp.filePath(QStringLiteral("out/wav/") + QString::fromLatin1(name)); }

    QTemporaryDir tmp;
    Work work;
    QStringList before;
    ExportSettings cfg;
    std::vector<sales::Job> jobs;
};

TEST_F(ExportRun, NamesEachFileWhenWrittenAndCarriesOnPastFailures) {
    // A source that vanished after the check fails alone.
    jobs[1].src.path = QDir(work.path).filePath(QStringLiteral("gone.wav"));
    QStringList written;
    std::vector<double> ratios;
    const auto failures = sales::run(
        jobs, cfg, QString(), nullptr, [&](double r, const QString&) { ratios.push_back(r); },
        [&](const sales::Job& j) {
            // The callback runs after the file has its final name, so a listener may open it at
            // once.
            EXPECT_TRUE(QFileInfo(j.out).isFile()) << "named only once in place";
            written << QFileInfo(j.out).fileName();
        });
    EXPECT_EQ(written, (QStringList{QStringLiteral("01.wav"), QStringLiteral("03.wav")}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].job.out, jobs[1].out);
    EXPECT_FALSE(failures[0].error.isEmpty());
    // The failed job leaves nothing at its output path.
    EXPECT_FALSE(QFileInfo::exists(out("02.wav")));
    // Over all jobs, each a third by its one-second weight, ending at 1.
    ASSERT_FALSE(ratios.empty());
    EXPECT_TRUE(std::is_sorted(ratios.begin(), ratios.end()));
    EXPECT_DOUBLE_EQ(ratios.front(), 0.0);
    // Two thirds must be reported even though the second job fails: its share counts as done. The
    // tolerance allows for thirds that are not exact in binary.
    EXPECT_NE(std::find_if(ratios.begin(), ratios.end(), [](double r) { return std::abs(r - 2.0 / 3.0) < 1e-9; }), ratios.end());
    EXPECT_DOUBLE_EQ(ratios.back(), 1.0);
}

TEST_F(ExportRun, CancelStopsBeforeTheNextFileAndDuringOne) {
    // One at a time, set once the first file is in place: the second is
    // never started.
    CancelEvent cancel;
    QStringList written;
    // The last argument limits the run to one job at a time. With more, 02.wav could already be
    // under way when the callback sets the event, and the checks below would depend on timing.
    EXPECT_THROW(sales::run(jobs, cfg, QString(), &cancel, {},
                                 [&](const sales::Job& j) {
                                     written << j.out;
                                     cancel.set();
                                 },
                                 nullptr, nullptr, 1),
                 Cancelled);
    EXPECT_EQ(written, QStringList{jobs[0].out});
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList(QDir::Files), QStringList{QStringLiteral("01.wav")});

#ifdef __linux__
    // Set while an encoder runs: it is stopped and leaves nothing.
    ProgramDirScope program;
    write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 "for a; do last=$a; done\nprintf partial > \"$last\"\nexec sleep 30");
    CancelEvent during;
    std::thread setter([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The encoder writes under a temporary name beside the final one. Waiting for that name
        // makes sure the event is set while the encoder runs, not before. The deadline lets the
        // thread end, and the join return, even if the file never appears.
        while (QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList({QStringLiteral("02.wav.sonaro-*")}, QDir::Files).isEmpty() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        during.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sales::run({jobs[1]}, cfg, QString(), &during, {}, {}), Cancelled);
    setter.join();
    // Well under the script's 30 seconds, so the encoder was stopped and not waited for. If the
    // setter had run into its 20-second deadline, this would fail too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(QDir(tmp.filePath(QStringLiteral("out/wav"))).entryList(QDir::Files), QStringList{QStringLiteral("01.wav")});
    // Gives the stopped process a moment to vanish before the children are listed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(child_processes(), QStringList());
#endif
}

// Three states are told apart: an output in `written` is finished, one not in `written` but on
// disk is an earlier file, and one that is neither is not mentioned.
TEST(ExportCommon, ACancelledExportNamesWhatItFinishedAndTheEarlierFilesStillThere) {
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(out + QStringLiteral("/wav"));
    std::vector<sales::Job> jobs;
    QStringList written;
    // Twelve finished, then one with an earlier file at its output, then
    // one that never got there.
    for (int i = 1; i <= 14; ++i) {
        sales::Job j;
        j.out = out + QStringLiteral("/wav/%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        jobs.push_back(j);
        // Files 1 to 13 exist but only 1 to 12 are in `written`, so 13 is the earlier file and 14
        // has no file at all.
        if (i <= 13) {
            QFile f(j.out);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (i <= 12) written << j.out;
    }
    QStringList expected{QStringLiteral("書き出しを中止しました。"), out, QString(),
                         QStringLiteral("書き出し終えたファイル（12 個）：")};
    // Only the first ten finished files are named, relative to `out` and with the platform's
    // separators; the other 12 − 10 = 2 are summed up in one line.
    for (int i = 1; i <= 10; ++i) expected << QDir::toNativeSeparators(QStringLiteral("wav/%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    expected << QStringLiteral("ほか 2 件") << QString()
             << QStringLiteral("前からあったファイルが、新しくならずにそのまま残っています（1 個）：")
             << QDir::toNativeSeparators(QStringLiteral("wav/13.wav"));
    EXPECT_EQ(sales::cancelled_text(jobs, written, out).split(QLatin1Char('\n')), expected);

    // Nothing finished and nothing there before.
    QDir(out).removeRecursively();
    // The same fourteen jobs are passed, but their outputs are gone, so the part about earlier
    // files drops out entirely.
    EXPECT_EQ(sales::cancelled_text(jobs, {}, out),
              QStringLiteral("書き出しを中止しました。\n") + out + QStringLiteral("\n\n書き出し終えたファイルはありません。"));
}
