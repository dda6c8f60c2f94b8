// The loudness modes on a release-like work: whispered voices placed close
// to the ear, with the transients of such a recording (a blow at the ear,
// mouth clicks, a knock on the microphone) whose true peaks hold a
// gain-only export far below the target; beside them a take without those
// transients, the control. Every written file is read back by ffmpeg's own
// loudness filter.

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

#include "analysis/analyze_work.h"
#include "loudness.h"
#include "model/scan.h"
#include "sales.h"
#include "sales_summary.h"
#include "test_material.h"
#include "test_support.h"
#include "trial.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

constexpr int RATE = 48000;

const char* const LINES[] = {
    "おかえりなさい。今日も一日、おつかれさまでした。",
    "じゃあ、右の耳から、ゆっくりお掃除していきますね。",
    "ふふ、くすぐったいですか。もう少しだけ、じっとしていてください。",
    "今度は左の耳です。力を抜いて、深く息をしてください。",
    "おやすみなさい。また明日、ここで待っていますね。",
};

// The voice's peak and the transients' peaks (dBFS) of each take, so that
// the tracks differ in loudness and in what holds them back: transients
// about as loud as the voice's peak or a little louder, which hold a
// gain-only export at -16 or -18 LUFS between -20.8 and -24.3 LUFS.
struct Take {
    double voice_db;
    double blow_db;
    double click_db;
    double knock_db;
};
const Take TAKES[] = {
    {-8.0, -7.5, -8.5, -9.5}, {-9.0, -8.0, -10.5, -9.0}, {-7.5, -8.5, -7.0, -9.5},
    {-10.0, -10.0, -10.5, -8.5}, {-8.5, -6.5, -9.0, -10.0},
};

Channels take_of(int k, bool transients) {
    std::vector<double> v = spoken(S(LINES[k]), RATE, TAKES[k].voice_db);
    if (v.empty()) fixture_failed("no voice");
    const double seconds = static_cast<double>(v.size()) / RATE;
    const auto seed = static_cast<std::uint32_t>(10 * k);
    if (transients) {
        add_ear_blow(v, RATE, 0.45 * seconds, TAKES[k].blow_db, seed + 1);
        for (int c = 0; c < 3; ++c) add_mouth_click(v, RATE, (0.15 + 0.3 * c) * seconds, TAKES[k].click_db - c, seed + 2 + c);
        add_tap(v, RATE, 0.8 * seconds, TAKES[k].knock_db, seed + 6);
    }
    Channels x = binaural(v, RATE, 0.25, -1.5);
    mix_into(x, bed(seconds, RATE, 2, -66.0, seed + 7));  // room tone
    return x;
}

void write_take(const QString& path, const Channels& x) {
    write_wav(path, RATE, 2, static_cast<long long>(x[0].size()),
              [&x](long long f, int c) { return x[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)]; },
              WavFormat::Pcm24);
}

ExportSettings cfg_of(const QString& mode, double target, const QStringList& formats) {
    ExportSettings cfg;
    cfg.formats = formats;
    cfg.normalize = true;
    cfg.target_lufs = target;
    cfg.loudness = mode;
    cfg.cover = false;
    return cfg;
}

}  // namespace

class ExportLoudness : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have_voice_tools()) return;
        tmp_ = new QTemporaryDir;
        const QString root = tmp_->filePath(S("作品"));
        for (int k = 0; k < 5; ++k)
            write_take(root + S("/SEあり/%1_track.wav").arg(k + 1, 2, 10, QLatin1Char('0')), take_of(k, true));
        for (int k = 0; k < 2; ++k)
            write_take(root + S("/SEなし/%1_track.wav").arg(k + 1, 2, 10, QLatin1Char('0')), take_of(k, false));
        work_ = new Work(scan::scan(root));
        analyze::analyze_work(*work_);
    }
    static void TearDownTestSuite() {
        delete work_;
        delete tmp_;
        work_ = nullptr;
        tmp_ = nullptr;
    }
    void SetUp() override {
        if (!work_) GTEST_SKIP() << NO_VOICE_TOOLS;
    }

    static QTemporaryDir* tmp_;
    static Work* work_;
};

