/*
 * Checks audio export from planning to written files. A work, built by hand without files or
 * scanned and analysed from generated media, goes with the settings into sales::plan, which
 * returns jobs in a fixed order; codec_args and command turn a job into FFmpeg arguments, and run
 * carries the jobs out. Scan and analysis come before the plan, because a track without a probe or
 * without statistics gets no job. Outputs are read back with ffprobe and the analysis, while shell
 * scripts take FFmpeg's place where timing, progress or cancelling matters. Snapshots taken before
 * and after a run show that the source folder stayed as it was.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "base/errors.h"
#include "sales.h"
#include "sales_summary.h"
#include "model/scan.h"
#include "out_dir.h"
#include "peak_guard.h"
#include "settings/limits.h"
#include "test_support.h"
#include "core/tool_fixtures.h"
#include "encoder_fields.h"
#include "test_material.h"

#ifdef __linux__
#include <unistd.h>
#endif

using namespace sonaro;
using namespace sonaro::test;
using sales::Job;

namespace {

// The Japanese names and messages are plain UTF-8 literals, so they have to be decoded as UTF-8
// before they can be compared with what the exporter returns.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// A usable track: probed and measured, without any file behind it.
AudioFile track(const QString& rel, std::optional<double> lufs = std::nullopt, std::optional<double> tp = std::nullopt,
                double duration = 3.0, int rate = 48000) {
    AudioFile a;
    a.rel = rel;
    a.path = QStringLiteral("/w/") + rel;
    // The folder part is everything before the last slash: "a/b/x.flac" gives "a/b", and a name
    // without a slash gives an empty string, which stands for the work's own folder in the source
    // lists of these tests.
    a.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    p.stream.set(QStringLiteral("codec_name"), Json("pcm_s24le"));
    // The rate is stored as text because ffprobe reports sample_rate as a JSON string; a number
    // here would not look like a real probe.
    p.stream.set(QStringLiteral("sample_rate"), Json(QString::number(rate)));
    a.probe = p;
    TrackStats st;
    st.duration = duration;
    // The statistics are set even when loudness and peak are absent. That keeps the track usable,
    // so a job is still planned for it; only its gain is affected by the missing values.
    st.lufs = lufs;
    st.true_peak = tp;
    a.stats = st;
    return a;
}

Work work_of(std::vector<AudioFile> audio) {
    Work w;
    w.path = QStringLiteral("/w");
    w.name = QStringLiteral("w");
    w.audio = std::move(audio);
    return w;
}

// Settings other than the formats keep their defaults, so a test built on this also depends on
// those defaults: no alignment, the folder-per-format layout, and the source's rate and depth for
// WAV and FLAC.
ExportSettings cfg_of(QStringList formats) {
    ExportSettings c;
    c.formats = std::move(formats);
    return c;
}

// Returns the refusal text so that a test can compare the exact wording. Only ValidationError is
// caught; another exception passes through and fails the test by itself.
QString message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValidationError& e) {
        return e.message();
    }
    // Reached when nothing was thrown. The text differs from the messages the tests expect, so a
    // missing refusal shows up as a readable mismatch.
    return QStringLiteral("(not refused)");
}

}  // namespace

// ---- plan ---------------------------------------------------------------

TEST(ExportPlan, GainCappedByTruePeakWhateverItsSign) {
    // The wanted gain is the target minus the loudness, the cap is -1 dBTP minus the true peak,
    // and the smaller one wins. First row: -14 + 20 = 6 wanted, -1 + 3 = 2 allowed, so 2.0. Fourth
    // row: -18 + 16 = -2 wanted, but -1 - 2 = -3 allowed, so the cap can also deepen a lowering.
    // With no peak there is no cap, and with no loudness there is no gain.
    const struct {
        const char* name;
        bool normalize;
        // The target is clamped before use. A track at -20 LUFS gets -20 dB for a hugely negative
        // target, so the lower end is -40, and 15 dB for a target of 30, so the upper end is -5.
        // NaN can't be clamped by comparison and has to end as no gain at all.
        double target;
        std::optional<double> lufs, tp;
        // The gain is rounded to two places with ties going to the even digit: 0.125 becomes 0.12
        // and 0.375 becomes 0.38. Both are exact in binary, so these rows really test the tie rule
        // and not a representation error.
        double gain;
        // True only when the cap decided the gain. In the second row the wanted 2 dB equals the
        // allowed 2 dB, and that does not count as capped.
        bool capped;
    } cases[] = {
        {"raised up to the ceiling", true, -14, -20, -3, 2.0, true},
        {"exactly at the ceiling is not capped", true, -18, -20, -3, 2.0, false},
        {"lowered, peak stays under", true, -18, -10, 0.5, -8.0, false},
        {"lowered below the target by the cap", true, -18, -16, 2.0, -3.0, true},
        {"unknown peak: no cap", true, -18, -30, std::nullopt, 12.0, false},
        {"unknown loudness: nothing", true, -18, std::nullopt, 5.0, 0.0, false},
        {"alignment off: nothing", false, -18, -30, -20, 0.0, false},
        {"rounded to two places", true, -18, -20.123456, -30, 2.12, false},
        {"a tie goes to even (down)", true, -18, -18.125, -30, 0.12, false},
        {"a tie goes to even (up)", true, -18, -18.375, -30, 0.38, false},
        {"rounds to nothing", true, -18, -18.004, -30, 0.0, false},
        // Only a hand-edited settings file gets such targets this far.
        {"a target far below the range is held to it", true, -1e308, -20, -30, -20.0, false},
        {"a target above the range is held to it", true, 30, -20, -30, 15.0, false},
        {"a target that is no number: nothing", true, std::nan(""), -20, -30, 0.0, false},
    };
    for (const auto& c : cases) {
        ExportSettings cfg = cfg_of({QStringLiteral("wav")});
        cfg.normalize = c.normalize;
        cfg.target_lufs = c.target;
        const auto jobs = sales::plan(work_of({track(QStringLiteral("01.wav"), c.lufs, c.tp)}), {QString()}, cfg,
                                      QStringLiteral("/out"));
        ASSERT_EQ(jobs.size(), 1u) << c.name;
        // Compared exactly, without a tolerance: the plan must hand back the same double as the
        // two-place literal, since this value is also what goes into the command text.
        EXPECT_EQ(jobs[0].gain_db, c.gain) << c.name;
        EXPECT_EQ(jobs[0].capped, c.capped) << c.name;
        // No gain stage at all for a zero gain.
        EXPECT_EQ(sales::command(jobs[0], cfg, QString()).join(QLatin1Char(' ')).contains(QStringLiteral("volume=")),
                  c.gain != 0.0)
            << c.name;
    }
}

// Up to three leading digits of a name give the track number, in any script seen here: full-width
// １２ gives 12 and the Arabic ٣ gives 3. A name without digits takes its position, and so does
// "2024_live", whose four digits look like a year: it is fourth among the usable files and gets 4.
TEST(ExportPlan, TrackNumbersFromLeadingDigitsOrPosition) {
    AudioFile broken = track(QStringLiteral("v/00_unmeasured.wav"));
    // One file lacks the measurement and the other lacks the probe, so each of the two conditions
    // for being usable is tested separately.
    broken.stats.reset();
    AudioFile unprobed = track(QStringLiteral("v/00_unprobed.wav"));
    unprobed.probe.reset();
    // Position among the usable files only: the two broken ones do not count.
    const std::vector<std::pair<QString, int>> files = {
        {QStringLiteral("v/01_intro.wav"), 1}, {QString(), 0}, {QStringLiteral("v/intro.wav"), 2},
        {S("v/１２曲.wav"), 12},               {QStringLiteral("v/2024_live.wav"), 4},
        {S("v/٣ arabic.wav"), 3},             {QStringLiteral("v/100.wav"), 100}, {QStringLiteral("v/007.wav"), 7},
    };
    std::vector<AudioFile> audio;
    for (const auto& f : files) {
        // The empty name marks the place where both unusable files go in. They stand before
        // "intro.wav", which would get 4 instead of 2 if they were counted.
        if (f.first.isEmpty()) {
            audio.push_back(broken);
            audio.push_back(unprobed);
        } else {
            audio.push_back(track(f.first));
        }
    }
    const auto jobs = sales::plan(work_of(audio), {QStringLiteral("v")}, cfg_of({QStringLiteral("wav")}), QStringLiteral("/out"));
    ASSERT_EQ(jobs.size(), 7u);
    // Jobs are walked with their own index, because the marker entry produced none and the two
    // lists would drift apart after it.
    size_t i = 0;
    for (const auto& f : files) {
        if (f.first.isEmpty()) continue;
        EXPECT_EQ(jobs[i].src.rel, f.first);
        EXPECT_EQ(jobs[i].track_no, f.second) << f.first.toStdString();
        EXPECT_EQ(jobs[i].track_total, 7);
        ++i;
    }
}

// Jobs follow the order of the sources, then the tracks within a source, then the formats. The
// last folder of "SEあり/wav" only names a format, so it is dropped from the output path, while
// "a/b" is kept whole. Only the last extension is replaced, which turns "01.take.wav" into
// "01.take.mp3".
TEST(ExportPlan, PathsInBothLayoutsAndJobOrder) {
    AudioFile unprobed = track(QStringLiteral("nothing/01.wav"));
    unprobed.probe.reset();
    const Work w = work_of({track(QStringLiteral("01.take.wav")), track(S("SEあり/wav/01.wav")),
                            track(S("SEあり/wav/02.wav")), track(QStringLiteral("a/b/x.flac")), unprobed});
    // The order here differs from the order of the audio list, so the expected paths prove that
    // the sources lead. The folder whose one track is unprobed and the folder that does not exist
    // add no jobs and raise no error: four usable tracks in two formats make eight.
    const QStringList sources = {S("SEあり/wav"), QString(), QStringLiteral("a/b"), QStringLiteral("nothing"),
                                 QStringLiteral("not/a/folder")};
    const ExportSettings base = cfg_of({QStringLiteral("mp3"), QStringLiteral("wav")});
    // An unknown layout name behaves like "version", so a settings value that is not recognised
    // still gives a usable plan.
    const struct {
        QString layout;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("format"),
         {S("/out/mp3/SEあり/01.mp3"), S("/out/wav/SEあり/01.wav"), S("/out/mp3/SEあり/02.mp3"),
          S("/out/wav/SEあり/02.wav"), S("/out/mp3/01.take.mp3"), S("/out/wav/01.take.wav"), S("/out/mp3/a/b/x.mp3"),
          S("/out/wav/a/b/x.wav")}},
        {QStringLiteral("version"),
         {S("/out/SEあり/mp3/01.mp3"), S("/out/SEあり/wav/01.wav"), S("/out/SEあり/mp3/02.mp3"),
          S("/out/SEあり/wav/02.wav"), S("/out/mp3/01.take.mp3"), S("/out/wav/01.take.wav"), S("/out/a/b/mp3/x.mp3"),
          S("/out/a/b/wav/x.wav")}},
        {QStringLiteral("anything else"),
         {S("/out/SEあり/mp3/01.mp3"), S("/out/SEあり/wav/01.wav"), S("/out/SEあり/mp3/02.mp3"),
          S("/out/SEあり/wav/02.wav"), S("/out/mp3/01.take.mp3"), S("/out/wav/01.take.wav"), S("/out/a/b/mp3/x.mp3"),
          S("/out/a/b/wav/x.wav")}},
    };
    for (const auto& c : cases) {
        ExportSettings cfg = base;
        cfg.layout = c.layout;
        // A trailing separator or dot components in the root change nothing.
        const auto jobs = sales::plan(w, sources, cfg, QStringLiteral("/out/./"));
        QStringList outs, fmts;
        // Separators are normalised before comparing, so that the one expected list holds on
        // platforms whose native separator is a backslash.
        for (const Job& j : jobs) outs << QDir::fromNativeSeparators(j.out);
        EXPECT_EQ(outs, c.expected) << c.layout.toStdString();
        ASSERT_EQ(jobs.size(), 8u);
        EXPECT_EQ(jobs[0].fmt, QStringLiteral("mp3"));
        EXPECT_EQ(jobs[1].fmt, QStringLiteral("wav"));
        // The total counts the tracks of one source folder, not of the work: jobs 0 to 3 come from
        // the two tracks of "SEあり/wav", and job 4 is the single track in the root.
        EXPECT_EQ(jobs[1].track_total, 2);
        EXPECT_EQ(jobs[4].track_total, 1);
    }
}

// Two sources can end on one output once a format folder is dropped from the path. The plan
// refuses the whole set before anything is written, because the later job would replace the
// earlier one's file. Names that differ only in letter case count as equal, since they are one
// file on a case-insensitive file system.
TEST(ExportPlan, RefusesTwoJobsWritingOneFile) {
    const QString head =
        S("同じ名前のファイルに書き出すものがあります。元にする版を減らすか、ファイル名を変えてください。");
    const struct {
        const char* name;
        std::vector<AudioFile> audio;
        QStringList sources;
        // The message names the two sources in job order and then the output path of the second:
        // with "x/flac" first, the sources read track.flac, Track.wav, and the path ends in
        // Track.wav.
        QString message;
    } cases[] = {
        {"two formats of one version",
         {track(S("SEあり/wav/01.wav")), track(S("SEあり/mp3/01.mp3"))},
         {S("SEあり/wav"), S("SEあり/mp3")},
         head + S("\nSEあり/wav/01.wav\nSEあり/mp3/01.mp3\n→ ") + QDir::toNativeSeparators(S("/out/wav/SEあり/01.wav"))},
        {"letter case does not count",
         {track(QStringLiteral("x/wav/Track.wav")), track(QStringLiteral("x/flac/track.flac"))},
         {QStringLiteral("x/flac"), QStringLiteral("x/wav")},
         head + QStringLiteral("\nx/flac/track.flac\nx/wav/Track.wav\n→ ") +
             QDir::toNativeSeparators(QStringLiteral("/out/wav/x/Track.wav"))},
        {"one source given twice",
         {track(QStringLiteral("a.wav"))},
         {QString(), QString()},
         head + QStringLiteral("\na.wav\na.wav\n→ ") + QDir::toNativeSeparators(QStringLiteral("/out/wav/a.wav"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { sales::plan(work_of(c.audio), c.sources, cfg_of({QStringLiteral("wav")}), QStringLiteral("/out")); }),
                  c.message)
            << c.name;
    // An unknown format is refused by the plan as well, so it never reaches the command builder,
    // which has no codec arguments to give it.
    EXPECT_EQ(message_of([] {
                  sales::plan(work_of({track(QStringLiteral("a.wav"))}), {QString()}, cfg_of({QStringLiteral("ogg")}),
                              QStringLiteral("/out"));
              }),
              S("書き出し形式が不明です：ogg"));
}

// ---- command ------------------------------------------------------------

TEST(ExportCommand, CodecArgumentsPerFormat) {
    // One settings object uses the smaller choices for each format and the other the larger ones,
    // so a mix-up of the WAV and FLAC fields with a default, or of the two MP3 modes, changes an
    // expected value below.
    ExportSettings c16;
    c16.wav_bits = 16;
    c16.wav_rate = 44100;
    c16.flac_bits = 16;
    c16.flac_rate = 44100;
    c16.mp3_mode = QStringLiteral("v0");
    ExportSettings c24;  // mp3 320
    c24.wav_bits = c24.flac_bits = 24;
    c24.wav_rate = c24.flac_rate = 48000;
    const struct {
        QString fmt;
        const ExportSettings* cfg;
        int src_rate;
        int rate;
        // Set for WAV and FLAC only. FFmpeg carries 24-bit samples in its 32-bit integer format,
        // hence s32 beside pcm_s24le; the lossy encoders are left to choose their own input
        // format, so there is no value for them.
        std::optional<QString> sample_fmt;
        QString args;
    } cases[] = {
        {QStringLiteral("wav"), &c16, 96000, 44100, QStringLiteral("s16"), QStringLiteral("-c:a pcm_s16le")},
        {QStringLiteral("wav"), &c24, 44100, 48000, QStringLiteral("s32"), QStringLiteral("-c:a pcm_s24le")},
        {QStringLiteral("flac"), &c16, 48000, 44100, QStringLiteral("s16"), QStringLiteral("-c:a flac -bits_per_raw_sample 16")},
        {QStringLiteral("flac"), &c24, 44100, 48000, QStringLiteral("s32"), QStringLiteral("-c:a flac -bits_per_raw_sample 24")},
        {QStringLiteral("mp3"), &c24, 44100, 44100, std::nullopt, QStringLiteral("-c:a libmp3lame -b:a 320k -id3v2_version 3 -metadata:s:a:0 encoder=LAME")},
        {QStringLiteral("mp3"), &c16, 96000, 48000, std::nullopt, QStringLiteral("-c:a libmp3lame -q:a 0 -id3v2_version 3 -metadata:s:a:0 encoder=LAME")},
        {QStringLiteral("m4a"), &c24, 22050, 48000, std::nullopt, QStringLiteral("-c:a aac -b:a 256k -movflags +faststart")},
        {QStringLiteral("m4a"), &c24, 48000, 48000, std::nullopt, QStringLiteral("-c:a aac -b:a 256k -movflags +faststart")},
        {QStringLiteral("m4a"), &c24, 0, 48000, std::nullopt, QStringLiteral("-c:a aac -b:a 256k -movflags +faststart")},
    };
    // For WAV and FLAC the rate comes from the settings whatever the source has. For MP3 and M4A
    // it comes from the source: 44100 stays, while 96000, 22050 and an unknown rate of 0 become
    // 48000.
    for (const auto& c : cases) {
        const sales::CodecArgs a = sales::codec_args(c.fmt, *c.cfg, c.src_rate);
        const std::string name = c.fmt.toStdString() + " " + std::to_string(c.src_rate);
        EXPECT_EQ(a.rate, c.rate) << name;
        EXPECT_EQ(a.sample_fmt, c.sample_fmt) << name;
        EXPECT_EQ(a.args.join(QLatin1Char(' ')), c.args) << name;
    }
}

// With KEEP_SOURCE the source decides, within what the export offers: 16 bits stay 16 and anything
// else becomes 24, so a 32-bit source is written as 24. Unknown values have a fallback each: rate
// 0 gives 48000 and depth 0 gives 24.
TEST(ExportCommand, KeepingTheSourceRateAndDepth) {
    ExportSettings keep;
    keep.wav_rate = keep.wav_bits = keep.flac_rate = keep.flac_bits = sales::KEEP_SOURCE;
    const struct {
        QString fmt;
        int src_rate, src_bits;
        int rate;
        QString sample_fmt;
        QString args;
    } cases[] = {
        {QStringLiteral("wav"), 44100, 16, 44100, QStringLiteral("s16"), QStringLiteral("-c:a pcm_s16le")},
        {QStringLiteral("wav"), 96000, 24, 96000, QStringLiteral("s32"), QStringLiteral("-c:a pcm_s24le")},
        {QStringLiteral("wav"), 48000, 32, 48000, QStringLiteral("s32"), QStringLiteral("-c:a pcm_s24le")},
        {QStringLiteral("wav"), 0, 0, 48000, QStringLiteral("s32"), QStringLiteral("-c:a pcm_s24le")},
        {QStringLiteral("flac"), 44100, 16, 44100, QStringLiteral("s16"), QStringLiteral("-c:a flac -bits_per_raw_sample 16")},
        {QStringLiteral("flac"), 88200, 0, 88200, QStringLiteral("s32"), QStringLiteral("-c:a flac -bits_per_raw_sample 24")},
    };
    for (const auto& c : cases) {
        const sales::CodecArgs a = sales::codec_args(c.fmt, keep, c.src_rate, c.src_bits);
        const std::string name = c.fmt.toStdString() + " " + std::to_string(c.src_rate) + "/" + std::to_string(c.src_bits);
        EXPECT_EQ(a.rate, c.rate) << name;
        EXPECT_EQ(a.sample_fmt, c.sample_fmt) << name;
        EXPECT_EQ(a.args.join(QLatin1Char(' ')), c.args) << name;
    }
    // Through the command: a 16-bit 44.1 kHz source stays so.
    AudioFile src;
    // Built by hand because track() describes a 24-bit source, and this check needs a 16-bit one
    // to tell the kept depth from the fallback.
    src.path = QStringLiteral("/w/01.wav");
    src.rel = QStringLiteral("01.wav");
    Probe p;
    p.stream.set(QStringLiteral("codec_name"), QStringLiteral("pcm_s16le"));
    p.stream.set(QStringLiteral("sample_rate"), QStringLiteral("44100"));
    p.stream.set(QStringLiteral("bits_per_sample"), 16);
    src.probe = p;
    keep.formats = {QStringLiteral("wav")};
    const sales::Job job{src, QStringLiteral("wav"), QStringLiteral("/o/01.wav"), 0.0, false, 1, 1, {}};
    const QStringList cmd = sales::command(job, keep, QString());
    // The filter chain is the argument right after "-af". Its end is compared, since the resampler
    // with its dither has to be the last stage: a gain applied after the reduction to 16 bits
    // would work on samples that are already rounded.
    const QString filters = cmd.at(cmd.indexOf(QStringLiteral("-af")) + 1);
    EXPECT_TRUE(filters.endsWith(QStringLiteral("aresample=osr=44100:osf=s16:dither_method=triangular"))) << filters.toStdString();
}

// FFmpeg gets the gain as text, so it must be short, free of an exponent and the same everywhere.
// Whole numbers keep one decimal (10.0), 0.1 does not turn into a long binary expansion, and 1e20
// is written out in full.
TEST(ExportCommand, GainInShortestForm) {
    const std::pair<double, const char*> cases[] = {
        {3.5, "3.5"}, {-2.25, "-2.25"}, {10.0, "10.0"}, {-0.01, "-0.01"}, {0.1, "0.1"}, {-40.0, "-40.0"}, {1e20, "100000000000000000000.0"}};
    for (const auto& [gain, text] : cases) EXPECT_EQ(sales::detail::gain_text(gain), QString::fromLatin1(text)) << text;
}

// Position carries meaning for FFmpeg: an option applies to the next file named, so both inputs
// come first and the output path last, with its options in between. The cover is the second input,
// hence the map "1:v:0". The source's metadata is dropped with "-map_metadata -1", and the tags
// that follow are the ones the output gets.
TEST(ExportCommand, ExactArgumentOrder) {
    ExportSettings cfg;
    cfg.tag_album = S("アルバム");
    cfg.tag_artist = S("サークル");
    // The source is at 96 kHz and the FLAC settings are the defaults, so the expected filter shows
    // osr=96000. The title loses the leading "01", which goes into the track tag as 1/12 instead.
    Job j{track(S("SEあり/01 はじめに.wav"), std::nullopt, std::nullopt, 3.0, 96000), QStringLiteral("flac"),
          QStringLiteral("/out/flac/x.flac"), -2.25, true, 1, 12, {}};
    EXPECT_EQ(sales::command(j, cfg, QStringLiteral("/w/cover.jpg")),
              (QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                           QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), S("/w/SEあり/01 はじめに.wav"),
                           QStringLiteral("-i"), QStringLiteral("/w/cover.jpg"), QStringLiteral("-map"),
                           QStringLiteral("0:a:0"), QStringLiteral("-map"), QStringLiteral("1:v:0"), QStringLiteral("-c:v"),
                           QStringLiteral("copy"), QStringLiteral("-disposition:v:0"), QStringLiteral("attached_pic"),
                           QStringLiteral("-af"),
                           QStringLiteral("volume=-2.25dB,aresample=osr=96000:osf=s32:dither_method=triangular"),
                           QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-bits_per_raw_sample"),
                           QStringLiteral("24"), QStringLiteral("-fflags"), QStringLiteral("+bitexact"),
                           QStringLiteral("-flags:a"), QStringLiteral("+bitexact"), QStringLiteral("-map_metadata"),
                           QStringLiteral("-1"),
                           QStringLiteral("-metadata"), S("title=はじめに"), QStringLiteral("-metadata"),
                           QStringLiteral("track=1/12"), QStringLiteral("-metadata"), S("album=アルバム"),
                           QStringLiteral("-metadata"), S("artist=サークル"), QStringLiteral("-metadata"),
                           S("album_artist=サークル"), QStringLiteral("/out/flac/x.flac")}));

    // No cover for WAV, none without a path or with the option off; no gain
    // stage at 0; no album or artist tags when they are empty.
    cfg.tag_album.clear();
    // The artist setting fills two tags, artist and album_artist. The search for "album" further
    // down covers both album and album_artist, so it proves that an empty setting leaves out the
    // second one too.
    cfg.tag_artist.clear();
    j.gain_db = 0.0;
    // A cover is attached when the format can hold one, the option is on and a path is given. Each
    // row that expects none breaks just one of these conditions, so a failing row points at the
    // condition that was lost.
    const struct {
        QString fmt;
        QString cover;
        bool option;
        bool attached;
    } cover_cases[] = {
        {QStringLiteral("wav"), QStringLiteral("/w/c.jpg"), true, false},
        {QStringLiteral("mp3"), QStringLiteral("/w/c.jpg"), true, true},
        {QStringLiteral("m4a"), QStringLiteral("/w/c.jpg"), true, true},
        {QStringLiteral("m4a"), QStringLiteral("/w/c.jpg"), false, false},
        {QStringLiteral("mp3"), QString(), true, false},
    };
    for (const auto& c : cover_cases) {
        j.fmt = c.fmt;
        cfg.cover = c.option;
        const QStringList a = sales::command(j, cfg, c.cover);
        EXPECT_EQ(a.contains(QStringLiteral("attached_pic")), c.attached) << c.fmt.toStdString();
        // The cover is an extra input. Counting "-i" makes sure that a picture left out of the
        // output is not opened either, which would fail the job if that file were unreadable.
        EXPECT_EQ(a.count(QStringLiteral("-i")), c.attached ? 2 : 1) << c.fmt.toStdString();
        // If "-af" were missing, indexOf would give -1 and the first argument would be compared,
        // which fails the check cleanly. At zero gain the chain starts with the resampler, so no
        // volume stage stands before it.
        EXPECT_EQ(a.mid(a.indexOf(QStringLiteral("-af")) + 1, 1).value(0).startsWith(QStringLiteral("aresample=")), true);
        EXPECT_FALSE(a.join(QLatin1Char(' ')).contains(QStringLiteral("album")));
        EXPECT_EQ(a.last(), j.out);
    }
}

// ---- run on real audio --------------------------------------------------

namespace {

// What ffprobe says about one file, arranged for the checks. The stream pointers refer to elements
// inside doc, so they can be used only while that document is alive and unchanged.
struct Probed {
    Json doc;
    const Json* audio = nullptr;
    std::vector<const Json*> pictures;
    // Every tag of the format and of every stream, keys lower-cased.
    std::vector<std::pair<QString, QString>> tags;
    QStringList format_tag_keys;  // lower-cased
};

Probed probe_output(const QString& path) {
    Probed p;
    // The file is read by a separate program and not by the exporter's own code, so an error in
    // the way the exporter understands a format can't hide itself.
    const auto r = ffmpeg::run(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path});
    EXPECT_EQ(r.exit_code, 0) << path.toStdString() << r.err.toStdString();
    // The document is stored before any pointer into it is taken. Output that can't be parsed
    // becomes an empty object: the lookups then find nothing, and audio stays null for the
    // caller's assertion to catch.
    p.doc = Json::parse(r.out.toUtf8()).value_or(Json::object());
    auto take_tags = [&](const Json& section) {
        const Json* t = section.find(QStringLiteral("tags"));
        if (t && t->is_object())
            for (const auto& [k, v] : t->as_object()) p.tags.emplace_back(k.toLower(), v.as_string());
    };
    if (const Json* f = p.doc.find(QStringLiteral("format"))) {
        take_tags(*f);
        // Copied while the list holds the container's tags only. Once the streams have been read,
        // the two kinds can no longer be told apart.
        for (const auto& [k, v] : p.tags) p.format_tag_keys << k;
    }
    if (const Json* s = p.doc.find(QStringLiteral("streams")); s && s->is_array())
        for (const Json& st : s->as_array()) {
            take_tags(st);
            // The first audio stream wins. An attached cover shows up as a further stream of type
            // video, so the position in the list alone would not be enough to find the sound.
            if (st.string_at(QStringLiteral("codec_type")) == QLatin1String("audio") && !p.audio) p.audio = &st;
            const Json* disp = st.find(QStringLiteral("disposition"));
            const Json* pic = disp ? disp->find(QStringLiteral("attached_pic")) : nullptr;
            if (pic && pic->is_int() && pic->as_int() == 1) p.pictures.push_back(&st);
        }
    return p;
}

// The key must be given in lower case, since the stored keys are lower-cased. Container tags were
// collected before stream tags, so a container's value is found first when both have the key; a
// missing tag gives "(none)", which tests also compare against.
QString tag(const Probed& p, const char* key) {
    for (const auto& [k, v] : p.tags)
        if (k == QLatin1String(key)) return v;
    return QStringLiteral("(none)");
}

TrackStats measure(const QString& path) {
    AudioFile a;
    // The probe comes first because the analysis needs the rate, the channel count and the
    // duration. They are taken from the written file and not from the plan, so that a wrong output
    // is measured as what it is.
    a.probe = ffmpeg::probe(path);
    EXPECT_TRUE(a.probe.has_value()) << path.toStdString();
    return analyze::analyze_track(path, a.sample_rate(), a.channels(), a.probe_duration());
}

// Three tones: a peak far above the loudness, so an alignment target near
// the ceiling meets it first; steady, so lossy encoders keep the peak.
SampleFn three_tones(double amplitude, int rate) {
    // With an amplitude of 0.25 the three tones together can't exceed 0.75, about -2.5 dBFS, while
    // their RMS is near 0.31, about -10 dB. A gain that would lift the loudness to -6 LUFS would
    // push such a peak well past -1 dBTP, so the cap takes over.
    return [amplitude, rate](long long i, int) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (const double f : {440.0, 1000.0, 1250.0}) v += amplitude * std::sin(2 * std::numbers::pi * f * t);
        return v;
    };
}

// Child processes go away when reaped; give the system a moment to show it.
QStringList children_after_a_moment() {
    // Waits up to 40 times 50 ms, two seconds in all, and stops as soon as no child is left. The
    // final list is returned, not a flag, so a failed test shows which process stayed behind.
    for (int i = 0; i < 40 && !child_processes().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return child_processes();
}

// A snapshot line holds fields separated by "|", with the path first and the kind second. Folders
// are left out, so a test that also cares about an empty folder has to check for it separately.
QStringList files_below(const QString& folder) {
    QStringList out;
    for (const QString& line : tree_snapshot(folder))
        if (line.section(QLatin1Char('|'), 1, 1) != QLatin1String("dir")) out << line.section(QLatin1Char('|'), 0, 0);
    return out;
}

}  // namespace

// Generating and analysing the media is slow, so it is done once and shared through static
// members. The tests treat the work as read-only; one that changed the folder or the Work object
// would change what the next one sees.
class ExportRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_ = new QTemporaryDir;
        const QString root = tmp_->filePath(S("作品"));
        QDir().mkpath(root + S("/SEあり/wav"));
        QDir().mkpath(root + S("/SEなし"));
        // Tagged 48 kHz stereo, 24 bit: its tags must not reach the outputs.
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=3"), QStringLiteral("-af"),
                    QStringLiteral("volume=-14dB"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                    QStringLiteral("pcm_s24le"), QStringLiteral("-metadata"), QStringLiteral("title=Old"),
                    QStringLiteral("-metadata"), QStringLiteral("comment=secret"), QStringLiteral("-metadata"),
                    S("genre=ジャンル"), QStringLiteral("-metadata"), QStringLiteral("artist=Somebody"),
                    root + S("/SEあり/wav/01_intro.wav")});
        // A different rate, channel count and depth from the first track: 44.1 kHz, mono, 16 bit.
        // A value taken from the wrong source, or a fixed default, therefore shows up in the
        // outputs.
        write_wav(root + S("/SEあり/wav/02 和音.wav"), 44100, 1, 3 * 44100, three_tones(0.25, 44100));
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=500:sample_rate=96000:duration=2"), QStringLiteral("-af"),
                    QStringLiteral("volume=-20dB"), QStringLiteral("-c:a"), QStringLiteral("flac"), root + S("/SEなし/03.flac")});
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=red:size=64x64"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                    // No encoder name in the image: the outputs carry it as it is.
                    QStringLiteral("-fflags"), QStringLiteral("+bitexact"), QStringLiteral("-flags"),
                    QStringLiteral("+bitexact"), root + QStringLiteral("/cover.jpg")});
        // The scan has to wait until the files are written, and the analysis fills in the loudness
        // and peak that the plan needs. Without it the tracks would be passed over and the job
        // lists would be empty.
        work_ = new Work(scan::scan(root));
        analyze::analyze_work(*work_);
    }
    static void TearDownTestSuite() {
        delete work_;
        // Deleting the QTemporaryDir removes the generated folder from disk, so it has to outlive
        // the last test that encodes from it.
        delete tmp_;
    }

    static QTemporaryDir* tmp_;
    static Work* work_;
};

QTemporaryDir* ExportRun::tmp_ = nullptr;
Work* ExportRun::work_ = nullptr;

// Encodes three tracks in four formats, twelve jobs, and compares each output with a table by
// format. Codec, rate, depth and tags are read back by ffprobe, the raw bytes are searched for
// FFmpeg's name, and loudness and peak are measured again, so the plan's numbers are held against
// the sound that was really written.
TEST_F(ExportRun, OutputsCheckedWithTheProberAndTheAnalysis) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    const QStringList sources = deliver::default_sources(w);
    ASSERT_EQ(sources, (QStringList{S("SEあり/wav"), S("SEなし")}));
    const QString cover = deliver::find_cover(w);
    ASSERT_TRUE(cover.endsWith(QStringLiteral("cover.jpg")));
    QTemporaryDir out;

    ExportSettings cfg;
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")};
    cfg.wav_bits = 16;
    cfg.wav_rate = 44100;
    cfg.normalize = true;
    cfg.target_lufs = -6.0;
    cfg.tag_album = S("アルバム");
    cfg.tag_artist = S("サークル");
    const auto jobs = sales::plan(w, sources, cfg, out.path());
    ASSERT_EQ(jobs.size(), 12u);
    const auto failures = sales::run(jobs, cfg, cover);
    // The error text is fetched only when the check fails, since gtest evaluates the streamed part
    // just then. With an empty list front() has nothing to return, so it must not be moved out of
    // this statement.
    EXPECT_TRUE(failures.empty()) << failures.front().error.toStdString();

    struct Expect {
        const char* format_name;
        const char* codec;
        int rate_44k, rate_48k, rate_96k;  // output rate by source rate
        int bits;                          // 0: lossy; -1: the source's
        bool cover;
    };
    const std::map<QString, Expect> expect = {
        {QStringLiteral("wav"), {"wav", "pcm_s16le", 44100, 44100, 44100, 16, false}},
        // FLAC as the settings have it by default: rate and depth kept.
        {QStringLiteral("flac"), {"flac", "flac", 44100, 48000, 96000, -1, true}},
        {QStringLiteral("mp3"), {"mp3", "mp3", 44100, 48000, 48000, 0, true}},
        {QStringLiteral("m4a"), {"mov,mp4,m4a,3gp,3g2,mj2", "aac", 44100, 48000, 48000, 0, true}},
    };
    // What the containers need besides our tags: the MP4 brand and track
    // handler, and the kind of an attached picture ("Other").
    const std::set<QString> container_fields = {QStringLiteral("major_brand"),   QStringLiteral("minor_version"),
                                                QStringLiteral("compatible_brands"), QStringLiteral("language"),
                                                QStringLiteral("handler_name"),  QStringLiteral("vendor_id")};
    // The tags the export writes itself. A tag outside this set and the container's own fields
    // means that something leaked in from the source or from the encoder.
    const std::set<QString> ours = {QStringLiteral("title"), QStringLiteral("track"), QStringLiteral("album"),
                                    QStringLiteral("artist"), QStringLiteral("album_artist")};
    int capped = 0;
    for (const Job& j : jobs) {
        const std::string name = QDir(out.path()).relativeFilePath(j.out).toStdString();
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFileInfo::exists(j.out));
        const Expect& e = expect.at(j.fmt);
        const Probed p = probe_output(j.out);
        ASSERT_NE(p.audio, nullptr);
        EXPECT_EQ(p.doc.find(QStringLiteral("format"))->string_at(QStringLiteral("format_name")), QString::fromLatin1(e.format_name));
        EXPECT_EQ(p.audio->string_at(QStringLiteral("codec_name")), QString::fromLatin1(e.codec));
        const int src_rate = j.src.sample_rate();
        // The rate is looked up by the source's rate, because the formats treat it differently.
        // The 96 kHz track comes out at 44100 as WAV, 96000 as FLAC, and 48000 as MP3 or M4A.
        EXPECT_EQ(p.audio->string_at(QStringLiteral("sample_rate")).toInt(),
                  src_rate == 44100 ? e.rate_44k : src_rate == 48000 ? e.rate_48k : e.rate_96k);
        if (e.bits) {
            AudioFile as_read;
            // The stream is wrapped as a probe so that bits() reads the depth of the output by the
            // same rules as that of a source. Sources and outputs can then be compared directly.
            as_read.probe = Probe{Json::object(), *p.audio};
            EXPECT_EQ(as_read.bits(), e.bits > 0 ? e.bits : j.src.bits() == 16 ? 16 : 24);
        }
        EXPECT_EQ(p.audio->find(QStringLiteral("channels"))->as_int(), j.src.channels());
        EXPECT_EQ(p.pictures.size(), e.cover ? 1u : 0u);

        // The leading number goes into the track tag only; a name that is
        // nothing but its number keeps it.
        const std::map<QString, QString> titles = {
            {QStringLiteral("01_intro.wav"), QStringLiteral("intro")},
            {S("02 和音.wav"), S("和音")},
            {QStringLiteral("03.flac"), QStringLiteral("03")},
        };
        EXPECT_EQ(tag(p, "title"), titles.at(j.src.name()));
        EXPECT_EQ(tag(p, "track"), QStringLiteral("%1/%2").arg(j.track_no).arg(j.track_total));
        EXPECT_EQ(tag(p, "album"), S("アルバム"));
        EXPECT_EQ(tag(p, "artist"), S("サークル"));
        // A RIFF INFO chunk has no field for the album artist.
        if (j.fmt != QLatin1String("wav")) {
            EXPECT_EQ(tag(p, "album_artist"), S("サークル"));
        }
        // The file's tags are ours, besides the MP4 brand.
        for (const QString& k : p.format_tag_keys)
            EXPECT_TRUE(ours.count(k) || (j.fmt == QLatin1String("m4a") && container_fields.count(k)))
                << "format tag " << k.toStdString();
        for (const auto& [k, v] : p.tags) {
            const bool picture_kind = k == QLatin1String("comment") && v == QLatin1String("Other");
            // The LAME header of an MP3, which players read for gapless
            // playback, needs a marker they know in its encoder field;
            // ffprobe shows that as a stream tag.
            const bool lame_header = j.fmt == QLatin1String("mp3") && k == QLatin1String("encoder") &&
                                     v == QLatin1String("LAME");
            EXPECT_TRUE(ours.count(k) || picture_kind || lame_header || container_fields.count(k))
                << "tag " << k.toStdString() << "=" << v.toStdString();
            // Values are checked as well as keys. The title key is allowed in an output, so "Old"
            // under it would pass the key check, although it came from the source.
            EXPECT_NE(v, QStringLiteral("secret"));
            EXPECT_NE(v, S("ジャンル"));
            EXPECT_NE(v, QStringLiteral("Old"));
        }
        // No FFmpeg name anywhere in the file either, and none in the fields
        // where each container names the program that wrote it.
        QFile f(j.out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Decoding as Latin-1 maps each byte to one character, so the search covers the whole
        // binary file and no byte is lost to an invalid sequence. "Lav[cf]" matches the names that
        // FFmpeg's codec and format libraries leave in files.
        EXPECT_FALSE(QRegularExpression(QStringLiteral("Lav[cf]")).match(QString::fromLatin1(bytes)).hasMatch());
        const EncoderFields enc = encoder_fields(j.out);
        EXPECT_FALSE(enc.id3_tsse);
        EXPECT_FALSE(enc.mp4_too);
        // An MP3 must carry exactly the LAME marker, and the other formats must have no such field
        // at all. Comparing optionals tests the presence and the value in one step.
        EXPECT_EQ(enc.lame, j.fmt == QLatin1String("mp3") ? std::optional(QByteArray("LAME")) : std::nullopt);
        // FLAC's vendor string is always there, and FFmpeg's muxer fills it
        // with its own name, without a version, whatever it is asked.
        EXPECT_EQ(enc.flac_vendor.has_value(), j.fmt == QLatin1String("flac"));
        if (enc.flac_vendor) {
            EXPECT_FALSE(QString::fromLatin1(*enc.flac_vendor).contains(QRegularExpression(QStringLiteral("[0-9]|Lav"))))
                << enc.flac_vendor->toStdString();
        }

        const TrackStats st = measure(j.out);
        // Both values are dereferenced below, so the test stops here if the output could not be
        // measured.
        ASSERT_TRUE(st.lufs && st.true_peak);
        if (j.capped) {
            ++capped;
            // Lossy outputs are measured and held to the ceiling; WAV and
            // FLAC may gain a little from the resampler and the dither.
            const bool lossy = j.fmt == QLatin1String("mp3") || j.fmt == QLatin1String("m4a");
            EXPECT_LE(*st.true_peak, sales::TP_CEILING + (lossy ? 0.0 : 0.1));
        } else {
            // Without a cap the target itself must be reached. The 0.2 LU leaves room for the
            // gain's rounding, the resampler and the lossy encoders.
            EXPECT_NEAR(*st.lufs, cfg.target_lufs, 0.2);
        }
    }
    // The chord meets the ceiling in every format, the single tones do not.
    EXPECT_EQ(capped, 4);
    EXPECT_EQ(files_below(out.path()).filter(QStringLiteral(".part-")), QStringList());
    EXPECT_EQ(tree_snapshot(w.path), before);
}

// Covers what the larger run leaves out: a variable-rate MP3, FLAC reduced from 96 kHz to 44.1 kHz
// and 16 bits, the version layout and an export without tags or alignment. One source folder with
// one track keeps it to three jobs.
TEST_F(ExportRun, OtherSettingsAndTheVersionLayout) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    QTemporaryDir out;
    ExportSettings cfg;
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3")};
    cfg.flac_bits = 16;
    cfg.flac_rate = 44100;
    cfg.mp3_mode = QStringLiteral("v0");
    cfg.layout = QStringLiteral("version");
    const auto jobs = sales::plan(w, {S("SEなし")}, cfg, out.path());
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(sales::run(jobs, cfg, deliver::find_cover(w)).empty());
    EXPECT_EQ(files_below(out.path()),
              (QStringList{S("SEなし/flac/03.flac"), S("SEなし/mp3/03.mp3"), S("SEなし/wav/03.wav")}));
    // Takes the loudness of 03.flac, which relies on the scan listing "SEなし" after "SEあり". A track
    // added behind it in the fixture would make this the wrong reference.
    const double src_lufs = *w.audio.back().stats->lufs;
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.fmt.toStdString());
        const Probed p = probe_output(j.out);
        ASSERT_NE(p.audio, nullptr);
        AudioFile as_read;
        as_read.probe = Probe{Json::object(), *p.audio};
        // The WAV as the settings have it by default: the 96 kHz source's
        // rate, and 24 bits for a source that is not 16-bit.
        ASSERT_NE(j.src.bits(), 16);
        const std::map<QString, std::pair<int, int>> rate_bits = {{QStringLiteral("wav"), {96000, 24}},
                                                                  {QStringLiteral("flac"), {44100, 16}},
                                                                  {QStringLiteral("mp3"), {48000, 0}}};
        EXPECT_EQ(as_read.sample_rate(), rate_bits.at(j.fmt).first);
        EXPECT_EQ(as_read.bits(), rate_bits.at(j.fmt).second);
        // The number comes from the file name and the total from the source folder, so the only
        // track there is tagged 3 of 1. The two values are independent, and the number may be
        // above the total.
        EXPECT_EQ(tag(p, "track"), QStringLiteral("3/1"));
        EXPECT_EQ(tag(p, "album"), QStringLiteral("(none)"));
        EXPECT_EQ(tag(p, "artist"), QStringLiteral("(none)"));
        // Without alignment the loudness stays as it was.
        EXPECT_NEAR(*measure(j.out).lufs, src_lufs, 0.2);
    }
    EXPECT_EQ(tree_snapshot(w.path), before);
}

TEST_F(ExportRun, KeepingTheSourcesRateAndDepthAsTheProberReadsIt) {
    // One source at 48 kHz / 24 bit, one at 44.1 kHz / 16 bit: 「元のまま」
    // gives each its own, read back by ffprobe. Asked to, the titles keep
    // their numbers.
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    QTemporaryDir out;
    ExportSettings cfg;
    cfg.formats = {QStringLiteral("wav"), QStringLiteral("flac")};
    cfg.wav_rate = cfg.wav_bits = cfg.flac_rate = cfg.flac_bits = sales::KEEP_SOURCE;
    cfg.keep_number_in_title = true;
    const auto jobs = sales::plan(w, {S("SEあり/wav")}, cfg, out.path());
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_TRUE(sales::run(jobs, cfg, QString()).empty());
    for (const Job& j : jobs) {
        SCOPED_TRACE(QString(j.src.rel + QLatin1Char(' ') + j.fmt).toStdString());
        const Probed p = probe_output(j.out);
        ASSERT_NE(p.audio, nullptr);
        AudioFile as_read;
        as_read.probe = Probe{Json::object(), *p.audio};
        // Compared with the source of the same job, not with fixed numbers. The two tracks differ
        // in rate and depth, so a value carried over from one job to the next would be noticed.
        EXPECT_EQ(as_read.sample_rate(), j.src.sample_rate());
        EXPECT_EQ(as_read.bits(), j.src.bits() == 16 ? 16 : 24);
        // With keep_number_in_title on, the title is the whole base name, "01_intro" and not
        // "intro".
        EXPECT_EQ(tag(p, "title"), QFileInfo(j.src.name()).completeBaseName());
    }
    EXPECT_EQ(tree_snapshot(w.path), before);
}

// The check of the output folder and the run must each refuse a target that lies inside the work
// once links are resolved. The run repeats the test on the folders it is about to write to, since
// a link below the chosen root can lead into the work although the root itself is outside.
TEST_F(ExportRun, RefusalsLeaveEverythingUntouched) {
    const Work& w = *work_;
    const QStringList before = tree_snapshot(w.path);
    const QString work_message =
        S("出力先が作品フォルダの中です。原本を守るため、作品フォルダの外を選んでください。");
    const ExportSettings cfg = cfg_of({QStringLiteral("wav")});

    // An output folder given through a link into the work folder.
    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QFile::link(w.path + S("/SEあり"), link));
    EXPECT_EQ(message_of([&] { deliver::check_out_dir(w, link); }), work_message);
    // Even when the caller skipped that check, nothing is made there.
    const auto through_link = sales::plan(w, {S("SEあり/wav")}, cfg, link);
    EXPECT_EQ(message_of([&] { sales::run(through_link, cfg, QString()); }), work_message);
    // Likewise a link further down, inside a folder that was checked.
    QDir().mkpath(elsewhere.filePath(QStringLiteral("real")));
    // The default layout puts WAV files under "wav" in the root. With that name linked to the work
    // folder, an output at real/wav/SEあり/01_intro.wav would in truth land among the sources.
    ASSERT_TRUE(QFile::link(w.path, elsewhere.filePath(QStringLiteral("real/wav"))));
    // This call has to succeed: "real" is an ordinary folder outside the work. It shows that the
    // refusal below comes from the run and not from the earlier check.
    EXPECT_NO_THROW(deliver::check_out_dir(w, elsewhere.filePath(QStringLiteral("real"))));
    const auto below = sales::plan(w, {S("SEあり/wav")}, cfg, elsewhere.filePath(QStringLiteral("real")));
    EXPECT_EQ(message_of([&] { sales::run(below, cfg, QString()); }), work_message);

    // One comparison at the end covers all the attempts above, including a folder or temporary
    // file that a refused run might have made before it stopped.
    EXPECT_EQ(tree_snapshot(w.path), before);
}

TEST(ExportRunSteps, RefusesToWriteOverItsSource) {
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    // One byte of text is enough, because the refusal has to come before an encoder is started.
    // The empty probe and statistics set below only make the file usable for the plan.
    write_file(work_dir + QStringLiteral("/flac/03.flac"), "x");
    Work w = scan::scan(work_dir);
    w.audio[0].probe = Probe{};
    w.audio[0].stats = TrackStats{};
    const QStringList before = tree_snapshot(work_dir);
    // A format-only folder has no label, so with the work folder as the
    // output root the output is the source itself.
    const ExportSettings cfg = cfg_of({QStringLiteral("flac")});
    // The source folder "flac" leaves no label and the layout adds "flac" again, so the output is
    // work/flac/03.flac, the very file being read. Encoding onto it would destroy the original.
    const auto jobs = sales::plan(w, {QStringLiteral("flac")}, cfg, work_dir);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(message_of([&] { sales::run(jobs, cfg, QString()); }),
              S("出力が原本と同じ場所になります：") + jobs[0].out);
    EXPECT_EQ(tree_snapshot(work_dir), before);
}

// ---- run with a stand-in ffmpeg -----------------------------------------

TEST(ExportRunSteps, ProgressByDurationWithAOneSecondFloor) {
    ProgramDirScope program;
    // Writes its output quickly, as long as planned.
    write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS + "case \"$src\" in *a.wav) d=0.25;; *) d=3;; esac\n" + standin_silence("$d"));
    QTemporaryDir out;
    // Peaks far below the ceiling: the MP3s are not measured.
    const Work w = work_of({track(QStringLiteral("a.wav"), std::nullopt, -20.0, 0.25),
                            track(QStringLiteral("b.wav"), std::nullopt, -20.0, 3.0)});
    const ExportSettings cfg = cfg_of({QStringLiteral("wav"), QStringLiteral("mp3")});
    const auto jobs = sales::plan(w, {QString()}, cfg, out.path());
    // The returned function keeps a reference to the list, so the list has to outlive the run that
    // reports into it.
    const auto record = [](std::vector<std::pair<double, QString>>& seen) {
        return [&seen](double r, const QString& t) { seen.emplace_back(r, t); };
    };
    std::vector<std::pair<double, QString>> seen;
    // One at a time: each start at the share of the jobs before it.
    EXPECT_TRUE(sales::run(jobs, cfg, QString(), nullptr, record(seen), {}, nullptr, nullptr, 1).empty());
    // A job weighs its track's duration, but at least one second. Here a counts 1 and not 0.25, b
    // counts 3, and with two formats each the total is 8. The starts lie at 0, 1/8, 2/8 and 5/8,
    // then 1.0 with an empty name at the end. Eighths are exact in binary, so plain equality
    // works.
    const std::vector<std::pair<double, QString>> expected = {{0.0, QStringLiteral("a.wav")},
                                                              {0.125, QStringLiteral("a.mp3")},
                                                              {0.25, QStringLiteral("b.wav")},
                                                              {0.625, QStringLiteral("b.mp3")},
                                                              {1.0, QString()}};
    EXPECT_EQ(seen, expected);
    const QStringList outputs{QStringLiteral("mp3/a.mp3"), QStringLiteral("mp3/b.mp3"), QStringLiteral("wav/a.wav"),
                              QStringLiteral("wav/b.wav")};
    EXPECT_EQ(files_below(out.path()), outputs);

    // Several at a time: the starts in job order, the ratio by the jobs
    // ended, never going back, whatever order they end in.
    for (const int workers : {2, 3}) {
        SCOPED_TRACE(workers);
        QTemporaryDir elsewhere;
        const auto parallel = sales::plan(w, {QString()}, cfg, elsewhere.path());
        seen.clear();
        EXPECT_TRUE(sales::run(parallel, cfg, QString(), nullptr, record(seen), {}, nullptr, nullptr, workers).empty());
        // The number of reports is at least the four starts and the end. With several workers
        // there can be more, because the end of a job may be reported while others are still
        // running.
        ASSERT_GE(seen.size(), 5u);
        EXPECT_EQ(seen.front(), (std::pair<double, QString>{0.0, QStringLiteral("a.wav")}));
        EXPECT_EQ(seen.back(), (std::pair<double, QString>{1.0, QString()}));
        // Collects each name at its first appearance. Later reports may repeat a name, so only the
        // order of first appearances can be compared with the job order.
        QStringList named;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(seen[i].first, seen[i - 1].first);
            }
            if (!named.contains(seen[i].second)) named << seen[i].second;
        }
        EXPECT_EQ(named, (QStringList{QStringLiteral("a.wav"), QStringLiteral("a.mp3"), QStringLiteral("b.wav"),
                                      QStringLiteral("b.mp3"), QString()}));
        EXPECT_EQ(files_below(elsewhere.path()), outputs);
    }

    seen.clear();
    // With no jobs the total weight is zero and there is no share to work out, yet the closing
    // report must still come, so that a progress display reaches its end.
    EXPECT_TRUE(sales::run({}, cfg, QString(), nullptr, [&](double r, const QString& t) { seen.emplace_back(r, t); }).empty());
    EXPECT_EQ(seen, (std::vector<std::pair<double, QString>>{{1.0, QString()}}));
}

// Cancels once before the start and once in the middle of the second job. A finished output is
// kept, but the one being written goes to a temporary name first, so stopping it must leave
// neither a partial file nor a running encoder.
TEST(ExportRunSteps, CancelLeavesNoPartialOutputAndNoProcess) {
    ProgramDirScope program;
    // Finishes a.wav at once; on any other output writes a little and hangs.
    write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS + "case \"$out\" in */a.wav.sonaro-*) " + standin_silence("0.5") + " exit 0;; esac\n"
                 "printf partial > \"$last\"\nexec sleep 30");
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    write_file(work_dir + QStringLiteral("/a.wav"), "x");
    write_file(work_dir + QStringLiteral("/b.wav"), "x");
    Work w = scan::scan(work_dir);
    for (AudioFile& a : w.audio) {
        a.probe = Probe{};
        a.stats = TrackStats{};
    }
    const QStringList before = tree_snapshot(work_dir);
    const QString out = tmp.filePath(QStringLiteral("out"));
    const ExportSettings cfg = cfg_of({QStringLiteral("wav")});
    const auto jobs = sales::plan(w, {QString()}, cfg, out);

    // Set before the start: nothing at all is made.
    CancelEvent early;
    early.set();
    EXPECT_THROW(sales::run(jobs, cfg, QString(), &early), Cancelled);
    // The output root itself must not appear, which means the cancel flag is looked at before any
    // folder is made.
    EXPECT_FALSE(QFileInfo::exists(out));

    // Set while b.wav is being written, one job at a time.
    CancelEvent cancel;
    std::atomic<bool> stop{false};
    // Waits for the temporary file of b.wav, which proves that its encoder has started, and only
    // then cancels. A fixed delay could fire too early or too late on a slow machine. The stop
    // flag ends the loop if the run finishes some other way.
    std::thread watcher([&] {
        while (!stop) {
            if (!QDir(out + QStringLiteral("/wav")).entryList({QStringLiteral("b.wav.sonaro-*")}, QDir::Files).isEmpty()) {
                cancel.set();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sales::run(jobs, cfg, QString(), &cancel, {}, {}, nullptr, nullptr, 1), Cancelled);
    // Has to come before the join: if the temporary file never appeared, the watcher would loop on
    // and the join would not return.
    stop = true;
    watcher.join();
    EXPECT_TRUE(cancel.is_set());
    // The script sleeps for 30 seconds, so finishing within 10 shows that the encoder was killed
    // and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The finished output stays, the interrupted one leaves nothing.
    EXPECT_EQ(files_below(out), QStringList{QStringLiteral("wav/a.wav")});
    EXPECT_EQ(children_after_a_moment(), QStringList());
    EXPECT_EQ(tree_snapshot(work_dir), before);
}

#ifdef __linux__
// Mixes two causes of failure in one run: a source deleted after the analysis and a folder in the
// place of an output. Both formats of 01.wav fail along with 02.mp3, and only 02.wav succeeds. The
// failures must come back in job order, each with its job.
TEST(ExportRunSteps, FailedJobsAreReportedWhileTheOthersRun) {
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    write_wav(work_dir + QStringLiteral("/01.wav"), 8000, 1, 8000, sine(0.3, 440, 8000));
    write_wav(work_dir + QStringLiteral("/02.wav"), 8000, 1, 8000, sine(0.3, 440, 8000));
    Work w = scan::scan(work_dir);
    analyze::analyze_work(w);
    ASSERT_TRUE(w.audio[0].stats && w.audio[1].stats);
    // The user removes a track after the check.
    ASSERT_TRUE(QFile::remove(work_dir + QStringLiteral("/01.wav")));
    const QStringList before = tree_snapshot(work_dir);

    // A folder where one output should go: that output fails, not the run.
    const QString out = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(out + QStringLiteral("/mp3/02.mp3"));
    const ExportSettings cfg = cfg_of({QStringLiteral("wav"), QStringLiteral("mp3")});
    const auto jobs = sales::plan(w, {QString()}, cfg, out);
    ASSERT_EQ(jobs.size(), 4u);
    const auto failures = sales::run(jobs, cfg, QString());
    ASSERT_EQ(failures.size(), 3u);
    const struct {
        const char* out;
        const char* says;
    } expected[] = {{"wav/01.wav", "No such file"}, {"mp3/01.mp3", "No such file"}, {"mp3/02.mp3", "フォルダ"}};
    for (size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(QDir(out).relativeFilePath(failures[i].job.out), QString::fromLatin1(expected[i].out));
        EXPECT_TRUE(failures[i].error.contains(QString::fromUtf8(expected[i].says))) << failures[i].error.toStdString();
        // A message is shown as one line and should speak of names the user knows. So FFmpeg's
        // line breaks, the temporary name and the descriptor path used to pass files must not
        // appear in it.
        EXPECT_FALSE(failures[i].error.contains(QLatin1Char('\n')));
        EXPECT_FALSE(failures[i].error.contains(QStringLiteral(".sonaro-"))) << failures[i].error.toStdString();
        EXPECT_FALSE(failures[i].error.contains(QStringLiteral("/dev/fd/"))) << failures[i].error.toStdString();
    }
    // The blocking folder mp3/02.mp3 is still there but isn't counted, since only files are
    // listed. The failed jobs leave no temporary files.
    EXPECT_EQ(files_below(out), QStringList{QStringLiteral("wav/02.wav")});
    EXPECT_EQ(probe_output(out + QStringLiteral("/wav/02.wav")).audio->string_at(QStringLiteral("codec_name")),
              QStringLiteral("pcm_s16le"));
    EXPECT_EQ(tree_snapshot(work_dir), before);
}

// A file that takes an output's name during the run is replaced only where
// the plan said so (the user was asked about it); a folder that cannot be
// made fails its outputs, not the run.
TEST(ExportRunSteps, ANameTakenDuringTheRunOrAFolderThatCannotBeMadeFailsOnlyItsOutputs) {
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    write_wav(work_dir + QStringLiteral("/01.wav"), 8000, 1, 8000, sine(0.3, 440, 8000));
    write_wav(work_dir + QStringLiteral("/02.wav"), 8000, 1, 8000, sine(0.3, 330, 8000));
    Work w = scan::scan(work_dir);
    analyze::analyze_work(w);
    const QStringList before = tree_snapshot(work_dir);
    const ExportSettings cfg = cfg_of({QStringLiteral("wav")});
    const QByteArray mine = "my own file";

    // The same course of events is run twice, with only the replace flag changed. When it is off
    // the newcomer's content must survive, and when it is on the export must take its place.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "listed for replacing" : "not there when asked");
        const QString out = tmp.filePath(replace ? QStringLiteral("listed") : QStringLiteral("new"));
        std::vector<sales::Job> jobs = sales::plan(w, {QString()}, cfg, out);
        ASSERT_EQ(jobs.size(), 2u);
        // Set by hand, because the target does not exist at planning time and so there was nothing
        // yet to ask the user about.
        jobs[1].replace = replace;
        const QString later = jobs[1].out;
        files::WriteTally tally;
        // One at a time, so that the second starts after the name is taken.
        const auto failures = sales::run(jobs, cfg, QString(), nullptr, {}, [&](const sales::Job& done) {
            if (done.out == jobs[0].out) write_file(later, mine);
        }, &tally, nullptr, 1);
        QFile f(later);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (replace) {
            EXPECT_TRUE(failures.empty());
            EXPECT_NE(f.readAll(), mine);
            // The first count goes up for a file that was replaced, the second for one that was
            // refused because its name was taken. The output written to a free name counts in
            // neither.
            EXPECT_EQ(tally, (files::WriteTally{1, 0}));
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].job.out, later);
            EXPECT_EQ(failures[0].error, files::appeared_message(later));
            EXPECT_EQ(f.readAll(), mine);
            EXPECT_EQ(tally, (files::WriteTally{0, 1}));
        }
        // A plain WAV header is 44 bytes, so a larger file holds sound. The first job has to
        // succeed in both rounds, whatever happens to the second.
        EXPECT_TRUE(QFileInfo(jobs[0].out).size() > 44);
        EXPECT_EQ(files_below(out), (QStringList{QStringLiteral("wav/01.wav"), QStringLiteral("wav/02.wav")}));
    }

    write_file(tmp.filePath(QStringLiteral("a file")), "in the way");
    // The output root lies below a regular file, so no folder can be made there. Planning doesn't
    // touch the disk for this and succeeds; each job then reports the failure for itself.
    const std::vector<sales::Job> blocked = sales::plan(w, {QString()}, cfg, tmp.filePath(QStringLiteral("a file/out")));
    const auto failures = sales::run(blocked, cfg, QString());
    ASSERT_EQ(failures.size(), 2u);
    for (const sales::Failure& failure : failures)
        EXPECT_TRUE(failure.error.startsWith(QStringLiteral("フォルダを作れません："))) << failure.error.toStdString();
    EXPECT_EQ(tree_snapshot(work_dir), before);
}

