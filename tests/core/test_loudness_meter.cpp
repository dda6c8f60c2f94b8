// Our loudness and true-peak meter against FFmpeg's ebur128 filter: the
// same figures for a table of generated signals, and the same measurement
// record and findings for a planted work under either meter.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/analyze_work.h"
#include "analysis/loudness_meter.h"
#include "analysis/true_peak.h"
#include "checks/findings.h"
#include "checks/run_checks.h"
#include "model/scan.h"
#include "settings/settings.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::analyze;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// The FFmpeg whose figures the meter was shown to reproduce.
const QString FFMPEG_SERIES = QStringLiteral("ffmpeg version 5.1.");

QString ffmpeg_version() {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-version")});
    if (!p.waitForFinished(30000)) return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}

double from_db(double db) { return std::pow(10.0, db / 20.0); }

// Interleaved samples of one test signal.
struct Signal {
    int rate;
    int channels;
    std::vector<float> x;
    long long frames() const { return static_cast<long long>(x.size()) / channels; }
};

// `seconds` of audio, rounded up to whole tenths of a second, so that the
// filter's per-frame metadata covers every sample.
Signal blank(int rate, int channels, double seconds) {
    const long long tenth = rate / 10;
    const auto frames = static_cast<long long>(std::ceil(seconds * rate / tenth)) * tenth;
    return {rate, channels, std::vector<float>(static_cast<std::size_t>(frames * channels), 0.0f)};
}

void put(Signal& s, long long f, int c, double v) {
    s.x[static_cast<std::size_t>(f * s.channels + c)] = static_cast<float>(v);
}

// A sine in stretches of given levels (dBFS peak; below -200 is silence),
// with `fade` seconds of raised-cosine ramps at every change of level, or
// abrupt steps when 0. Same on every channel.
Signal tone_steps(int rate, int channels, double freq, const std::vector<std::pair<double, double>>& steps,
                  double fade = 0.0, double phase = 0.0) {
    double total = 0.0;
    for (const auto& st : steps) total += st.first;
    Signal s = blank(rate, channels, total);
    long long f = 0;
    double prev = 0.0;
    for (const auto& [seconds, level] : steps) {
        const double amp = level < -200 ? 0.0 : from_db(level);
        const auto n = static_cast<long long>(std::llround(seconds * rate));
        const auto ramp = static_cast<long long>(fade * rate);
        for (long long i = 0; i < n && f < s.frames(); ++i, ++f) {
            double a = amp;
            if (i < ramp) a = prev + (amp - prev) * 0.5 * (1.0 - std::cos(PI * static_cast<double>(i) / ramp));
            const double v = a * std::sin(2.0 * PI * freq * static_cast<double>(f) / rate + phase);
            for (int c = 0; c < channels; ++c) put(s, f, c, v);
        }
        prev = amp;
    }
    return s;
}

// Pink noise (Kellet's three-pole approximation over seeded white noise) at
// an RMS level in dBFS; the channels get independent noise.
Signal pink(int rate, int channels, double seconds, double rms_db, unsigned seed) {
    Signal s = blank(rate, channels, seconds);
    for (int c = 0; c < channels; ++c) {
        std::mt19937 rng(seed + static_cast<unsigned>(c));
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        double b0 = 0, b1 = 0, b2 = 0, sq = 0;
        std::vector<double> v(static_cast<std::size_t>(s.frames()));
        for (auto& y : v) {
            const double w = white(rng);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            y = b0 + b1 + b2 + w * 0.1848;
            sq += y * y;
        }
        const double gain = from_db(rms_db) / std::sqrt(sq / static_cast<double>(v.size()));
        for (long long f = 0; f < s.frames(); ++f) put(s, f, c, gain * v[static_cast<std::size_t>(f)]);
    }
    return s;
}

// A logarithmic sweep from 20 Hz to 0.45 of the rate at -1 dBFS.
Signal sweep(int rate, int channels, double seconds) {
    Signal s = blank(rate, channels, seconds);
    const double f0 = 20.0, f1 = 0.45 * rate, k = std::log(f1 / f0);
    const double amp = from_db(-1.0);
    for (long long f = 0; f < s.frames(); ++f) {
        const double t = static_cast<double>(f) / rate;
        const double v = amp * std::sin(2.0 * PI * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0));
        for (int c = 0; c < channels; ++c) put(s, f, c, c ? -v : v);
    }
    return s;
}

