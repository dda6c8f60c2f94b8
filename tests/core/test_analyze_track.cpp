#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "core/analyze.h"
#include "core/analyze_track.h"
#include "core/errors.h"
#include "test_support.h"

using namespace sonaro;
using namespace sonaro::analyze;
using sonaro::test::WavFormat;
using sonaro::test::write_wav;

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

double db(double a) { return a > 0 ? 20.0 * std::log10(a) : NEG_INF; }

// ---- pure parts: stats over synthetic sample buffers ----

// Interleaved samples from a generator.
std::vector<float> samples(int channels, std::int64_t frames, const std::function<float(std::int64_t, int)>& fn) {
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) s[static_cast<std::size_t>(f * channels + c)] = fn(f, c);
    return s;
}

// Feeds the buffer in chunks of `chunk` frames (the last one shorter).
TrackStats measure(int sample_rate, int channels, std::vector<float> s, std::int64_t chunk) {
    SampleStats st(sample_rate, channels);
    const std::int64_t frames = static_cast<std::int64_t>(s.size()) / channels;
    for (std::int64_t at = 0; at < frames; at += chunk)
        st.add(s.data() + at * channels, std::min(chunk, frames - at));
    TrackStats out;
    st.finish(out);
    return out;
}

}  // namespace

TEST(TrackSizes, BlockAndEdgeRoundHalfToEven) {
    const struct {
        int sr, block, edge;
    } cases[] = {{48000, 4800, 480}, {44100, 4410, 441}, {11025, 1102, 110}, {22050, 2205, 220},
                 {8000, 800, 80},    {96000, 9600, 960}, {5, 1, 1},           {1, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(block_frames(c.sr), c.block) << c.sr;
        EXPECT_EQ(edge_frames(c.sr), c.edge) << c.sr;
    }
}

TEST(SampleStats, BlocksLieOnAFixedGridWithOneShortLastBlock) {
    // 0.25 s at 48 kHz: blocks at 0.2, 0.1 and (2400 frames) 0.4 amplitude on
    // the louder channel; the block level is the louder channel's mean square.
    const auto fn = [](std::int64_t f, int c) -> float {
        const float a = f < 4800 ? 0.2f : f < 9600 ? 0.1f : 0.4f;
        return c == 0 ? a : -a / 2;
    };
    const std::vector<float> expected = {static_cast<float>(20 * std::log10(0.2f)),
                                         static_cast<float>(20 * std::log10(0.1f)),
                                         static_cast<float>(20 * std::log10(0.4f))};
    for (const std::int64_t chunk : {240000, 4800, 1000, 7}) {
        const TrackStats t = measure(48000, 2, samples(2, 12000, fn), chunk);
        ASSERT_EQ(t.block_db.size(), 3u) << chunk;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(t.block_db[i], expected[i], 1e-4) << chunk << " " << i;
        EXPECT_DOUBLE_EQ(t.duration, 0.25);
    }
    // An exact multiple of the block has no short last block.
    EXPECT_EQ(measure(48000, 1, samples(1, 9600, fn), 4800).block_db.size(), 2u);
    // Silence sits at the floor of -200 dB.
    const TrackStats z = measure(48000, 1, samples(1, 4801, [](auto, int) { return 0.0f; }), 4800);
    EXPECT_EQ(z.block_db, (std::vector<float>{-200.0f, -200.0f}));
}

TEST(SampleStats, LevelsPeaksDcAndCorrelation) {
    const int sr = 48000;
    const double w = 2 * std::numbers::pi * 1000.0 / sr;
    // Left a sine, right the same inverted and halved, plus a DC on the left.
    const auto fn = [&](std::int64_t f, int c) -> float {
        const double s = std::sin(w * static_cast<double>(f));
        return static_cast<float>(c == 0 ? 0.5 * s + 0.1 : -0.25 * s);
    };
    const auto buf = samples(2, sr, fn);
    double sq[2] = {0, 0}, sum[2] = {0, 0}, lr = 0;
    float peak[2] = {0, 0};
    for (std::size_t f = 0; f < buf.size() / 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            const double v = buf[2 * f + c];
            sq[c] += v * v;
            sum[c] += v;
            peak[c] = std::max(peak[c], std::fabs(buf[2 * f + c]));
        }
        lr += static_cast<double>(buf[2 * f]) * buf[2 * f + 1];
    }
    const TrackStats t = measure(sr, 2, buf, 240000);
    ASSERT_EQ(t.ch_rms_db.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(t.ch_rms_db[c], 10 * std::log10(sq[c] / sr), 1e-9);
        EXPECT_EQ(t.ch_peak_db[c], db(peak[c]));  // the exact 32-bit magnitude
        EXPECT_NEAR(t.dc[c], sum[c] / sr, 1e-12);
    }
    EXPECT_NEAR(t.dc[0], 0.1, 1e-6);
    ASSERT_TRUE(t.corr);
    EXPECT_NEAR(*t.corr, lr / std::sqrt(sq[0] * sq[1]), 1e-12);

    // Correlation needs exactly two channels with signal on both.
    const auto right_silent = samples(2, 4800, [&](std::int64_t f, int c) { return c ? 0.0f : fn(f, 0); });
    EXPECT_FALSE(measure(sr, 2, right_silent, 4800).corr);
    for (int channels : {1, 6}) {
        const TrackStats m = measure(sr, channels, samples(channels, 4800, fn), 4800);
        EXPECT_FALSE(m.corr) << channels;
        EXPECT_EQ(m.ch_rms_db.size(), static_cast<std::size_t>(channels));
        EXPECT_EQ(m.ch_peak_db.size(), static_cast<std::size_t>(channels));
        EXPECT_EQ(m.dc.size(), static_cast<std::size_t>(channels));
    }
}

