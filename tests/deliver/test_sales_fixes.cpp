// The fixes an export makes on its way: which tracks get them, the filters
// they become, and what the re-check of the written files finds.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "checks/checks_audio.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "sales.h"
#include "sales_prepare.h"
#include "sales_summary.h"
#include "model/scan.h"
#include "test_signals.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::test;
using sales::Fixes;
using sales::Job;

namespace {

// Checks the export fixes at three depths: what is decided from hand-made measurements, what
// filter text and ffmpeg arguments that decision becomes, and what real exports sound like when
// scanned and measured again. The early tests build TrackStats in memory, spoil one property per
// case and compare the planned jobs with expected sample counts, often against the findings of the
// rule checks as well. The later tests synthesize WAV files, then go through scan, analyze, plan
// and run in that order, since planning reads the measured stats. The ExportFixesRun fixture
// shares one analyzed work, while the hum tests build their own.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// Both the hand-made stats and the synthesized files use this rate, so seconds times RATE gives
// the sample counts the fixes are expressed in.
constexpr int RATE = 48000;
// Samples covered by one entry of block_db: 0.1 s at 48 kHz, so ten blocks make a second of
// silence.
constexpr std::int64_t BLOCK = 4800;

// Measurements of a 30 s stereo track at 48 kHz that raise none of the
// findings the fixes answer; each case spoils what it needs.
TrackStats quiet_edges() {
    TrackStats s;
    s.duration = 30.0;
    s.sample_rate = RATE;
    s.channels = 2;
    s.lufs = -20.0;
    s.true_peak = -6.0;
    // The louder channel agrees with true_peak at -6, the peak from which the expected fade
    // lengths are computed.
    s.ch_peak_db = {-6.0, -8.0};
    // Offsets are fractions of full scale with a sign: 0.03 is reported as 3 %. Both values here
    // stay under the 0.005 at which the cases below place the default limit.
    s.dc = {0.001, -0.002};
    s.head_step_db = -50.0;  // steps under the click level
    s.tail_step_db = -45.0;
    // 300 blocks of 0.1 s match the 30 s duration. A case that changes the duration has to keep
    // this relation in mind, because silence is found in blocks but cut in samples.
    s.block_db.assign(300, -20.0f);
    return s;
}

// Marks `count` blocks from `from` as silent. There is no range check, so from + count must not
// exceed the 300 blocks of quiet_edges; a count of 0 writes nothing.
void silence(TrackStats& s, int from, int count) {
    for (int i = from; i < from + count; ++i) s.block_db[static_cast<size_t>(i)] = -80.0f;
}

AudioFile track_with(const QString& rel, const TrackStats& st) {
    AudioFile a;
    a.rel = rel;
    // The path need not exist: the tests that use this helper stop at the plan or the command line
    // and never run ffmpeg on it. The prefix matches the "/w" used as work path.
    a.path = QStringLiteral("/w/") + rel;
    // The folder is what the source lists select by: "a/01.wav" gives "a", and a bare file name
    // gives a null string, which the tests select with {QString()}.
    a.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    p.stream.set(QStringLiteral("codec_name"), Json("pcm_s24le"));
    // ffprobe's JSON gives the sample rate as a string but the channel count as a number, and the
    // made-up probe keeps that difference.
    p.stream.set(QStringLiteral("sample_rate"), Json(QString::number(st.sample_rate)));
    p.stream.set(QStringLiteral("channels"), Json(static_cast<std::int64_t>(st.channels)));
    a.probe = p;
    a.stats = st;
    return a;
}

// Switches on the four fixes and leaves the rest at its defaults, among them the one second of
// silence kept. A default ExportSettings has the four off, which several cases use to reset.
ExportSettings all_fixes() {
    ExportSettings c;
    c.fix_edges = c.fix_dc = c.trim_silence = c.fix_hum = true;
    return c;
}

// Sets both mains figures, so that the one not named sits at a harmless 0.5 dB, and names the
// stronger frequency. The phase coherence is left as it was; cases about pulsed sounds set it
// afterwards.
void hum(TrackStats& s, int freq, double excess_db) {
    s.hum_50_db = freq == 50 ? excess_db : 0.5;
    s.hum_60_db = freq == 60 ? excess_db : 0.5;
    s.hum_freq = freq;
}

}  // namespace

// ---- which tracks, and how much ----------------------------------------