// Lone impulses and doublets over silence, among them one on the very
// first sample (the resampler mirrors the start) and some among the last
// samples (which it never reaches).
Signal impulses(int rate, int channels) {
    Signal s = blank(rate, channels, 1.0);
    const long long n = s.frames();
    const struct {
        long long at;
        double a, b;  // the impulse and the sample after it
        int channel;
    } marks[] = {{0, 0.5, 0.0, 0},      {rate / 7, 0.6, 0.6, 0},    {rate / 3, 0.7, -0.7, channels - 1},
                 {rate / 2 + 3, -0.8, 0.0, 0}, {n - 40, 0.4, -0.4, 0}, {n - 12, 0.99, -0.99, channels - 1}};
    for (const auto& m : marks) {
        put(s, m.at, m.channel, m.a);
        if (m.b != 0.0) put(s, m.at + 1, m.channel, m.b);
    }
    return s;
}

// Something like speech: a voiced source with a gliding pitch and a few
// formant-like harmonic weights, in syllables with pauses, and noise
// bursts for the consonants.
Signal speech(int rate, int channels, double seconds) {
    Signal s = blank(rate, channels, seconds);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    double phase = 0.0;
    for (long long f = 0; f < s.frames(); ++f) {
        const double t = static_cast<double>(f) / rate;
        const double f0 = 140.0 + 35.0 * std::sin(2.0 * PI * 0.6 * t);
        phase += 2.0 * PI * f0 / rate;
        double voiced = 0.0;
        for (int k = 1; k <= 24 && k * f0 < 0.45 * rate; ++k) {
            const double fk = k * f0;
            const double formants = 1.0 / (1.0 + std::pow((fk - 700.0) / 250.0, 2)) +
                                    0.6 / (1.0 + std::pow((fk - 1200.0) / 300.0, 2)) + 0.05;
            voiced += formants / k * std::sin(k * phase);
        }
        const double syllable = std::fmod(t, 0.32);
        const double env = std::fmod(t, 1.6) > 1.3 ? 0.0 : std::pow(std::sin(PI * syllable / 0.32), 2);
        const double consonant = syllable < 0.04 ? 0.05 * noise(rng) : 0.0;
        const double v = 0.3 * env * voiced + consonant;
        for (int c = 0; c < channels; ++c) put(s, f, c, c ? 0.8 * v : v);
    }
    return s;
}

struct Case {
    const char* name;
    int channels;
    std::function<Signal(int rate, int channels)> make;
};

// The EBU test cases are shortened (a few seconds instead of a minute) to
// keep the run short; the proportions that the gates see are kept.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"ebu1_sine_-23", 2, [](int r, int c) { return tone_steps(r, c, 1000, {{2.0, -23}}); }},
        {"ebu2_sine_-33", 2, [](int r, int c) { return tone_steps(r, c, 1000, {{2.0, -33}}); }},
        {"ebu3_-36_-23_-36", 2, [](int r, int c) { return tone_steps(r, c, 1000, {{0.5, -36}, {2, -23}, {0.5, -36}}); }},
        {"ebu3_faded", 1,
         [](int r, int c) { return tone_steps(r, c, 1000, {{0.5, -36}, {2, -23}, {0.5, -36}}, 0.05); }},
        {"ebu4_-72_-36_-23_-36_-72", 2,
         [](int r, int c) { return tone_steps(r, c, 1000, {{0.5, -72}, {0.5, -36}, {2, -23}, {0.5, -36}, {0.5, -72}}); }},
        {"ebu5_-26_-20_-26", 2,
         [](int r, int c) { return tone_steps(r, c, 1000, {{1, -26}, {1.01, -20}, {1, -26}}); }},
        {"ebu5_faded", 1,
         [](int r, int c) { return tone_steps(r, c, 1000, {{1, -26}, {1.01, -20}, {1, -26}}, 0.1); }},
        {"tp15_quarter_0deg", 2, [](int r, int c) { return tone_steps(r, c, r / 4.0, {{1.0, -6}}, 0.0, 0.0); }},
        {"tp16_quarter_45deg", 2, [](int r, int c) { return tone_steps(r, c, r / 4.0, {{1.0, -6}}, 0.0, PI / 4); }},
        {"tp17_sixth_60deg", 2, [](int r, int c) { return tone_steps(r, c, r / 6.0, {{1.0, -6}}, 0.0, PI / 3); }},
        {"tp18_eighth_67.5deg", 2,
         [](int r, int c) { return tone_steps(r, c, r / 8.0, {{1.0, -6}}, 0.0, 67.5 * PI / 180); }},
        {"tp19_quarter_45deg_0dB", 2, [](int r, int c) { return tone_steps(r, c, r / 4.0, {{1.0, 0}}, 0.0, PI / 4); }},
        {"pink_-40", 1, [](int r, int c) { return pink(r, c, 1.5, -40, 1); }},
        {"pink_-23", 2, [](int r, int c) { return pink(r, c, 1.5, -23, 2); }},
        {"pink_-10", 2, [](int r, int c) { return pink(r, c, 1.5, -10, 3); }},
        {"sweep_-1", 2, [](int r, int c) { return sweep(r, c, 1.5); }},
        {"impulses", 2, [](int r, int c) { return impulses(r, c); }},
        {"impulses_mono", 1, [](int r, int c) { return impulses(r, c); }},
        {"speech", 2, [](int r, int c) { return speech(r, c, 2.0); }},
        {"speech_mono", 1, [](int r, int c) { return speech(r, c, 2.0); }},
        {"silence", 2, [](int r, int c) { return blank(r, c, 1.0); }},
    };
    return list;
}

