/*
 * Checks how short trial excerpts and a joined digest of them are made from audio tracks. The
 * TrialText tests build source records in memory with fake() and compare command lines, file
 * names, excerpt bounds and gains against written-out expectations. The TrialRun tests generate
 * sources in a temporary work folder, pass segments to trial::run with a real or a scripted
 * ffmpeg, and then read the results back with separate decoding and probing helpers. Those tests
 * also take a snapshot of the work folder before the run and compare it afterwards, because making
 * trials must leave the sources as they were.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "core/tool_fixtures.h"
#include "encoder_fields.h"
#include "test_support.h"
#include "tool_output.h"
#include "trial.h"

// Readable failure messages for the many texts compared here.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

using namespace sonaro;
using namespace sonaro::test;
using trial::Segment;

namespace {

// Expected texts hold Japanese names, so literals are decoded explicitly as UTF-8 and do not
// depend on the locale.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// A record as the prober would fill it, for the functions that only read it.
AudioFile fake(const QString& rel, int rate, int channels, double duration,
               const QString& root = QStringLiteral("/w")) {
    AudioFile f;
    f.rel = rel;
    f.path = root + QLatin1Char('/') + rel;
    // The section from 0 to -2 drops the last path component: "SEあり/wav/01.wav" gives "SEあり/wav".
    // A name without a slash belongs to the work folder itself and gets an empty folder.
    f.dir_rel = rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
    Probe p;
    // Rate and duration are stored as strings and the channel count as a number, the same mix of
    // types that ffprobe uses in its JSON, so the record's accessors take their usual path.
    p.stream.set(QStringLiteral("sample_rate"), QString::number(rate));
    p.stream.set(QStringLiteral("channels"), channels);
    p.stream.set(QStringLiteral("duration"), QString::number(duration, 'f', 6));
    f.probe = p;
    return f;
}

// Everything but the watermark kind and interval keeps its default. The expected commands below
// therefore also pin the defaults: fades of 0.5 s and 2 s, a watermark at -6 dB and 192 kbit/s.
TrialSettings beep_every(double every) {
    TrialSettings cfg;
    cfg.watermark = QStringLiteral("beep");
    cfg.watermark_every = every;
    return cfg;
}

// The audio files of a work folder as the scan names them, each probed.
std::vector<AudioFile> probed(const QString& work) {
    std::vector<AudioFile> files = scan::scan(work).audio;
    // A file that holds no audio data keeps its place in the list, which is how the failure test
    // can still look up broken.wav and hand it to the run.
    for (AudioFile& f : files) f.probe = ffmpeg::probe(f.path);
    return files;
}

// The reference points into the caller's vector, so that vector has to outlive it and must not be
// resized meanwhile. A wrong name throws and so ends the test at once, instead of letting it go on
// with another file.
const AudioFile& by_name(const std::vector<AudioFile>& files, const QString& name) {
    for (const AudioFile& f : files)
        if (f.name() == name) return f;
    throw std::runtime_error("no such fixture file");
}

QString lavfi_wav(const QString& path, const QString& source, int channels = 1) {
    // ffmpeg does not create missing folders for its output, so the parent is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source, QStringLiteral("-ac"),
                QString::number(channels), path});
    return path;
}

// What the prober says about an output: its audio stream and format.
struct Described {
    // The zero and empty defaults are what a test sees for an output that cannot be probed. They
    // match none of the expected formats, so such an output shows up as failed expectations and
    // not as a crash.
    int rate = 0;
    int channels = 0;
    QString codec;
    long long bit_rate = 0;
    std::vector<std::pair<QString, QString>> tags;
};

// The tags of an output without the stream's "encoder", which is no tag but
// the version field of the LAME header that keeps the MP3's exact length
// (ffprobe shows it as a stream tag; without a version it reads "Lavf lame").
std::vector<std::pair<QString, QString>> our_tags(const std::vector<std::pair<QString, QString>>& tags) {
    std::vector<std::pair<QString, QString>> ours;
    for (const auto& t : tags)
        if (t.first != QLatin1String("encoder")) ours.push_back(t);
    return ours;
}

Described describe(const QString& path) {
    const auto pr = ffmpeg::probe(path);
    Described d;
    if (!pr) return d;
    // A bare record around the probe lets the accessors pick rate, channels, codec and tags out of
    // it. Path and probe are the two fields filled in here.
    AudioFile f;
    f.path = path;
    f.probe = pr;
    d.rate = f.sample_rate();
    d.channels = f.channels();
    d.codec = f.codec();
    // The bit rate is read from the audio stream, not from the whole file, so the size of tags or
    // a cover does not shift it. A missing or non-numeric value becomes 0.
    d.bit_rate = f.stream().string_at(QStringLiteral("bit_rate")).toLongLong();
    d.tags = f.tags();
    return d;
}

// The decoded samples of a file, mixed to one channel at 48 kHz after an
// optional filter, read back by ffmpeg (not by the code under test).
std::vector<float> decode(const QString& path, const QString& filter = QString()) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                     path};
    // The filter runs ahead of the conversion that -ac and -ar ask for, so a bandpass sees the
    // file's own channels and rate.
    if (!filter.isEmpty()) args << QStringLiteral("-af") << filter;
    args << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar") << QStringLiteral("48000")
         << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), args);
    // The wait is limited to two minutes and its result is not looked at. If ffmpeg fails, the
    // output is short or empty and the callers' length and level checks report it.
    p.waitForFinished(120000);
    const QByteArray raw = p.readAllStandardOutput();
    // The division drops an incomplete sample at the end, and the copy below uses the same rounded
    // size. Copying raw f32le bytes into floats relies on a little-endian machine.
    std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

// Seconds of audio as the decoder gives them back, encoder padding removed.
double seconds(const std::vector<float>& x) { return double(x.size()) / 48000.0; }

// RMS level in dB of the samples between two times (48 kHz).
double level_db(const std::vector<float>& x, double from, double to) {
    // A negative start is moved to 0 and the end is held to the number of samples, so a window
    // that reaches past the file measures what is there.
    const auto a = std::size_t(std::max(0.0, from) * 48000);
    const auto b = std::min(x.size(), std::size_t(to * 48000));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    // The added 1e-20 keeps the logarithm finite: pure digital silence gives 10 * log10(1e-20) =
    // -200 dB, the same value as an empty window. A full-scale sine reads about -3 dB, since this
    // is RMS and not peak.
    return b > a ? 10 * std::log10(sum / double(b - a) + 1e-20) : -200.0;
}

// Lists names one level deep, folders included, so a leftover temporary file or folder shows up in
// the comparisons. A folder that does not exist gives an empty list.
QStringList entries(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

// A killed process can take a moment to disappear. This polls up to 20 times at 50 ms, about one
// second, and then returns either way, so the caller still has to check the list itself.
void wait_for_no_children() {
    for (int i = 0; i < 20 && !child_processes().isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

// ---- the text of the commands --------------------------------------------

TEST(TrialText, WatermarkTimes) {
    // Marks fall on the multiples of the interval that lie below the length minus 1 s. If none
    // fits, a single mark goes in the middle, provided the excerpt is longer than 2 s: 60 s every
    // 60 s has its first multiple at 60, not below 59, and gets 30 instead. An interval of zero or
    // less means no marks.
    const struct {
        double length, every;
        std::vector<double> times;
    } cases[] = {
        {120.5, 60, {60}},  // 120 is not less than 119.5
        {125, 60, {60, 120}},
        {45, 60, {22.5}},
        {60, 60, {30}},
        {2.0, 60, {}},
        {2.01, 60, {1.0}},  // 1.005 rounds to two decimals
        {125, 0, {}},
        {125, -5, {}},
        {10, 3, {3, 6}},  // 9 is not less than 9
        {10.5, 3, {3, 6, 9}},
    };
    // The times are compared exactly, without a tolerance, so the rounding to two decimals is part
    // of what is tested.
    for (const auto& c : cases)
        EXPECT_EQ(trial::watermark_times(c.length, c.every), c.times) << c.length << " every " << c.every;
    // An interval that no front end lets through still makes a bounded list.
    for (const double every : {1e-9, 1e-300})
        EXPECT_EQ(trial::watermark_times(125, every).size(), trial::MAX_WATERMARKS) << every;
}

// Each fade is the smaller of the wanted length and a third of the excerpt, and the fade-out
// starts at the length minus its own duration. For 3 s with 2 s wanted, the fade-out is cut to
// 1.000 and starts at 2.000. A fade of zero or less leaves its filter out.
TEST(TrialText, FadesAreCappedAtAThirdWithThreeDecimals) {
    const struct {
        double length, in, out;
        QStringList fades;
    } cases[] = {
        {3, 0.5, 2.0, {s("afade=t=in:st=0:d=0.500"), s("afade=t=out:st=2.000:d=1.000")}},
        {125, 0.5, 2.0, {s("afade=t=in:st=0:d=0.500"), s("afade=t=out:st=123.000:d=2.000")}},
        {1.0, 0.5, 2.0, {s("afade=t=in:st=0:d=0.333"), s("afade=t=out:st=0.667:d=0.333")}},
        {10, 0, 0, {}},
        {10, -1, 1.25, {s("afade=t=out:st=8.750:d=1.250")}},
        {10, 0.1234, 0, {s("afade=t=in:st=0:d=0.123")}},
    };
    for (const auto& c : cases) {
        TrialSettings cfg;
        cfg.fade_in = c.in;
        cfg.fade_out = c.out;
        EXPECT_EQ(trial::detail::fades(c.length, cfg), c.fades) << c.length;
    }
}

TEST(TrialText, WorkedExampleCommand) {
    // 125 s with a 60 s interval gives marks at 60 and 120, both below 124, and a fade-out that
    // starts at 125 - 2 = 123.
    const Segment seg{fake(s("SEあり/耳かき.wav"), 48000, 2, 300.0), 0.0, 125.0};
    const QStringList args = trial::track_command(seg, beep_every(60), s("/out/耳かき_体験版.mp3"));
    // The order of arguments matters. -ss and -t stand before the source's -i and so cut the
    // input, which makes fades and delays count from the start of the excerpt. The beep is split
    // because a filter label can be consumed once, and adelay takes milliseconds, so 60 s is
    // 60000. amix ends with its first input, the excerpt, and normalize=0 stops it from lowering
    // the levels by the number of inputs.
    const QStringList expected{
        s("-nostdin"), s("-hide_banner"), s("-v"), s("error"), s("-y"), s("-ss"), s("0.000"), s("-t"), s("125.000"),
        s("-i"), s("/w/SEあり/耳かき.wav"), s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=48000"),
        s("-filter_complex"),
        s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,afade=t=in:st=0:d=0.500,"
          "afade=t=out:st=123.000:d=2.000[main];"
          "[1:a]aformat=sample_rates=48000:channel_layouts=stereo,volume=-6.0dB,asplit=2[w0][w1];"
          "[w0]adelay=60000:all=1[d0];[w1]adelay=120000:all=1[d1];"
          "[main][d0][d1]amix=inputs=3:duration=first:normalize=0[mixed]"),
        s("-map"), s("[mixed]"), s("-c:a"), s("libmp3lame"), s("-b:a"), s("192k"), s("-id3v2_version"), s("3"),
        s("-metadata:s:a:0"), s("encoder=LAME"), s("-map_metadata"), s("-1"), s("-metadata"),
        s("title=耳かき（体験版）"), s("-fflags"), s("+bitexact"),
        s("-flags:a"), s("+bitexact"), s("/out/耳かき_体験版.mp3")};
    EXPECT_EQ(args, expected);
}

TEST(TrialText, WatermarkInputsAndMixing) {
    // What changes with the watermark choice, the source's format and the
    // excerpt: the extra input, the graph and the label that is mapped.
    const struct {
        // One row states the source and settings on the left and the three expected pieces of the
        // command on the right. The rows also fix the output format: 44100 Hz is kept while 22050
        // and 96000 become 48000, and one channel stays mono while six become stereo.
        const char* name;
        AudioFile src;
        double start, end;
        QString watermark, file;
        // The delay is cut to whole milliseconds, not rounded. An excerpt of 4.02 s has its middle
        // at 2.01 s, whose floating-point product with 1000 lies just under 2010 and so becomes
        // 2009. The 45 s excerpt from 5.25 to 50.25 gives 22.5 s and a delay of 22500.
        double every, db;
        QStringList input;
        QString graph;
        QString map;
    } cases[] = {
        {"no watermark", fake(s("a.wav"), 44100, 1, 30), 0, 30, s("none"), QString(), 60, -6, {},
         s("[0:a:0]aformat=sample_rates=44100:channel_layouts=mono,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=28.000:d=2.000[main]"),
         s("[main]")},
        {"beep with no interval is passed but not mixed", fake(s("a.wav"), 96000, 6, 30), 0, 30, s("beep"),
         QString(), 0, -6, {s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=48000")},
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=28.000:d=2.000[main]"),
         s("[main]")},
        {"voice without a file is off", fake(s("a.wav"), 48000, 2, 30), 0, 30, s("voice"), QString(), 10, -6, {},
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=28.000:d=2.000[main]"),
         s("[main]")},
        {"voice, one mark in the middle of a short excerpt", fake(s("a.wav"), 22050, 1, 100), 5.25, 50.25, s("voice"),
         s("/v/声.wav"), 60, -12.5, {s("-i"), s("/v/声.wav")},
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=mono,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=43.000:d=2.000[main];"
           "[1:a]aformat=sample_rates=48000:channel_layouts=mono,volume=-12.5dB,asplit=1[w0];"
           "[w0]adelay=22500:all=1[d0];[main][d0]amix=inputs=2:duration=first:normalize=0[mixed]"),
         s("[mixed]")},
        {"a raised watermark keeps its point; 2.01 s is 2009 ms", fake(s("a.wav"), 44100, 2, 100), 0, 4.02,
         s("beep"), QString(), 60, 3, {s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=44100")},
         s("[0:a:0]aformat=sample_rates=44100:channel_layouts=stereo,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=2.680:d=1.340[main];"
           "[1:a]aformat=sample_rates=44100:channel_layouts=stereo,volume=3.0dB,asplit=1[w0];"
           "[w0]adelay=2009:all=1[d0];[main][d0]amix=inputs=2:duration=first:normalize=0[mixed]"),
         s("[mixed]")},
    };
    for (const auto& c : cases) {
        TrialSettings cfg;
        cfg.watermark = c.watermark;
        cfg.watermark_file = c.file;
        cfg.watermark_every = c.every;
        cfg.watermark_db = c.db;
        const QStringList args = trial::track_command({c.src, c.start, c.end}, cfg, s("/o/x.mp3"));
        const qsizetype fc = args.indexOf(s("-filter_complex"));
        // Eleven arguments come before any extra input: five general options, then -ss, -t and -i
        // with their values at index 5 to 10. The graph must therefore start at index 11 or later,
        // and a missing -filter_complex, reported as -1, stops the test before the offsets below
        // are used.
        ASSERT_GT(fc, 10) << c.name;
        EXPECT_EQ(args.mid(11, fc - 11), c.input) << c.name;
        EXPECT_EQ(args.value(fc + 1), c.graph) << c.name;
        // After the graph come -map and its label, hence the offset of 3. The label must be the
        // graph's last output: [main] without marks, [mixed] with them.
        EXPECT_EQ(args.value(fc + 3), c.map) << c.name;
        EXPECT_EQ(args.mid(5, 4), (QStringList{s("-ss"), trial::detail::fixed3(c.start), s("-t"),
                                                trial::detail::fixed3(c.end - c.start)}))
            << c.name;
    }
}

TEST(TrialText, DigestCommand) {
    // Rate of the first source, stereo because one source is, the fades and
    // the watermarks over the combined length 3 x 10 - 2 x 1 = 28 s.
    const std::vector<Segment> segs{{fake(s("a/01.wav"), 44100, 1, 10), 0, 10},
                                    {fake(s("b/02.wav"), 48000, 2, 20), 5, 15},
                                    {fake(s("c/03.wav"), 96000, 2, 10), 0, 10}};
    // 28 s with an interval of 10 s has room for marks at 10 and 20. The next multiple, 30, lies
    // past the end.
    TrialSettings cfg = beep_every(10);
    cfg.mp3_kbps = 128;
    const QStringList args = trial::digest_command(segs, cfg, s("/o/d.mp3"), s("作品（試聴ダイジェスト）"));
    // The three sources are inputs 0 to 2, which makes the beep input 3. The parts are brought to
    // one format first and then joined pairwise, x1 from the first two and x2 from x1 and the
    // third, so each join costs 1 s of length. Fades and marks act on the joined result: the
    // fade-out starts at 28 - 2 = 26.
    const QStringList expected{
        s("-nostdin"), s("-hide_banner"), s("-v"), s("error"), s("-y"),
        s("-ss"), s("0.000"), s("-t"), s("10.000"), s("-i"), s("/w/a/01.wav"),
        s("-ss"), s("5.000"), s("-t"), s("10.000"), s("-i"), s("/w/b/02.wav"),
        s("-ss"), s("0.000"), s("-t"), s("10.000"), s("-i"), s("/w/c/03.wav"),
        s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=44100"),
        s("-filter_complex"),
        s("[0:a:0]aformat=sample_rates=44100:channel_layouts=stereo[s0];"
          "[1:a:0]aformat=sample_rates=44100:channel_layouts=stereo[s1];"
          "[2:a:0]aformat=sample_rates=44100:channel_layouts=stereo[s2];"
          "[s0][s1]acrossfade=d=1.0:c1=tri:c2=tri[x1];[x1][s2]acrossfade=d=1.0:c1=tri:c2=tri[x2];"
          "[x2]anull,afade=t=in:st=0:d=0.500,afade=t=out:st=26.000:d=2.000[main];"
          "[3:a]aformat=sample_rates=44100:channel_layouts=stereo,volume=-6.0dB,asplit=2[w0][w1];"
          "[w0]adelay=10000:all=1[d0];[w1]adelay=20000:all=1[d1];"
          "[main][d0][d1]amix=inputs=3:duration=first:normalize=0[mixed]"),
        s("-map"), s("[mixed]"), s("-c:a"), s("libmp3lame"), s("-b:a"), s("128k"), s("-id3v2_version"), s("3"),
        s("-metadata:s:a:0"), s("encoder=LAME"), s("-map_metadata"), s("-1"), s("-metadata"),
        s("title=作品（試聴ダイジェスト）"), s("-fflags"),
        s("+bitexact"), s("-flags:a"), s("+bitexact"), s("/o/d.mp3")};
    EXPECT_EQ(args, expected);

    // One segment: no crossfade, the chain goes straight to the fades.
    const QStringList one = trial::digest_command({segs[0]}, TrialSettings{}, s("/o/d.mp3"), s("t"));
    // With the mono source alone the digest stays mono, and the default settings add no watermark,
    // so the graph ends at [main]. The fade-out starts at 10 - 2 = 8.
    EXPECT_EQ(one.value(one.indexOf(s("-filter_complex")) + 1),
              s("[0:a:0]aformat=sample_rates=44100:channel_layouts=mono[s0];"
                "[s0]anull,afade=t=in:st=0:d=0.500,afade=t=out:st=8.000:d=2.000[main]"));
}

TEST(TrialText, OutputNames) {
    const struct {
        const char* name;
        // Names are settled in the order of the segments. A stem shared by several tracks gets its
        // folder label in front, without folders that just name a format, and 直下 stands for the
        // top folder. A result that is still taken, compared without regard to case, gets the
        // first free number from 2 up.
        QStringList rels;
        QStringList files;
    } cases[] = {
        {"same stem in two versions", {s("SEあり/01.wav"), s("SEなし/01.wav")},
         {s("SEあり_01_体験版.mp3"), s("SEなし_01_体験版.mp3")}},
        {"same stem and label", {s("SEあり/wav/01.wav"), s("SEあり/mp3/01.mp3")},
         {s("SEあり_01_体験版.mp3"), s("SEあり_01_2_体験版.mp3")}},
        {"stems differing by case only get no prefix", {s("Track.wav"), s("track.wav")},
         {s("Track_体験版.mp3"), s("track_2_体験版.mp3")}},
        {"work folder itself", {s("01.wav"), s("01.mp3")}, {s("直下_01_体験版.mp3"), s("直下_01_2_体験版.mp3")}},
        {"label of several levels; format-only folder counts as the top",
         {s("本編/SEあり/01.wav"), s("flac/01.flac"), s("02.wav")},
         {s("本編_SEあり_01_体験版.mp3"), s("直下_01_体験版.mp3"), s("02_体験版.mp3")}},
        {"unsafe names and the fallback", {s("a:b?.wav"), s("?.wav"), s("_.wav")},
         {s("a_b_体験版.mp3"), s("トラック_体験版.mp3"), s("トラック_2_体験版.mp3")}},
        {"a free number is searched past taken ones", {s("a.wav"), s("a_2.wav"), s("x/A.wav")},
         {s("a_体験版.mp3"), s("a_2_体験版.mp3"), s("A_3_体験版.mp3")}},
        {"only the last extension goes", {s("live.2024.flac")}, {s("live.2024_体験版.mp3")}},
    };
    // The rows show the numbering step by step: for a.wav, a_2.wav and x/A.wav the third name
    // clashes with the first, 2 is held by the second, and so it becomes A_3 with its own capital
    // letter.
    for (const auto& c : cases) {
        std::vector<Segment> segs;
        for (const QString& rel : c.rels) segs.push_back({fake(rel, 48000, 2, 10), 0, 10});
        QStringList expected;
        for (const QString& f : c.files) expected << QDir::toNativeSeparators(s("/out/") + f);
        // File systems may ignore case, so two outputs that differ in case alone could overwrite
        // each other. Exact comparison of the whole list checks both the names and that entry n
        // belongs to segment n.
        EXPECT_EQ(trial::out_paths(segs, s("/out")), expected) << c.name;
    }
    // The work's title goes through the same cleaning as track names. The colon becomes an
    // underscore, and a title of dots leaves nothing usable and falls back to 作品.
    EXPECT_EQ(trial::digest_path(s("/out"), s("星空:癒し")),
              QDir::toNativeSeparators(s("/out/星空_癒し_試聴ダイジェスト.mp3")));
    EXPECT_EQ(trial::digest_path(s("/out"), s("...")), QDir::toNativeSeparators(s("/out/作品_試聴ダイジェスト.mp3")));
    // The tool gets absolute paths even when the folder was given relative.
    EXPECT_EQ(trial::out_paths({{fake(s("a.wav"), 48000, 2, 10), 0, 10}}, s("rel")),
              QStringList{QDir::toNativeSeparators(QDir::current().absoluteFilePath(s("rel/a_体験版.mp3")))});
}

TEST(TrialText, DefaultSegmentAndSmallHelpers) {
    TrialSettings head;
    TrialSettings whole;
    whole.mode = s("whole");
    AudioFile measured = fake(s("m.wav"), 48000, 2, 100.0);
    // The optional has to be given a value before its duration can be set. Half of 42.125 is
    // 21.0625, which could not come from the probed 100 s, where half would be 50.
    measured.stats = TrackStats{};
    measured.stats->duration = 42.125;  // the measured duration wins over the probe's
    const struct {
        AudioFile src;
        // The rows point at the two settings objects above, which live until the end of the test.
        const TrialSettings* cfg;
        double end;
    } cases[] = {
        // At most half of a track: a short one never goes out whole.
        {fake(s("a.wav"), 48000, 2, 45.0), &head, 22.5},
        {fake(s("a.wav"), 48000, 2, 12.0), &head, 6.0},
        {fake(s("a.wav"), 48000, 2, 120.0), &head, 60.0},  // exactly twice the head
        {fake(s("a.wav"), 48000, 2, 125.3), &head, 60.0},
        {fake(s("a.wav"), 48000, 2, 125.3), &whole, 125.3},
        {measured, &head, 21.0625},
    };
    for (const auto& c : cases) {
        // In head mode the end is the smaller of 60 s and half of the track: 45 s gives 22.5, and
        // 125.3 s gives 60 because half would be 62.65. In whole mode the full duration is used.
        const Segment seg = trial::default_segment(c.src, *c.cfg, Thresholds{});
        EXPECT_EQ(seg.start, 0.0);
        EXPECT_DOUBLE_EQ(seg.end, c.end) << c.src.rel.toStdString();
    }
    // An end before the start counts as empty: 3 - 5 would be -2, but the length is held at 0.
    EXPECT_EQ((Segment{fake(s("a.wav"), 48000, 2, 1), 5, 3}).length(), 0.0);

    // ffmpeg ends its progress lines with a bare carriage return to overwrite them, so that counts
    // as a line break too. The last line with visible text is taken, and output with nothing but
    // white space gets the general text for an unknown error.
    const struct {
        QString err, line;
    } lines[] = {
        {QString(), s("不明なエラー")},
        {s(" \n\t"), s("不明なエラー")},
        {s("first\nsecond: Invalid data\n"), s("second: Invalid data")},
        {s("a\r\nb\r\n"), s("b")},
        {s("size= 1kB\rEncoder failed\r"), s("Encoder failed")},
    };
    for (const auto& l : lines) EXPECT_EQ(deliver::last_line(l.err), l.line) << l.err.toStdString();

    // This part is shared by excerpts and digest. -map_metadata -1 drops the tags of the sources,
    // so what the output carries is what is written here, and the bitexact flags keep library
    // version texts out.
    EXPECT_EQ(trial::detail::encode_args(TrialSettings{}, s("t")),
              (QStringList{s("-c:a"), s("libmp3lame"), s("-b:a"), s("192k"), s("-id3v2_version"), s("3"),
                           s("-metadata:s:a:0"), s("encoder=LAME"), s("-map_metadata"), s("-1"), s("-metadata"),
                           s("title=t"), s("-fflags"), s("+bitexact"),
                           s("-flags:a"), s("+bitexact")}));
}

TEST(TrialText, ExcerptsStartAfterTheReportedHeadSilence) {
    // 100 ms blocks: 20 s of silence, then 10 s of sound; 5 s, which the
    // rule does not report at its default of 10 s; silence throughout.
    const AudioFile late = measured_track(s("late.wav"), spans({{200, -90.0f}, {100, -20.0f}}));
    const AudioFile early = measured_track(s("early.wav"), spans({{50, -90.0f}, {250, -20.0f}}));
    const AudioFile silent = measured_track(s("silent.wav"), spans({{300, -90.0f}}));
    Thresholds strict;
    // The limit decides which silence counts as reported. At 3 s the 5 s of silence in early.wav
    // is long enough to be skipped, while at the default it stays in the excerpt.
    strict.edge_silence = 3.0;
    const struct {
        const char* name;
        const AudioFile* src;
        QString mode;
        bool skip;
        // A null pointer stands for the default thresholds and is resolved in the loop.
        const Thresholds* t;
        double start, end;
    } cases[] = {
        // The head is held to half of what follows the skipped silence.
        {"head after the silence, half of the sound", &late, s("head"), true, nullptr, 20.0, 25.0},
        {"whole track after the silence", &late, s("whole"), true, nullptr, 20.0, 30.0},
        {"skip off: from the start, half of the track", &late, s("head"), false, nullptr, 0.0, 15.0},
        {"a silence the rule does not report stays", &early, s("head"), true, nullptr, 0.0, 15.0},
        {"a stricter rule reports it", &early, s("head"), true, &strict, 5.0, 17.5},
        {"a silent track has nothing to skip to", &silent, s("head"), true, nullptr, 0.0, 15.0},
    };
    // The half is taken from what remains after the skip. For late.wav 10 s of sound remain, so
    // the head runs from 20 to 25. For early.wav under the stricter rule 25 s remain, so it runs
    // from 5 to 5 + 12.5 = 17.5.
    for (const auto& c : cases) {
        TrialSettings cfg;
        cfg.mode = c.mode;
        cfg.skip_head_silence = c.skip;
        const Thresholds t = c.t ? *c.t : Thresholds{};
        const Segment seg = trial::default_segment(*c.src, cfg, t);
        EXPECT_DOUBLE_EQ(seg.start, c.start) << c.name;
        EXPECT_DOUBLE_EQ(seg.end, c.end) << c.name;
    }
    // The length stays as asked when the track has room for it.
    const Segment head = trial::head_segment(late, 4.5, true, Thresholds{});
    // The 4.5 s asked for are less than half of the 10 s of sound, so the end is simply 20 + 4.5.
    EXPECT_DOUBLE_EQ(head.start, 20.0);
    EXPECT_DOUBLE_EQ(head.end, 24.5);
    // A track without measurements starts at 0.
    EXPECT_EQ(trial::head_silence(fake(s("a.wav"), 48000, 2, 30), Thresholds{}), 0.0);
}

TEST(TrialText, AlignGain) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        // Both readings may be absent. No loudness means there was nothing loud enough to measure,
        // and no peak means the ceiling cannot be applied.
        std::optional<double> lufs, tp;
        double target;
        double gain;
    } cases[] = {
        {"quiet stretch raised", -28.0, -25.0, -18.0, 10.0},
        {"loud stretch lowered", -10.0, -7.0, -18.0, -8.0},
        {"hundredths", -20.004, -30.0, -18.0, 2.0},
        {"raised only to the ceiling", -30.0, -4.0, -18.0, 3.0},
        {"rounded down at the ceiling", -30.0, -4.005, -18.0, 3.0},
        {"lowered further than the target asks", -18.0, 2.5, -18.0, -3.5},
        {"silence gets no gain", std::nullopt, -inf, -18.0, 0.0},
        {"a target out of range is held to it", -30.0, -40.0, -60.0, -10.0},
        {"unknown peak: the loudness alone", -20.0, std::nullopt, -14.0, 6.0},
    };
    // The gain is the smaller of two distances: target minus loudness, and the ceiling of -1 dB
    // minus the true peak. At -30 LUFS with a peak of -4, the target asks for 12 but the ceiling
    // allows 3. A peak of -4.005 would allow 3.005, and rounding that up could cross the ceiling,
    // so it goes down to 3.00. A peak of 2.5 forces -3.5 even though the loudness is already on
    // target.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(trial::align_gain({c.lufs, c.tp}, c.target), c.gain) << c.name;
}

TEST(TrialText, GainAndTagsInTheCommands) {
    const trial::Tags tags{s("はじめての耳かき"), s("サークル"), s("/w/cover.png")};
    // One name fills both artist and album_artist.
    const QStringList tag_args{s("-metadata"), s("album=はじめての耳かき"), s("-metadata"), s("artist=サークル"),
                               s("-metadata"), s("album_artist=サークル")};
    // The cover is passed as one more input and mapped as a video stream, copied unchanged and
    // marked as an attached picture. Its input number depends on what comes before it: 1 after a
    // lone source, 2 after source and beep, 3 after two sources and a beep.
    const auto picture = [](const char* input) {
        return QStringList{s("-map"), s(input), s("-c:v"), s("copy"), s("-disposition:v:0"), s("attached_pic")};
    };
    const AudioFile src = fake(s("a.wav"), 48000, 2, 30);
    const struct {
        const char* name;
        // The commands are built right in the table, so excerpts and digest go through the same
        // checks below. A gain of 0 adds no volume filter at all, and other gains are written with
        // at least one decimal.
        QStringList args;
        QString graph;       // the first chain
        QStringList inputs;  // after the source(s)
        QStringList maps;    // from the first -map to the codec
    } cases[] = {
        {"gain before the fades, cover after the source",
         trial::track_command({src, 0, 10}, TrialSettings{}, s("/o/a.mp3"), 3.5, tags),
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,volume=3.5dB,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=8.000:d=2.000[main]"),
         {s("-i"), s("/w/cover.png")}, QStringList{s("-map"), s("[main]")} + picture("1:v:0")},
        {"cover after the watermark", trial::track_command({src, 0, 10}, beep_every(60), s("/o/a.mp3"), -8.25, tags),
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,volume=-8.25dB,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=8.000:d=2.000[main]"),
         {s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=48000"), s("-i"), s("/w/cover.png")},
         QStringList{s("-map"), s("[mixed]")} + picture("2:v:0")},
        {"no gain, tags without a cover",
         trial::track_command({src, 0, 10}, TrialSettings{}, s("/o/a.mp3"), 0.0, {s("はじめての耳かき"), s("サークル"), {}}),
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,afade=t=in:st=0:d=0.500,"
           "afade=t=out:st=8.000:d=2.000[main]"),
         {}, {s("-map"), s("[main]")}},
        {"each part of the digest with its own gain",
         trial::digest_command({{src, 0, 10}, {fake(s("b.wav"), 48000, 1, 30), 5, 15}}, beep_every(60), s("/o/d.mp3"),
                               s("t"), {-8.25, 10.0}, tags),
         s("[0:a:0]aformat=sample_rates=48000:channel_layouts=stereo,volume=-8.25dB[s0]"),
         {s("-f"), s("lavfi"), s("-i"), s("sine=f=1000:d=0.3:sample_rate=48000"), s("-i"), s("/w/cover.png")},
         QStringList{s("-map"), s("[mixed]")} + picture("3:v:0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype fc = c.args.indexOf(s("-filter_complex"));
        ASSERT_GT(fc, 0);
        // Chains in the graph are separated by semicolons, so this takes the text up to the first
        // one, or the whole graph if there is a single chain.
        EXPECT_EQ(c.args.value(fc + 1).section(QLatin1Char(';'), 0, 0), c.graph);
        // Taking the last -t skips past however many sources there are, so the same arithmetic
        // works for an excerpt with one and a digest with two. What lies between here and the
        // graph are the beep and the cover.
        const qsizetype last_source = c.args.lastIndexOf(s("-t")) + 4;  // -t, length, -i, path
        EXPECT_EQ(c.args.mid(last_source, fc - last_source), c.inputs);
        const qsizetype codec = c.args.indexOf(s("-c:a"));
        // The range starts two places after -filter_complex, at the first -map, and ends just
        // before -c:a.
        EXPECT_EQ(c.args.mid(fc + 2, codec - fc - 2), c.maps);
        // The tags follow the title, before the bit-exact flags.
        const qsizetype title = c.args.indexOf(QRegularExpression(QStringLiteral("title=.*")));
        ASSERT_GT(title, 0);
        // Seven arguments are compared: three tags of two arguments each and then -fflags, which
        // shows that nothing else has slipped in between.
        EXPECT_EQ(c.args.mid(title + 1, 7), tag_args + QStringList{s("-fflags")});
    }
    // The second part of the digest gets its gain in its own chain.
    const QStringList digest = cases[3].args;
    EXPECT_TRUE(digest.value(digest.indexOf(s("-filter_complex")) + 1)
                    .contains(s("[1:a:0]aformat=sample_rates=48000:channel_layouts=stereo,volume=10.0dB[s1]")));
}

TEST(TrialText, TitlesLoseTheLeadingNumberUnlessTheExportKeepsIt) {
    // The title is read out of a finished command and not from a helper, so the test covers the
    // way the setting takes through the tags. If no title is found the index is -1 and value()
    // gives an empty string, which fails the comparison.
    const auto title = [](const QString& name, bool keep) {
        trial::Tags tags;
        tags.keep_number = keep;
        const QStringList a =
            trial::track_command({fake(name, 48000, 2, 30), 0, 10}, TrialSettings{}, s("/o/a.mp3"), 0.0, tags);
        return a.value(a.indexOf(QRegularExpression(QStringLiteral("title=.*"))));
    };
    EXPECT_EQ(title(s("v/01_耳かき.wav"), false), s("title=耳かき（体験版）"));
    EXPECT_EQ(title(s("v/01_耳かき.wav"), true), s("title=01_耳かき（体験版）"));
    // Full-width digits and the full-width space after them count as a leading number too.
    EXPECT_EQ(title(s("v/１２　耳かき.wav"), false), s("title=耳かき（体験版）"));

    // The choice is the export's, read with its tags.
    ExportSettings export_cfg;
    EXPECT_FALSE(trial::tags_of(Work{}, export_cfg).keep_number);
    export_cfg.keep_number_in_title = true;
    EXPECT_TRUE(trial::tags_of(Work{}, export_cfg).keep_number);
}

// ---- real runs --------------------------------------------------------------

class TrialRun : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order of declaration. Its destructor removes the folder with everything
    // the test wrote.
    QTemporaryDir tmp;
    QString work = tmp.filePath(QStringLiteral("作品"));
    // Lies outside the work folder, so that outputs do not disturb the snapshots of the sources.
    // Neither of its two levels exists at first, which leaves it to the run to create them.
    QString out = tmp.filePath(QStringLiteral("出力/体験版"));

    QString at(const QString& rel) const { return work + QLatin1Char('/') + rel; }
};

TEST_F(TrialRun, WorkedExampleMakesTheMp3) {
    // 125 s of a 440 Hz tone, 48 kHz stereo, beeped every 60 s.
    lavfi_wav(at(s("SEあり/tone.wav")), s("sine=f=440:d=125:sample_rate=48000,volume=0.4"), 2);
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    TrialSettings cfg = beep_every(60);
    cfg.mode = s("whole");
    cfg.align_loudness = false;  // the tone's own level is what is checked below
    const Segment seg = trial::default_segment(files.at(0), cfg, Thresholds{});
    // Whole mode is needed here. The default head would stop at 60 s, and the second beep at 120 s
    // would be lost.
    ASSERT_NEAR(seg.end, 125.0, 0.001);

    std::vector<std::pair<double, QString>> progress;
    const trial::Result r =
        trial::run({seg}, cfg, out, s("作品"), {}, nullptr, [&](double ratio, const QString& text) {
            progress.emplace_back(ratio, text);
        });
    const QString mp3 = QDir::toNativeSeparators(out + s("/tone_体験版.mp3"));
    EXPECT_EQ(r.made, QStringList{mp3});
    EXPECT_TRUE(r.failures.empty());
    // One call comes before each output with its share of the work and its file name, and a last
    // one with 1.0 and an empty text closes the run.
    EXPECT_EQ(progress, (std::vector<std::pair<double, QString>>{{0.0, s("tone_体験版.mp3")}, {1.0, QString()}}));
    EXPECT_EQ(entries(out), QStringList{s("tone_体験版.mp3")});

    const Described d = describe(mp3);
    EXPECT_EQ(d.codec, s("mp3"));
    EXPECT_EQ(d.rate, 48000);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.bit_rate, 192000);
    // Without tags to write, the title is the only one.
    EXPECT_EQ(our_tags(d.tags), (std::vector<std::pair<QString, QString>>{{s("title"), s("tone（体験版）")}}));

    // The tone keeps its level through the mix (the watermark adds, it does
    // not scale the excerpt down), and the fades shape both ends.
    const std::vector<float> x = decode(mp3, s("bandpass=f=440:width_type=q:w=5"));
    EXPECT_NEAR(seconds(x), 125.0, 0.05);
    // The lavfi sine source has an amplitude of 1/8. With the volume of 0.4 the peak is 0.05, and
    // divided by the square root of 2 that is an RMS of about -29 dB.
    const double src_db = 20 * std::log10(0.4 * 0.125 / std::sqrt(2.0));
    // The stretch from 20 to 40 s lies clear of both fades and of the beeps at 60 and 120 s. Had
    // the mix divided by its three inputs, the level would be about 9.5 dB lower and far outside
    // the tolerance.
    EXPECT_NEAR(level_db(x, 20, 40), src_db, 0.5);
    // In the first 0.05 s of a linear 0.5 s fade the tone reaches at most a tenth of its level, or
    // -20 dB, so the limit of 10 dB leaves room for the encoder's smearing.
    EXPECT_LT(level_db(x, 0, 0.05), src_db - 10);
    EXPECT_LT(level_db(x, 124.9, 125), src_db - 15);
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST_F(TrialRun, WatermarksSitAtTheirTimes) {
    // A silent source, so whatever sounds in the excerpt is the watermark.
    lavfi_wav(at(s("silence.wav")), s("sine=d=10:sample_rate=48000,volume=0"));
    // The voice file has another rate than the source, so the run has to convert it before mixing.
    // It lies beside the work folder, where the scan does not pick it up as a track.
    const QString voice = lavfi_wav(tmp.filePath(s("声.wav")), s("sine=f=2000:d=0.2:sample_rate=44100"));
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    const struct {
        QString watermark, file;
        // The frequency lets the bandpass pick out the mark of the row, and the duration tells the
        // checks how long it should sound.
        double freq, mark_sec;
    } cases[] = {{s("beep"), QString(), 1000, 0.3}, {s("voice"), voice, 2000, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watermark.toStdString());
        TrialSettings cfg;
        cfg.watermark = c.watermark;
        cfg.watermark_file = c.file;
        cfg.watermark_every = 3;
        // An excerpt of 8 s from 1 s in: marks at 3 s and 6 s of the excerpt.
        const trial::Result r = trial::run({{files.at(0), 1.0, 9.0}}, cfg, out + QLatin1Char('/') + c.watermark, s("作品"));
        ASSERT_EQ(r.made.size(), 1);
        const std::vector<float> x =
            decode(r.made[0], QStringLiteral("bandpass=f=%1:width_type=q:w=5").arg(c.freq));
        EXPECT_NEAR(seconds(x), 8.0, 0.05);
        const double marks[] = {3.0, 6.0};
        // The window is 0.03 s shorter at both ends, because the filter needs time to rise and the
        // encoder softens the edges.
        for (double t : marks) EXPECT_GT(level_db(x, t + 0.03, t + c.mark_sec - 0.03), -35.0) << t;
        // The rest of the excerpt is searched in steps of 0.1 s for sound that should not be
        // there. Windows close to a mark are left out: for the beep at 3 s those starting between
        // about 2.8 and 3.4 s.
        for (double w = 0; w < 7.95; w += 0.1) {
            bool near_mark = false;
            for (double t : marks) near_mark = near_mark || (w + 0.1 > t - 0.1 && w < t + c.mark_sec + 0.1);
            if (!near_mark) {
                EXPECT_LT(level_db(x, w, w + 0.1), -80.0) << w;
            }
        }
    }
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST_F(TrialRun, DigestJoinsTheLongerExcerpts) {
    lavfi_wav(at(s("a/01 mono.wav")), s("sine=f=300:d=10:sample_rate=48000"), 1);
    lavfi_wav(at(s("a/02 stereo.wav")), s("sine=f=400:d=10:sample_rate=48000"), 2);
    lavfi_wav(at(s("b/03 hires.wav")), s("sine=f=500:d=10:sample_rate=96000"), 2);
    lavfi_wav(at(s("b/04 short.wav")), s("sine=f=600:d=1.5:sample_rate=48000"), 1);
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    // The expectations below count on these four files in the order of their names.
    ASSERT_EQ(files.size(), 4u);
    TrialSettings cfg;
    cfg.mode = s("whole");
    cfg.digest = true;
    cfg.mp3_kbps = 128;
    std::vector<Segment> segs;
    for (const AudioFile& f : files) segs.push_back(trial::default_segment(f, cfg, Thresholds{}));

    std::vector<std::pair<double, QString>> progress;
    const trial::Result r =
        trial::run(segs, cfg, out, s("星空:作品"), {}, nullptr, [&](double ratio, const QString& text) {
            // The callback collects the calls for comparison, since both the order and the exact
            // ratios matter.
            progress.emplace_back(ratio, text);
        });
    // The 1.5 s segment gets an excerpt but stays out of the digest.
    const QStringList names{s("01 mono_体験版.mp3"), s("02 stereo_体験版.mp3"), s("03 hires_体験版.mp3"),
                            s("04 short_体験版.mp3"), s("星空_作品_試聴ダイジェスト.mp3")};
    QStringList expected;
    for (const QString& n : names) expected << QDir::toNativeSeparators(out + QLatin1Char('/') + n);
    EXPECT_EQ(r.made, expected);
    EXPECT_TRUE(r.failures.empty());
    // Five outputs, four excerpts and the digest, make steps of one fifth. The digest comes last.
    EXPECT_EQ(progress, (std::vector<std::pair<double, QString>>{
                            {0.0, names[0]}, {0.2, names[1]}, {0.4, names[2]}, {0.6, names[3]}, {0.8, names[4]},
                            {1.0, QString()}}));
    // The names are in the order of the run while a folder listing has its own order, so both are
    // sorted the same way before they are compared.
    QStringList sorted_names = names;
    sorted_names.sort();
    QStringList listed = entries(out);
    listed.sort();
    EXPECT_EQ(listed, sorted_names);

    const Described digest = describe(expected[4]);
    // One stereo source is enough to make the digest stereo, although the first one is mono. The
    // rate comes from the first source.
    EXPECT_EQ(digest.channels, 2);
    EXPECT_EQ(digest.rate, 48000);
    EXPECT_EQ(digest.bit_rate, 128000);
    EXPECT_EQ(our_tags(digest.tags),
              (std::vector<std::pair<QString, QString>>{{s("title"), s("星空:作品（試聴ダイジェスト）")}}));
    // The three segments of 10 s overlap by 1 s at two joins: 30 - 2 = 28. Had the short one been
    // included, the length would differ clearly.
    EXPECT_NEAR(seconds(decode(expected[4])), 28.0, 0.05);
    EXPECT_EQ(describe(expected[0]).channels, 1);
    EXPECT_EQ(describe(expected[2]).rate, 48000);
    EXPECT_NEAR(seconds(decode(expected[3])), 1.5, 0.05);

    // With a part length the digest takes each excerpt's first 4 s:
    // 3 x 4 - 2 x 1 = 10 s; the excerpts stay whole.
    cfg.digest_part_sec = 4.0;
    // A folder of its own keeps the second run from meeting the outputs of the first.
    const QString parted = out + s("_parts");
    const trial::Result p = trial::run({segs[0], segs[1], segs[2]}, cfg, parted, s("作品"));
    ASSERT_EQ(p.made.size(), 4u);
    EXPECT_TRUE(p.failures.empty());
    EXPECT_NEAR(seconds(decode(p.made[3])), 10.0, 0.05);
    EXPECT_NEAR(seconds(decode(p.made[0])), 10.0, 0.05);
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST(TrialText, TheDigestTakesTheOpeningOfEachExcerpt) {
    const Segment seg{fake(s("a.wav"), 48000, 2, 120.0), 20.0, 80.0};
    const struct {
        // A part of zero or less means the whole excerpt. 15 s ends at 20 + 15 = 35, and 90 s is
        // more than the excerpt's 60 s and is held to its end at 80. The start stays at 20
        // throughout.
        double part;
        double end;
    } cases[] = {{0.0, 80.0}, {15.0, 35.0}, {60.0, 80.0}, {90.0, 80.0}, {-1.0, 80.0}};
    for (const auto& c : cases) {
        const Segment part = trial::digest_part(seg, c.part);
        EXPECT_EQ(part.start, 20.0) << c.part;
        EXPECT_EQ(part.end, c.end) << c.part;
        EXPECT_EQ(part.src.path, seg.src.path);
    }
}

TEST_F(TrialRun, FailedOutputsAreRecordedAndKeepTheEarlierFile) {
    lavfi_wav(at(s("good.wav")), s("sine=d=3:sample_rate=48000"));
    write_file(at(s("broken.wav")), "not audio at all");
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    // An excerpt from an earlier run stays as it was; the summary says so.
    write_file(out + s("/broken_体験版.mp3"), "old excerpt");
    TrialSettings cfg;
    cfg.digest = true;  // the digest takes the broken source too and fails
    const trial::Result r = trial::run({{by_name(files, s("good.wav")), 0, 3}, {by_name(files, s("broken.wav")), 0, 3}},
                                       cfg, out, s("作品"));
    // One broken source does not stop the run, and the good excerpt is still finished and listed.
    EXPECT_EQ(r.made, QStringList{QDir::toNativeSeparators(out + s("/good_体験版.mp3"))});
    // Excerpt failures are named after the source file, while the digest, which has no single
    // source, goes by a fixed label.
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].subject, s("broken.wav"));
    EXPECT_EQ(r.failures[1].subject, s("ダイジェスト"));
    // The error has to be one specific line from the tool, not the general text that
    // deliver::last_line gives for empty output.
    for (const trial::Failure& f : r.failures) {
        EXPECT_FALSE(f.error.isEmpty());
        EXPECT_NE(f.error, s("不明なエラー"));
        EXPECT_FALSE(f.error.contains(QLatin1Char('\n')));
    }
    // The failed digest leaves no file at all, and no temporary file stays behind from either
    // failure.
    EXPECT_EQ(entries(out), (QStringList{s("broken_体験版.mp3"), s("good_体験版.mp3")}));
    QFile old(out + s("/broken_体験版.mp3"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old excerpt"));
    EXPECT_EQ(r.tally, (files::WriteTally{0, 1}));
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST_F(TrialRun, CancelKeepsTheEarlierFileAndStopsTheTool) {
    // A stand-in encoder: the first excerpt is written whole, the second
    // hangs half-written until it is killed.
    ProgramDirScope prog;
    // exec replaces the shell with sleep, so the process that gets killed is the one that hangs.
    // Without it the shell could die and leave its sleep running, and the check for child
    // processes would fail.
    write_script(prog.path() + s("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS + "case \"$out\" in *second*) printf partial > \"$last\"; exec sleep 30;; esac\n" +
                     standin_silence("10"));
    write_file(at(s("first.wav")), "x");
    write_file(at(s("second.wav")), "x");
    const QStringList before = tree_snapshot(work);
    // The script produces its own sound and the sources hold no audio, so the segments come from
    // fake() with the real work folder as root and are not probed.
    const std::vector<Segment> segs{{fake(s("first.wav"), 48000, 2, 10, work), 0, 10},
                                    {fake(s("second.wav"), 48000, 2, 10, work), 0, 10}};
    write_file(out + s("/second_体験版.mp3"), "old excerpt");

    // The stand-in only encodes: nothing to measure.
    TrialSettings plain;
    plain.align_loudness = false;
    CancelEvent cancel;
    // The cancel has to arrive while the second encoding is running. The appearance of its
    // temporary file next to the final name is the sign for that.
    std::thread canceller([&] {
        const auto started = [&] {
            return !QDir(out).entryList({s("second_体験版.mp3.sonaro-*")}, QDir::Files).isEmpty();
        };
        for (int i = 0; i < 200 && !started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Set even when the file was not seen within 200 polls of 25 ms, 5 s in all, so that the
        // test ends in any case and does not wait on the thread.
        cancel.set();
    });
    // The user agreed to replace the earlier excerpt.
    const auto agreed = files::Replaceable::existing_among({out + s("/second_体験版.mp3")});
    // The exception has to come out of run() itself and is not turned into a recorded failure. The
    // call runs in this thread while the other one cancels it.
    EXPECT_THROW(trial::run(segs, plain, out, s("作品"), {}, &cancel, {}, agreed), Cancelled);
    // The thread uses local variables by reference, and destroying a thread that was not joined
    // would end the whole program, so it is joined before anything that may return early.
    canceller.join();
    wait_for_no_children();
    EXPECT_EQ(child_processes(), QStringList());
    // The finished excerpt stays; the cancelled one leaves the earlier file
    // of its name as it was, and no temporary file.
    EXPECT_EQ(entries(out), (QStringList{s("first_体験版.mp3"), s("second_体験版.mp3")}));
    QFile old(out + s("/second_体験版.mp3"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old excerpt"));
    EXPECT_EQ(tree_snapshot(work), before);

    // Cancelled before the first excerpt: nothing is started.
    EXPECT_THROW(trial::run(segs, plain, tmp.filePath(s("other")), s("作品"), {}, &cancel), Cancelled);
    // The cancel event is still set from before, so the second run throws on its own first check.
    EXPECT_EQ(entries(tmp.filePath(s("other"))), QStringList());
}

TEST_F(TrialRun, ErrorsThatEndTheRun) {
    write_file(at(s("x.wav")), "x");
    // The name is exactly what x.wav would get as its excerpt, which sets up the clash with a
    // source.
    write_file(at(s("x_体験版.mp3")), "an earlier trial, now a source");
    write_file(tmp.filePath(s("a file")), "in the way");
    const QStringList before = tree_snapshot(work);
    const AudioFile x = fake(s("x.wav"), 48000, 2, 10, work);
    const AudioFile old = fake(s("x_体験版.mp3"), 48000, 2, 10, work);
    // No tool anywhere: each refusal has to come before any encoding.
    ProgramDirScope prog;
    // With an empty search path and a program folder that holds no ffmpeg, a call that got as far
    // as looking for the tool would throw FFmpegMissing. That makes the kind of exception show how
    // far each run went.
    PathScope path("");
    // Writing x's excerpt into the source folder would replace the other source.
    EXPECT_THROW(trial::run({{x, 0, 10}, {old, 0, 10}}, TrialSettings{}, work, s("作品")), ValidationError);
    // A folder that cannot be made fails the outputs, not the run.
    const QString below_a_file = tmp.filePath(s("a file/sub"));
    // A plain file stands where a parent folder would have to be. The failure is recorded and
    // FFmpegMissing is not thrown, so the output folder is tried before the tool is needed.
    const trial::Result r = trial::run({{x, 0, 10}}, TrialSettings{}, below_a_file, s("作品"));
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_TRUE(r.failures[0].error.contains(QDir::toNativeSeparators(below_a_file))) << r.failures[0].error.toStdString();
    // Here the names do not clash and the folder can be made, so the missing tool is what is left
    // to end the run.
    EXPECT_THROW(trial::run({{x, 0, 10}}, TrialSettings{}, out, s("作品")), FFmpegMissing);
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST_F(TrialRun, WhichSegmentsAreEncoded) {
    // A stand-in encoder that logs the output of each run.
    ProgramDirScope prog;
    const QString log = tmp.filePath(s("runs.log"));
    // The script gives b 1 s of silence and the rest 2 s, matching the lengths of the segments. It
    // logs the output name with the temporary suffix cut off, so the log can be compared with the
    // final paths.
    write_script(prog.path() + s("/ffmpeg/ffmpeg"),
                 STANDIN_ARGS + "case \"$out\" in *b_*) d=1;; *) d=2;; esac\n" + standin_silence("$d") +
                     "echo \"${out%.sonaro-*}\" >> '" + log.toUtf8() + "'");
    TrialSettings cfg;
    cfg.digest = true;
    cfg.align_loudness = false;  // the stand-in only encodes
    // The lengths sit at the edge of the digest's rule: 5 - 3 is exactly 2 s, which is not more
    // than 2 s.
    const std::vector<Segment> segs{{fake(s("b.wav"), 48000, 2, 10, work), 1, 2},
                                    {fake(s("c.wav"), 48000, 2, 10, work), 3, 5}};
    std::vector<std::pair<double, QString>> progress;
    const trial::Result r = trial::run(segs, cfg, out, s("作品"), {}, nullptr, [&](double ratio, const QString& text) {
        progress.emplace_back(ratio, text);
    });
    // No segment is longer than 2 s, so the digest is skipped without a
    // failure.
    const QString b = QDir::toNativeSeparators(out + s("/b_体験版.mp3"));
    const QString c = QDir::toNativeSeparators(out + s("/c_体験版.mp3"));
    EXPECT_EQ(r.made, (QStringList{b, c}));
    EXPECT_TRUE(r.failures.empty());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log proves that the encoder ran once per excerpt, in order, and was not started for the
    // digest.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), b + s("\n") + c + s("\n"));
    ASSERT_EQ(progress.size(), 4u);
    // The skipped digest still counts as one of three steps and is announced at 2/3, so the ratios
    // do not depend on whether it is made.
    EXPECT_EQ(progress[2], (std::pair{2.0 / 3.0, s("作品_試聴ダイジェスト.mp3")}));
    EXPECT_EQ(progress[3], (std::pair{1.0, QString()}));
}

namespace {

// What ffprobe says about an output's tags and streams: the format's tags,
// and per stream its kind, whether it is an attached picture, and its tags.
struct Probed {
    QJsonObject format_tags;
    QJsonArray streams;
};

// Asks ffprobe directly, so the tags are judged without the prober the program itself uses.
Probed probe_tags(const QString& path) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffprobe"), {s("-v"), s("error"), s("-show_entries"),
                                        s("format_tags:stream=codec_type:stream_disposition=attached_pic:stream_tags"),
                                        s("-of"), s("json"), path});
    p.waitForFinished(30000);
    // Invalid or empty output becomes an empty object, and looking up missing keys in it gives
    // empty values. A failed probe therefore fails the expectations instead of crashing.
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    return {o.value(s("format")).toObject().value(s("tags")).toObject(), o.value(s("streams")).toArray()};
}

}  // namespace

TEST_F(TrialRun, ExcerptsAndDigestPartsSitAtTheTargetWithTheTags) {
    // A quiet (about -28 LUFS) and a loud (about -10 LUFS) track, 8 s each,
    // and a cover among the work's images.
    write_wav(at(s("01 quiet.wav")), 48000, 2, 8 * 48000, sine(0.04, 440, 48000));
    // For a stereo sine the LUFS value is close to its peak in dB, because the second channel
    // makes up for the 3 dB between peak and RMS: 20 * log10(0.32) is about -10, and 0.04 gives
    // about -28. The target of -18 thus needs one track raised by about 10 dB and the other
    // lowered by about 8.
    write_wav(at(s("02 loud.wav")), 48000, 2, 8 * 48000, sine(0.32, 440, 48000));
    make_media({s("-f"), s("lavfi"), s("-i"), s("color=c=red:s=32x32"), s("-frames:v"), s("1"), at(s("cover.png"))});
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    // The cover lies in the same folder and must not be counted among the audio files.
    ASSERT_EQ(files.size(), 2u);
    // The fixture shows the fault: 18 LU apart as they stand.
    ASSERT_NEAR(*ebur128(files[0].path).lufs, -28.0, 1.5);
    ASSERT_NEAR(*ebur128(files[1].path).lufs, -10.0, 1.5);

    TrialSettings cfg;
    cfg.mode = s("whole");
    cfg.digest = true;
    std::vector<Segment> segs;
    for (const AudioFile& f : files) segs.push_back(trial::default_segment(f, cfg, Thresholds{}));
    const trial::Tags tags{s("はじめての耳かき"), s("サークル・ソナロ"), at(s("cover.png"))};
    const trial::Result r = trial::run(segs, cfg, out, s("作品"), tags);
    // The message after the assertion is evaluated on failure alone, when there is a first entry
    // to read.
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].error.toStdString();
    ASSERT_EQ(r.made.size(), 3);

    // Each excerpt away from its fades, and each part of the digest (8 s
    // each, joined by a 1 s crossfade) away from the crossfade and the fades.
    const struct {
        QString file;
        double start, length;
    } stretches[] = {{r.made[0], 1.0, 4.5}, {r.made[1], 1.0, 4.5}, {r.made[2], 1.0, 5.5}, {r.made[2], 8.5, 5.0}};
    // The digest is 8 + 8 - 1 = 15 s long. The first part plays alone until 7 s and the second
    // takes over from 8 s, so the stretch from 1.0 to 6.5 s measures one and the stretch from 8.5
    // s the other. A single gain for the whole digest could not bring both to the target.
    for (const auto& st : stretches) {
        const EburReading level = ebur128(st.file, st.start, st.length);
        ASSERT_TRUE(level.lufs) << st.file.toStdString();
        EXPECT_NEAR(*level.lufs, -18.0, 1.0) << st.file.toStdString() << " from " << st.start;
    }
    for (const QString& made : r.made) {
        SCOPED_TRACE(made.toStdString());
        const EburReading whole = ebur128(made);
        ASSERT_TRUE(whole.true_peak);
        // The peak is measured on the finished MP3 and not on the mix, since encoding can push
        // peaks higher.
        EXPECT_LE(*whole.true_peak, -1.0);

        // The tags of the export, the cover as the attached picture, and
        // nothing that names the encoder: no ID3 tag, no version anywhere.
        const Probed p = probe_tags(made);
        EXPECT_EQ(p.format_tags.value(s("album")).toString(), s("はじめての耳かき"));
        EXPECT_EQ(p.format_tags.value(s("artist")).toString(), s("サークル・ソナロ"));
        EXPECT_EQ(p.format_tags.value(s("album_artist")).toString(), s("サークル・ソナロ"));
        EXPECT_FALSE(p.format_tags.value(s("title")).toString().isEmpty());
        EXPECT_FALSE(p.format_tags.contains(s("encoder")));
        // attached_pic is 0 or 1, so adding it up counts the pictures. A video stream without the
        // mark would not count, and a second cover would give 2.
        int pictures = 0;
        for (const QJsonValue& st : p.streams) {
            const QJsonObject o = st.toObject();
            // The LAME header's marker, which keeps the gapless length.
            if (o.value(s("codec_type")).toString() == QLatin1String("audio")) {
                EXPECT_EQ(o.value(s("tags")).toObject().value(s("encoder")).toString(), s("LAME"));
            }
            if (o.value(s("codec_type")).toString() == QLatin1String("video"))
                pictures += o.value(s("disposition")).toObject().value(s("attached_pic")).toInt();
        }
        EXPECT_EQ(pictures, 1);
        QFile f(made);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Latin-1 maps each byte to one character, so the search for the library names covers the
        // whole binary file, headers as well as tags.
        EXPECT_FALSE(QString::fromLatin1(f.readAll()).contains(QRegularExpression(s("Lav[cf]"))));
        const EncoderFields enc = encoder_fields(made);
        EXPECT_FALSE(enc.id3_tsse);
        EXPECT_EQ(enc.lame, QByteArray("LAME"));
    }
    EXPECT_EQ(tree_snapshot(work), before);
}

TEST_F(TrialRun, AGainHeldAtTheCeilingStaysUnderItInTheWrittenFile) {
    // A quiet tone with clicks close to full scale: the gain that would
    // raise it to the target is lowered to the ceiling, and the encoder's
    // overshoot on the clicks is taken back.
    write_wav(at(s("clicks.wav")), 48000, 2, 6 * 48000, [](long long f, int) {
        // Three samples out of 24000, so two clicks per second, reach 0.95 or about -0.4 dB. The
        // tone between them is the quiet 0.04. The channel argument is ignored, which makes both
        // sides equal.
        return f % 24000 < 3 ? 0.95 : 0.04 * std::sin(2.0 * M_PI * 440.0 * double(f) / 48000.0);
    });
    const QStringList before = tree_snapshot(work);
    const std::vector<AudioFile> files = probed(work);
    TrialSettings cfg;
    cfg.mode = s("whole");
    const trial::Result r = trial::run({trial::default_segment(files.at(0), cfg, Thresholds{})}, cfg, out, s("作品"));
    ASSERT_EQ(r.made.size(), 1);
    const EburReading level = ebur128(r.made[0]);
    // Both readings are optional and have to be present before they are dereferenced below.
    ASSERT_TRUE(level.true_peak && level.lufs);
    EXPECT_LE(*level.true_peak, -1.0);
    // The tone alone would ask for about +10 dB, but the clicks already stand above the ceiling of
    // -1 dB, so the gain has to be slightly negative. The loudness then stays near the source's
    // and far from -18.
    EXPECT_LT(*level.lufs, -25.0) << "held well below the target";
    EXPECT_EQ(tree_snapshot(work), before);
}