TEST(ExportFixes, DecidedAsTheRulesDecide) {
    const std::int64_t frames = 30 * RATE;
    const std::int64_t keep = RATE;  // the default second of silence
    // From a -6 dB peak to the -40 dB click level this is about 58 ms, or 2805 samples. The
    // formula itself is pinned to fixed numbers in FadeLengthFromThePeakAfterTheGain.
    const std::int64_t fade_full = std::llround(sales::detail::fade_seconds(-6.0, -40.0) * RATE);
    const struct {
        const char* name;
        std::function<void(TrackStats&, Thresholds&, ExportSettings&)> change;
        // The initializers follow the member order: total frames, samples cut from the head,
        // samples cut from the tail, DC removal, fade-in and fade-out lengths in samples. A
        // seventh value, where given, is the hum frequency.
        Fixes expected;
    } cases[] = {
        {"a clean track gets nothing", nullptr, {frames, 0, 0, false, 0, 0}},
        {"loud start: fade-in only", [](TrackStats& s, Thresholds&, ExportSettings&) { s.head_step_db = -12.0; },
         {frames, 0, 0, false, fade_full, 0}},
        {"loud end: fade-out only", [](TrackStats& s, Thresholds&, ExportSettings&) { s.tail_step_db = -39.9; },
         {frames, 0, 0, false, 0, fade_full}},
        {"at the click level exactly: nothing", [](TrackStats& s, Thresholds&, ExportSettings&) { s.head_step_db = -40.0; },
         {frames, 0, 0, false, 0, 0}},
        {"a stricter click level raises the tail (-45) but not the head (-50)",
         [](TrackStats&, Thresholds& t, ExportSettings&) { t.click_db = -50.0; },
         {frames, 0, 0, false, 0, std::llround(sales::detail::fade_seconds(-6.0, -50.0) * RATE)}},
        {"DC above the limit on the right channel",
         [](TrackStats& s, Thresholds&, ExportSettings&) { s.dc = {0.001, -0.03}; }, {frames, 0, 0, true, 0, 0}},
        {"DC at the limit exactly: nothing", [](TrackStats& s, Thresholds&, ExportSettings&) { s.dc = {0.005, 0.0}; },
         {frames, 0, 0, false, 0, 0}},
        {"head silence of 11 s: cut to the kept second",
         [](TrackStats& s, Thresholds&, ExportSettings&) { silence(s, 0, 110); },
         {frames, 110 * BLOCK - keep, 0, false, 0, 0}},
        {"tail silence of 10.5 s with 0.25 s kept",
         [](TrackStats& s, Thresholds&, ExportSettings& c) {
             // Blocks 195 to 299 reach the end of the track, so this is tail silence. The cut is
             // 105 * 4800 = 504000 samples less the 12000 kept, which makes 492000.
             silence(s, 195, 105);
             c.keep_silence_sec = 0.25;
         },
         {frames, 0, 105 * BLOCK - RATE / 4, false, 0, 0}},
        {"silence of exactly 10 s is no finding", [](TrackStats& s, Thresholds&, ExportSettings&) { silence(s, 0, 100); },
         {frames, 0, 0, false, 0, 0}},
        {"a longer silence allowed by the thresholds",
         [](TrackStats& s, Thresholds& t, ExportSettings&) {
             silence(s, 0, 110);
             // The same 11 s are cut under the default limit of 10 s, so here the threshold alone
             // decides that nothing happens.
             t.edge_silence = 15.0;
         },
         {frames, 0, 0, false, 0, 0}},
        {"kept silence longer than the silence: nothing cut",
         [](TrackStats& s, Thresholds&, ExportSettings& c) {
             silence(s, 0, 110);
             // 11 s less 20 s would be negative. The cut has to stop at 0, although the silence is
             // still long enough to be reported.
             c.keep_silence_sec = 20.0;
         },
         {frames, 0, 0, false, 0, 0}},
        {"a silence in the middle is not cut", [](TrackStats& s, Thresholds&, ExportSettings&) { silence(s, 100, 150); },
         {frames, 0, 0, false, 0, 0}},
        {"silent throughout: nothing to keep",
         [](TrackStats& s, Thresholds&, ExportSettings&) {
             // With every block silent there is no sound to trim towards, so neither end is cut.
             // The fades depend on the edge steps and the peak instead, and so they still apply.
             silence(s, 0, 300);
             s.head_step_db = s.tail_step_db = -10.0;
         },
         {frames, 0, 0, false, std::llround(sales::detail::fade_seconds(-6.0, -40.0) * RATE),
          std::llround(sales::detail::fade_seconds(-6.0, -40.0) * RATE)}},
        {"a short last block: the tail cut counts real samples",
         [](TrackStats& s, Thresholds&, ExportSettings&) {
             // 29.95 s are 1437600 samples, so the 300th block is half full. Silence from block
             // 180 starts at sample 864000, which leaves 573600 silent samples and a cut of
             // 525600. Counting 120 full blocks would cut 2400 too many.
             s.duration = 29.95;
             silence(s, 180, 120);
         },
         {29 * RATE + RATE * 95 / 100, 0, 29 * RATE + RATE * 95 / 100 - 180 * BLOCK - RATE, false, 0, 0}},
        {"not-a-number thresholds raise nothing, so fix nothing",
         [](TrackStats& s, Thresholds& t, ExportSettings&) {
             s.head_step_db = 0.0;
             s.dc = {0.1, 0.1};
             silence(s, 0, 150);
             // Comparisons with NaN are false, so a limit written as "value > limit" is not
             // exceeded. The measurements above are far beyond the default limits, which leaves
             // the NaN as the reason for getting no fix.
             t.click_db = t.dc_pct = t.edge_silence = std::nan("");
         },
         {frames, 0, 0, false, 0, 0}},
        {"options off: nothing, whatever the track",
         [](TrackStats& s, Thresholds&, ExportSettings& c) {
             s.head_step_db = s.tail_step_db = 0.0;
             s.dc = {0.1, 0.1};
             silence(s, 0, 150);
             // The settings arrive by reference with all four fixes on, and assigning a default
             // object switches them off again.
             c = ExportSettings{};
         },
         {frames, 0, 0, false, 0, 0}},
        {"each option alone",
         [](TrackStats& s, Thresholds&, ExportSettings& c) {
             s.head_step_db = 0.0;
             s.dc = {0.1, 0.1};
             silence(s, 200, 100);
             c = ExportSettings{};
             // The head step of 0.0 would also earn a fade-in, but its option is off after the
             // reset, so the DC flag must come out alone.
             c.fix_dc = true;
         },
         {frames, 0, 0, true, 0, 0}},
    };
    for (const auto& c : cases) {
        TrackStats s = quiet_edges();
        Thresholds t;
        ExportSettings cfg = all_fixes();
        // The first case has no change function, and calling an empty std::function would throw
        // std::bad_function_call.
        if (c.change) c.change(s, t, cfg);
        const Fixes got = sales::fixes_for(s, cfg, t, 0.0);
        EXPECT_EQ(got.frames, c.expected.frames) << c.name;
        EXPECT_EQ(got.cut_head, c.expected.cut_head) << c.name;
        EXPECT_EQ(got.cut_tail, c.expected.cut_tail) << c.name;
        EXPECT_EQ(got.dc, c.expected.dc) << c.name;
        EXPECT_EQ(got.fade_in, c.expected.fade_in) << c.name;
        EXPECT_EQ(got.fade_out, c.expected.fade_out) << c.name;

        // The rules see the same: a fix exactly where its finding is.
        AudioFile a = track_with(QStringLiteral("01.wav"), s);
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = {a};
        Settings st;
        // The rules must judge by the same limits as fixes_for did, otherwise the comparison of
        // findings and fixes below would mean nothing.
        st.thresholds = t;
        QStringList codes;
        for (const Finding& f : checks::run(w, st))
            if (f.code == QLatin1String("A7") || f.code == QLatin1String("A9") || f.code == QLatin1String("A10"))
                codes << f.code + QLatin1Char(' ') + f.title;
        // With an option off, its finding is still raised but nothing answers it, so findings and
        // fixes can be compared only when all three options are on.
        const bool all_on = cfg.fix_edges && cfg.fix_dc && cfg.trim_silence;
        if (all_on) {
            const bool edge_finding = codes.filter(QStringLiteral("A9")).size() > 0;
            EXPECT_EQ(edge_finding, got.fade_in || got.fade_out) << c.name;
            EXPECT_EQ(codes.filter(QStringLiteral("A10")).size() > 0, got.dc) << c.name;
            // Only the A7 titles that begin with 先頭 (start) or 末尾 (end) correspond to a cut. The
            // anchored pattern keeps other A7 titles out of the comparison.
            const bool cut_finding = codes.filter(QRegularExpression(QStringLiteral("^A7 (先頭|末尾)"))).size() > 0;
            // A reported edge silence is longer than the default 10 s, so keeping less than that
            // leaves something to cut. With 20 s kept the silence is reported but not cut, and the
            // two sides would rightly differ.
            if (cfg.keep_silence_sec < 10.0) {
                EXPECT_EQ(cut_finding, got.cut_head || got.cut_tail) << c.name;
            }
        }
    }
}

TEST(ExportFixes, HumNotchedExactlyWhereTheHumDecisionRaisesIt) {
    const struct {
        const char* name;
        // Beside the stats, thresholds and settings, a case may fill the list of rules switched
        // off, since that list too decides whether a fix is planned.
        std::function<void(TrackStats&, Thresholds&, ExportSettings&, QStringList&)> change;
        int expected;
    } cases[] = {
        {"no figures: nothing", nullptr, 0},
        {"50 Hz just above the limit", [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) { hum(s, 50, 10.1); },
         50},
        {"60 Hz well above", [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) { hum(s, 60, 24.0); }, 60},
        {"at the limit exactly: nothing",
         [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) { hum(s, 50, 10.0); }, 0},
        {"below the limit: nothing", [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) { hum(s, 60, 9.9); },
         0},
        {"a stricter limit takes it",
         [](TrackStats& s, Thresholds& t, ExportSettings&, QStringList&) {
             hum(s, 60, 9.9);
             // 9.9 dB is below the default limit of 10 but above 6, so the changed limit is what
             // brings the notch.
             t.hum_db = 6.0;
         },
         60},
        // The frequency that stands out more decides, also when the other
        // one is above the limit as well.
        {"the louder of the two is the one notched",
         [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) {
             hum(s, 50, 30.0);
             // The helper put 60 Hz at 0.5 dB. Raised to 12 it is above the limit too, while
             // hum_freq still names 50, so one frequency must be chosen.
             s.hum_60_db = 12.0;
         },
         50},
        // A heartbeat's thumps stand out as much but keep no phase.
        {"a pulsed sound, not hum: nothing",
         [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) {
             hum(s, 50, 30.0);
             s.hum_coherence = 0.6;
         },
         0},
        {"hum that keeps its phase",
         [](TrackStats& s, Thresholds&, ExportSettings&, QStringList&) {
             hum(s, 60, 12.0);
             s.hum_coherence = 0.95;
         },
         60},
        {"a not-a-number limit raises nothing",
         [](TrackStats& s, Thresholds& t, ExportSettings&, QStringList&) {
             hum(s, 50, 30.0);
             // Even 30 dB does not count as above a NaN limit, as with the other thresholds.
             t.hum_db = std::nan("");
         },
         0},
        {"fix off", [](TrackStats& s, Thresholds&, ExportSettings& c, QStringList&) {
             hum(s, 50, 30.0);
             c.fix_hum = false;
         },
         0},
        {"rule switched off", [](TrackStats& s, Thresholds&, ExportSettings&, QStringList& off) {
             hum(s, 50, 30.0);
             // The fix option stays on here; it is the missing rule that must keep the notches
             // out.
             off = {QStringLiteral("A14")};
         },
         0},
        {"another fix's rule switched off", [](TrackStats& s, Thresholds&, ExportSettings&, QStringList& off) {
             hum(s, 60, 30.0);
             // Switching off the rules for DC, edges and silence must not take the hum fix with
             // them.
             off = {QStringLiteral("A10"), QStringLiteral("A9"), QStringLiteral("A7")};
         },
         60},
    };
    QTemporaryDir out;
    for (const auto& c : cases) {
        TrackStats s = quiet_edges();
        Settings st;
        sales::ExportRequest request;
        request.cfg = all_fixes();
        // One track in one format gives exactly one job, which the checks on jobs[0] rely on.
        request.cfg.formats = {QStringLiteral("wav")};
        request.cfg.cover = false;
        request.out_dir = out.path();
        // Must come after the default request is filled in, which it may override, and before the
        // work is built, because track_with copies the stats.
        if (c.change) c.change(s, st.thresholds, request.cfg, st.rules_off);
        Work w;
        w.path = QStringLiteral("/w");
        w.audio = {track_with(QStringLiteral("01.wav"), s)};
        // Planned through prepare_export with the full Settings, not through sales::plan, which is
        // given thresholds but no list of switched-off rules. Nothing is exported; only the plan
        // is examined.
        const sales::ExportPlan plan = sales::prepare_export(w, request, st);
        // A refused plan ends the test here, before its jobs are read. The refusal is dereferenced
        // in the message, which gtest evaluates only when the assertion fails.
        ASSERT_FALSE(plan.refusal) << c.name << ": " << plan.refusal->message.toStdString();
        ASSERT_EQ(plan.jobs.size(), 1u) << c.name;
        EXPECT_EQ(plan.jobs[0].fixes.hum, c.expected) << c.name;
        // Nothing else of the quiet track changes.
        EXPECT_EQ(plan.jobs[0].fixes.any(), c.expected != 0) << c.name;
        // With the fix on, the notches go exactly where the rule speaks.
        if (request.cfg.fix_hum) {
            QStringList raised;
            // With the fix option off the rule would still speak while no notch is planned, hence
            // the condition around this comparison.
            for (const Finding& f : checks::run(w, st))
                if (f.code == QLatin1String("A14")) raised << f.title;
            EXPECT_EQ(raised, c.expected ? QStringList{QStringLiteral("ハムノイズ %1 Hz").arg(c.expected)} : QStringList())
                << c.name;
        }
        // What the dialog counts, switches aside, for a rule that is on.
        EXPECT_EQ(sales::fixable_tracks(w, {QString()}, ExportSettings{}, st.thresholds).hum,
                  checks::mains_hum(s, st.thresholds) ? 1 : 0)
            << c.name;
    }
}