QTemporaryDir* ExportLoudness::tmp_ = nullptr;
Work* ExportLoudness::work_ = nullptr;

TEST_F(ExportLoudness, TheLimiterBringsEveryTrackToTheTargetUnderTheCeilingWhereGainAloneFallsShort) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    for (const double target : {-16.0, -18.0}) {
        SCOPED_TRACE(target);
        QTemporaryDir out;

        // Gain alone: every take with transients is held back by its peaks;
        // the control's peaks allow -18 LUFS (not quite -16). What the
        // summary reports is what ffmpeg reads.
        const bool control_fits = target == -18.0;
        const ExportSettings gain_cfg = cfg_of(S("gain"), target, {S("wav")});
        const auto gain_jobs = sales::plan(w, {S("SEあり"), S("SEなし")}, gain_cfg, out.filePath(S("gain")));
        ASSERT_EQ(gain_jobs.size(), 7u);
        std::vector<sales::Reached> gain_reached;
        ASSERT_TRUE(sales::run(gain_jobs, gain_cfg, QString(), nullptr, {}, {}, nullptr, nullptr, 0, &gain_reached).empty());
        ASSERT_EQ(gain_reached.size(), gain_jobs.size());
        for (const sales::Reached& r : gain_reached) {
            SCOPED_TRACE(r.job.src.rel.toStdString());
            const bool close = r.job.src.rel.startsWith(S("SEあり"));
            if (close || control_fits) {
                EXPECT_EQ(r.job.capped, close);
            }
            EXPECT_DOUBLE_EQ(r.gain_db, r.job.gain_db);
            EXPECT_EQ(r.limited_db, 0.0);
            const EburReading theirs = ebur128(r.job.out);
            ASSERT_TRUE(theirs.lufs && r.level.lufs);
            EXPECT_NEAR(*r.level.lufs, *theirs.lufs, 0.1);
            EXPECT_NEAR(*theirs.lufs, *r.job.src.stats->lufs + r.job.gain_db, 0.1);
            if (close) {
                EXPECT_LT(*theirs.lufs, target - 1.0) << "the fixture does not hold the gain back";
            } else if (control_fits) {
                EXPECT_NEAR(*theirs.lufs, target, 0.1);
            }
        }

        // The limiter: every file, lossless or not, at the target and under
        // the ceiling, read by ffmpeg.
        const ExportSettings cfg = cfg_of(S("limiter"), target, {S("wav"), S("mp3")});
        const auto jobs = sales::plan(w, {S("SEあり"), S("SEなし")}, cfg, out.filePath(S("limited")));
        ASSERT_EQ(jobs.size(), 14u);
        std::vector<sales::Reached> reached;
        std::vector<sales::Lowered> lowered;
        ASSERT_TRUE(sales::run(jobs, cfg, QString(), nullptr, {}, {}, nullptr, &lowered, 0, &reached).empty());
        EXPECT_TRUE(lowered.empty());
        ASSERT_EQ(reached.size(), jobs.size());
        for (const sales::Reached& r : reached) {
            SCOPED_TRACE(QString(r.job.src.rel + QLatin1Char(' ') + r.job.fmt).toStdString());
            const EburReading theirs = ebur128(r.job.out);
            ASSERT_TRUE(theirs.lufs && theirs.true_peak);
            EXPECT_NEAR(*theirs.lufs, target, deliver::LOUDNESS_TOLERANCE_LU);
            EXPECT_LE(*theirs.true_peak, sales::TP_CEILING);
            // The limiter works on the transients, and leaves the control
            // nearly alone.
            if (r.job.src.rel.startsWith(S("SEあり"))) {
                EXPECT_GT(r.limited_db, 2.0);
            } else if (control_fits) {
                EXPECT_LT(r.limited_db, 1.0);
            }
        }
        const QStringList lines = sales::reached_lines(reached);
        ASSERT_EQ(lines.size(), 7);
        EXPECT_TRUE(lines[0].startsWith(S("SEあり/01_track.wav：WAV "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(S("、MP3 ")));
        EXPECT_TRUE(lines[0].contains(S("（リミッター −"))) << lines[0].toStdString();
    }
    EXPECT_EQ(tree_snapshot(w.path), before);
}

TEST_F(ExportLoudness, AlbumModeKeepsTheTracksLevelsApartUnderTheLoudestPeak) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    QTemporaryDir out;
    const ExportSettings cfg = cfg_of(S("album"), -16.0, {S("wav")});
    const auto jobs = sales::plan(w, {S("SEあり"), S("SEなし")}, cfg, out.filePath(S("album")));
    ASSERT_EQ(jobs.size(), 7u);
    ASSERT_TRUE(sales::run(jobs, cfg, QString()).empty());

    for (const QString& folder : {S("SEあり"), S("SEなし")}) {
        SCOPED_TRACE(folder.toStdString());
        std::vector<double> src_lufs, out_lufs;
        double loudest = -99.0;
        std::optional<double> gain;
        for (const sales::Job& j : jobs) {
            if (!j.src.rel.startsWith(folder + QLatin1Char('/'))) continue;
            if (!gain) gain = j.gain_db;
            EXPECT_EQ(j.gain_db, *gain) << "one gain per folder";
            const EburReading src = ebur128(j.src.path);
            const EburReading made = ebur128(j.out);
            ASSERT_TRUE(src.lufs && made.lufs && made.true_peak);
            src_lufs.push_back(*src.lufs);
            out_lufs.push_back(*made.lufs);
            loudest = std::max(loudest, *made.true_peak);
        }
        ASSERT_GE(src_lufs.size(), 2u);
        for (std::size_t i = 1; i < src_lufs.size(); ++i)
            EXPECT_NEAR(out_lufs[i] - out_lufs[0], src_lufs[i] - src_lufs[0], 0.1) << i;
        EXPECT_LE(loudest, sales::TP_CEILING);
        // The loudest peak stops the transients' folder; the control's
        // reaches the target as a whole.
        if (folder == S("SEあり")) {
            EXPECT_GT(loudest, sales::TP_CEILING - 0.3);
        }
    }
    EXPECT_NE(jobs.front().gain_db, jobs.back().gain_db) << "each folder its own gain";
    EXPECT_EQ(tree_snapshot(w.path), before);
}