struct Figures {
    double lufs = NEG_INF;
    double true_peak = NEG_INF;  // dB
};

// FFmpeg's figures from its per-frame metadata, which has three decimals:
// the loudness as it is, the true peak (linear) of the signal raised by
// 120 dB, so that its three decimals stand for nine.
Figures reference(const QString& wav, QString& problem) {
    const QString graph = QStringLiteral(
        "[0:a:0]asplit[a][b];"
        "[a]ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I[ao];"
        "[b]volume=1e6:precision=double,ebur128=peak=true:metadata=1,"
        "ametadata=mode=print:key=lavfi.r128.true_peak[bo]");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
             QStringLiteral("-loglevel"), QStringLiteral("info"), QStringLiteral("-i"), wav,
             QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[ao]"),
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-"), QStringLiteral("-map"),
             QStringLiteral("[bo]"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    Figures out;
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        problem = QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(p.readAllStandardError().right(2000));
        return out;
    }
    const QString log = QString::fromUtf8(p.readAllStandardError());
    const auto last = [&](const char* key) -> std::optional<double> {
        const QRegularExpression re(QStringLiteral("lavfi\\.r128\\.") + QString::fromLatin1(key) +
                                    QStringLiteral("=(-?[0-9.]+|-?inf)"));
        std::optional<double> v;
        for (auto it = re.globalMatch(log); it.hasNext();) v = it.next().captured(1).toDouble();
        return v;
    };
    const std::optional<double> lufs = last("I");
    const std::optional<double> peak = last("true_peak");
    if (!lufs || !peak) {
        problem = QStringLiteral("no metadata in the log");
        return out;
    }
    out.lufs = *lufs;
    out.true_peak = *peak > 0.0 ? 20.0 * std::log10(*peak / 1e6) : NEG_INF;
    return out;
}

// Our meter over the samples, fed in uneven pieces so that every joint of
// its streaming state is crossed.
Figures ours(const Signal& s) {
    LoudnessMeter loudness(s.rate, s.channels);
    TruePeakMeter peak(s.rate, s.channels);
    const long long pieces[] = {4999, 1, 17, 48000, 31, 12345, 2, 100000};
    long long at = 0;
    for (std::size_t i = 0; at < s.frames(); ++i) {
        const long long n = std::min(pieces[i % std::size(pieces)], s.frames() - at);
        const float* x = s.x.data() + at * s.channels;
        loudness.add(x, n);
        peak.add(x, n);
        at += n;
    }
    const double p = peak.finish();
    return {loudness.integrated(), p > 0.0 ? 20.0 * std::log10(p) : NEG_INF};
}

double gap(double a, double b) {
    if (std::isinf(a) || std::isinf(b)) return a == b ? 0.0 : std::numeric_limits<double>::infinity();
    return std::fabs(a - b);
}

}  // namespace

// A different FFmpeg may compute other figures; the agreement below was
// shown for this series, and a silent drift would go unnoticed.
TEST(OwnMeter, FFmpegIsTheSeriesTheMeterWasCheckedAgainst) {
    const QString version = ffmpeg_version();
    ASSERT_TRUE(version.startsWith(FFMPEG_SERIES))
        << "The loudness and true-peak meter was checked against " << FFMPEG_SERIES.toStdString()
        << "x, but this machine has \"" << version.toStdString()
        << "\". Run this test program, compare the agreement table, and adjust the meter (or this check) "
           "before trusting either figure.";
}