// Trimming keeps the versions of a track in step and of one length: each
// end of every version loses the same, the least that any of them can spare
// (their silence there less the second kept), and a version whose silence
// is too short to report is trimmed with its partner. A track without a
// version elsewhere keeps its own cut.
TEST(ExportFixes, TrimmingCutsEveryVersionOfATrackAlike) {
    struct Case {
        const char* name;
        // Counted in blocks of 0.1 s: 140 silent blocks are 14 s, of which 13 can be spared with
        // one second kept.
        int wet_head, wet_tail, dry_head, dry_tail;  // silent blocks at each end
        double head, tail;                            // seconds cut from both
    };
    // In the first case the wet version has 3 s and can spare 2, the dry one 14 s and can spare
    // 13, so both lose 2. With tails of 15 and 12 s both lose 11. In the last case 5 and 6 s could
    // spare something, but neither passes the 10 s that make a finding, so nothing starts a cut.
    const Case cases[] = {
        {"dry silence reported, the wet version's shorter", 30, 0, 140, 0, 2.0, 0.0},
        {"the wet version has rain where the dry one is silent", 0, 0, 140, 0, 0.0, 0.0},
        {"both reported, the shorter one decides", 120, 0, 140, 0, 11.0, 0.0},
        {"tails of two lengths", 0, 150, 0, 120, 0.0, 11.0},
        {"neither long enough to report", 50, 50, 60, 60, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        TrackStats wet = quiet_edges(), dry = quiet_edges(), alone = quiet_edges();
        silence(wet, 0, c.wet_head);
        // A count of 0 makes this start at block 300, one past the end, which is harmless because
        // the loop then writes nothing.
        silence(wet, 300 - c.wet_tail, c.wet_tail);
        silence(dry, 0, c.dry_head);
        silence(dry, 300 - c.dry_tail, c.dry_tail);
        // The track without a partner keeps the same 14 s of silence in every case, so its own cut
        // must stay at 13 s whatever happens to the pair.
        silence(alone, 0, 140);
        Work w;
        w.path = QStringLiteral("/w");
        // The same file name under the two source folders makes two versions of one track. 02.wav
        // exists in one folder only, so it has no partner to keep in step with.
        w.audio = {track_with(S("本編/SEあり/01.wav"), wet), track_with(S("本編/SEなし/01.wav"), dry),
                   track_with(S("本編/SEあり/02.wav"), alone)};
        ExportSettings cfg;
        cfg.formats = {QStringLiteral("wav")};
        cfg.trim_silence = true;
        const QStringList sources{S("本編/SEあり"), S("本編/SEなし")};
        const std::vector<Job> jobs = sales::plan(w, sources, cfg, QStringLiteral("/out"));
        ASSERT_EQ(jobs.size(), 3u) << c.name;
        // The dialog's count is what the plan will cut.
        EXPECT_EQ(sales::fixable_tracks(w, sources, cfg, Thresholds{}).trim, c.head > 0 || c.tail > 0 ? 3 : 1) << c.name;
        for (const Job& j : jobs) {
            // Both versions of 01 are held to the same expected cuts, which is the point of the
            // test; the other track expects 13 s at the head and none at the tail.
            const bool paired = j.src.rel.endsWith(QLatin1String("01.wav"));
            EXPECT_EQ(j.fixes.cut_head, std::llround((paired ? c.head : 13.0) * RATE)) << c.name << " " << j.src.rel.toStdString();
            EXPECT_EQ(j.fixes.cut_tail, std::llround((paired ? c.tail : 0.0) * RATE)) << c.name << " " << j.src.rel.toStdString();
        }
    }
}

TEST(ExportFixes, FadeLengthFromThePeakAfterTheGain) {
    // The expected length is 0.01 s * 10^((peak - click + 12) / 60), held between 0.02 and 1 s.
    // Peak 0 against click -30 gives 0.01 * 10^(42/60) = 0.0501 s. On a cubic curve the gain 10 ms
    // into that fade is (0.01 / 0.0501)^3, or -42 dB, which is 12 dB under the click level.
    const struct {
        double peak_db, click_db, sec;
    } cases[] = {
        {0.0, -30.0, 0.01 / std::pow(10.0, -42.0 / 60.0)},  // full scale: about 50 ms
        {-20.0, -30.0, 0.01 / std::pow(10.0, -22.0 / 60.0)},
        {-40.0, -30.0, 0.02},                                 // already below: the shortest fade
        {+6.0, -150.0, 1.0},                                  // the longest
        {0.0, -std::numeric_limits<double>::infinity(), 1.0},
        {-std::numeric_limits<double>::infinity(), -30.0, 0.02},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(sales::detail::fade_seconds(c.peak_db, c.click_db), c.sec, 1e-12) << c.peak_db << " " << c.click_db;
    // A plain number beside the formula, so that the length is also checked against something not
    // computed from the same expression.
    EXPECT_NEAR(sales::detail::fade_seconds(0.0, -30.0), 0.0501, 0.0001);

    // Planning takes the loudness gain into account: a track raised until
    // its peak meets the ceiling gets the longer fade.
    TrackStats s = quiet_edges();
    // Well above the -40 dB click level, so both plans contain a fade-in whose lengths can be
    // compared.
    s.head_step_db = -10.0;
    ExportSettings cfg = all_fixes();
    cfg.formats = {QStringLiteral("wav")};
    Work w;
    w.audio = {track_with(QStringLiteral("01.wav"), s)};
    const auto plain = sales::plan(w, {QString()}, cfg, QStringLiteral("/out"));
    cfg.normalize = true;
    // From -20 LUFS this asks for +10 dB, but the -6 dB peak may rise only to -1, so the plan has
    // to settle for +5.
    cfg.target_lufs = -10.0;
    const auto raised = sales::plan(w, {QString()}, cfg, QStringLiteral("/out"));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].gain_db, 5.0);  // -6 dBTP held at -1
    EXPECT_EQ(plain[0].fixes.fade_in, std::llround(sales::detail::fade_seconds(-6.0, -40.0) * RATE));
    // The raised peak of -1 gives about 71 ms, or 3398 samples, against 2805 samples for the
    // unraised track.
    EXPECT_EQ(raised[0].fixes.fade_in, std::llround(sales::detail::fade_seconds(-1.0, -40.0) * RATE));
    EXPECT_GT(raised[0].fixes.fade_in, plain[0].fixes.fade_in);
}

