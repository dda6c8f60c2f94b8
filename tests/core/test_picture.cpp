// The picture descriptions that the window and the report draw: the
// envelope against block lists made by hand, and the stretches, clips,
// marks and bands against what the rules report for the same record.

#include <gtest/gtest.h>

#include <cmath>

#include "checks/checks_audio.h"
#include "checks/findings.h"
#include "checks/loudness_spread.h"
#include "checks/run_checks.h"
#include "picture/track_picture.h"
#include "picture/work_picture.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::picture;

using test::spans;

TEST(Picture, EnvelopeAgainstHandMadeBlockLists) {
    // Blocks last 0.1 s, so 1000 of them make 100 s, and the loud one at index 537 starts at 53.7
    // s.
    std::vector<float> one_loud(1000, -50.0f);
    one_loud[537] = -3.0f;
    // A column holds its start, its end, and the lowest and highest block level inside it. Asking
    // for more columns than there are blocks gives fewer columns, not empty ones. In the uneven
    // case the borders 0, 3, 6 and 10 are i * 10 / 3 rounded down, so the last column takes the
    // extra block.
    const struct {
        const char* name;
        std::vector<float> blocks;
        double duration;
        int columns;
        std::vector<Column> expect;
    } cases[] = {
        {"no blocks", {}, 0.0, 10, {}},
        {"no columns", {-20.0f}, 0.1, 0, {}},
        {"fewer blocks than columns: one column per block",
         {-20.0f, -30.0f, -40.0f},
         0.3,
         10,
         {{0.0, 0.1, -20.0f, -20.0f}, {0.1, 0.2, -30.0f, -30.0f}, {0.2, 0.3, -40.0f, -40.0f}}},
        {"exactly one block per column",
         {-10.0f, -12.0f, -14.0f, -16.0f},
         0.4,
         4,
         {{0.0, 0.1, -10.0f, -10.0f}, {0.1, 0.2, -12.0f, -12.0f}, {0.2, 0.3, -14.0f, -14.0f}, {0.3, 0.4, -16.0f, -16.0f}}},
        {"a short last block ends at the duration",
         {-10.0f, -12.0f, -14.0f},
         0.25,
         8,
         {{0.0, 0.1, -10.0f, -10.0f}, {0.1, 0.2, -12.0f, -12.0f}, {0.2, 0.25, -14.0f, -14.0f}}},
        {"digital silence and levels under the floor sit at the floor",
         {-200.0f, -20.0f, -95.0f, -89.0f},
         0.4,
         2,
         {{0.0, 0.2, -90.0f, -20.0f}, {0.2, 0.4, -90.0f, -89.0f}}},
        {"ten blocks over three columns: 3, 3 and 4 blocks",
         {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10},
         1.0,
         3,
         {{0.0, 0.3, -3.0f, -1.0f}, {0.3, 0.6, -6.0f, -4.0f}, {0.6, 1.0, -10.0f, -7.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Column> got = envelope(c.blocks, c.duration, c.columns, -90.0);
        // An assertion, because the loop indexes both lists; with different lengths it would read
        // past the end of one.
        ASSERT_EQ(got.size(), c.expect.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].start, c.expect[i].start, 1e-9) << i;
            EXPECT_NEAR(got[i].end, c.expect[i].end, 1e-9) << i;
            // Levels are compared exactly because the expected ones are block values or the floor
            // itself. Times come from arithmetic on fractions and get a tolerance.
            EXPECT_EQ(got[i].low, c.expect[i].low) << i;
            EXPECT_EQ(got[i].high, c.expect[i].high) << i;
        }
    }

    // A single loud block among a hundred per column keeps its column's top;
    // every other column stays flat, and the columns tile the track.
    const std::vector<Column> got = envelope(one_loud, 100.0, 10, -90.0);
    ASSERT_EQ(got.size(), 10u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Each column covers 100 blocks, so index 537 falls into column 5, blocks 500 to 599. Its
        // low stays at -50: one loud block must raise the top without lifting the bottom.
        EXPECT_EQ(got[i].high, i == 5 ? -3.0f : -50.0f) << i;
        EXPECT_EQ(got[i].low, -50.0f) << i;
        EXPECT_NEAR(got[i].start, i * 10.0, 1e-9);
        EXPECT_NEAR(got[i].end, (i + 1) * 10.0, 1e-9);
    }
    // Also when the columns do not divide the blocks evenly.
    const std::vector<Column> odd = envelope(one_loud, 100.0, 7, -90.0);
    int tops = 0;
    for (const Column& c : odd) tops += c.high == -3.0f;
    EXPECT_EQ(tops, 1);
}

TEST(Picture, ScaleFloorAndTimeTicks) {
    const struct {
        double silence_db;
        double floor;
    } floors[] = {{-60.0, -90.0}, {-80.0, -90.0}, {-80.5, -100.0}, {-95.0, -110.0}, {-500.0, -200.0}, {NAN, -90.0}};
    for (const auto& c : floors) EXPECT_EQ(floor_for(c.silence_db), c.floor) << c.silence_db;

    // The step is a round number large enough to keep within max_ticks. For 12 s a step of 1 would
    // need 13 ticks, so 2 is used and gives 7; for 100 s a step of 10 would need 11, so 15 is
    // used. The last tick may fall short of the end, and a zero duration has none.
    const struct {
        double duration;
        int max_ticks;
        std::vector<double> ticks;
    } ticks[] = {
        {0.0, 8, {}},
        {3.5, 8, {0, 1, 2, 3}},
        {12.0, 8, {0, 2, 4, 6, 8, 10, 12}},
        {100.0, 8, {0, 15, 30, 45, 60, 75, 90}},
        {3 * 3600.0, 8, {0, 1800, 3600, 5400, 7200, 9000, 10800}},
        {30.0, 1, {0}},
    };
    for (const auto& c : ticks) EXPECT_EQ(time_ticks(c.duration, c.max_ticks), c.ticks) << c.duration;
}

// The shaded stretches, the clip ticks and the marks are exactly what the
// rules report for the same record under the same thresholds.
TEST(Picture, TrackFollowsTheRules) {
    // 12 s of silence at the head, 16 s in the middle, 3 s at the tail.
    AudioFile f = test::measured_track(QStringLiteral("01.wav"), spans({{120, -200.0f}, {300, -25.0f}, {160, -70.0f}, {300, -22.0f},
                                                            {30, -80.0f}}));
    // Each run starts with its time and its length. The lengths 2, 3 and 9 lie around the limit:
    // the defaults leave out the run of 2 at 20.0 s, and the second case lets it in.
    f.stats->clip_runs = {{20.0, 2, 0}, {21.5, 3, 1}, {40.25, 9, 0}};
    Work w;
    // The second file gives the rules something else to report on, so that marks of another file
    // would be noticed if they got into this picture.
    w.audio = {f, test::measured_track(QStringLiteral("02.wav"), spans({{600, -20.0f}}))};

    // The spans put the quiet stretches at 0 to 12 s, 42 to 58 s and 88 to 91 s. Edges and middle
    // have separate limits, so raising edge_silence to 15 drops the head but keeps the middle
    // stretch, and lowering it to 2 brings in the 3 s tail.
    const struct {
        const char* name;
        Thresholds t;
        std::vector<Stretch> silences;
        std::vector<double> clips;
    } cases[] = {
        {"defaults", {}, {{0.0, 12.0}, {42.0, 58.0}}, {21.5, 40.25}},
        {"longer edges allowed, runs of 2 counted", [] {
             Thresholds t;
             t.edge_silence = 15.0;
             t.clip_run = 2;
             return t;
         }(), {{42.0, 58.0}}, {20.0, 21.5, 40.25}},
        {"shorter edges allowed: the short tail silence counts too", [] {
             Thresholds t;
             t.edge_silence = 2.0;
             // Just under the 16.0 s of the middle stretch, which must therefore still count.
             t.mid_silence = 15.9;
             return t;
         }(), {{0.0, 12.0}, {42.0, 58.0}, {88.0, 91.0}}, {21.5, 40.25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.thresholds = c.t;
        // Rules and picture get the same thresholds; with different ones the stretches and the
        // marks would describe different limits.
        std::vector<Finding> findings = checks::run(w, s);
        // One of them ignored: its mark stays, flagged.
        for (Finding& x : findings)
            if (x.code == QLatin1String("A1")) x.ignored = true;
        // The ignored flags must be set before this call, since the marks carry them.
        const auto p = track_picture(w.audio[0], findings, c.t, 400);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->rel, QStringLiteral("01.wav"));
        EXPECT_DOUBLE_EQ(p->duration, 91.0);
        EXPECT_EQ(p->silence_db, c.t.silence_db);
        ASSERT_EQ(p->silences.size(), c.silences.size());
        for (std::size_t i = 0; i < c.silences.size(); ++i) {
            EXPECT_NEAR(p->silences[i].start, c.silences[i].start, 1e-9);
            EXPECT_NEAR(p->silences[i].end, c.silences[i].end, 1e-9);
        }
        EXPECT_EQ(p->clips, c.clips);
        // The track has 910 blocks, more than the 400 columns asked for, so the full number comes
        // back.
        EXPECT_EQ(p->columns.size(), 400u);

        // A mark for each finding of this file with a time, at that time, in
        // the findings' order; none for the other file or without a time.
        std::vector<std::size_t> expect;
        // A mark refers to its finding by position in this vector, so the list must not be sorted
        // or filtered between building the picture and using its marks.
        for (std::size_t i = 0; i < findings.size(); ++i)
            if (findings[i].rel == QStringLiteral("01.wav") && findings[i].time) expect.push_back(i);
        ASSERT_EQ(p->marks.size(), expect.size());
        // Without this, a run that reported no finding with a time would pass the loop below
        // without comparing anything.
        ASSERT_FALSE(expect.empty());
        for (std::size_t k = 0; k < expect.size(); ++k) {
            const Finding& x = findings[expect[k]];
            const Mark& m = p->marks[k];
            EXPECT_EQ(m.finding, expect[k]);
            EXPECT_DOUBLE_EQ(m.time, *x.time);
            EXPECT_EQ(m.sev, x.sev);
            EXPECT_EQ(m.key, x.key());
            EXPECT_EQ(m.ignored, x.code == QLatin1String("A1"));
        }
        // Every reported silence has its finding's mark at its start.
        for (const Stretch& st : p->silences) {
            // A stretch at the very start is left out of this check. That leaves the one at 42.0
            // and, in the last case, also the one at 88.0.
            if (st.start == 0.0) continue;
            EXPECT_TRUE(std::any_of(p->marks.begin(), p->marks.end(),
                                    [&](const Mark& m) { return std::abs(m.time - st.start) < 1e-9; }))
                << st.start;
        }
    }

    // A whole-track silence is one stretch over everything; an unmeasured
    // file has no picture.
    const AudioFile quiet = test::measured_track(QStringLiteral("q.wav"), spans({{50, -200.0f}}));
    // No findings are passed in, yet the silence appears: the stretches come from the record and
    // the thresholds, while marks need findings. The 50 blocks make 5 s.
    const auto q = track_picture(quiet, {}, Thresholds{}, 100);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->silences, (std::vector<Stretch>{{0.0, 5.0}}));
    AudioFile broken;
    broken.rel = QStringLiteral("x.wav");
    EXPECT_FALSE(track_picture(broken, {}, Thresholds{}, 100));
}

TEST(Picture, PositionsOnTheScale) {
    TrackPicture p;
    p.duration = 200.0;
    p.floor_db = -90.0;
    const struct {
        double db, y;
    } levels[] = {{0.0, 0.0}, {3.0, 0.0}, {-45.0, 0.5}, {-90.0, 1.0}, {-200.0, 1.0}, {NAN, 1.0}};
    // The height is the level divided by the floor, held between 0 at the top and 1 at the bottom:
    // -45 / -90 gives 0.5. Levels above 0 dB stay at the top edge, and a value that is not a
    // number lands at the bottom.
    for (const auto& c : levels) EXPECT_DOUBLE_EQ(p.y_of(c.db), c.y) << c.db;
    EXPECT_DOUBLE_EQ(p.x_of(50.0), 0.25);
    EXPECT_DOUBLE_EQ(p.x_of(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(p.x_of(500.0), 1.0);
    p.duration = 0.0;
    // A zero duration must give the left edge instead of a division by zero.
    EXPECT_DOUBLE_EQ(p.x_of(1.0), 0.0);
}

TEST(Picture, WorkLabelKeepsClearOfTheLimitLines) {
    WorkPicture p;
    p.loud_max = -14.0;
    p.loud_min = -32.0;
    p.lufs_low = -35.0;
    p.lufs_high = -10.0;  // 25 LU: a label of 0.12 is 3 LU high
    // The label goes above its line unless that crosses a limit or leaves the panel, and crossing
    // a limit is the worse of the two. At -15.5 it would reach -12.5 and run through -14, so it
    // goes below. At -12 it would stick out at -9, but below it would cover -14, so it stays
    // above.
    const struct {
        double work;
        bool below;
    } cases[] = {
        {-20.0, false},  // room above
        {-15.5, true},   // above, the text would run through −14
        {-14.0, false},  // on the line: the text sits on it
        {-12.0, false},
        {-10.5, true},   // above would leave the panel
        {-33.0, true},   // above would cross −32
        {-34.5, true},   // squeezed both ways: out of the panel, but clear of −32
    };
    for (const auto& c : cases) {
        p.work_lufs = c.work;
        EXPECT_EQ(p.work_label_below(0.12), c.below) << c.work;
    }
    p.work_lufs.reset();
    // A work without a loudness value has no label to place, and the answer falls back to above.
    EXPECT_FALSE(p.work_label_below(0.12));
}

TEST(Picture, WorkFollowsTheSpreadRuleAndTheShownFindings) {
    Work w;
    // The last two arguments are the track's loudness and its true peak. The tracks are chosen so
    // that one is far from the others in loudness and two have peaks high enough to be reported.
    w.audio = {test::measured_track(QStringLiteral("01.wav"), spans({{900, -20.0f}}), -20.0, -3.0),
               test::measured_track(QStringLiteral("02.wav"), spans({{900, -20.0f}}), -18.0, 0.5),
               test::measured_track(QStringLiteral("03.wav"), spans({{900, -20.0f}}), -4.0, -0.5),
               test::measured_track(QStringLiteral("04.wav"), spans({{300, -20.0f}}), -30.0, -6.0)};  // 30 s: not judged
    AudioFile broken;
    broken.rel = QStringLiteral("05.mp3");
    w.audio.push_back(broken);
    Settings s;
    std::vector<Finding> findings = checks::run(w, s);

    const WorkPicture p = work_picture(w, findings, s.thresholds);
    ASSERT_EQ(p.tracks.size(), 5u);
    EXPECT_TRUE(p.any_measured());
    ASSERT_TRUE(p.median);
    EXPECT_DOUBLE_EQ(*p.median, *checks::loudness_spread(w).median);
    // The judged tracks are -20, -18 and -4, with -18 in the middle. If the 30 s track at -30 were
    // counted as well, the median of four would be -19.
    EXPECT_DOUBLE_EQ(*p.median, -18.0);
    EXPECT_EQ(p.work_lufs, checks::work_loudness(w));
    EXPECT_EQ(p.dev_warn, s.thresholds.dev_warn);
    EXPECT_EQ(p.dev_err, s.thresholds.dev_err);
    EXPECT_EQ(p.tp_max, s.thresholds.tp_max);
    // Track 3 is 14 LU from the median and gets an error, while track 1 at 2 LU gets nothing.
    // Track 4 is measured but too short for the spread. The unmeasured file keeps its row and its
    // number, so numbers still match positions in the work.
    const struct {
        int number;
        bool measured, in_spread;
        const char* lufs_sev;
        const char* peak_sev;
    } expect[] = {{1, true, true, "", ""},
                  {2, true, true, "", "W"},
                  {3, true, true, "E", "I"},
                  {4, true, false, "", ""},
                  {5, false, false, "", ""}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.tracks[i].file, i);
        EXPECT_EQ(p.tracks[i].number, expect[i].number);
        EXPECT_EQ(p.tracks[i].measured, expect[i].measured);
        EXPECT_EQ(p.tracks[i].in_spread, expect[i].in_spread);
        EXPECT_EQ(p.tracks[i].lufs_sev, QString::fromLatin1(expect[i].lufs_sev));
        EXPECT_EQ(p.tracks[i].peak_sev, QString::fromLatin1(expect[i].peak_sev));
    }
    // Every value, limit and band edge lies on the scales.
    for (const double v : {-30.0, -4.0, s.thresholds.loud_min, s.thresholds.loud_max, *p.median - p.dev_err,
                           *p.median + p.dev_err, *p.work_lufs}) {
        EXPECT_GE(v, p.lufs_low);
        EXPECT_LE(v, p.lufs_high);
    }
    EXPECT_LT(p.y_of_lufs(-4.0), p.y_of_lufs(-30.0));  // louder is higher
    for (const double v : {-6.0, 0.5, s.thresholds.tp_max, s.thresholds.tp_warn}) {
        EXPECT_GE(v, p.tp_low);
        EXPECT_LE(v, p.tp_high);
    }

    // Ignored findings and a rule turned off colour nothing.
    s.rules_off = {QStringLiteral("A2")};
    std::vector<Finding> shown = checks::run(w, s);
    for (Finding& f : shown) f.ignored = f.code == QLatin1String("A3");
    const WorkPicture q = work_picture(w, shown, s.thresholds);
    for (const TrackLevel& t : q.tracks) {
        EXPECT_TRUE(t.lufs_sev.isEmpty()) << t.rel.toStdString();
        EXPECT_TRUE(t.peak_sev.isEmpty()) << t.rel.toStdString();
    }

    // Fewer than two judged tracks: no median, no bands.
    Work one;
    one.audio = {w.audio[0]};
    // One track has nothing to be compared with, so the median stays unset; callers must test it
    // before reading it.
    EXPECT_FALSE(work_picture(one, {}, s.thresholds).median);
    // A work without files still gives a usable picture that reports nothing measured.
    EXPECT_FALSE(work_picture(Work{}, {}, s.thresholds).any_measured());
}

TEST(Picture, FlatTopsAndHumShowOnlyWhereTheirRulesSpeak) {
    AudioFile f = test::measured_track(QStringLiteral("01.wav"), spans({{600, -20.0f}}));
    // The runs are added backwards, from 30.0 down to 25.0 s, while the cases expect them
    // ascending, so the picture has to put them in order of time.
    for (int i = 0; i < 6; ++i) f.stats->flat_runs.push_back({30.0 - i, 5, 0});
    f.stats->flat_runs.push_back({2.0, 2, 1});  // too short to count
    f.stats->flat_db = -6.0;
    f.stats->hum_50_db = 18.26;
    f.stats->hum_60_db = 1.0;
    // This picks which of the two levels the note quotes: 18.26 for 50 Hz, shown as +18.3, and not
    // the 1.0 stored for 60 Hz.
    f.stats->hum_freq = 50;
    Work w;
    w.audio = {f};

    const struct {
        const char* name;
        // Each rule controls its own part: turning off A13 empties the flat tops and leaves the
        // hum note, and turning off A14 does the reverse.
        QStringList rules_off;
        std::vector<double> flats;
        QString hum;
    } cases[] = {
        {"both rules on", {}, {25.0, 26.0, 27.0, 28.0, 29.0, 30.0}, QStringLiteral("ハムノイズ 50 Hz（+18.3 dB）")},
        {"turned-down clipping off", {QStringLiteral("A13")}, {}, QStringLiteral("ハムノイズ 50 Hz（+18.3 dB）")},
        {"hum off, as for an ambient work", {QStringLiteral("A14")}, {25.0, 26.0, 27.0, 28.0, 29.0, 30.0}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.rules_off = c.rules_off;
        // track_picture() gets the findings and thresholds but not the list of rules turned off. A
        // rule turned off can therefore reach the picture only through its missing finding,
        // although the measured runs and hum levels are still in the record.
        const auto p = track_picture(w.audio[0], checks::run(w, s), s.thresholds, 100);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->flats, c.flats);
        EXPECT_EQ(p->hum_note, c.hum);
    }
}
