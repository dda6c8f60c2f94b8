/*
 * Pins down which findings the audio rules raise for hand-built measurements, including severity,
 * Japanese wording, time and order. No sound is decoded: a test typically takes the statistics
 * from clean(), changes a few fields and sends them through track() and audio() into
 * audio_checks(), which fills a fresh list that only() narrows to one rule code. A level in
 * block_db covers a tenth of a second, so block counts in the tests convert directly into seconds.
 * The silence and noise-floor scans are also called directly and compared with slow, plain
 * versions of themselves. The tests share no mutable state, so they can run in any order.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

#include "checks/checks_levels.h"
#include "checks/checks_audio.h"
#include "checks/findings.h"

using namespace sonaro;
using namespace sonaro::checks;

namespace {

// The typographic minus U+2212, which the finding texts print before negative levels. Expected
// strings are joined with it because an ASCII hyphen would not compare equal; the correlation
// figure in PhaseInversion is the exception and keeps the ASCII sign.
const QString M = QStringLiteral("\u2212");

// A quiet, clean stereo track that no audio rule reports: every test
// changes only what it is about.
TrackStats clean(double seconds = 120.0) {
    // Values sit inside the default limits with some room, so a test can move one field past its
    // limit without waking another rule. A new rule that reads a further field may need a harmless
    // value here too.
    TrackStats s;
    s.duration = seconds;
    s.sample_rate = 48000;
    s.channels = 2;
    s.lufs = -20.0;
    s.true_peak = -3.0;
    s.ch_rms_db = {-22.0, -22.0};
    s.ch_peak_db = {-3.0, -3.0};
    s.corr = 0.8;
    s.dc = {0.0, 0.0};
    s.head_db = -60.0;
    s.tail_db = -60.0;
    // Speech with a quiet block now and then: no silence long enough to
    // report, and a noise floor of -70.
    s.block_db.resize(static_cast<std::size_t>(seconds * 10));
    // One block in ten is at -70. For 1200 blocks that makes 120 quiet ones, and the fifth
    // percentile falls at position 0.05 * 1199 = 59.95, well inside them. Quiet blocks never touch
    // each other, so the longest silence is 0.1 s.
    for (std::size_t i = 0; i < s.block_db.size(); ++i) s.block_db[i] = i % 10 == 0 ? -70.0f : (i % 2 ? -30.0f : -25.0f);
    return s;
}

// Wraps statistics as a measured file. The folder is everything before the last slash and stays
// empty for a top-level file. The probe is left unset, which keeps such a file out of the total
// playing time.
AudioFile track(const QString& rel, const TrackStats& s) {
    AudioFile f;
    f.rel = rel;
    f.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    f.size = 1000;
    f.stats = s;
    return f;
}

// Runs the whole rule set over a work and returns the findings in the order they were added;
// several tests depend on that order. Thresholds reach the rules directly and also through the
// settings given to the adder, so both carry the same values.
std::vector<Finding> audio(const Work& w, const Thresholds& t = {}) {
    Settings s;
    s.thresholds = t;
    std::vector<Finding> out;
    Adder add(s, out);
    audio_checks(w, t, add);
    return out;
}

// Shortcut for rules that judge a track by itself. With a single file in the work there is no
// second track to compare loudness with, but the work-wide rules still run.
std::vector<Finding> audio_of(const TrackStats& s, const Thresholds& t = {}) {
    Work w;
    w.audio.push_back(track(QStringLiteral("01.wav"), s));
    return audio(w, t);
}

// Keeps the findings of one rule code in their original order, so a test is not disturbed by other
// rules that its input also triggers.
std::vector<Finding> only(const std::vector<Finding>& list, const char* code) {
    std::vector<Finding> out;
    for (const Finding& f : list)
        if (f.code == QLatin1String(code)) out.push_back(f);
    return out;
}

// Expands (count, level) pairs into one level per block. For example {{105, -70}, {500, -20}}
// becomes 605 blocks: 10.5 s of quiet followed by 50 s of sound.
std::vector<float> levels(std::initializer_list<std::pair<int, float>> spans) {
    std::vector<float> out;
    for (const auto& [count, level] : spans) out.insert(out.end(), static_cast<std::size_t>(count), level);
    return out;
}

}  // namespace

// Guards the baseline itself: if clean() raised a finding of its own, tests that expect an empty
// or exactly counted list would fail for the wrong reason.
TEST(AudioChecks, CleanTrackGivesNothing) { EXPECT_TRUE(audio_of(clean()).empty()); }

// Runs of fewer than three samples are ignored. What remains is a warning while the runs are few
// and short, and an error when one run is long, when there are many, or when the list was cut off
// and the true count is unknown.
TEST(AudioChecks, ClippingForms) {
    const QString fix = QStringLiteral("DAW でその部分のゲインを下げるか、リミッターを掛けて書き出し直してください。");
    const struct {
        const char* name;
        // Each run is start in seconds, length in samples and channel index. In the first case the
        // runs of 2 samples drop out, leaving lengths 3 and 5: two places, longest 5, first at
        // 63.9 s, shown as 1:03 because the fraction is cut off. Channels are listed in channel
        // order, so L comes before R although the first counted run is on R.
        std::vector<ClipRun> runs;
        bool truncated;
        const char* sev;
        QString title;
        QString detail;
        // The unrounded start of the first run that counts, not of the first run in the list: 63.9
        // in the first case, although shorter runs begin at 1.0 and 62.5.
        double time;
    } cases[] = {
        {"short runs",
         {{1.0, 2, 0}, {62.5, 2, 0}, {63.9, 3, 1}, {70.0, 5, 0}},
         false,
         "W",
         QStringLiteral("フルスケールに張り付いた箇所 2 か所"),
         QStringLiteral("最長 5 サンプルと短く、聴いて分かることはまれです。最初は 1:03（L・R）。"
                        "mp3 などに変換すると音割れが目立つことがあります。"),
         63.9},
        {"one long run",
         {{5.0, 8, 1}},
         false,
         "E",
         QStringLiteral("音割れ 1 か所"),
         QStringLiteral("フルスケールを超える・張り付くサンプルが続いています（最長 8 サンプル）。最初は 0:05（R）。"),
         5.0},
        {"many short runs", {}, false, "E", QStringLiteral("音割れ 20 か所"),
         QStringLiteral("フルスケールを超える・張り付くサンプルが続いています（最長 3 サンプル）。最初は 0:00（L）。"), 0.0},
        {"truncated list",
         {{3700.0, 4, 0}},
         true,
         "E",
         QStringLiteral("音割れ 1 か所以上"),
         QStringLiteral("フルスケールを超える・張り付くサンプルが続いています（最長 4 サンプル）。最初は 1:01:40（L）。"),
         3700.0},
    };
    for (const auto& c : cases) {
        TrackStats s = clean();
        s.clip_runs = c.runs;
        // An empty list in the table stands for the case with many runs, filled here with twenty
        // runs of three samples on the left channel, one per second from 0. None is long, so the
        // number alone has to make it an error.
        if (s.clip_runs.empty())
            for (int i = 0; i < 20; ++i) s.clip_runs.push_back({i * 1.0, 3, 0});
        s.clip_runs_truncated = c.truncated;
        const std::vector<Finding> a1 = only(audio_of(s), "A1");
        // Fatal on purpose: the lines below index a1[0], which would be out of range if nothing
        // was reported.
        ASSERT_EQ(a1.size(), std::size_t(1)) << c.name;
        EXPECT_EQ(a1[0].sev, QLatin1String(c.sev)) << c.name;
        EXPECT_EQ(a1[0].title, c.title) << c.name;
        EXPECT_EQ(a1[0].detail, c.detail) << c.name;
        EXPECT_EQ(a1[0].fix, fix);
        EXPECT_EQ(a1[0].rel, QStringLiteral("01.wav"));
        EXPECT_EQ(a1[0].time, c.time) << c.name;
    }

    // Two runs, but both of two samples, so the rule stays silent; the count does not make up for
    // the length.
    TrackStats under = clean();
    under.clip_runs = {{1.0, 2, 0}, {2.0, 2, 1}};
    EXPECT_TRUE(only(audio_of(under), "A1").empty());

    // Channel names follow the channel count: ch3 on a 6-channel file.
    TrackStats surround = clean();
    surround.channels = 6;
    surround.clip_runs = {{10.0, 4, 2}};
    EXPECT_TRUE(only(audio_of(surround), "A1")[0].detail.contains(QStringLiteral("最初は 0:10（ch3）。")));
}

// Two limits with strict comparison: above -1.0 dBTP gives a note, above 0.0 dBTP a warning with a
// different explanation. The fix is the same for both.
TEST(AudioChecks, TruePeakTiers) {
    const QString fix = QStringLiteral("リミッターの上限を ") + M + QStringLiteral("1 dBTP 程度にして書き出し直してください。");
    TrackStats s = clean();
    s.true_peak = -0.5;
    auto a2 = only(audio_of(s), "A2");
    ASSERT_EQ(a2.size(), std::size_t(1));
    EXPECT_EQ(a2[0].sev, QStringLiteral("I"));
    EXPECT_EQ(a2[0].title, QStringLiteral("トゥルーピーク ") + M + QStringLiteral("0.5 dBTP"));
    EXPECT_EQ(a2[0].detail, QStringLiteral("推奨値の ") + M +
                                QStringLiteral("1.0 dBTP を超えています。mp3 などに変換すると、ごくわずかに音割れすることがあります。"));
    EXPECT_EQ(a2[0].fix, fix);
    // The true peak is one figure for the whole track, so the finding carries no position.
    EXPECT_FALSE(a2[0].time);

    s.true_peak = 0.3;
    a2 = only(audio_of(s), "A2");
    ASSERT_EQ(a2.size(), std::size_t(1));
    EXPECT_EQ(a2[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a2[0].title, QStringLiteral("トゥルーピーク 0.3 dBTP"));
    EXPECT_EQ(a2[0].detail,
              QStringLiteral("0.0 dBTP を超えています。再生機器や mp3 への変換で音割れする恐れがあります。"));
    EXPECT_EQ(a2[0].fix, fix);

    s.true_peak = -1.0;  // not above tp_max
    EXPECT_TRUE(only(audio_of(s), "A2").empty());
    // A missing measurement is not treated as a level: the rule has nothing to judge and reports
    // nothing.
    s.true_peak.reset();
    EXPECT_TRUE(only(audio_of(s), "A2").empty());
}

// One rule code covers two situations. One silent side is an error, found from the channel peaks;
// a lasting level difference above 15 dB is only a note, found from the channel RMS. The silent
// side takes precedence, so a track never gets both.
TEST(AudioChecks, BalanceAndOneSidedSilence) {
    const double NEG_INF = -std::numeric_limits<double>::infinity();
    TrackStats s = clean();
    // Only the right peak is low enough to count as silence. The RMS values are 85 dB apart and
    // would pass the imbalance limit too, so a list of exactly one finding shows that the second
    // rule gives way.
    s.ch_peak_db = {-10.0, -95.0};
    s.ch_rms_db = {-25.0, -110.0};  // would also be a huge imbalance
    auto a5 = only(audio_of(s), "A5");
    ASSERT_EQ(a5.size(), std::size_t(1));
    EXPECT_EQ(a5[0].sev, QStringLiteral("E"));
    EXPECT_EQ(a5[0].title, QStringLiteral("R 側が完全に無音です"));
    EXPECT_EQ(a5[0].detail, QStringLiteral("片耳からしか聞こえません。パンやルーティングの設定ミスの疑いがあります。"));
    EXPECT_EQ(a5[0].fix, QStringLiteral("意図したものでなければ、ステレオで書き出し直してください。"));

    // The RMS values still say that the right side is the quieter one, yet the left is expected:
    // the peaks decide which side is silent. Negative infinity is the level of a channel with no
    // signal at all.
    s.ch_peak_db = {NEG_INF, -6.0};
    a5 = only(audio_of(s), "A5");
    ASSERT_EQ(a5.size(), std::size_t(1));
    EXPECT_EQ(a5[0].title, QStringLiteral("L 側が完全に無音です"));

    // With both sides silent there is no one-sided fault. The RMS values are still 85 dB apart, so
    // this also shows that the imbalance rule does not step in.
    s.ch_peak_db = {NEG_INF, NEG_INF};
    EXPECT_TRUE(only(audio_of(s), "A5").empty());

    // Both peaks are audible, so the RMS difference is judged: -20 - (-36) = 16 dB, above the
    // limit. The peaks differ by only 6 dB, which shows that they do not supply the printed
    // figure.
    s.ch_peak_db = {-3.0, -9.0};
    s.ch_rms_db = {-20.0, -36.0};
    a5 = only(audio_of(s), "A5");
    ASSERT_EQ(a5.size(), std::size_t(1));
    EXPECT_EQ(a5[0].sev, QStringLiteral("I"));
    EXPECT_EQ(a5[0].title, QStringLiteral("左右の音量差 16.0 dB（L が大きい）"));
    EXPECT_EQ(a5[0].detail,
              QStringLiteral("トラック全体を通して片側に偏っています。片耳の演出でなければ、パンの設定ミスの疑いがあります。"));
    EXPECT_EQ(a5[0].fix, QStringLiteral("意図した演出なら問題ありません。"));

    // The same difference mirrored. The printed figure stays positive and only the name of the
    // louder side changes.
    s.ch_rms_db = {-36.0, -20.0};
    EXPECT_EQ(only(audio_of(s), "A5")[0].title, QStringLiteral("左右の音量差 16.0 dB（R が大きい）"));
    s.ch_rms_db = {-20.0, -35.0};  // exactly 15: not above
    EXPECT_TRUE(only(audio_of(s), "A5").empty());

    // Mono and multichannel tracks have no sides.
    TrackStats mono = clean();
    // The levels would count as silence on one side of a stereo file. The complete list is
    // checked, not just this rule, so no other rule may react to a mono file either.
    mono.channels = 1;
    mono.ch_peak_db = {-100.0};
    mono.ch_rms_db = {-120.0};
    mono.corr.reset();
    EXPECT_TRUE(audio_of(mono).empty());
}

// The drop of the low band in mono takes priority over the correlation whenever it is present. The
// steps below change the same statistics in turn, so each one depends on the values left by those
// before it.
TEST(AudioChecks, PhaseInversion) {
    // Judged by the low band when it was measured: the correlation then
    // plays no part.
    TrackStats s = clean();
    s.corr = -0.62;
    // 8.14 is above the limit and is printed with one decimal as 8.1: with the minus sign in the
    // title, but as a plain amount in the detail, where the wording already says that it gets
    // quieter.
    s.low_fold_db = 8.14;
    auto a6 = only(audio_of(s), "A6");
    ASSERT_EQ(a6.size(), std::size_t(1));
    EXPECT_EQ(a6[0].sev, QStringLiteral("E"));
    EXPECT_EQ(a6[0].title, QStringLiteral("左右の位相が反転しています（モノラルで低域 ") + M + QStringLiteral("8.1 dB）"));
    EXPECT_EQ(a6[0].detail, QStringLiteral("低い音は左右でほぼ同じはずですが、モノラルにすると 500 Hz 以下が 8.1 dB 小さくなります。"
                                           "片側の極性が逆です。スマホのスピーカーなどでは声が痩せるか消えます。"));
    EXPECT_EQ(a6[0].fix, QStringLiteral("片側の位相反転（極性反転）を解除して書き出し直してください。"));
    // A drop this large means that nothing useful is left in mono, so the title says the low band
    // disappears instead of printing a figure.
    s.low_fold_db = 100.0;
    EXPECT_EQ(only(audio_of(s), "A6")[0].title, QStringLiteral("左右の位相が反転しています（モノラルで低域が消えます）"));
    s.low_fold_db = 4.5;  // not above fold_db; a delay between the channels, however low the correlation
    s.corr = -0.9;
    EXPECT_TRUE(only(audio_of(s), "A6").empty());

    // Without the low band, the correlation decides, and the fix does not
    // presume an inversion.
    s.low_fold_db.reset();
    // Below the limit of -0.5, so the fallback reports an error as well, but with its own title,
    // detail and a fix that asks the user to listen first.
    s.corr = -0.62;
    a6 = only(audio_of(s), "A6");
    ASSERT_EQ(a6.size(), std::size_t(1));
    EXPECT_EQ(a6[0].sev, QStringLiteral("E"));
    EXPECT_EQ(a6[0].title, QStringLiteral("左右の位相が反転しています（相関 -0.62）"));  // ASCII sign here
    EXPECT_EQ(a6[0].detail, QStringLiteral("モノラルで再生すると声が打ち消し合って消えます（スマホのスピーカーなど）。"));
    EXPECT_EQ(a6[0].fix, QStringLiteral("モノラルで聴いて確かめてください。声が消えるなら片側の極性が逆です。"
                                        "左右の時間差（バイノーラルの配置）でも相関は下がります。"));

    // Reported besides a one-sided silence.
    s.ch_peak_db = {-10.0, -95.0};
    EXPECT_EQ(only(audio_of(s), "A6").size(), std::size_t(1));

    // Exactly at the correlation limit: only values below it are reported.
    s.corr = -0.5;
    EXPECT_TRUE(only(audio_of(s), "A6").empty());
    // Now neither the low band nor the correlation is known, so there is nothing to judge.
    s.corr.reset();
    EXPECT_TRUE(only(audio_of(s), "A6").empty());
}

// A run is the index of its first block and its length in blocks. An empty input gives no runs,
// and a block exactly at the threshold is not silent.
TEST(AudioChecks, SilentRuns) {
    EXPECT_TRUE(silent_runs({}, -60).empty());
    EXPECT_TRUE(silent_runs({-10.f, -60.f, -20.f}, -60).empty());  // strictly below
    // Blocks 0 and 1 form the first run, -10 ends it, -61 at index 3 stands alone, and -80 at
    // index 5 is the last block. That last run has no louder block after it to close it, so the
    // scan has to close it at the end of the input.
    const std::vector<SilentRun> runs = silent_runs({-70.f, -70.f, -10.f, -61.f, -10.f, -80.f}, -60);
    EXPECT_EQ(runs, (std::vector<SilentRun>{{0, 2}, {3, 1}, {5, 1}}));
}

// The block scans take shortcuts for speed (bit masks of 64 blocks, a
// sampled band for the percentile); these compare them with the plain
// definitions on long inputs made to hit the edges of those shortcuts.
namespace {

// The reference for silent_runs(): walks block by block and compares in double, so a threshold
// between two float values is not rounded onto a block level.
std::vector<SilentRun> naive_runs(const std::vector<float>& b, double threshold) {
    std::vector<SilentRun> out;
    for (std::size_t i = 0; i < b.size();) {
        // Written as a negated "less than" so that NaN counts as not silent and is stepped over.
        // With >= instead, a NaN would fall through to the inner loop, which would not advance,
        // and the outer loop would never end.
        if (!(double(b[i]) < threshold)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < b.size() && double(b[i]) < threshold) ++i;
        // The block at start has already passed the comparison, so the inner loop advances at
        // least once and a run of length zero cannot arise.
        out.push_back({static_cast<long long>(start), static_cast<long long>(i - start)});
    }
    return out;
}

// The reference for noise_floor() without an offset: a full sort, then linear interpolation
// between the two nearest values. It knows nothing of the track length, so inputs compared with it
// must be long enough for the real function to answer.
std::optional<double> naive_floor(const std::vector<float>& b) {
    std::vector<double> x;
    // The strict comparison drops blocks at exactly -120, anything lower, and NaN, for which it is
    // false. NaN has to go before the sort, which needs a consistent ordering. Positive infinity
    // stays and sorts to the top.
    for (float v : b)
        if (v > -120.0) x.push_back(v);
    // Too few values for a percentile. Returning here also protects the unsigned size() - 1 below,
    // which would wrap around on an empty list.
    if (x.size() < 20) return std::nullopt;
    std::sort(x.begin(), x.end());
    // With 36000 values p is 1799.95, so the result lies 95 % of the way from x[1799] to x[1800].
    const double p = 0.05 * double(x.size() - 1);
    const auto i = static_cast<std::size_t>(std::floor(p));
    // A whole p returns the value itself, without interpolating. In the other branch x[i + 1]
    // exists, because p stays far below the last index for 20 values or more.
    return p == double(i) ? x[i] : x[i] + (p - double(i)) * (x[i + 1] - x[i]);
}

// Builds the named inputs for the comparison. The cases share one random sequence, so adding or
// reordering a case that draws numbers changes the data of those after it.
std::vector<std::pair<const char*, std::vector<float>>> long_inputs() {
    std::vector<std::pair<const char*, std::vector<float>>> cases;
    std::uint32_t seed = 12345;
    auto rnd = [&seed] {  // small LCG: the same numbers on every platform
        // Unsigned 32-bit arithmetic wraps by definition, which makes the sequence reproducible.
        // The upper 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<float> speech(36000);
    // About 15 % of the blocks are pauses between -68 and -62, the rest lie between -35 and -15.
    // At a threshold of -60 the pauses are exactly the silent blocks, and the fifth percentile
    // falls among them.
    for (float& v : speech) v = float(rnd() < 0.15 ? -62.0 - 6.0 * rnd() : -35.0 + 20.0 * rnd());
    cases.emplace_back("speech with pauses", speech);

    // Every 32nd block loud, all others quiet: a sample of those blocks
    // sees only the loud ones.
    std::vector<float> striped(40000);
    // The 1250 loud blocks split the rest into quiet runs of 31 blocks between -70 and -69. The
    // true percentile lies in that narrow band, so an estimate taken from the loud blocks has to
    // be noticed and corrected.
    for (std::size_t i = 0; i < striped.size(); ++i) striped[i] = i % 32 == 0 ? -10.0f : float(-70.0 + rnd());
    cases.emplace_back("sampled blocks unlike the rest", striped);

    // Only a few distinct levels, with digital silence, NaN and infinities.
    std::vector<float> coarse(5000);
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        const double r = rnd();
        // The levels sit on the limits: -120 is just excluded from the noise floor, and -60 is
        // just not silent at a threshold of -60. Many equal values also mean that a band of levels
        // can hold a large share of the blocks at once.
        coarse[i] = r < 0.1 ? -200.0f : r < 0.2 ? -120.0f : r < 0.5 ? -61.0f : r < 0.9 ? -60.0f : -3.0f;
    }
    // Three neighbouring blocks that comparisons treat differently: NaN is neither silent nor a
    // real level, negative infinity is silent but not real, and positive infinity is real but
    // never silent.
    coarse[77] = std::numeric_limits<float>::quiet_NaN();
    coarse[78] = -std::numeric_limits<float>::infinity();
    coarse[79] = std::numeric_limits<float>::infinity();
    cases.emplace_back("few levels", coarse);

    // Runs that start and end on the 64-block boundaries and across them;
    // a length that is no multiple of 64 or 4.
    std::vector<float> edges(64 * 7 + 3, -20.0f);
    // Gives the runs 0, 63-64, 127-130, 191, 255-257 and 320, while 383 begins the long one filled
    // in below. They cover the first block of a group, the last one, and crossings from one group
    // to the next.
    for (std::size_t i : {0, 63, 64, 127, 128, 129, 130, 191, 255, 256, 257, 320, 383}) edges[i] = -70.0f;
    // Continues from block 383 to the end: a run of 68 blocks that begins on the last bit of one
    // group, fills the next group completely and finishes in the three leftover blocks.
    for (std::size_t i = 384; i < edges.size(); ++i) edges[i] = -70.0f;
    cases.emplace_back("chunk edges", edges);

    std::vector<float> ramp(3000);
    // Rises from -119.9 to about 0.06, so all 3000 blocks count as real, though the lowest barely
    // do. The percentile position is 149.95, which puts the floor near -113.9.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(-119.9 + 0.04 * double(i));
    cases.emplace_back("rising ramp", ramp);
    // The rising version has already been copied into the list, so reversing in place does not
    // affect it. The floor must come out the same although the quiet blocks are now at the end.
    std::reverse(ramp.begin(), ramp.end());
    cases.emplace_back("falling ramp", ramp);
    return cases;
}

}  // namespace

TEST(AudioChecks, BlockScansMatchThePlainDefinitions) {
    // The threshold -1e300 leaves only negative infinity silent, and 1e300 makes everything silent
    // except NaN and positive infinity. The two values beside -60 would both round to -60 as
    // floats; only a scan that respects the difference treats blocks at exactly -60 correctly.
    for (const auto& [name, blocks] : long_inputs()) {
        // -60 exactly, and thresholds that no float can hold.
        for (double threshold : {-60.0, -60.000000001, -59.999999999, -1e300, 1e300})
            EXPECT_EQ(silent_runs(blocks, threshold), naive_runs(blocks, threshold)) << name << " " << threshold;
        TrackStats s;
        // The shortest input has 451 blocks, or 45.1 s, so the minimum length for a noise floor is
        // met and the blocks alone decide. The offset stays unset, because the reference does not
        // remove one.
        s.duration = double(blocks.size()) * 0.1;
        s.block_db = blocks;
        const std::optional<double> got = noise_floor(s), want = naive_floor(blocks);
        // Both must agree on whether there is a floor at all before the values are read; otherwise
        // *got could be an empty optional.
        ASSERT_EQ(got.has_value(), want.has_value()) << name;
        if (want) {
            EXPECT_DOUBLE_EQ(*got, *want) << name;
        }
    }
}

// A silent run touching the first or last block is judged by the edge limit, one in between by the
// middle limit, and a track that is silent throughout gets a single error instead. The times are
// block indices divided by ten.
TEST(AudioChecks, SilencesAtTheEdgesAndInside) {
    const struct {
        const char* name;
        std::vector<float> blocks;
        Thresholds t;
        // Severity, code, title and start time of each finding in the expected order. No time
        // means that the finding concerns the whole track.
        std::vector<std::tuple<const char*, const char*, QString, std::optional<double>>> expected;
    } cases[] = {
        {"105 blocks at the start", levels({{105, -70.f}, {500, -20.f}}), {},
         {{"W", "A7", QStringLiteral("先頭の無音 10.5 秒"), 0.0}}},
        {"exactly 100 blocks at the start", levels({{100, -70.f}, {500, -20.f}}), {}, {}},
        {"16 s in the middle", levels({{300, -20.f}, {160, -75.f}, {300, -20.f}}), {},
         {{"I", "A8", QStringLiteral("途中の無音 16.0 秒"), 30.0}}},
        {"16 s at the end, edge limit 20",
         levels({{300, -20.f}, {160, -75.f}}),
         [] {
             // Starts from the defaults and changes one limit. The 16 s run at the end stays under
             // 20 s, and the empty expectation also shows that it is not passed on to the middle
             // rule, which does report 16 s in the case above.
             Thresholds t;
             t.edge_silence = 20;
             return t;
         }(),
         {}},
        {"11 s at the end", levels({{300, -20.f}, {110, -75.f}}), {},
         {{"W", "A7", QStringLiteral("末尾の無音 11.0 秒"), 30.0}}},
        {"3 blocks against 0.3 s",
         levels({{10, -20.f}, {3, -75.f}, {10, -20.f}, {3, -75.f}}),
         [] {
             // Three blocks are reported against a limit of 0.3 because 3 * 0.1 in double is
             // slightly more than 0.3, whereas 100 * 0.1 is exactly 10 and does not exceed the
             // default edge limit. The final run starts after 10 + 3 + 10 = 23 blocks, hence 2.3
             // s.
             Thresholds t;
             t.edge_silence = 0.3;
             t.mid_silence = 0.3;
             return t;
         }(),
         {{"I", "A8", QStringLiteral("途中の無音 0.3 秒"), 1.0}, {"W", "A7", QStringLiteral("末尾の無音 0.3 秒"), 2.3}}},
        {"start, middle and end in order",
         levels({{120, -70.f}, {50, -20.f}, {200, -70.f}, {50, -20.f}, {120, -70.f}}), {},
         {{"W", "A7", QStringLiteral("先頭の無音 12.0 秒"), 0.0},
          {"I", "A8", QStringLiteral("途中の無音 20.0 秒"), 17.0},
          {"W", "A7", QStringLiteral("末尾の無音 12.0 秒"), 42.0}}},
        {"all silent", levels({{50, -70.f}, {50, -65.f}}), {},
         {{"E", "A7", QStringLiteral("全体がほぼ無音です"), std::nullopt}}},
    };
    for (const auto& c : cases) {
        TrackStats s = clean();
        // Positions come from the blocks, not from the track length: the last run of the
        // three-part case is expected at 42.0 s although the duration is set to 5 s.
        s.block_db = c.blocks;
        s.duration = 5.0;  // keeps the noise floor out of these cases
        std::vector<Finding> got;
        // Both silence codes are collected in one pass rather than through only(), because their
        // order relative to each other is part of the expectation.
        for (const Finding& f : audio_of(s, c.t))
            if (f.code == QLatin1String("A7") || f.code == QLatin1String("A8")) got.push_back(f);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto& [sev, code, title, time] = c.expected[i];
            EXPECT_EQ(got[i].sev, QLatin1String(sev)) << c.name;
            EXPECT_EQ(got[i].code, QLatin1String(code)) << c.name;
            EXPECT_EQ(got[i].title, title) << c.name;
            ASSERT_EQ(got[i].time.has_value(), time.has_value()) << c.name;
            if (time) {
                // A block index times 0.1 is not always exact in binary, so the times are compared
                // with a tolerance.
                EXPECT_NEAR(*got[i].time, *time, 1e-9) << c.name;
            }
        }
    }
}

TEST(AudioChecks, SilenceTexts) {
    TrackStats s = clean();
    // Three silences of 20 s, one for each position. The list is not filtered, so its size of
    // three also shows that this input triggers no other rule.
    s.block_db = levels({{200, -70.f}, {100, -20.f}, {200, -70.f}, {100, -20.f}, {200, -70.f}});
    const std::vector<Finding> list = audio_of(s);
    ASSERT_EQ(list.size(), std::size_t(3));
    EXPECT_EQ(list[0].detail, QStringLiteral("再生しても音が出ず、壊れていると思われる恐れがあります。"));
    EXPECT_EQ(list[0].fix, QStringLiteral("先頭の無音を削ってください。"));
    EXPECT_EQ(list[1].detail,
              QStringLiteral("意図した「間」なら問題ありません。書き出し範囲やミュートのミスでないか確認してください。"));
    // A pause inside a track may be intended, so the finding only asks for a check and offers no
    // fix.
    EXPECT_TRUE(list[1].fix.isEmpty());
    EXPECT_EQ(list[2].detail, QStringLiteral("書き出し範囲が長すぎる疑いがあります。"));
    EXPECT_EQ(list[2].fix, QStringLiteral("末尾の無音を削ってください。"));

    // Replaces all blocks, so the track has no sound above the silence level. The detail names
    // that level instead of a duration.
    s.block_db.assign(600, -70.f);
    const std::vector<Finding> silent = only(audio_of(s), "A7");
    ASSERT_EQ(silent.size(), std::size_t(1));
    EXPECT_EQ(silent[0].detail, M + QStringLiteral("60.0 dBFS を超える音がありません。"));
    EXPECT_EQ(silent[0].fix, QStringLiteral("書き出し範囲やミュートの設定を確認してください。"));
}

TEST(AudioChecks, NoiseFloorIsTheFifthPercentileOfRealBlocks) {
    TrackStats s = clean(30.0);
    // 100 real levels -99..0 in scrambled order, plus digital silence that
    // takes no part: p = 0.05 * 99 = 4.95 -> -95 + 0.95 * 1.
    s.block_db.clear();
    // 37 and 100 share no factor, so i * 37 modulo 100 meets each value from 0 to 99 exactly once:
    // 0, 37, 74, 11 and so on. The function therefore cannot rely on sorted input.
    for (int i = 0; i < 100; ++i) s.block_db.push_back(static_cast<float>(-((i * 37) % 100)));
    // 200 blocks at exactly -120, placed in the middle. If they counted, they would be two thirds
    // of the values and pull the result down to -120.
    s.block_db.insert(s.block_db.begin() + 50, 200, -120.0f);
    s.block_db.push_back(-std::numeric_limits<float>::infinity());
    ASSERT_TRUE(noise_floor(s));
    EXPECT_NEAR(*noise_floor(s), -94.05, 1e-9);

    // p whole: 21 values -> p = 1.0 -> the second smallest.
    s.block_db.clear();
    // The levels run from -40 to -60. Position 1.0 in ascending order is -59, and no interpolation
    // is involved.
    for (int i = 0; i < 21; ++i) s.block_db.push_back(static_cast<float>(-40 - i));
    EXPECT_DOUBLE_EQ(*noise_floor(s), -59.0);

    // 19 real blocks are too few.
    s.block_db.resize(19);
    s.block_db.insert(s.block_db.end(), 300, -130.0f);
    EXPECT_FALSE(noise_floor(s));

    // Shorter than 10 s never counts.
    TrackStats short_track = clean(9.9);
    EXPECT_FALSE(noise_floor(short_track));
    EXPECT_TRUE(noise_floor(clean(10.0)));
}

TEST(AudioChecks, NoiseFloorLeavesTheDcOffsetOut) {
    // Block levels as the meter makes them: the mean square of the loudest
    // channel, which carries the offset's square on top of what varies.
    auto power = [](double db) { return std::pow(10.0, db / 10.0); };
    // The level a block shows when an offset lies under the signal. For -70 dB and an offset of
    // 0.002 the sum is 1e-7 + 4e-6 = 4.1e-6, about -53.9 dB. That is above the noise limit of -55,
    // so the track would be reported if the offset were not taken out again.
    auto with_dc = [&](double varying_db, double dc) {
        return static_cast<float>(10.0 * std::log10(power(varying_db) + dc * dc));
    };
    const struct {
        const char* name;
        double floor_db;  // the level of what varies in the quiet blocks
        // The offset of 0.0031623 has a square of about 1e-5, or -50 dB, a hundred times the power
        // of the room tone beneath it. In the case at -54 dB the blocks read about -51, and the
        // result after removal must still stay above the limit.
        std::vector<double> dc;
        bool noisy;
    } cases[] = {
        {"room tone, no offset", -70.0, {0.0, 0.0}, false},
        {"room tone under 0.2 % on both channels", -70.0, {0.002, 0.002}, false},
        {"room tone under -0.2 % on one channel", -70.0, {-0.002, 0.0}, false},
        {"room tone under an offset as loud as the blocks", -70.0, {0.0031623, 0.0}, false},
        {"real noise under 0.2 %", -45.0, {0.002, 0.002}, true},
        {"real noise just above the limit under 0.2 %", -54.0, {0.002, 0.0}, true},
        {"real noise without an offset", -45.0, {0.0, 0.0}, true},
    };
    for (const auto& c : cases) {
        TrackStats s = clean(60.0);
        s.dc = c.dc;
        // The offset with the largest magnitude over both channels, so -0.002 on one side counts
        // as 0.002, matching how the block levels are described above.
        const double d = std::max(std::abs(c.dc[0]), std::abs(c.dc[1]));
        for (std::size_t i = 0; i < s.block_db.size(); ++i)
            s.block_db[i] = i % 10 == 0 ? with_dc(c.floor_db, d) : with_dc(i % 2 ? -30.0 : -25.0, d);
        EXPECT_EQ(!only(audio_of(s), "A11").empty(), c.noisy) << c.name;
        ASSERT_TRUE(noise_floor(s)) << c.name;
        // Only the louder floors are checked against a figure. For the room tone the test requires
        // just that a floor exists and that it is not reported as noise.
        if (c.floor_db > -60.0) {
            EXPECT_NEAR(*noise_floor(s), c.floor_db, 0.05) << c.name;
        }
        // The offsets used reach at most 0.32 %, below the 0.5 % limit of the offset rule, so that
        // rule must not report these tracks.
        EXPECT_TRUE(only(audio_of(s), "A10").empty()) << c.name;
    }
}

TEST(AudioChecks, NoisyTracksOneByOneOrSummarised) {
    const QString detail =
        QStringLiteral("静かな部分でも環境ノイズ（エアコン・ホワイトノイズ）が大きめです。耳元で聴くと目立ちます。");
    const QString fix = QStringLiteral("ノイズ除去を検討してください（環境音作品なら問題ありません）。");
    // Lifts each block to at least the given level. Only the quiet tenth of clean() changes, so
    // the noise floor becomes that level while the louder blocks stay as they were.
    auto noisy = [](float floor) {
        TrackStats s = clean(60.0);
        for (float& b : s.block_db) b = std::max(b, floor);
        return s;
    };
    // Two noisy tracks are reported separately and in track order, although the second of them is
    // the louder one; the quiet track between them is skipped.
    Work two;
    two.audio.push_back(track(QStringLiteral("01.wav"), noisy(-50.f)));
    two.audio.push_back(track(QStringLiteral("02.wav"), clean()));
    two.audio.push_back(track(QStringLiteral("03.wav"), noisy(-40.f)));
    std::vector<Finding> a11 = only(audio(two), "A11");
    ASSERT_EQ(a11.size(), std::size_t(2));
    EXPECT_EQ(a11[0].title, QStringLiteral("ノイズフロア ") + M + QStringLiteral("50.0 dBFS"));
    EXPECT_EQ(a11[0].rel, QStringLiteral("01.wav"));
    EXPECT_EQ(a11[0].detail, detail);
    EXPECT_EQ(a11[0].fix, fix);
    EXPECT_EQ(a11[1].rel, QStringLiteral("03.wav"));

    Work four;
    // Constant levels, so each floor equals its level. The two equal values at the top test the
    // order within a tie.
    const float floors[] = {-50.f, -45.f, -28.f, -28.f};
    for (int i = 0; i < 4; ++i) {
        TrackStats s = clean(60.0);
        s.block_db.assign(600, floors[i]);
        four.audio.push_back(track(QStringLiteral("SE/0%1.wav").arg(i + 1), s));
    }
    a11 = only(audio(four), "A11");
    ASSERT_EQ(a11.size(), std::size_t(1));
    EXPECT_EQ(a11[0].sev, QStringLiteral("I"));
    EXPECT_EQ(a11[0].title, QStringLiteral("ノイズフロアが大きめのトラックが 4 個"));
    // The summary sorts from loudest to quietest and keeps the track order for equal levels, so 03
    // comes before 04, then 02 and 01. The finding is attached to the first track of that list.
    EXPECT_EQ(a11[0].detail, detail + QStringLiteral("強い順に SE/03.wav（") + M + QStringLiteral("28.0 dBFS）、SE/04.wav（") + M +
                                 QStringLiteral("28.0 dBFS）、SE/02.wav（") + M + QStringLiteral("45.0 dBFS）、SE/01.wav（") + M +
                                 QStringLiteral("50.0 dBFS）。"));
    EXPECT_EQ(a11[0].rel, QStringLiteral("SE/03.wav"));  // the first of a tie
    EXPECT_FALSE(a11[0].time);

    // Past ten, the rest are counted.
    Work many;
    for (int i = 0; i < 12; ++i) {
        TrackStats s = clean(60.0);
        // Levels from -54 for 01.wav to -43 for 12.wav, all above the limit of -55. Sorted from
        // the loudest, the ten named tracks end with 03.wav at -52, and 01 and 02 make up the
        // remaining two.
        s.block_db.assign(600, static_cast<float>(-54 + i));
        many.audio.push_back(track(QStringLiteral("%1.wav").arg(i + 1, 2, 10, QLatin1Char('0')), s));
    }
    a11 = only(audio(many), "A11");
    ASSERT_EQ(a11.size(), std::size_t(1));
    EXPECT_EQ(a11[0].title, QStringLiteral("ノイズフロアが大きめのトラックが 12 個"));
    EXPECT_TRUE(a11[0].detail.startsWith(detail + QStringLiteral("強い順に 12.wav（") + M + QStringLiteral("43.0 dBFS）、11.wav")))
        << a11[0].detail.toStdString();
    EXPECT_TRUE(a11[0].detail.endsWith(QStringLiteral("、03.wav（") + M + QStringLiteral("52.0 dBFS）、ほか 2 個。")))
        << a11[0].detail.toStdString();
    EXPECT_FALSE(a11[0].detail.contains(QStringLiteral("02.wav")));
    EXPECT_EQ(a11[0].rel, QStringLiteral("12.wav"));
}

// A noisy track is excused when the same track in a parallel version folder has a quiet floor,
// since the noise is then an added effect. The partner must exist under the same number, have a
// measurable floor and not lie above the limit itself.
TEST(AudioChecks, NoiseFloorOfAnEffectHeardAgainstTheVersionWithoutIt) {
    auto floored = [](float floor, double seconds = 60.0) {
        TrackStats s = clean(seconds);
        for (float& b : s.block_db) b = std::max(b, floor);
        return s;
    };
    const struct {
        const char* name;
        std::vector<std::pair<QString, TrackStats>> tracks;
        // Paths of the tracks expected to be reported, in track order. The dry version at exactly
        // -55 is not above the limit and so still excuses its partner; at -50 it does not, and
        // both are reported.
        std::vector<QString> reported;
    } cases[] = {
        {"rain under the voice, the dry version quiet",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)}, {QStringLiteral("本編/SEなし/01.wav"), clean()}},
         {}},
        {"the dry version at the limit exactly",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)}, {QStringLiteral("本編/SEなし/01.wav"), floored(-55.f)}},
         {}},
        {"both versions noisy",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)}, {QStringLiteral("本編/SEなし/01.wav"), floored(-50.f)}},
         {QStringLiteral("本編/SEあり/01.wav"), QStringLiteral("本編/SEなし/01.wav")}},
        {"the dry version too short for a floor",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)}, {QStringLiteral("本編/SEなし/01.wav"), clean(9.0)}},
         {QStringLiteral("本編/SEあり/01.wav")}},
        {"a quiet track of another number is no partner",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)},
          {QStringLiteral("本編/SEあり/02.wav"), clean()},
          {QStringLiteral("本編/SEなし/02.wav"), clean()}},
         {QStringLiteral("本編/SEあり/01.wav")}},
        {"folders that are no versions of each other",
         {{QStringLiteral("本編/SEあり/01.wav"), floored(-40.f)}, {QStringLiteral("本編/SEなし/99.wav"), clean()}},
         {QStringLiteral("本編/SEあり/01.wav")}},
        {"a noisy track without versions",
         {{QStringLiteral("01.wav"), floored(-40.f)}, {QStringLiteral("02.wav"), clean()}},
         {QStringLiteral("01.wav")}},
    };
    for (const auto& c : cases) {
        Work w;
        for (const auto& [rel, stats] : c.tracks) w.audio.push_back(track(rel, stats));
        std::vector<QString> got;
        for (const Finding& f : only(audio(w), "A11")) got.push_back(f.rel);
        EXPECT_EQ(got, c.reported) << c.name;
        got.clear();
        // Asks for the list directly as well, so the shared selection and the findings made from
        // it cannot drift apart.
        for (const NoisyTrack& x : noisy_tracks(w, Thresholds{})) got.push_back(x.file->rel);
        EXPECT_EQ(got, c.reported) << c.name;
    }
}

TEST(AudioChecks, ClicksAtTheEdges) {
    // Half as long as the 10 ms by which the tail finding steps back from the end. The result
    // would be -0.005 s, so the time must be held at 0.
    TrackStats s = clean(0.005);
    s.head_step_db = -12.34;
    // Just above the limit of -40, so it is reported, and printed with its own figure rather than
    // the limit.
    s.tail_step_db = -39.9;
    s.head_db = s.tail_db = -70.0;  // the peaks of the windows play no part
    const std::vector<Finding> a9 = only(audio_of(s), "A9");
    ASSERT_EQ(a9.size(), std::size_t(2));
    EXPECT_EQ(a9[0].title, QStringLiteral("冒頭が波形の途中から始まります（") + M + QStringLiteral("12.3 dBFS）"));
    EXPECT_EQ(a9[0].detail, QStringLiteral("最初のサンプルで無音から ") + M +
                                QStringLiteral("12.3 dBFS へ一気に跳んでいます。再生開始時に「プチッ」と鳴る恐れがあります。"));
    EXPECT_EQ(a9[0].fix, QStringLiteral("冒頭に短いフェードインを付けてください。"));
    EXPECT_EQ(a9[0].time, 0.0);
    EXPECT_EQ(a9[1].title, QStringLiteral("末尾が途中でぶつ切りです（") + M + QStringLiteral("39.9 dBFS）"));
    EXPECT_EQ(a9[1].detail,
              QStringLiteral("最後のサンプルが ") + M +
                  QStringLiteral("39.9 dBFS のまま途切れています。「プチッ」と鳴るか、書き出し範囲が短すぎる疑いがあります。"));
    EXPECT_EQ(a9[1].fix, QStringLiteral("末尾に短いフェードアウトを付けてください。"));
    EXPECT_EQ(a9[1].time, 0.0);  // never negative

    // Starts over from clean statistics, which removes both steps; only the tail gets one again.
    // Its time is 65.0 - 0.01 = 64.99.
    s = clean(65.0);
    s.tail_step_db = -3.0;
    const std::vector<Finding> tail = only(audio_of(s), "A9");
    ASSERT_EQ(tail.size(), std::size_t(1));
    EXPECT_NEAR(*tail[0].time, 64.99, 1e-9);
    s.tail_step_db = -40.0;  // not above click_db
    s.tail_db = 0.0;         // a loud but continuous end
    EXPECT_TRUE(only(audio_of(s), "A9").empty());
}

TEST(AudioChecks, StepsInsideCountedFromTheSeamLevel) {
    TrackStats s = clean();
    // Each step is time in seconds, level and channel. The one at -45 drops out, so two count, the
    // earliest is at 31.25 s, and the strongest is -12.04, printed as 12.0 after the minus sign.
    // One lies on each channel, hence both names.
    s.steps = {{12.5, -45.0, 0}, {31.25, -12.04, 1}, {40.0, -30.0, 0}};
    std::vector<Finding> a16 = only(audio_of(s), "A16");
    ASSERT_EQ(a16.size(), std::size_t(1));
    EXPECT_EQ(a16[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a16[0].title, QStringLiteral("つなぎ目のノイズ 2 か所"));  // -45 is under -40
    EXPECT_EQ(a16[0].detail, QStringLiteral("波形が 1 サンプルで不自然に跳んでいます（最大 ") + M +
                                 QStringLiteral("12.0 dBFS）。クロスフェードのない編集点や音の欠けの跡で、「プチッ」と鳴ります。最初は 0:31（L・R）。"));
    EXPECT_EQ(a16[0].fix, QStringLiteral("その位置を波形で確かめ、編集点に短いクロスフェードを付けるか、欠けた部分を修復してください。"));
    EXPECT_EQ(a16[0].time, 31.25);

    s.steps_truncated = true;
    EXPECT_EQ(only(audio_of(s), "A16")[0].title, QStringLiteral("つなぎ目のノイズ 2 か所以上"));
    Thresholds t;
    // Even the strongest step, at -12.04, is now below the limit. Nothing is reported although the
    // list is still marked as cut off: the mark changes the wording of a finding but does not
    // cause one.
    t.seam_db = -12.0;
    EXPECT_TRUE(only(audio_of(s, t), "A16").empty());
}

TEST(AudioChecks, DcOffsetOfTheWorstChannel) {
    TrackStats s = clean();
    // The magnitude decides, so the negative offset on the right wins over the smaller positive
    // one. As a share of full scale, 0.0123 is printed as 1.23 %.
    s.dc = {0.004, -0.0123};
    std::vector<Finding> a10 = only(audio_of(s), "A10");
    ASSERT_EQ(a10.size(), std::size_t(1));
    EXPECT_EQ(a10[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a10[0].title, QStringLiteral("DC オフセット 1.23 %（R）"));
    EXPECT_EQ(a10[0].detail,
              QStringLiteral("波形が上下どちらかにずれています。音量の上げ幅が減り、編集点でプチノイズの原因になります。"));
    EXPECT_EQ(a10[0].fix, QStringLiteral("DAW の DC オフセット除去（ハイパスフィルター）を掛けてください。"));

    // With three channels the names switch from L and R to ch1, ch2 and so on, counted from one
    // while the index counts from zero.
    s.channels = 3;
    s.dc = {-0.01, 0.01, 0.0};  // a tie goes to the lowest index
    EXPECT_EQ(only(audio_of(s), "A10")[0].title, QStringLiteral("DC オフセット 1.00 %（ch1）"));

    s.dc = {0.005, 0.0, 0.0};  // exactly 0.5 %: not above
    EXPECT_TRUE(only(audio_of(s), "A10").empty());
    s.dc.clear();
    EXPECT_TRUE(only(audio_of(s), "A10").empty());
}

// Each track long enough to take part is compared with the median of those tracks, not with a mean
// that one outlier could shift. The difference sets the severity: 8 LU gives a warning, 13 LU an
// error.
TEST(AudioChecks, LoudnessSpreadFromTheMedian) {
    auto at = [](double lufs, double seconds = 120.0) {
        TrackStats s = clean(seconds);
        s.lufs = lufs;
        return s;
    };
    Work w;
    // The median of -20, -18 and -10 is -18. The first track is 2 LU away and stays unmentioned,
    // the third is 8 LU louder. Had the 59 s track taken part, the median would be -19 and the
    // figure 9.0.
    w.audio.push_back(track(QStringLiteral("01.wav"), at(-20)));
    w.audio.push_back(track(QStringLiteral("02.wav"), at(-18)));
    w.audio.push_back(track(QStringLiteral("03.wav"), at(-10)));
    w.audio.push_back(track(QStringLiteral("04.wav"), at(-40, 59.0)));  // too short to take part
    std::vector<Finding> a3 = only(audio(w), "A3");
    ASSERT_EQ(a3.size(), std::size_t(2));
    EXPECT_EQ(a3[1].sev, QStringLiteral("I"));
    EXPECT_EQ(a3[1].title, QStringLiteral("音量の比較から外したトラックが 1 個（60 秒未満）"));
    EXPECT_TRUE(a3[1].rel.isEmpty());
    // The note about tracks left out comes after the comparisons and belongs to no file. It is
    // removed here so that the rest of the list holds comparisons only.
    a3.pop_back();
    EXPECT_EQ(a3[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a3[0].rel, QStringLiteral("03.wav"));
    EXPECT_EQ(a3[0].title, QStringLiteral("ほかのトラックより 8.0 LU 大きい"));
    EXPECT_EQ(a3[0].detail, QStringLiteral("このトラック ") + M + QStringLiteral("10.0 LUFS、作品の中央値 ") + M +
                                QStringLiteral("18.0 LUFS。続けて聴くと音量を調整し直す必要があります。"));
    EXPECT_EQ(a3[0].fix, QStringLiteral("ほかのトラックに音量をそろえてください（ソナロの書き出しでもそろえられます）。"));

    // An even count takes the mean of the middle two: median -21 here.
    Work even;
    // Sorted, the values are -34, -22, -20 and -8. The middle two give -21, so the outer tracks
    // are 13 LU away on either side and the inner ones only 1 LU.
    even.audio.push_back(track(QStringLiteral("01.wav"), at(-20)));
    even.audio.push_back(track(QStringLiteral("02.wav"), at(-22)));
    even.audio.push_back(track(QStringLiteral("03.wav"), at(-34)));
    even.audio.push_back(track(QStringLiteral("04.wav"), at(-8)));
    a3 = only(audio(even), "A3");
    ASSERT_EQ(a3.size(), std::size_t(2));
    EXPECT_EQ(a3[0].sev, QStringLiteral("E"));
    EXPECT_EQ(a3[0].title, QStringLiteral("ほかのトラックより 13.0 LU 小さい"));
    EXPECT_EQ(a3[1].sev, QStringLiteral("E"));
    EXPECT_EQ(a3[1].title, QStringLiteral("ほかのトラックより 13.0 LU 大きい"));

    // One long track has none of its length to be compared with: the
    // tracks of 10 s or more are compared instead, and two of them suffice.
    Work single;
    // The median of -40 and -10 is -25, which puts both tracks 15 LU off. Exactly two findings
    // also means that the 30 s track is not listed as left out, since it did take part.
    single.audio.push_back(track(QStringLiteral("01.wav"), at(-40)));
    single.audio.push_back(track(QStringLiteral("02.wav"), at(-10, 30)));
    a3 = only(audio(single), "A3");
    ASSERT_EQ(a3.size(), std::size_t(2));
    EXPECT_EQ(a3[0].title, QStringLiteral("ほかのトラックより 15.0 LU 小さい"));
    EXPECT_EQ(a3[1].title, QStringLiteral("ほかのトラックより 15.0 LU 大きい"));
    single.audio.back().stats = at(-10, 9.9);
    a3 = only(audio(single), "A3");
    ASSERT_EQ(a3.size(), std::size_t(1));  // the note that 02 was left out, and nothing compared
    EXPECT_TRUE(a3[0].rel.isEmpty());
}

// With one track the loudness of the work is that of the track, so the bounds can be tested
// directly. Both are exclusive: -14.0 and -32.0 themselves raise nothing.
TEST(AudioChecks, WorkLoudnessBounds) {
    auto work_at = [](double lufs) {
        Work w;
        TrackStats s = clean();
        s.lufs = lufs;
        w.audio.push_back(track(QStringLiteral("01.wav"), s));
        return w;
    };
    std::vector<Finding> a4 = only(audio(work_at(-13.2)), "A4");
    ASSERT_EQ(a4.size(), std::size_t(1));
    EXPECT_EQ(a4[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a4[0].title, QStringLiteral("作品全体が大きすぎます（") + M + QStringLiteral("13.2 LUFS）"));
    EXPECT_EQ(a4[0].detail, QStringLiteral("目安の上限 ") + M +
                                QStringLiteral("14.0 LUFS を超えています。耳元で聴く作品では耳が疲れる原因になります。"));
    EXPECT_EQ(a4[0].fix, QStringLiteral("全体の音量を下げてください。"));
    EXPECT_TRUE(a4[0].rel.isEmpty());
    EXPECT_FALSE(a4[0].time);

    a4 = only(audio(work_at(-33)), "A4");
    ASSERT_EQ(a4.size(), std::size_t(1));
    EXPECT_EQ(a4[0].title, QStringLiteral("作品全体が小さすぎます（") + M + QStringLiteral("33.0 LUFS）"));
    EXPECT_EQ(a4[0].detail, QStringLiteral("目安の下限 ") + M +
                                QStringLiteral("32.0 LUFS を下回っています。スマホの音量を最大にしても聞こえにくい恐れがあります。"));
    EXPECT_EQ(a4[0].fix, QStringLiteral("全体の音量を上げてください。"));

    EXPECT_TRUE(only(audio(work_at(-14.0)), "A4").empty());
    EXPECT_TRUE(only(audio(work_at(-32.0)), "A4").empty());
}

TEST(AudioChecks, TotalPlayingTimePerVersionFolder) {
    // Adds an empty probe to a measured file. Its presence is what lets the file count; the length
    // still comes from the statistics.
    auto probed = [](const QString& rel, double seconds) {
        AudioFile f = track(rel, clean(seconds));
        f.probe = Probe{};
        return f;
    };
    const QString fix = QStringLiteral("販売ページの「総再生時間」と一致しているか確認してください。");
    Work w;
    // The first version totals 1500 + 1200 = 2700 s, or 45:00, the second 1499 + 1199 = 2698 s, or
    // 44:58. The title shows the time of one version, since adding the versions up would count the
    // same work twice.
    w.audio.push_back(probed(QStringLiteral("SEあり/01.wav"), 1500));
    w.audio.push_back(probed(QStringLiteral("SEあり/02.wav"), 1200));
    w.audio.push_back(probed(QStringLiteral("SEなし/01.wav"), 1499));
    w.audio.push_back(probed(QStringLiteral("SEなし/02.wav"), 1199));
    // Measured but not probed. If it counted, the second version would come to 3298 s, or 54:58,
    // instead of 44:58.
    AudioFile unprobed = track(QStringLiteral("SEなし/03.wav"), clean(600));
    w.audio.push_back(unprobed);
    std::vector<Finding> a12 = only(audio(w), "A12");
    ASSERT_EQ(a12.size(), std::size_t(1));
    EXPECT_EQ(a12[0].sev, QStringLiteral("I"));
    EXPECT_EQ(a12[0].title, QStringLiteral("総再生時間 45:00"));
    EXPECT_EQ(a12[0].detail, QStringLiteral("版ごと：SEあり 45:00、SEなし 44:58"));
    EXPECT_EQ(a12[0].fix, fix);
    EXPECT_TRUE(a12[0].rel.isEmpty());
    EXPECT_FALSE(a12[0].time);

    Work top;
    // Exactly one hour switches to the form with hours. With a single folder there are no versions
    // to list, so the detail stays empty.
    top.audio.push_back(probed(QStringLiteral("01.wav"), 3600));
    a12 = only(audio(top), "A12");
    ASSERT_EQ(a12.size(), std::size_t(1));
    EXPECT_EQ(a12[0].title, QStringLiteral("総再生時間 1:00:00"));
    EXPECT_TRUE(a12[0].detail.isEmpty());

    // The top folder is labelled 直下 and comes first.
    top.audio.push_back(probed(QStringLiteral("mp3/01.mp3"), 3599.5));
    a12 = only(audio(top), "A12");
    ASSERT_EQ(a12.size(), std::size_t(1));
    EXPECT_EQ(a12[0].detail, QStringLiteral("版ごと：直下 1:00:00、mp3 59:59"));

    // Probed but without length or measurement: nothing to total.
    Work zero;
    AudioFile f;
    f.rel = QStringLiteral("01.wav");
    f.probe = Probe{};
    zero.audio.push_back(f);
    EXPECT_TRUE(audio(zero).empty());

    Work none;
    // Measured with a length of 120 s, but without a probe, so there is no total to report.
    none.audio.push_back(track(QStringLiteral("01.wav"), clean()));
    EXPECT_TRUE(only(audio(none), "A12").empty());
}

// Findings about a track come first, in the fixed order of the rules, followed by those that need
// the whole work. That is why A3 and A4 stand after A11; changing the order of the rules changes
// this list.
TEST(AudioChecks, OrderWithinATrackAndAfterAllTracks) {
    TrackStats s = clean(220.0);
    // Nine samples in one run are enough for the clipping error, so the other clipping rule for
    // lowered audio has no part here.
    s.clip_runs = {{1.0, 9, 0}};
    s.true_peak = 0.5;
    s.corr = -0.9;
    // A silent head, then noise at -40 over an offset of 0.6 %.
    s.block_db = levels({{110, -130.f}, {2090, -38.665f}});
    // Together with the 11 s of silence at the start this shows that the click rule works from the
    // first sample's step, independent of the silence rule.
    s.head_step_db = -1.0;
    s.dc = {0.006, 0.0};
    s.lufs = -10.0;
    Work w;
    w.audio.push_back(track(QStringLiteral("01.wav"), s));
    w.audio.push_back(track(QStringLiteral("02.wav"), clean()));
    // Has to come before the next line, while back() is still the second track: the file added
    // there has no statistics to write to. At -10 and -30 the median is -20, so both tracks are 10
    // LU off, which explains the two A3 entries.
    w.audio.back().stats->lufs = -30.0;
    w.audio.push_back(AudioFile{});  // not measured: takes no part
    QStringList codes;
    for (const Finding& f : audio(w)) codes << f.code;
    EXPECT_EQ(codes.join(QLatin1Char(' ')).toStdString(), "A1 A2 A6 A7 A9 A10 A11 A3 A3 A4");
}

TEST(AudioChecks, ClippingTurnedDown) {
    // Flat runs of 3 to 40 samples at -6 dBFS, one every second.
    auto flattened = [](int count, std::int64_t length = 12) {
        TrackStats s = clean();
        for (int i = 0; i < count; ++i) s.flat_runs.push_back({10.0 + i, length + i % 3, i % 2});
        s.flat_db = -6.02;
        return s;
    };
    const QString fix = QStringLiteral("音割れする前の素材から書き出し直すか、音割れの修復をかけてください。");
    std::vector<Finding> a13 = only(audio_of(flattened(6)), "A13");
    ASSERT_EQ(a13.size(), 1u);
    EXPECT_EQ(a13[0].sev, QStringLiteral("W"));
    EXPECT_EQ(a13[0].title, QStringLiteral("下げられた音割れ 6 か所"));
    EXPECT_EQ(a13[0].detail, QStringLiteral("音割れした音を後から下げた跡があります（最大 ") + M +
                                 QStringLiteral("6.0 dBFS で波形の頭が平らです、最長 14 サンプル）。"
                                                "音量を下げても音割れは直りません。最初は 0:10（L・R）。"));
    EXPECT_EQ(a13[0].fix, fix);
    EXPECT_EQ(a13[0].time, 10.0);

    // The finding needs at least five flat runs of sufficient length. It is also dropped when the
    // track already has clipping at full scale that counts, so that one fault is not reported
    // twice.
    struct Case {
        const char* name;
        TrackStats stats;
        Thresholds t;
        // The number of A13 findings expected. With a base length of 1, six runs last 1, 2, 3, 1,
        // 2 and 3 samples; only two reach the minimum of three, so the required five are not met.
        std::size_t found;
    } cases[] = {
        {"fewer than flat_count", flattened(4), {}, 0},
        {"exactly flat_count", flattened(5), {}, 1},
        {"runs shorter than clip_run do not count", flattened(6, 1), {}, 0},
        {"a lower flat_count", flattened(2), [] { Thresholds t; t.flat_count = 2; return t; }(), 1},
        {"a track that clips at full scale gets that finding only",
         [&] { TrackStats s = flattened(8); s.clip_runs = {{3.0, 5, 0}}; return s; }(), {}, 0},
        {"a full-scale run too short to count leaves this finding",
         [&] { TrackStats s = flattened(8); s.clip_runs = {{3.0, 2, 0}}; return s; }(), {}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(only(audio_of(c.stats, c.t), "A13").size(), c.found) << c.name;
        // The selection function is checked alongside the finding, so both must follow the same
        // conditions.
        EXPECT_EQ(turned_down_clips(c.stats, c.t).empty(), c.found == 0) << c.name;
    }

    TrackStats many = flattened(7);
    many.flat_runs_truncated = true;
    EXPECT_EQ(only(audio_of(many), "A13")[0].title, QStringLiteral("下げられた音割れ 7 か所以上"));
}

TEST(AudioChecks, MainsHumOneByOneOrSummarised) {
    // Sets the excess at both mains frequencies and the one that was chosen as the hum. The
    // finding names that frequency and is judged by its excess.
    auto humming = [](int freq, double excess50, double excess60) {
        TrackStats s = clean(60.0);
        s.hum_50_db = excess50;
        s.hum_60_db = excess60;
        s.hum_freq = freq;
        return s;
    };
    const QString fix = QStringLiteral("機材の電源とアースを見直すか、書き出し時の「ハムを除く」を使ってください。");
    Work two;
    two.audio.push_back(track(QStringLiteral("01.wav"), humming(50, 18.34, 1.0)));
    two.audio.push_back(track(QStringLiteral("02.wav"), humming(60, 0.5, 10.0)));  // at the limit: not above it
    // Only this track and the first exceed the limit of 10 dB, so they are reported one by one and
    // in track order.
    two.audio.push_back(track(QStringLiteral("03.wav"), humming(60, 2.0, 12.0)));
    std::vector<Finding> a14 = only(audio(two), "A14");
    ASSERT_EQ(a14.size(), 2u);
    EXPECT_EQ(a14[0].sev, QStringLiteral("I"));
    EXPECT_EQ(a14[0].rel, QStringLiteral("01.wav"));
    EXPECT_EQ(a14[0].title, QStringLiteral("ハムノイズ 50 Hz"));
    EXPECT_EQ(a14[0].detail,
              QStringLiteral("静かな部分で 50 Hz とその倍音が周りより 18.3 dB 強く鳴っています。電源から入るノイズです。"));
    EXPECT_EQ(a14[0].fix, fix);
    EXPECT_FALSE(a14[0].time);
    EXPECT_EQ(a14[1].title, QStringLiteral("ハムノイズ 60 Hz"));

    Thresholds lower;
    // With the limit at 0 the middle track counts as well. Three tracks are enough to switch from
    // separate findings to one summary.
    lower.hum_db = 0.0;
    EXPECT_EQ(only(audio(two, lower), "A14")[0].title, QStringLiteral("ハムノイズのあるトラックが 3 個"));
    EXPECT_FALSE(mains_hum(clean(), lower));  // no figures: nothing to judge

    Work four;
    // The factor gives excesses of 11, 12, 21 and 14 dB. The third track is the worst, so the
    // order by strength differs from the track order.
    for (int i = 0; i < 4; ++i)
        four.audio.push_back(track(QStringLiteral("本編/0%1.wav").arg(i + 1), humming(50, 11.0 + i * (i == 2 ? 5 : 1), 0)));
    a14 = only(audio(four), "A14");
    ASSERT_EQ(a14.size(), 1u);
    EXPECT_EQ(a14[0].title, QStringLiteral("ハムノイズのあるトラックが 4 個"));
    // Every track, worst first.
    EXPECT_EQ(a14[0].detail, QStringLiteral("静かな部分で電源の周波数とその倍音が周りより強く鳴っています。強い順に "
                                            "本編/03.wav（50 Hz、21.0 dB）、本編/04.wav（50 Hz、14.0 dB）、"
                                            "本編/02.wav（50 Hz、12.0 dB）、本編/01.wav（50 Hz、11.0 dB）。"));
    EXPECT_EQ(a14[0].rel, QStringLiteral("本編/03.wav"));
}

// The excess of 20 dB is well above its limit in each case, so the coherence alone decides. An
// unknown coherence does not block the finding, a known one must reach 0.9.
TEST(AudioChecks, MainsHumOnlyWhereItKeepsItsPhase) {
    const struct {
        const char* name;
        std::optional<double> coherence;
        bool found;
    } cases[] = {
        {"too few quiet seconds to tell: judged by the excess", std::nullopt, true},
        {"hum", 0.98, true},
        {"at the limit", 0.9, true},
        {"a heartbeat's thumps", 0.83, false},
        {"not a number", std::nan(""), false},
    };
    for (const auto& c : cases) {
        TrackStats s = clean(60.0);
        s.hum_50_db = 20.0;
        s.hum_60_db = 1.0;
        s.hum_freq = 50;
        s.hum_coherence = c.coherence;
        EXPECT_EQ(mains_hum(s, Thresholds{}).has_value(), c.found) << c.name;
    }
}