// ---- the filters --------------------------------------------------------

TEST(ExportFixes, WithEveryFixOffTheCommandsAreUnchanged) {
    // A track that needs every fix; with the options off it must not show.
    TrackStats s = quiet_edges();
    // Both edge steps, the offset and 15 s of leading silence are past their limits, so a fix
    // leaking through a switched-off option would show in the arguments.
    s.head_step_db = s.tail_step_db = 0.0;
    s.dc = {0.1, 0.1};
    silence(s, 0, 150);
    ExportSettings cfg;
    // The jobs come out in this order, and expected[] below is indexed the same way.
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")};
    cfg.tag_album = S("アルバム");
    cfg.normalize = true;  // -20 LUFS to -18: +2 dB
    Work w;
    w.audio = {track_with(S("01 はじめに.wav"), s)};
    const auto jobs = sales::plan(w, {QString()}, cfg, QStringLiteral("/out"));
    ASSERT_EQ(jobs.size(), 4u);
    const QString in = S("/w/01 はじめに.wav");
    // Common start of the four commands: ffmpeg must not read the terminal (-nostdin), reports
    // errors only, and overwrites an existing output file (-y).
    const QStringList head{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                           QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), in};
    // The cover is the second input, which is why the picture is mapped as 1:v:0 below. The WAV
    // command leaves it out even though a cover path is passed in.
    const QStringList cover{QStringLiteral("-i"), QStringLiteral("/w/c.jpg")};
    const QStringList maps{QStringLiteral("-map"), QStringLiteral("0:a:0")};
    const QStringList pic{QStringLiteral("-map"), QStringLiteral("1:v:0"), QStringLiteral("-c:v"), QStringLiteral("copy"),
                          QStringLiteral("-disposition:v:0"), QStringLiteral("attached_pic")};
    // -map_metadata -1 drops the tags of the source and bitexact keeps ffmpeg's own version marks
    // out, so the file carries the tags listed here. The title is the file name without its
    // leading number.
    const QStringList tags{QStringLiteral("-fflags"),   QStringLiteral("+bitexact"),     QStringLiteral("-flags:a"),
                           QStringLiteral("+bitexact"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
                           QStringLiteral("-metadata"), S("title=はじめに"),              QStringLiteral("-metadata"),
                           QStringLiteral("track=1/1"), QStringLiteral("-metadata"),     S("album=アルバム")};
    // WAV and FLAC end in an s32 resampling stage with triangular dither, while MP3 and AAC get
    // the plain resampler. No timestamp, trim, notch or fade stage may appear in front of the
    // gain.
    const QStringList expected[] = {
        head + maps +
            QStringList{QStringLiteral("-af"),
                        QStringLiteral("volume=2.0dB,aresample=osr=48000:osf=s32:dither_method=triangular"),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")} +
            tags + QStringList{S("/out/wav/01 はじめに.wav")},
        head + cover + maps + pic +
            QStringList{QStringLiteral("-af"),
                        QStringLiteral("volume=2.0dB,aresample=osr=48000:osf=s32:dither_method=triangular"),
                        QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-bits_per_raw_sample"),
                        QStringLiteral("24")} +
            tags + QStringList{S("/out/flac/01 はじめに.flac")},
        head + cover + maps + pic +
            QStringList{QStringLiteral("-af"), QStringLiteral("volume=2.0dB,aresample=osr=48000"), QStringLiteral("-c:a"),
                        QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("320k"),
                        QStringLiteral("-id3v2_version"), QStringLiteral("3"), QStringLiteral("-metadata:s:a:0"),
                        QStringLiteral("encoder=LAME")} +
            tags + QStringList{S("/out/mp3/01 はじめに.mp3")},
        head + cover + maps + pic +
            QStringList{QStringLiteral("-af"), QStringLiteral("volume=2.0dB,aresample=osr=48000"), QStringLiteral("-c:a"),
                        QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("256k"), QStringLiteral("-movflags"),
                        QStringLiteral("+faststart")} +
            tags + QStringList{S("/out/m4a/01 はじめに.m4a")},
    };
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_FALSE(jobs[i].fixes.any()) << jobs[i].fmt.toStdString();
        // The whole argument list is compared, order included, because ffmpeg applies options to
        // the input or output file that follows them.
        EXPECT_EQ(sales::command(jobs[i], cfg, QStringLiteral("/w/c.jpg")), expected[i]) << jobs[i].fmt.toStdString();
    }
}

TEST(ExportFixes, FilterStagesBeforeTheGainInOrder) {
    // Returns the filter chain of one job. MP3 is used so that the chain ends in the plain
    // aresample stage without dither.
    const auto af = [](const Fixes& f, double gain) {
        TrackStats s = quiet_edges();
        Job j{track_with(QStringLiteral("01.wav"), s), QStringLiteral("mp3"), QStringLiteral("/out/01.mp3"), gain, false,
              1, 1, f};
        const QStringList a = sales::command(j, ExportSettings{}, QString());
        // Takes the argument after -af. Were that option missing, indexOf would give -1 and this
        // would return the first argument; the chains tested here all hold at least the resampling
        // stage.
        return a.value(a.indexOf(QStringLiteral("-af")) + 1);
    };
    // In the full case the tail cut ends the trim at 1440000 - 456000 = 984000. What remains is
    // 552000 samples, so a 1200-sample fade-out starts at 550800. Fade positions count from the
    // trimmed start because asetpts renumbers the samples after atrim. Trim, DC, hum, fades and
    // gain must come in this order.
    const struct {
        const char* name;
        Fixes fixes;
        double gain;
        const char* chain;
    } cases[] = {
        {"everything",
         {1440000, 432000, 456000, true, 2400, 1200, 60},
         -3.5,
         "asetpts=N/SR/TB,atrim=start_sample=432000:end_sample=984000,asetpts=N/SR/TB,highpass=f=5:p=2:r=f64,{hum},"
         "afade=t=in:ss=0:ns=2400:curve=cub,afade=t=out:ss=550800:ns=1200:curve=cub,volume=-3.5dB,aresample=osr=48000"},
        {"head cut only", {1440000, 432000, 0, false, 0, 0}, 0.0,
         "asetpts=N/SR/TB,atrim=start_sample=432000,asetpts=N/SR/TB,aresample=osr=48000"},
        {"tail cut only", {1440000, 0, 456000, false, 0, 0}, 0.0,
         "asetpts=N/SR/TB,atrim=end_sample=984000,asetpts=N/SR/TB,aresample=osr=48000"},
        {"DC only", {1440000, 0, 0, true, 0, 0}, 1.0,
         "asetpts=N/SR/TB,highpass=f=5:p=2:r=f64,volume=1.0dB,aresample=osr=48000"},
        {"hum only", {1440000, 0, 0, false, 0, 0, 50}, 0.0, "asetpts=N/SR/TB,{hum},aresample=osr=48000"},
        {"fade-out at the untrimmed end", {1440000, 0, 0, false, 0, 2400}, 0.0,
         "asetpts=N/SR/TB,afade=t=out:ss=1437600:ns=2400:curve=cub,aresample=osr=48000"},
    };
    for (const auto& c : cases) {
        // The hum stage sits after the trim, so its run-in has to be sized for the samples left
        // over, not for the length of the source.
        const std::int64_t kept = c.fixes.frames - c.fixes.cut_head - c.fixes.cut_tail;
        EXPECT_EQ(af(c.fixes, c.gain),
                  QString::fromLatin1(c.chain).replace(QStringLiteral("{hum}"), sales::detail::hum_filter(c.fixes.hum, RATE, kept)))
            << c.name;
    }
}