TEST_F(ExportLoudness, TrialExcerptsReachTheTargetWithTheLimiter) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    QTemporaryDir out;
    std::vector<trial::Segment> segs;
    for (const AudioFile& a : w.audio)
        if (a.rel.startsWith(S("SEあり/"))) segs.push_back(trial::Segment{a, 0.0, a.duration()});
    ASSERT_EQ(segs.size(), 5u);
    TrialSettings cfg;
    cfg.align_loudness = true;
    cfg.target_lufs = -16.0;
    cfg.loudness = S("limiter");
    cfg.digest = true;
    cfg.tags = false;
    const trial::Result r = trial::run(segs, cfg, out.filePath(S("trial")), S("作品"));
    EXPECT_TRUE(r.failures.empty());
    ASSERT_EQ(r.made.size(), 6u);  // the excerpts and the digest
    for (const QString& made : r.made) {
        SCOPED_TRACE(made.toStdString());
        const EburReading theirs = ebur128(made);
        ASSERT_TRUE(theirs.lufs && theirs.true_peak);
        EXPECT_NEAR(*theirs.lufs, -16.0, deliver::LOUDNESS_TOLERANCE_LU);
        EXPECT_LE(*theirs.true_peak, trial::TP_CEILING);
    }
    EXPECT_EQ(tree_snapshot(w.path), before);
}