TEST(SampleStats, HeadAndTailWindows) {
    const int sr = 48000;  // edge 480 frames
    struct Case {
        const char* name;
        std::int64_t frames;
        std::vector<std::int64_t> chunks;  // chunk sizes fed in turn (the rest as one)
        std::vector<std::pair<std::int64_t, float>> spikes;
        double head, tail;
    };
    const std::vector<Case> cases = {
        {"spikes just inside both windows", 10000, {4800}, {{479, 0.5f}, {9520, 0.25f}}, 0.5, 0.25},
        {"spikes just outside both windows", 10000, {4800}, {{480, 0.5f}, {9519, 0.25f}}, 0.01, 0.01},
        // The last chunk is shorter than the window: the tail reaches back
        // into the chunk before.
        {"tail over a chunk edge", 10000, {9900}, {{9600, 0.75f}}, 0.01, 0.75},
        {"tail window misses the earlier chunk", 10000, {9900}, {{9519, 0.75f}}, 0.01, 0.01},
        {"shorter than the window", 300, {100}, {{0, 0.3f}, {299, 0.6f}}, 0.6, 0.6},
    };
    for (const auto& c : cases) {
        auto buf = samples(1, c.frames, [](auto, int) { return 0.01f; });
        for (auto [at, v] : c.spikes) buf[static_cast<std::size_t>(at)] = -v;
        SampleStats st(sr, 1);
        std::int64_t at = 0;
        for (std::int64_t n : c.chunks) {
            st.add(buf.data() + at, n);
            at += n;
        }
        if (at < c.frames) st.add(buf.data() + at, c.frames - at);
        TrackStats t;
        st.finish(t);
        EXPECT_NEAR(t.head_db, db(c.head), 1e-5) << c.name;
        EXPECT_NEAR(t.tail_db, db(c.tail), 1e-5) << c.name;
    }
}

TEST(SampleStats, NonFiniteSamplesCountAsZero) {
    const auto fn = [](std::int64_t f, int c) -> float { return (f / 3) % 2 ? (c ? -1.0f : 1.0f) : 0.2f; };
    auto clean = samples(2, 9000, fn);
    auto dirty = clean;
    // Zero the same places in the clean copy: every statistic must agree.
    for (std::size_t i : {std::size_t{7}, std::size_t{8}, std::size_t{2000}}) {
        clean[i] = 0.0f;
        dirty[i] = i == 2000 ? std::numeric_limits<float>::infinity() : NAN_F;
    }
    dirty[5000] = -std::numeric_limits<float>::infinity();
    clean[5000] = 0.0f;
    const TrackStats a = measure(48000, 2, clean, 4800);
    const TrackStats b = measure(48000, 2, dirty, 4800);
    EXPECT_EQ(b.nonfinite, 4);
    EXPECT_EQ(a.nonfinite, 0);
    EXPECT_EQ(a.ch_rms_db, b.ch_rms_db);
    EXPECT_EQ(a.ch_peak_db, b.ch_peak_db);
    EXPECT_EQ(a.dc, b.dc);
    EXPECT_EQ(a.corr, b.corr);
    EXPECT_EQ(a.block_db, b.block_db);
    EXPECT_EQ(a.clip_runs, b.clip_runs);  // a NaN splits a full-scale run
    EXPECT_EQ(a.head_db, b.head_db);
}