TEST(ExportFixes, HumFilterPrimesOnWholePeriodsThenNotchesInPairs) {
    // Five harmonics with two identical notches on each. The width is a Q: 30 at the fundamental
    // makes a notch about 1.7 Hz wide at 50 Hz, while 500 at the second harmonic makes one of 0.2
    // Hz.
    const auto notches = [](int f) -> QString {
        QStringList n;
        for (int k = 1; k <= 5; ++k) {
            const QString one = QStringLiteral("bandreject=f=%1:t=q:w=%2:r=f64").arg(k * f).arg(k == 1 ? 30 : 500);
            n << one << one;
        }
        return n.join(QLatin1Char(','));
    };
    // aloop puts `loops` extra copies of the first `span` samples in front, so the narrow notches
    // can settle before the track starts. The closing atrim drops exactly loops * span samples,
    // which restores the original length.
    const auto primed = [&notches](int f, int loops, int span) -> QString {
        return QStringLiteral("aloop=loop=%1:size=%2:start=0,").arg(loops).arg(span) + notches(f) +
               QStringLiteral(",atrim=start_sample=%1,asetpts=N/SR/TB").arg(loops * span);
    };
    // One chain is spelled out in full, so the helpers above are not the only reference. Twelve
    // repeats of 48000 samples are 576000, the same number the final trim removes.
    EXPECT_EQ(sales::detail::hum_filter(50, 48000, 1440000),
              QStringLiteral("aloop=loop=12:size=48000:start=0,"
                             "bandreject=f=50:t=q:w=30:r=f64,bandreject=f=50:t=q:w=30:r=f64,"
                             "bandreject=f=100:t=q:w=500:r=f64,bandreject=f=100:t=q:w=500:r=f64,"
                             "bandreject=f=150:t=q:w=500:r=f64,bandreject=f=150:t=q:w=500:r=f64,"
                             "bandreject=f=200:t=q:w=500:r=f64,bandreject=f=200:t=q:w=500:r=f64,"
                             "bandreject=f=250:t=q:w=500:r=f64,bandreject=f=250:t=q:w=500:r=f64,"
                             "atrim=start_sample=576000,asetpts=N/SR/TB"));
    // The repeated stretch must hold whole periods in a whole number of samples, or the hum would
    // jump in phase at the seam. At 22.05 kHz a 60 Hz period is 367.5 samples, so pairs of 735 are
    // used. A track of 2000 samples holds two periods of 960, and 300 repeats of 1920 again make
    // 12 s. With 959 samples or no rate there is no whole period to repeat.
    const struct {
        const char* name;
        int freq, rate;
        std::int64_t frames;
        QString chain;
    } cases[] = {
        {"60 Hz at 44.1 kHz: sixty periods of 735 samples", 60, 44100, 441000, primed(60, 12, 44100)},
        {"60 Hz at 22.05 kHz: periods of 367.5 samples, taken in twos", 60, 22050, 220500, primed(60, 12, 22050)},
        {"50 Hz at 11.025 kHz: periods of 220.5 samples, taken in twos", 50, 11025, 110250, primed(50, 12, 11025)},
        {"a track shorter than the seam loops its whole periods", 50, 48000, 2000, primed(50, 300, 1920)},
        {"shorter than a period: no priming", 50, 48000, 959, notches(50)},
        {"no rate: no priming", 60, 0, 48000, notches(60)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sales::detail::hum_filter(c.freq, c.rate, c.frames).toStdString(), c.chain.toStdString()) << c.name;

    // A mains measured off its nominal frequency: the notches sit on it, and
    // the run-in repeats the whole periods nearest a second of it (50 of
    // 959.04 samples: 47952, within half a sample).
    QStringList tuned;
    for (int k = 1; k <= 5; ++k) {
        // With an offset the frequencies are written with three decimals, and the offset grows
        // with the harmonic: 50.050, 100.100, 150.150 and so on.
        const QString one = QStringLiteral("bandreject=f=%1:t=q:w=%2:r=f64")
                                .arg(QString::number(k * 50.05, 'f', 3))
                                .arg(k == 1 ? 30 : 500);
        tuned << one << one;
    }
    // Twelve repeats of 47952 samples would be 575424, short of the 576000 that make 12 s, so a
    // thirteenth is needed and the trim becomes 623376.
    EXPECT_EQ(sales::detail::hum_filter(50, 48000, 1440000, 0.05),
              QStringLiteral("aloop=loop=13:size=47952:start=0,") + tuned.join(QLatin1Char(',')) +
                  QStringLiteral(",atrim=start_sample=623376,asetpts=N/SR/TB"));
    // Too little to tell from a second, or more than any grid strays: the
    // nominal frequency.
    EXPECT_EQ(sales::detail::hum_filter(50, 48000, 1440000, 0.0001), sales::detail::hum_filter(50, 48000, 1440000));
    EXPECT_EQ(sales::detail::hum_filter(50, 48000, 1440000, 0.7), sales::detail::hum_filter(50, 48000, 1440000));
}

// ---- counts and texts for the front ends ----------------------------------

TEST(ExportFixes, CountsPerTrackNotPerFile) {
    TrackStats loud = quiet_edges();
    loud.head_step_db = -3.0;
    TrackStats dc_and_silent = quiet_edges();
    // The offset is on the right channel alone, and the track must still count as one that needs
    // the DC fix.
    dc_and_silent.dc = {0.0, 0.03};
    silence(dc_and_silent, 0, 120);
    hum(dc_and_silent, 60, 20.0);
    TrackStats short_silence = quiet_edges();
    silence(short_silence, 0, 105);  // 10.5 s: flagged, but nothing to cut with 11 s kept
    Work w;
    w.audio = {track_with(QStringLiteral("a/01.wav"), loud), track_with(QStringLiteral("a/02.wav"), dc_and_silent),
               track_with(QStringLiteral("a/03.wav"), short_silence), track_with(QStringLiteral("b/01.wav"), loud)};
    ExportSettings cfg;  // every fix off: the counts say what each would do
    // The four counts are edges, DC, trimmed silence and hum. Track 02 adds to three of them at
    // once, and the silence count is 2 because 03 is also over the 10 s limit.
    EXPECT_EQ(sales::fixable_tracks(w, {QStringLiteral("a")}, cfg, Thresholds{}), (sales::FixCounts{1, 1, 2, 1}));
    EXPECT_EQ(sales::fixable_tracks(w, {QStringLiteral("a"), QStringLiteral("b")}, cfg, Thresholds{}),
              (sales::FixCounts{2, 1, 2, 1}));
    cfg.keep_silence_sec = 11.0;
    // With 11 s kept, the 12 s silence can still lose one second but the 10.5 s one cannot, so the
    // silence count falls from 2 to 1.
    EXPECT_EQ(sales::fixable_tracks(w, {QStringLiteral("a")}, cfg, Thresholds{}), (sales::FixCounts{1, 1, 1, 1}));
    // A folder that matches no track gives zero counts.
    EXPECT_EQ(sales::fixable_tracks(w, {QStringLiteral("c")}, cfg, Thresholds{}), (sales::FixCounts{}));

    cfg = all_fixes();
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("mp3")};
    const auto jobs = sales::plan(w, {QStringLiteral("a")}, cfg, QStringLiteral("/out"));
    // Three tracks in two formats. The files of one track stand next to each other, so jobs 0 and
    // 1 are the first track, 2 and 3 the second, 4 and 5 the third.
    ASSERT_EQ(jobs.size(), 6u);
    // The second argument lists the failed jobs; an empty list means every planned file was
    // written.
    EXPECT_EQ(sales::fixed_tracks(jobs, {}), (sales::FixCounts{1, 1, 2, 1}));
    // A track counts when one of its files was written.
    EXPECT_EQ(sales::fixed_tracks(jobs, {{jobs[0], QStringLiteral("x")}}), (sales::FixCounts{1, 1, 2, 1}));
    // Both files of the first track failed, so its edge fix no longer counts and the other figures
    // stay.
    EXPECT_EQ(sales::fixed_tracks(jobs, {{jobs[0], QStringLiteral("x")}, {jobs[1], QStringLiteral("x")}}),
              (sales::FixCounts{0, 1, 2, 1}));
    // Losing both files of the second track takes away the one DC fix, the one hum fix and one of
    // the two silence cuts.
    EXPECT_EQ(sales::fixed_tracks(jobs, {{jobs[2], QStringLiteral("x")}, {jobs[3], QStringLiteral("x")}}),
              (sales::FixCounts{1, 0, 1, 0}));

    // The fade of 0.0584 s is shown rounded to two decimals. The silence texts below give what is
    // cut, not what was found: 12 - 1 = 11.0 s and 10.5 - 1 = 9.5 s.
    EXPECT_EQ(sales::fix_summary(jobs[0]), S("フェードイン 0.06 秒"));
    EXPECT_EQ(sales::fix_summary(jobs[2]), S("DC 除去、ハム除去、先頭の無音を 11.0 秒詰める"));
    EXPECT_EQ(sales::fix_summary(jobs[4]), S("先頭の無音を 9.5 秒詰める"));

    // A rule switched off takes its fix along.
    ExportSettings off = all_fixes();
    // A9 governs the edge fades and A7 the silence cut. The settings are changed in place, so the
    // second call below works on what this one left.
    sales::drop_fixes_of_rules_off(off, {QStringLiteral("A9"), QStringLiteral("A7")});
    EXPECT_FALSE(off.fix_edges);
    EXPECT_TRUE(off.fix_dc);
    EXPECT_FALSE(off.trim_silence);
    EXPECT_TRUE(off.fix_hum);
    sales::drop_fixes_of_rules_off(off, {QStringLiteral("A14")});
    EXPECT_TRUE(off.fix_dc);
    EXPECT_FALSE(off.fix_hum);
}