// ---- several jobs at a time ---------------------------------------------

// Cancelled while three encoders run: all three are killed and reaped,
// none of their targets changes, and what was finished stays and is named.
TEST(ExportRunSteps, CancelWhileSeveralEncodeStopsThemAllAndTouchesNoTarget) {
    ProgramDirScope program;
    // Finishes a.wav at once; on any other output writes a little and hangs.
    write_script(program.path() + QStringLiteral("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS + "case \"$out\" in */a.wav.sonaro-*) " + standin_silence("0.5") + " exit 0;; esac\n"
                 "printf partial > \"$last\"\nexec sleep 30");
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    for (const char* name : {"a.wav", "b.wav"}) write_file(work_dir + QLatin1Char('/') + QLatin1String(name), "x");
    Work w = scan::scan(work_dir);
    for (AudioFile& a : w.audio) {
        a.probe = Probe{};
        a.stats = TrackStats{};
    }
    const QStringList work_before = tree_snapshot(work_dir);
    const QString out = tmp.filePath(QStringLiteral("out"));
    const ExportSettings cfg = cfg_of({QStringLiteral("wav"), QStringLiteral("flac")});
    std::vector<sales::Job> jobs = sales::plan(w, {QString()}, cfg, out);
    // Four jobs meet four workers, so the three that hang are running at the same time. With fewer
    // workers the watcher would wait for a temporary file that could not appear.
    ASSERT_EQ(jobs.size(), 4u);  // a.wav, a.flac, b.wav, b.flac
    // An earlier export's file, which the user agreed to replace.
    write_file(jobs[2].out, "the earlier b.wav");
    // The file stands at the final name while its replacement is being written beside it. That
    // lets the test show that the old content is exchanged only after a successful encode.
    jobs[2].replace = true;
    const QStringList out_before = tree_snapshot(out);

    CancelEvent cancel;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        const QStringList hanging{QStringLiteral("flac/a.flac.sonaro-*"), QStringLiteral("wav/b.wav.sonaro-*"),
                                  QStringLiteral("flac/b.flac.sonaro-*")};
        while (!stop) {
            // The cancel waits for a precise state: a.wav finished, the three others with a
            // temporary file each, and exactly three child processes. The last condition also
            // makes sure that the encoder of a.wav has been reaped, so it can't be mistaken for
            // one of the hanging ones.
            bool all = QFileInfo::exists(jobs[0].out);
            for (const QString& pattern : hanging)
                all = all && !QDir(out + QLatin1Char('/') + pattern.section(QLatin1Char('/'), 0, 0))
                                   .entryList({pattern.section(QLatin1Char('/'), 1)}, QDir::Files)
                                   .isEmpty();
            if (all && child_processes().size() == 3) {
                cancel.set();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QStringList written;
    files::WriteTally tally;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sales::run(jobs, cfg, QString(), &cancel, {}, [&](const Job& j) { written << j.out; }, &tally,
                            nullptr, 4),
                 Cancelled);
    stop = true;
    watcher.join();
    EXPECT_TRUE(cancel.is_set());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Checked at once, without the grace period of the single-job test: the run has to collect its
    // killed encoders before it throws.
    EXPECT_EQ(child_processes(), QStringList());
    // No temporary file anywhere, the earlier file byte for byte, the flac
    // folder (made for this run, left empty) gone.
    EXPECT_EQ(files_below(out), (QStringList{QStringLiteral("wav/a.wav"), QStringLiteral("wav/b.wav")}));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/flac")));
    // Only the lines for b.wav are compared. The whole snapshot must differ, since a.wav was added
    // in the meantime.
    QStringList b_now, b_before;
    for (const QString& line : tree_snapshot(out))
        if (line.startsWith(QStringLiteral("wav/b.wav|"))) b_now << line;
    for (const QString& line : out_before)
        if (line.startsWith(QStringLiteral("wav/b.wav|"))) b_before << line;
    EXPECT_EQ(b_now, b_before);
    EXPECT_EQ(written, QStringList{jobs[0].out});
    // Both counts stay at zero: a.wav went to a free name, and the planned replacement of b.wav
    // was stopped before it took place.
    EXPECT_EQ(tally, (files::WriteTally{0, 0}));
    EXPECT_TRUE(sales::cancelled_text(jobs, written, out).contains(QDir::toNativeSeparators(QStringLiteral("wav/a.wav"))));
    EXPECT_EQ(tree_snapshot(work_dir), work_before);
}

// Targets that are a folder or a link fail on their own among encoders
// running side by side; the failures and what `written` hears come in job
// order, although the failed jobs end first.
TEST(ExportRunSteps, AFailedJobAmongSeveralAtATimeFailsAlone) {
    QTemporaryDir tmp;
    const QString work_dir = tmp.filePath(QStringLiteral("work"));
    for (const char* name : {"01.wav", "02.wav", "03.wav"})
        write_wav(work_dir + QLatin1Char('/') + QLatin1String(name), 8000, 1, 8000, sine(0.3, 440, 8000));
    Work w = scan::scan(work_dir);
    analyze::analyze_work(w);
    const QStringList before = tree_snapshot(work_dir);
    const QString out = tmp.filePath(QStringLiteral("out"));
    const ExportSettings cfg = cfg_of({QStringLiteral("wav"), QStringLiteral("flac")});
    // The jobs are 01.wav, 01.flac, 02.wav, 02.flac, 03.wav, 03.flac. The link is put in the way
    // of index 1 and the folder in the way of index 4, so there are successful jobs before,
    // between and after the failures.
    const auto jobs = sales::plan(w, {QString()}, cfg, out);
    ASSERT_EQ(jobs.size(), 6u);
    QDir().mkpath(out + QStringLiteral("/wav/03.wav"));
    write_file(tmp.filePath(QStringLiteral("elsewhere")), "not ours");
    QDir().mkpath(out + QStringLiteral("/flac"));
    // Writing through the link would change a file outside the output folder, so a link as target
    // has to fail that job. The snapshot of the linked file proves that it was not touched.
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("elsewhere")), out + QStringLiteral("/flac/01.flac")));
    const QStringList elsewhere = tree_snapshot(tmp.filePath(QStringLiteral("elsewhere")));

    QStringList written;
    // Six workers start all six jobs together. The blocked ones end almost at once, so reporting
    // in order of completion would put them first; the checks below demand job order.
    const auto failures = sales::run(jobs, cfg, QString(), nullptr, {}, [&](const Job& j) { written << j.out; },
                                     nullptr, nullptr, 6);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].job.out, jobs[1].out);
    EXPECT_TRUE(failures[0].error.contains(QStringLiteral("リンク"))) << failures[0].error.toStdString();
    EXPECT_EQ(failures[1].job.out, jobs[4].out);
    EXPECT_TRUE(failures[1].error.contains(QStringLiteral("フォルダ"))) << failures[1].error.toStdString();
    EXPECT_EQ(written, (QStringList{jobs[0].out, jobs[2].out, jobs[3].out, jobs[5].out}));
    for (const QString& path : written) EXPECT_EQ(probe_output(path).audio->string_at(QStringLiteral("sample_rate")), QStringLiteral("8000"));
    EXPECT_EQ(tree_snapshot(tmp.filePath(QStringLiteral("elsewhere"))), elsewhere);
    EXPECT_EQ(tree_snapshot(work_dir), before);
}
#endif