TEST(OwnMeter, AgreesWithFFmpegOnTestSignals) {
    if (!ffmpeg_version().startsWith(FFMPEG_SERIES)) GTEST_SKIP() << "another FFmpeg; see the version test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    double worst_lufs = 0.0, worst_peak = 0.0;
    QString worst_lufs_at, worst_peak_at;
    std::printf("%-28s %6s %2s %10s %10s %10s %10s\n", "signal", "rate", "ch", "LUFS", "ffmpeg", "dBTP", "ffmpeg");
    for (const Case& c : cases()) {
        for (const int rate : {44100, 48000, 96000}) {
            const Signal s = c.make(rate, c.channels);
            const QString wav = dir.filePath(QStringLiteral("%1_%2.wav").arg(QString::fromLatin1(c.name)).arg(rate));
            test::write_wav(
                wav, rate, c.channels, s.frames(),
                [&](long long f, int ch) { return static_cast<double>(s.x[static_cast<std::size_t>(f * c.channels + ch)]); },
                test::WavFormat::Float32);
            QString problem;
            const Figures ref = reference(wav, problem);
            ASSERT_TRUE(problem.isEmpty()) << c.name << " " << rate << ": " << problem.toStdString();
            const Figures got = ours(s);
            std::printf("%-28s %6d %2d %10.4f %10.3f %10.4f %10.4f\n", c.name, rate, c.channels, got.lufs, ref.lufs,
                        got.true_peak, ref.true_peak);
            const QString at = QStringLiteral("%1 at %2 Hz").arg(QString::fromLatin1(c.name)).arg(rate);
            // The reference's loudness has three decimals: up to 0.0005 of
            // the allowance is its rounding.
            EXPECT_LE(gap(got.lufs, ref.lufs), 0.001) << at.toStdString();
            EXPECT_LE(gap(got.true_peak, ref.true_peak), 0.001) << at.toStdString();
            if (gap(got.lufs, ref.lufs) > worst_lufs) {
                worst_lufs = gap(got.lufs, ref.lufs);
                worst_lufs_at = at;
            }
            if (gap(got.true_peak, ref.true_peak) > worst_peak) {
                worst_peak = gap(got.true_peak, ref.true_peak);
                worst_peak_at = at;
            }
        }
    }
    std::printf("worst loudness difference %.6f LU (%s), worst true-peak difference %.6f dB (%s)\n", worst_lufs,
                qPrintable(worst_lufs_at), worst_peak, qPrintable(worst_peak_at));
}

TEST(OwnMeter, StoredFieldsAreTheSummarysOneDecimalFigures) {
    struct Row {
        double integrated;
        std::optional<double> lufs;
    };
    // The filter prints -70.0 for silence; a printed -69.9 is absent too,
    // and -69.95 prints as -70.0, its exact binary value lying just below.
    for (const Row& r : {Row{-70.0, std::nullopt}, Row{-69.95, std::nullopt}, Row{-69.9, std::nullopt},
                         Row{-69.86, std::nullopt}, Row{-69.84, -69.8}, Row{-23.04999, -23.0}, Row{-23.05001, -23.1},
                         Row{-0.25, -0.2}, Row{-0.35, -0.3}, Row{0.0, 0.0}, Row{5.25, 5.2}}) {
        EXPECT_EQ(lufs_field(r.integrated), r.lufs) << r.integrated;
    }
    struct PeakRow {
        double peak;
        std::optional<double> db;
    };
    for (const PeakRow& r : {PeakRow{0.0, std::nullopt}, PeakRow{1.0, 0.0}, PeakRow{0.5, -6.0},
                             PeakRow{2.0, 6.0}, PeakRow{1e-12, -240.0}, PeakRow{from_db(-1.049), -1.0},
                             PeakRow{from_db(-1.051), -1.1}}) {
        EXPECT_EQ(true_peak_field(r.peak), r.db) << r.peak;
    }
}

TEST(OwnMeter, RatesItReproducesAndTheRestGoToFFmpeg) {
    struct Row {
        int rate;
        int channels;
        bool own;
    };
    for (const Row& r : {Row{44100, 2, true}, Row{48000, 1, true}, Row{96000, 2, true}, Row{8000, 1, true},
                         Row{88200, 2, true}, Row{176400, 2, true}, Row{192000, 2, true}, Row{22050, 2, false},
                         Row{11025, 1, false}, Row{384000, 2, false}, Row{48000, 6, false}, Row{48000, 3, false}}) {
        EXPECT_EQ(own_meter_supports(r.rate, r.channels), r.own) << r.rate << " Hz, " << r.channels << " ch";
    }
}