// ---- on real audio: the re-check of the written files ------------------

namespace {

// An abrupt start and end with a 3 % DC offset; 11 s of silence before and
// 10.5 s after a tone that carries a 3 % offset (0.57 % over the file);
// and a clean track.
class ExportFixesRun : public ::testing::Test {
protected:
    // Runs once for the whole suite, as writing and analyzing the files is the slow part. Tests
    // must treat the shared work as read-only.
    static void SetUpTestSuite() {
        tmp_ = new QTemporaryDir;
        const QString root = tmp_->filePath(S("作品"));
        constexpr double two_pi = 2 * std::numbers::pi;
        // The cosine starts at its crest, so the first sample is 0.5 + 0.03 = 0.53, or -5.5 dBFS.
        // Six seconds hold 2640 whole cycles, so the last sample lies close to the same height.
        write_wav(root + S("/01 いきなり.wav"), RATE, 2, 6 * RATE,
                  [](long long i, int) { return 0.5 * std::cos(two_pi * 440.0 * static_cast<double>(i) / RATE) + 0.03; },
                  WavFormat::Pcm24);
        // 26.5 s in whole samples: 11 s of silence, 5 s of tone and 10.5 s of silence.
        write_wav(root + S("/02 無音.wav"), RATE, 2, 265 * RATE / 10,
                  [](long long i, int) {
                      const double t = static_cast<double>(i) / RATE;
                      if (t < 11.0 || t >= 16.0) return 0.0;
                      const double env = std::min({1.0, (t - 11.0) / 0.2, (16.0 - t) / 0.2});
                      // The 0.03 offset lasts 5 of the 26.5 s, so its mean over the file is
                      // 0.0057. That is just above the limit of 0.005.
                      return 0.3 * env * std::sin(two_pi * 330.0 * t) + 0.03;
                  },
                  WavFormat::Pcm24);
        write_wav(root + QStringLiteral("/03 clean.wav"), RATE, 2, 5 * RATE,
                  [](long long i, int) {
                      const double t = static_cast<double>(i) / RATE;
                      // The ramps bring both ends to zero and there is no offset, so this track
                      // gives no rule a reason to speak and must pass through without a fix.
                      return 0.3 * std::min({1.0, t / 0.2, (5.0 - t) / 0.2}) * std::sin(two_pi * 550.0 * t);
                  },
                  WavFormat::Pcm24);
        // The scan lists the files and the analysis then fills in their stats; the checks and the
        // plan need both steps, in this order.
        work_ = new Work(scan::scan(root));
        analyze::analyze_work(*work_);
    }
    static void TearDownTestSuite() {
        delete work_;
        delete tmp_;
    }

    static QStringList fix_findings(const Work& w) {
        QStringList out;
        for (const Finding& f : checks::run(w, Settings{}))
            if (f.code == QLatin1String("A7") || f.code == QLatin1String("A9") || f.code == QLatin1String("A10"))
                out << f.code + QLatin1Char(' ') + f.rel + QLatin1Char(' ') + f.title;
        // Sorted so that the comparisons do not depend on the order in which the rules report.
        out.sort();
        return out;
    }

    static QTemporaryDir* tmp_;
    static Work* work_;
};

QTemporaryDir* ExportFixesRun::tmp_ = nullptr;
Work* ExportFixesRun::work_ = nullptr;

}  // namespace

TEST_F(ExportFixesRun, TheWrittenFilesNoLongerRaiseTheFindings) {
    const Work& w = *work_;
    // The starting point has to be proven first: without these six findings, the empty list
    // expected of the written files would show nothing.
    ASSERT_EQ(fix_findings(w),
              (QStringList{S("A10 01 いきなり.wav DC オフセット 3.00 %（L）"), S("A10 02 無音.wav DC オフセット 0.57 %（L）"),
                           S("A7 02 無音.wav 先頭の無音 11.0 秒"), S("A7 02 無音.wav 末尾の無音 10.5 秒"),
                           S("A9 01 いきなり.wav 冒頭が波形の途中から始まります（−5.5 dBFS）"),
                           S("A9 01 いきなり.wav 末尾が途中でぶつ切りです（−5.5 dBFS）")}));
    // Taken before the export and compared after it, to show that the source folder is left
    // untouched.
    const QStringList before = tree_snapshot(w.path);
    QTemporaryDir out;

    ExportSettings cfg = all_fixes();
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")};
    cfg.normalize = true;
    cfg.target_lufs = -18.0;
    const auto jobs = sales::plan(w, {QString()}, cfg, out.path(), Thresholds{});
    ASSERT_EQ(jobs.size(), 12u);

    // The clean track's commands are those of an export without fixes.
    ExportSettings plain = cfg;
    plain.fix_edges = plain.fix_dc = plain.trim_silence = plain.fix_hum = false;
    // Planned into the same output folder, so the commands of the two plans can be compared as a
    // whole, output path included.
    const auto plain_jobs = sales::plan(w, {QString()}, plain, out.path(), Thresholds{});
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].out.toStdString());
        // Three tracks in four formats make the 12 jobs, and the four of the clean track are the
        // ones without a fix.
        EXPECT_EQ(jobs[i].fixes.any(), jobs[i].src.rel != QLatin1String("03 clean.wav"));
        if (!jobs[i].fixes.any()) {
            EXPECT_EQ(sales::command(jobs[i], cfg, QString()), sales::command(plain_jobs[i], plain, QString()));
        }
    }
    // One track with abrupt edges, two with an offset, one with silence to cut, and no hum.
    EXPECT_EQ(sales::fixed_tracks(jobs, {}), (sales::FixCounts{1, 2, 1, 0}));

    const auto failures = sales::run(jobs, cfg, QString());
    ASSERT_TRUE(failures.empty()) << failures.front().error.toStdString();
    EXPECT_EQ(tree_snapshot(w.path), before);

    // The results are read back from disk and measured afresh, so this checks the audio ffmpeg
    // wrote and not what the plan promised.
    Work written = scan::scan(out.path());
    analyze::analyze_work(written);
    ASSERT_EQ(written.audio.size(), 12u);
    EXPECT_EQ(fix_findings(written), QStringList());

    for (const Job& j : jobs) {
        SCOPED_TRACE(j.out.toStdString());
        const QString rel = QDir(out.path()).relativeFilePath(j.out);
        // Matched by relative path, because the scan need not list the files in the order of the
        // jobs.
        const auto it = std::find_if(written.audio.begin(), written.audio.end(),
                                     [&](const AudioFile& a) { return a.rel == rel; });
        ASSERT_NE(it, written.audio.end());
        ASSERT_TRUE(it->stats && it->stats->lufs);
        // Nothing audible was cut or faded away: the alignment holds.
        ASSERT_FALSE(j.capped);
        // This holds only for a gain that was not held down by the peak ceiling, which is why a
        // capped job stops the test just before.
        EXPECT_NEAR(*it->stats->lufs, cfg.target_lufs, 0.1);
        // The length is the source's without the silence cut off; the
        // AAC encoder pads its last frame in any case.
        const double cut = static_cast<double>(j.fixes.cut_head + j.fixes.cut_tail) / RATE;
        if (j.fmt != QLatin1String("m4a")) {
            EXPECT_NEAR(it->stats->duration, j.src.stats->duration - cut, 0.02);
        }
        if (j.src.rel == S("02 無音.wav")) {
            EXPECT_NEAR(cut, 19.5, 1e-9);  // 11 - 1 at the start, 10.5 - 1 at the end
        }
    }
}

// ---- on real audio: hum notched out of speech ---------------------------