// ---- the peak ceiling of lossy outputs ----------------------------------

namespace {

// Short bursts of a 3 kHz square wave, scaled so that the file's true peak
// lies at `tp` dBTP: the AAC encoder's band limit turns their edges into
// ringing several dB above it. Sparse, so that the loudness lies far enough
// below the peak for an alignment target to meet the ceiling.
void write_bursts(const QString& path, double tp) {
    // A burst lasts 10 ms out of every 200 ms, so the sound is on for 5 percent of the time, which
    // lowers the average power by 13 dB. At 48 kHz one cycle of the 3 kHz wave is exactly 16
    // samples, so each burst has the same shape.
    const auto write = [&](double amplitude) {
        write_wav(path, 48000, 2, 4 * 48000, [=](long long f, int) {
            const double t = double(f) / 48000.0;
            if (std::fmod(t, 0.2) >= 0.01) return 0.0;
            return std::sin(2.0 * std::numbers::pi * 3000.0 * t) >= 0.0 ? amplitude : -amplitude;
        }, WavFormat::Pcm24);
    };
    write(0.5);
    // Measured and not calculated, because the true peak of a square wave lies above its sample
    // values by an amount that depends on the interpolation.
    const std::optional<double> at_half = analyze::measure_level(path, 48000, 2).true_peak;
    if (!at_half) fixture_failed("no true peak of the bursts");
    // Decibels add where amplitudes multiply, so one correction is enough. If the first file read
    // -5 dBTP and -2.5 were wanted, the factor would be 10^(2.5/20), about 1.33, giving an
    // amplitude near 0.67.
    write(0.5 * std::pow(10.0, (tp - *at_half) / 20.0));
}

// The true peak of a written file by both readers: ffmpeg's own filter and
// our meter.
std::pair<double, double> peaks_of(const QString& path, int rate) {
    const EburReading r = ebur128(path);
    const analyze::Level ours = analyze::measure_level(path, rate, 2);
    // A missing reading becomes 99, far above the ceiling, so a file that can't be measured fails
    // a check for staying under it.
    return {r.true_peak.value_or(99.0), ours.true_peak.value_or(99.0)};
}

}  // namespace