TEST(OwnMeter, ShortAndSilentStreams) {
    // Fewer samples than the resampler waits for give no peak at all, as in
    // FFmpeg; less than 400 ms gives no loudness.
    TruePeakMeter few(48000, 1);
    const std::vector<float> x(32, 0.9f);
    few.add(x.data(), 32);
    EXPECT_EQ(few.finish(), 0.0);
    TruePeakMeter enough(48000, 1);
    std::vector<float> y(33, 0.0f);
    y[5] = 0.9f;
    enough.add(y.data(), 33);
    EXPECT_FLOAT_EQ(static_cast<float>(enough.finish()), 0.9f);
    // At 192 kHz nothing is resampled: every sample counts, the last ones too.
    TruePeakMeter native(192000, 1);
    std::vector<float> z(20, 0.0f);
    z[19] = -0.5f;
    native.add(z.data(), 20);
    EXPECT_FLOAT_EQ(static_cast<float>(native.finish()), 0.5f);

    LoudnessMeter short_tone(48000, 1);
    const Signal s = tone_steps(48000, 1, 1000, {{0.3, -20}});
    short_tone.add(s.x.data(), s.frames());
    EXPECT_EQ(short_tone.integrated(), -70.0);
}

// The switch changes where two figures come from, never the figures, nor
// anything else: a work with tracks that trip the loudness and peak rules
// measures and checks the same either way (also its tracks that our meter
// leaves to FFmpeg).
TEST(OwnMeter, PlantedWorkGivesTheSameRecordsAndFindingsUnderEitherMeter) {
    if (!ffmpeg_version().startsWith(FFMPEG_SERIES)) GTEST_SKIP() << "another FFmpeg; see the version test";
    test::ProgramDirScope program;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString work = dir.filePath(QStringLiteral("作品"));
    ASSERT_TRUE(QDir().mkpath(work));
    const auto write = [&](const QString& name, const Signal& s, test::WavFormat format) {
        test::write_wav(
            QDir(work).filePath(name), s.rate, s.channels, s.frames(),
            [&](long long f, int c) { return static_cast<double>(s.x[static_cast<std::size_t>(f * s.channels + c)]); },
            format);
    };
    // Loud with inter-sample peaks over 0 dBTP; quiet; very quiet; at 44.1 kHz
    // with a short fade; mono speech; and two our meter leaves to FFmpeg.
    write(QStringLiteral("01_loud.wav"), tone_steps(48000, 2, 12000, {{12.0, -0.5}}, 0.0, PI / 4), test::WavFormat::Float32);
    write(QStringLiteral("02_quiet.wav"), pink(48000, 2, 12.0, -38, 4), test::WavFormat::Pcm24);
    write(QStringLiteral("03_whisper.wav"), speech(44100, 2, 12.0), test::WavFormat::Pcm16);
    write(QStringLiteral("04_mono.wav"), speech(96000, 1, 11.0), test::WavFormat::Pcm24);
    write(QStringLiteral("05_low_rate.wav"), pink(22050, 2, 11.0, -20, 5), test::WavFormat::Pcm16);
    write(QStringLiteral("06_surround.wav"), pink(48000, 6, 10.5, -25, 6), test::WavFormat::Pcm16);

    Work own = scan::scan(work);
    analyze_work(own, 0, nullptr, {}, Meter::Own);
    Work old = scan::scan(work);
    analyze_work(old, 0, nullptr, {}, Meter::FFmpeg);
    ASSERT_EQ(own.audio.size(), 6u);
    ASSERT_EQ(old.audio.size(), 6u);
    for (std::size_t i = 0; i < own.audio.size(); ++i) {
        const AudioFile& a = own.audio[i];
        const AudioFile& b = old.audio[i];
        ASSERT_TRUE(a.stats && b.stats) << a.rel.toStdString() << a.error.toStdString() << b.error.toStdString();
        SCOPED_TRACE(a.rel.toStdString());
        test::expect_same_stats(*a.stats, *b.stats);
    }
    // The planted faults are there: the figures are not just equally absent.
    ASSERT_TRUE(own.audio[0].stats->true_peak && own.audio[0].stats->lufs);
    EXPECT_GT(*own.audio[0].stats->true_peak, 0.0);

    const std::vector<Finding> a = checks::run(own, settings::DEFAULTS);
    const std::vector<Finding> b = checks::run(old, settings::DEFAULTS);
    ASSERT_EQ(a.size(), b.size());
    bool loudness_or_peak = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].key(), b[i].key());
        EXPECT_EQ(a[i].sev, b[i].sev);
        EXPECT_EQ(a[i].title, b[i].title);
        EXPECT_EQ(a[i].detail, b[i].detail);
        EXPECT_EQ(a[i].fix, b[i].fix);
        const QString code = a[i].code;
        if (code == u"A2" || code == u"A3" || code == u"A4") loudness_or_peak = true;
    }
    EXPECT_TRUE(loudness_or_peak) << "the work trips no loudness or true-peak rule";
}