namespace {

constexpr double HUM_SEC = 6.0;
// Room tone before the voice: the quietest second, where the notches have
// only just started.
constexpr double OPENING_SEC = 1.3;
// A pause between the two phrases. The syllables stop 0.1 s before it and resume 0.1 s after it.
constexpr double PAUSE_FROM = 2.6, PAUSE_TO = 3.4;

// Syllable-like bursts of tilted noise in two phrases around a pause, over
// white noise at -70 dBFS; with `hum`, 50 Hz and its 2nd to 5th harmonics
// at -55 dBFS together. The same noise either way, so the two files differ
// by the hum alone. One vector per channel.
std::vector<std::vector<double>> speech_samples(bool with_hum) {
    const auto frames = static_cast<size_t>(HUM_SEC * RATE);
    std::vector<std::vector<double>> x(2, std::vector<double>(frames));
    struct Burst {
        double from, to;
    };
    std::vector<Burst> bursts;
    // The phrases run from 1.3 to 2.5 s and from 3.5 to 5.5 s, so the last half second is room
    // tone again.
    for (const auto& [start, end] : {std::pair{OPENING_SEC, PAUSE_FROM - 0.1}, std::pair{PAUSE_TO + 0.1, HUM_SEC - 0.5}}) {
        double t = start;
        for (int i = 0; t < end; ++i) {
            // Lengths cycle through 0.12 to 0.30 s and gaps through 0.05 to 0.11 s, so the rhythm
            // is uneven and does not act like a steady tone. The first syllables are 1.30 to 1.42,
            // 1.47 to 1.65 and 1.73 to 1.97 s.
            const double len = 0.12 + 0.06 * (i % 4);
            // The last syllable is cut short at the end of its phrase, so it cannot run into the
            // pause.
            bursts.push_back({t, std::min(t + len, end)});
            t += len + 0.05 + 0.03 * (i % 3);
        }
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<double>& v = x[static_cast<size_t>(c)];
        // The seed depends on the channel alone, so the channels differ from each other while the
        // files with and without hum get the same noise.
        add_noise(v, -70.0, false, 11 + c);
        // A one-pole low-pass at about 1.2 kHz tilts the bursts' noise
        // towards the low end, where the notches are: harder on them than
        // a voice, which has little below 100 Hz. About -18 dBFS at a
        // syllable's height.
        Noise n(21 + c);
        double tilt = 0.0;
        // Index of the current or next syllable. Time only moves forward, so it only ever advances
        // and the list is walked once per channel.
        size_t b = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / RATE;
            tilt += 0.15 * (n.next() - tilt);
            while (b < bursts.size() && t >= bursts[b].to) ++b;
            // The squared sine rises from zero and returns to it within each syllable, so the
            // bursts add no clicks of their own.
            if (b < bursts.size() && t >= bursts[b].from)
                v[i] += 0.5 * tilt * std::pow(std::sin(std::numbers::pi * (t - bursts[b].from) / (bursts[b].to - bursts[b].from)), 2.0);
        }
        // Added last and on top, so it cannot disturb the noise sequence that both files share.
        if (with_hum) add_hum(v, RATE, 50.0, -54.0);
    }
    return x;
}

void write_speech(const QString& path, bool with_hum) {
    const std::vector<std::vector<double>> x = speech_samples(with_hum);
    write_wav(path, RATE, 2, static_cast<long long>(x[0].size()),
              [&x](long long i, int c) { return x[static_cast<size_t>(c)][static_cast<size_t>(i)]; }, WavFormat::Pcm24);
}

// The track as ffmpeg decodes it to mono.
std::vector<double> mono_samples(const QString& file) {
    QProcess p;
    // Without an input of its own, ffmpeg could wait on the terminal of the test run.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-i"), file, QStringLiteral("-ac"), QStringLiteral("1"),
                                       QStringLiteral("-f"), QStringLiteral("f64le"), QStringLiteral("-")});
    // A timeout, a crash and an error code all end in fixture_failed, so a missing or broken
    // decoder is not mistaken for a silent track.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fixture_failed("cannot decode " + file.toStdString());
    const QByteArray raw = p.readAllStandardOutput();
    // The output is bare 64-bit little-endian samples without a header, so the length follows from
    // the byte count. It is copied into doubles as it stands, which expects a little-endian
    // machine.
    std::vector<double> x(static_cast<size_t>(raw.size()) / sizeof(double));
    std::memcpy(x.data(), raw.constData(), x.size() * sizeof(double));
    return x;
}

// The RMS level in dB of a sine at `freq` in the samples from `start` to
// `end` seconds, by a Hann-windowed Goertzel.
double tone_db(const std::vector<double>& x, double freq, double start, double end) {
    const auto from = static_cast<size_t>(start * RATE);
    // The end is limited to the samples there are. The start must lie inside the signal, since the
    // subtraction is unsigned.
    const size_t n = std::min(x.size(), static_cast<size_t>(end * RATE)) - from;
    std::complex<double> acc;
    double wsum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // The Hann window keeps the other harmonics and the noise from leaking into the frequency
        // measured.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        acc += w * x[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(i) / RATE);
        wsum += w;
    }
    // A real sine puts half its amplitude at the positive frequency, hence the factor 2, and the
    // division by the square root of 2 turns amplitude into RMS. A full-scale sine reads -3 dB.
    // The floor of 1e-15 keeps the logarithm finite when nothing is found.
    return 20.0 * std::log10(std::max(2.0 * std::abs(acc) / wsum / std::sqrt(2.0), 1e-15));
}

}  // namespace

TEST(ExportHumRun, TheHumGoesAndTheSpeechKeepsItsLoudness) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath(S("作品"));
    // Outside the scanned folder, so the work holds just the track with hum.
    const QString reference = tmp.filePath(QStringLiteral("without hum.wav"));
    write_speech(root + S("/01 ハム.wav"), true);
    write_speech(reference, false);
    Work w = scan::scan(root);
    analyze::analyze_work(w);
    ASSERT_EQ(w.audio.size(), 1u);
    ASSERT_TRUE(w.audio[0].stats);
    const std::optional<checks::Hum> found = checks::mains_hum(*w.audio[0].stats, Thresholds{});
    // The rule has to hear the hum in the source first, otherwise its silence about the written
    // file would prove nothing.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->freq, 50);
    const QStringList before = tree_snapshot(w.path);

    QTemporaryDir out;
    ExportSettings cfg;
    cfg.formats = {QStringLiteral("wav")};
    // The hum fix is the single one switched on, and there is no loudness alignment, so the
    // comparison with the reference sees the notches alone.
    cfg.fix_hum = true;
    const auto jobs = sales::plan(w, {QString()}, cfg, out.path(), Thresholds{});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].fixes.hum, 50);
    const auto failures = sales::run(jobs, cfg, QString());
    ASSERT_TRUE(failures.empty()) << failures.front().error.toStdString();
    EXPECT_EQ(tree_snapshot(w.path), before);

    // Checked again, the written file has no hum.
    Work written = scan::scan(out.path());
    analyze::analyze_work(written);
    ASSERT_EQ(written.audio.size(), 1u);
    ASSERT_TRUE(written.audio[0].stats);
    const TrackStats& fixed = *written.audio[0].stats;
    // The notches' run-in is gone again: not a sample more or less.
    EXPECT_EQ(std::llround(fixed.duration * RATE), std::llround(HUM_SEC * RATE));
    EXPECT_FALSE(checks::mains_hum(fixed, Thresholds{}))
        << fixed.hum_freq << " Hz, " << fixed.hum_50_db.value_or(0.0) << " dB";

    // An independent reading of the opening, where the notches start: each
    // harmonic down by far more than the rule's margin.
    const std::vector<double> was = mono_samples(w.audio[0].path);
    const std::vector<double> is = mono_samples(jobs[0].out);
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k * 50);
        const double before_db = tone_db(was, 50.0 * k, 0.0, OPENING_SEC - 0.1);
        // Makes sure each harmonic was clearly there, so that the drop asked for below is a real
        // one.
        EXPECT_GT(before_db, -80.0);
        // The window ends at 1.2 s, before the first syllable at 1.3 s, so the reading contains
        // room tone and hum but no speech.
        EXPECT_LT(tone_db(is, 50.0 * k, 0.0, OPENING_SEC - 0.1), before_db - 30.0);
    }
    // The speech keeps its loudness: the written file against the same
    // speech made without hum.
    const analyze::Level with = analyze::measure_level(jobs[0].out, RATE, 2);
    const analyze::Level without = analyze::measure_level(reference, RATE, 2);
    ASSERT_TRUE(with.lufs && without.lufs);
    EXPECT_NEAR(*with.lufs, *without.lufs, 0.1);
    // The same by ffmpeg's own meter, which prints tenths: a rounding step
    // either way at most.
    const EburReading with_ebur = ebur128(jobs[0].out);
    const EburReading without_ebur = ebur128(reference);
    ASSERT_TRUE(with_ebur.lufs && without_ebur.lufs);
    // Two readings rounded to tenths may differ by 0.1 although the levels agree. 0.15 lets one
    // such step pass but not two.
    EXPECT_NEAR(*with_ebur.lufs, *without_ebur.lufs, 0.15);
}