// A lossy encoder can push the peak above what the plan worked out from the source. The run
// measures such outputs and encodes them again with less gain when they overshoot. That must
// happen with and without alignment, but not for a source that was above the ceiling from the
// start and was asked to stay as it is.
TEST(ExportPeakCeiling, LossyOutputsOfSharpTransientsStayUnderIt) {
    const struct {
        const char* name;
        double source_tp;
        bool normalize;
        bool lowered;  // the M4A at least is written quieter than planned
    } cases[] = {
        {"aligned: the gain is capped at the ceiling", -2.5, true, true},
        {"no alignment: a source just under the ceiling", -1.5, false, true},
        {"no alignment: a source above it is left as it is", -0.5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("work"));
        write_bursts(dir + QStringLiteral("/01_bursts.wav"), c.source_tp);
        Work w = scan::scan(dir);
        analyze::analyze_work(w);
        ASSERT_TRUE(w.audio[0].stats && w.audio[0].stats->lufs && w.audio[0].stats->true_peak);
        const TrackStats& st = *w.audio[0].stats;
        EXPECT_NEAR(*st.true_peak, c.source_tp, 0.05);
        const QStringList before = tree_snapshot(dir);

        ExportSettings cfg = cfg_of({QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a")});
        // A target that the peak stops short of.
        cfg.normalize = c.normalize;
        // Subtracting the peak makes the wanted gain equal to minus the peak, which would bring it
        // to 0 dBTP. For a source at -2.5 that is +2.5 dB, and the cap at -1 leaves about +1.5, so
        // the job is capped and its gain is still positive.
        cfg.target_lufs = *st.lufs - *st.true_peak;
        ASSERT_TRUE(settings::TARGET_LUFS.allows(cfg.target_lufs)) << cfg.target_lufs;
        const auto jobs = sales::plan(w, {QString()}, cfg, tmp.filePath(QStringLiteral("out")));
        ASSERT_EQ(jobs.size(), 3u);
        if (c.normalize) {
            EXPECT_TRUE(jobs[0].capped);
            EXPECT_GT(jobs[0].gain_db, 0.0);
        }
        std::vector<sales::Lowered> lowered;
        EXPECT_TRUE(sales::run(jobs, cfg, QString(), nullptr, {}, {}, nullptr, &lowered).empty());

        QStringList lowered_formats;
        for (const sales::Lowered& l : lowered) {
            lowered_formats << l.job.fmt;
            // Lowered by the overshoot and a margin besides.
            EXPECT_LE(l.gain_db, l.job.gain_db - deliver::PEAK_MARGIN_DB);
        }
        if (c.lowered) {
            // Only the M4A is required to be on the list. Whether the MP3 overshoots depends on
            // its encoder, so it may appear but isn't demanded.
            EXPECT_TRUE(lowered_formats.contains(QStringLiteral("m4a"))) << lowered_formats.join(u',').toStdString();
        } else {
            EXPECT_EQ(lowered_formats, QStringList());
        }
        for (const Job& j : jobs) {
            SCOPED_TRACE(j.fmt.toStdString());
            const auto [theirs, ours] = peaks_of(j.out, 48000);
            if (j.fmt == QLatin1String("wav")) continue;  // not measured: no encoder to overshoot
            if (c.source_tp > sales::TP_CEILING) {
                // Untouched: no alignment asked for a gain, so none is applied.
                EXPECT_GT(theirs, sales::TP_CEILING);
            } else {
                EXPECT_LE(theirs, sales::TP_CEILING);
                EXPECT_LE(ours, sales::TP_CEILING);
            }
        }
        EXPECT_EQ(tree_snapshot(dir), before);
    }
}

// Several encoders at a time write what one at a time writes: the same
// bytes, the same outputs encoded again quieter, in job order.
TEST(ExportParallel, WritesTheSameBytesAsOneAtATime) {
    // Runs one set of sources with one, three and nine workers into separate folders and compares
    // content, order and lowered gains. A result that depended on which encoder ends first would
    // differ between the runs.
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("work"));
    // Bursts just under the ceiling, which the AAC encoder overshoots, and
    // a voice; no alignment, so the gains are the sources' own.
    write_bursts(dir + QStringLiteral("/01_bursts.wav"), -1.5);
    write_bursts(dir + QStringLiteral("/02_bursts.wav"), -2.0);
    // The spoken track is added only where the speech tools are installed. Later checks therefore
    // count from the number of tracks and don't expect a fixed number of files.
    if (have_voice_tools()) {
        const std::vector<double> voice = spoken(S("きょうは、いい天気ですね。"), 48000, -3.0);
        ASSERT_FALSE(voice.empty());
        write_wav(dir + QStringLiteral("/03_voice.wav"), 48000, 1, static_cast<long long>(voice.size()),
                  [&voice](long long i, int) { return voice[static_cast<size_t>(i)]; }, WavFormat::Pcm24);
    }
    Work w = scan::scan(dir);
    analyze::analyze_work(w);
    const QStringList before = tree_snapshot(dir);
    const ExportSettings cfg = cfg_of({QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a")});

    // Holds what has to match between two runs. Paths are stored relative to each run's own output
    // folder, since the folders have different names.
    struct Outcome {
        QStringList tree;  // every output with its hash
        QStringList written;
        QStringList lowered;
        std::vector<sales::Failure> failures;
    };
    const auto export_with = [&](int workers) {
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(workers));
        const auto jobs = sales::plan(w, {QString()}, cfg, out);
        Outcome o;
        std::vector<sales::Lowered> lowered;
        o.failures = sales::run(jobs, cfg, QString(), nullptr, {},
                                [&](const Job& j) { o.written << QDir(out).relativeFilePath(j.out); }, nullptr, &lowered,
                                workers);
        // Keeps the path and the kind at the front and the hash at the end of each line. The
        // fields between them are dropped, so two runs are equal when their names and contents
        // are.
        for (const QString& line : tree_snapshot(out))
            o.tree << line.section(QLatin1Char('|'), 0, 1) + QLatin1Char('|') + line.section(QLatin1Char('|'), -1);
        for (const sales::Lowered& l : lowered)
            o.lowered << QDir(out).relativeFilePath(l.job.out) + QLatin1Char(' ') + QString::number(l.gain_db);
        return o;
    };
    const Outcome serial = export_with(1);
    EXPECT_TRUE(serial.failures.empty());
    EXPECT_EQ(serial.written.size(), static_cast<qsizetype>(w.audio.size() * 3));
    // Guards the comparison: if no output were lowered, two empty lists would match, and the order
    // of repeated encodes would go untested.
    EXPECT_FALSE(serial.lowered.isEmpty()) << "the bursts' M4A overshoots";
    // Three workers keep some jobs waiting for a free place. Nine are enough to start every job at
    // once, whether there are six jobs or, with the voice, nine.
    for (const int workers : {3, 9}) {
        SCOPED_TRACE(workers);
        const Outcome parallel = export_with(workers);
        EXPECT_TRUE(parallel.failures.empty());
        EXPECT_EQ(parallel.tree, serial.tree);
        EXPECT_EQ(parallel.written, serial.written);
        EXPECT_EQ(parallel.lowered, serial.lowered);
    }
    EXPECT_EQ(tree_snapshot(dir), before);
}