TEST(SampleStats, SilenceIsMinusInfinity) {
    const TrackStats t = measure(44100, 2, std::vector<float>(2 * 5000, 0.0f), 4410);
    for (double v : t.ch_rms_db) EXPECT_EQ(v, NEG_INF);
    for (double v : t.ch_peak_db) EXPECT_EQ(v, NEG_INF);
    EXPECT_EQ(t.head_db, NEG_INF);
    EXPECT_EQ(t.tail_db, NEG_INF);
    EXPECT_FALSE(t.corr);
    EXPECT_EQ(t.dc, (std::vector<double>{0.0, 0.0}));
}

// ---- pure parts: the decoder's log ----

TEST(TrackLog, SummaryComesFromTheLastBlock) {
    const QString probe_graph = QStringLiteral(
        "[Parsed_ebur128_1 @ 0x1] [info] Summary:\n\n  Integrated loudness:\n    I:         -70.0 LUFS\n"
        "    Threshold:   0.0 LUFS\n\n  True peak:\n    Peak:       -inf dBFS\n");
    const auto summary = [](const char* i, const char* peak) -> QString {
        return QStringLiteral("[Parsed_ebur128_1 @ 0x2] [info] Summary:\n\n  Integrated loudness:\n    I:  ") +
               QString::fromUtf8(i) + QStringLiteral(" LUFS\n    Threshold: -31.1 LUFS\n\n  Loudness range:\n") +
               QStringLiteral("    LRA:         0.0 LU\n\n  True peak:\n    Peak:  ") + QString::fromUtf8(peak) +
               QStringLiteral(" dBFS\n");
    };
    const struct {
        QString text;
        std::optional<double> lufs, tp;
    } cases[] = {
        {probe_graph + QStringLiteral("[info] Stream mapping:\n") + summary("-21.1", "-18.0"), -21.1, -18.0},
        {summary("-21.1", "-18.0") + probe_graph, std::nullopt, std::nullopt},
        {summary("-70.0", "-inf"), std::nullopt, std::nullopt},
        {summary("-69.9", "0.3"), std::nullopt, 0.3},
        {summary("-69.8", "-0.0"), -69.8, 0.0},
        {summary("-inf", "1.2.3"), std::nullopt, std::nullopt},
        {summary("-5", "inf"), -5.0, std::nullopt},
        {QStringLiteral("    I:         -20.0 LUFS\n    Peak:  -1.0 dBFS\n"), std::nullopt, std::nullopt},
        {QStringLiteral("Summary:\n    I:   -20.0 LUFS  extra\n\tPeak:\t-1.5\tdBFS\n"), std::nullopt, -1.5},
        {QString(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const LoudnessSummary s = parse_summary(c.text);
        EXPECT_EQ(s.lufs, c.lufs) << c.text.toStdString();
        EXPECT_EQ(s.true_peak, c.tp) << c.text.toStdString();
    }
}

TEST(TrackLog, LinesAndLevelWords) {
    EXPECT_EQ(split_lines(QByteArray("a\r\nb\rc\nd\n")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    EXPECT_EQ(split_lines(QByteArray("x\xff\n\n")), (QStringList{QStringLiteral("x\uFFFD"), QString()}));
    EXPECT_TRUE(split_lines(QByteArray()).isEmpty());

    const struct {
        const char* line;
        int errors;
    } cases[] = {
        {"[error] t.wav: Invalid data found when processing input", 1},
        {"[mp3float @ 0x55] [error] Header missing", 1},
        {"[fatal] Error initializing complex filters.", 1},
        {"[wav @ 0x1] [warning] Packet corrupt", 0},
        {"[info] Stream #0:0: Audio: pcm_s16le", 0},
        {"[info] file [error].wav", 0},
        {"an [error] in the middle", 0},
        {"[errors] not the word", 0},
    };
    QStringList all;
    for (const auto& c : cases) {
        EXPECT_EQ(count_decode_errors({QString::fromUtf8(c.line)}), c.errors) << c.line;
        all << QString::fromUtf8(c.line);
    }
    EXPECT_EQ(count_decode_errors(all), 3);
}

TEST(TrackLog, NoAudioMessage) {
    const QStringList lines = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("  "),
                               QStringLiteral("three"), QString(), QStringLiteral("four"), QStringLiteral("")};
    EXPECT_EQ(no_audio_message(lines, 1), QStringLiteral("デコードできません：two / three / four"));
    EXPECT_EQ(no_audio_message({QStringLiteral("[error] only")}, 1), QStringLiteral("デコードできません：[error] only"));
    EXPECT_EQ(no_audio_message({QStringLiteral(" "), QString()}, 234), QStringLiteral("デコードできません：終了コード 234"));
    EXPECT_EQ(no_audio_message({}, -1), QStringLiteral("デコードできません：終了コード -1"));
}