namespace {

// This carries sound up to 1000 Hz, while the highest band compared ends at about 281 Hz. Fewer
// samples matter because band_db walks the whole signal once per bin.
constexpr int BAND_RATE = 2000;  // enough for the bands, and a short transform

// The track through `filters` (none: as it is), by ffmpeg, in mono at
// BAND_RATE: source and result pass the same resampler, so its own
// response drops out of their comparison.
std::vector<double> low_samples(const QString& file, const QString& filters) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    QStringList args = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file};
    // The filters run before the conversion to BAND_RATE, so the notches work at the rate of the
    // file, as they do in an export.
    if (!filters.isEmpty()) args << QStringLiteral("-af") << filters;
    args << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QString::number(BAND_RATE)
         << QStringLiteral("-f") << QStringLiteral("f64le") << QStringLiteral("-");
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fixture_failed("cannot decode " + file.toStdString() + ": " + p.readAllStandardError().toStdString());
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<double> x(static_cast<size_t>(raw.size()) / sizeof(double));
    std::memcpy(x.data(), raw.constData(), x.size() * sizeof(double));
    return x;
}

// The power in [lo, hi) Hz: the sum of the squared bins of the whole
// signal's transform that lie in it (Parseval), each by a Goertzel.
double band_db(const std::vector<double>& x, double lo, double hi) {
    const double n = static_cast<double>(x.size());
    double sum = 0.0;
    // Starts at the first bin at or above `lo` and stops before `hi`, so neighbouring bands share
    // no bin. For 20 s at 2000 Hz the bins are 0.05 Hz apart, which makes about 463 of them in the
    // band around 100 Hz.
    for (auto k = static_cast<long long>(std::ceil(lo * n / BAND_RATE)); static_cast<double>(k) * BAND_RATE / n < hi; ++k) {
        const double c = 2.0 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / n);
        double s1 = 0.0, s2 = 0.0;
        for (const double v : x) {
            const double s = v + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // The squared magnitude follows from the last two states of the recurrence, with no
        // complex arithmetic.
        sum += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    // The sum is not divided by the signal's length, so two results can be compared only for
    // signals with the same number of samples.
    return 10.0 * std::log10(sum);
}

}  // namespace

// The notches on a voice without hum, so that all they take is the voice's:
// in every third-octave band from 100 to 250 Hz, where a voice's
// fundamental and first harmonics lie and each of which holds one notch,
// less than 0.3 dB.
TEST(ExportHumRun, NotchesLeaveTheVoiceBandsAlone) {
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("voice.wav"));
    const std::vector<double> line = spoken_voice(
        QStringLiteral("Good evening. Close your eyes, and breathe slowly with me. I will stay right here, so let "
                       "the day go."),
        RATE, -8.0);
    std::vector<double> x(static_cast<size_t>(20 * RATE), 0.0);
    // The line is repeated with a second of room between, as often as it fits whole into the 20 s;
    // a copy that would run past the end is left out.
    for (size_t at = RATE / 2; at + line.size() < x.size(); at += line.size() + RATE)
        std::copy(line.begin(), line.end(), x.begin() + static_cast<std::ptrdiff_t>(at));
    add_noise(x, -58.0, true, 17);
    write_wav(source, RATE, 1, static_cast<long long>(x.size()), [&x](long long i, int) { return x[static_cast<size_t>(i)]; },
              WavFormat::Pcm24);
    const std::vector<double> was = low_samples(source, QString());
    for (const int freq : {50, 60}) {
        const std::vector<double> is =
            low_samples(source, sales::detail::hum_filter(freq, RATE, static_cast<std::int64_t>(x.size())));
        // Equal lengths show that the run-in was removed in full, and band_db needs them for a
        // fair comparison.
        ASSERT_EQ(is.size(), was.size());
        for (const double centre : {100.0, 125.0, 160.0, 200.0, 250.0}) {
            // A third-octave band reaches a sixth of an octave to either side: around 100 Hz that
            // is 89.1 to 112.2 Hz.
            const double lo = centre / std::pow(2.0, 1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
            EXPECT_NEAR(band_db(is, lo, hi), band_db(was, lo, hi), 0.3) << freq << " Hz notches, band " << centre << " Hz";
        }
    }
}

// A grid a few hundredths of a hertz off: the notches, narrow as they are,
// follow the mains the check measured, so the hum's harmonics go as they
// do on the nominal frequency. Read back at the measured frequencies.
TEST(ExportHumRun, TheNotchesFollowTheMainsAsMeasured) {
    QTemporaryDir tmp;
    const QString root = tmp.filePath(S("作品"));
    const QString source = root + S("/01 ずれたハム.wav");
    // Off by 0.05 Hz, the fifth harmonic lies at 250.25 Hz. A notch with Q 500 at 250 Hz is 0.5 Hz
    // wide, so its edge is just there and a notch on the nominal frequency would take little of
    // the hum.
    constexpr double MAINS = 50.05;
    const std::vector<double> line = spoken_voice(
        QStringLiteral("Good evening. Close your eyes, and breathe slowly with me."), RATE, -10.0);
    std::vector<double> x(static_cast<size_t>(24 * RATE), 0.0);
    // Room tone first: the quiet seconds the meter hears hum in follow one
    // another, as in a track that opens before the voice.
    for (size_t at = 10 * RATE; at + line.size() < x.size(); at += line.size() + RATE / 2)
        std::copy(line.begin(), line.end(), x.begin() + static_cast<std::ptrdiff_t>(at));
    add_noise(x, -64.0, true, 23);
    add_hum(x, RATE, MAINS, -54.0);
    write_wav(source, RATE, 1, static_cast<long long>(x.size()), [&x](long long i, int) { return x[static_cast<size_t>(i)]; },
              WavFormat::Pcm24);
    Work w = scan::scan(root);
    analyze::analyze_work(w);
    ASSERT_EQ(w.audio.size(), 1u);
    ASSERT_TRUE(w.audio[0].stats);
    ASSERT_TRUE(w.audio[0].stats->hum_offset_hz);
    // The tolerance is a tenth of the offset, so a measurement that fell back to the nominal 50 Hz
    // would not pass.
    EXPECT_NEAR(*w.audio[0].stats->hum_offset_hz, MAINS - 50.0, 0.005);
    const QStringList before = tree_snapshot(w.path);

    QTemporaryDir out;
    ExportSettings cfg;
    cfg.formats = {QStringLiteral("wav")};
    cfg.fix_hum = true;
    const auto jobs = sales::plan(w, {QString()}, cfg, out.path(), Thresholds{});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].fixes.hum, 50);
    // The plan must carry the measured offset on to the filter, beside the nominal frequency that
    // the fix is named by.
    EXPECT_NEAR(jobs[0].fixes.hum_offset, MAINS - 50.0, 0.005);
    const auto failures = sales::run(jobs, cfg, QString());
    ASSERT_TRUE(failures.empty()) << failures.front().error.toStdString();
    EXPECT_EQ(tree_snapshot(w.path), before);

    const std::vector<double> was = mono_samples(source);
    const std::vector<double> is = mono_samples(jobs[0].out);
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        // The window from 1 to 9.5 s lies within the ten seconds before the voice, and the reading
        // is taken at multiples of 50.05 Hz, where the hum really is.
        const double before_db = tone_db(was, MAINS * k, 1.0, 9.5);
        EXPECT_GT(before_db, -80.0);
        EXPECT_LT(tone_db(is, MAINS * k, 1.0, 9.5), before_db - 25.0);
    }
    // Checked again, the written file has no hum.
    Work written = scan::scan(out.path());
    analyze::analyze_work(written);
    ASSERT_EQ(written.audio.size(), 1u);
    ASSERT_TRUE(written.audio[0].stats);
    // The re-check uses the default limits again, so the hum has to be gone by the same rule that
    // would report it.
    EXPECT_FALSE(checks::mains_hum(*written.audio[0].stats, Thresholds{}));
}
