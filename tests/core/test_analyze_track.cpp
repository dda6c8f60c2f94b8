#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <tuple>
#include <thread>
#include <vector>

#include "analysis/analyze_track.h"
#include "analysis/clip_tracker.h"
#include "base/errors.h"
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

// The blocks kept for the floor's make-up are copied out of whole chunks;
// a feed whose chunks end inside blocks must keep the same ones.
TEST(SampleStats, TheFloorsMakeUpDoesNotDependOnTheChunks) {
    const int sr = 8000;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    // A held 55 Hz note over noise, with louder stretches between pauses.
    const std::vector<float> s = samples(2, 30 * sr, [&](std::int64_t f, int) {
        const double t = static_cast<double>(f) / sr;
        const float loud = std::fmod(t, 3.0) < 1.5 ? 0.3f : 0.0f;
        return static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 55.0 * t)) + noise(rng) +
               loud * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * t));
    });
    const TrackStats whole = measure(sr, 2, s, 50 * block_frames(sr));
    ASSERT_TRUE(whole.floor_broadband);
    EXPECT_LT(*whole.floor_broadband, 0.1);  // the note is no noise
    for (const std::int64_t chunk : {std::int64_t{4799}, std::int64_t{1000}, std::int64_t{7}})
        EXPECT_EQ(measure(sr, 2, s, chunk).floor_broadband, whole.floor_broadband) << chunk;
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

namespace {

// What SampleStats must produce, computed the plain way: the whole signal at
// once, one sample after another, full-scale runs found by a scan per
// channel. `s` is cleaned of non-finite values in place.
struct Reference {
    std::int64_t nonfinite = 0;
    std::vector<double> sq, sum, abs_sum;
    std::vector<float> peak;
    double lr = 0.0;
    std::vector<float> block_db;
    float head = 0.0f, tail = 0.0f;
    std::vector<ClipRun> runs;

    Reference(int sr, int ch, std::vector<float>& s)
        : sq(ch, 0.0), sum(ch, 0.0), abs_sum(ch, 0.0), peak(ch, 0.0f) {
        const std::int64_t frames = static_cast<std::int64_t>(s.size()) / ch;
        const std::int64_t block = block_frames(sr), edge = edge_frames(sr);
        for (float& v : s) {
            if (!std::isfinite(v)) {
                v = 0.0f;
                ++nonfinite;
            }
        }
        const auto at = [&](std::int64_t f, int c) { return s[static_cast<std::size_t>(f * ch + c)]; };
        for (std::int64_t b = 0; b < frames; b += block) {
            double power = 0.0;
            const std::int64_t end = std::min(frames, b + block);
            for (int c = 0; c < ch; ++c) {
                double bsq = 0.0;
                for (std::int64_t f = b; f < end; ++f) bsq += static_cast<double>(at(f, c)) * at(f, c);
                power = std::max(power, bsq / static_cast<double>(end - b));
            }
            block_db.push_back(static_cast<float>(10.0 * std::log10(std::max(power, 1e-20))));
        }
        for (std::int64_t f = 0; f < frames; ++f) {
            for (int c = 0; c < ch; ++c) {
                const double v = at(f, c);
                sq[c] += v * v;
                sum[c] += v;
                abs_sum[c] += std::fabs(v);
                peak[c] = std::max(peak[c], std::fabs(at(f, c)));
                if (f < edge) head = std::max(head, std::fabs(at(f, c)));
                if (f >= frames - edge) tail = std::max(tail, std::fabs(at(f, c)));
            }
            if (ch == 2) lr += static_cast<double>(at(f, 0)) * at(f, 1);
        }
        for (int c = 0; c < ch; ++c) {
            for (std::int64_t i = 0; i < frames;) {
                std::int64_t j = i;
                while (j < frames && std::fabs(at(j, c)) >= static_cast<float>(FULL_SCALE)) ++j;
                if (j - i >= 2) runs.push_back({static_cast<double>(i) / sr, j - i, c});
                i = std::max(j, i + 1);
            }
        }
        std::sort(runs.begin(), runs.end(), [](const ClipRun& a, const ClipRun& b) {
            return std::tie(a.start, a.length, a.channel) < std::tie(b.start, b.length, b.channel);
        });
    }
};

}  // namespace

// The per-chunk pass works on several lanes at once, checks for non-finite
// values and full-scale samples per block and only then looks closer; any
// slip there shows as a difference from the plain computation. Signals mix
// noise, silence, full-scale runs (also over block and chunk edges), NaNs and
// infinities; channel counts take the dedicated and the general paths;
// chunk sizes are arbitrary, so blocks are split across chunks and the last
// block is short.
TEST(SampleStats, MatchesAPlainComputationOnRandomSignals) {
    std::mt19937 rng(20240611);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::normal_distribution<float> noise(0.0f, 0.3f);
    const float extremes[] = {1.0f,  -1.0f, static_cast<float>(FULL_SCALE), -1.7f, 0.0f,
                              NAN_F, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int round = 0; round < 400; ++round) {
        const int ch = std::vector<int>{1, 2, 2, 3, 6}[static_cast<std::size_t>(pick(5))];
        const int sr = std::vector<int>{1000, 1005, 8000}[static_cast<std::size_t>(pick(3))];
        const std::int64_t frames = 1 + pick(round % 4 == 0 ? 20 : 3000);
        std::vector<float> s(static_cast<std::size_t>(frames * ch));
        const bool silent = pick(8) == 0;
        for (float& v : s) v = silent ? 0.0f : noise(rng);
        // Runs of extreme values, sometimes long enough to cover whole
        // blocks and chunks.
        for (int k = pick(12); k > 0; --k) {
            const float v = extremes[pick(pick(3) == 0 ? 8 : 5)];
            const int c = pick(ch);
            const std::int64_t start = pick(static_cast<int>(frames));
            const std::int64_t len = 1 + pick(pick(4) == 0 ? 400 : 4);
            for (std::int64_t f = start; f < std::min(frames, start + len); ++f)
                s[static_cast<std::size_t>(f * ch + c)] = v;
        }
        std::vector<float> fed = s;
        const Reference ref(sr, ch, s);

        SampleStats st(sr, ch);
        const std::int64_t block = block_frames(sr);
        for (std::int64_t at = 0; at < frames;) {
            const std::int64_t n =
                std::min(frames - at, pick(2) ? block * (1 + pick(3)) : static_cast<std::int64_t>(1 + pick(700)));
            st.add(fed.data() + at * ch, n);
            at += n;
        }
        TrackStats t;
        st.finish(t);

        SCOPED_TRACE(testing::Message() << "round " << round << ", " << ch << " ch, " << sr << " Hz, " << frames
                                        << " frames");
        EXPECT_EQ(fed, s);  // non-finite values replaced by 0 in the caller's buffer
        EXPECT_EQ(t.nonfinite, ref.nonfinite);
        ASSERT_EQ(t.block_db.size(), ref.block_db.size());
        for (std::size_t i = 0; i < t.block_db.size(); ++i) EXPECT_NEAR(t.block_db[i], ref.block_db[i], 1e-4) << i;
        for (int c = 0; c < ch; ++c) {
            EXPECT_EQ(t.ch_peak_db[c], db(ref.peak[c])) << c;
            EXPECT_NEAR(t.dc[c], ref.sum[c] / static_cast<double>(frames),
                        1e-12 * ref.abs_sum[c] / static_cast<double>(frames) + 1e-300)
                << c;
            if (ref.sq[c] > 0.0)
                EXPECT_NEAR(t.ch_rms_db[c], 10.0 * std::log10(ref.sq[c] / static_cast<double>(frames)), 1e-9) << c;
            else
                EXPECT_EQ(t.ch_rms_db[c], NEG_INF) << c;
        }
        if (ch == 2 && ref.sq[0] > 0.0 && ref.sq[1] > 0.0) {
            ASSERT_TRUE(t.corr);
            EXPECT_NEAR(*t.corr, ref.lr / std::sqrt(ref.sq[0] * ref.sq[1]), 1e-9);
        } else {
            EXPECT_FALSE(t.corr);
        }
        EXPECT_EQ(t.head_db, db(ref.head));
        EXPECT_EQ(t.tail_db, db(ref.tail));
        EXPECT_EQ(t.clip_runs, ref.runs);
        EXPECT_FALSE(t.clip_runs_truncated);
    }
}

// Past the cap, which runs are kept depends on the order in which they were
// found: whole chunks, channel by channel. The measurement, which tells the
// tracker where full-scale samples can be, must keep the same ones as the
// tracker scanning every chunk by itself.
TEST(SampleStats, KeepsTheSameRunsAsAFullScanPastTheCap) {
    const int sr = 1000;  // blocks of 100 frames
    const std::int64_t chunk = 100 * CHUNK_BLOCKS;
    for (const int ch : {2, 3}) {
        // Runs of 2 on every channel, every 4 frames, in every other block
        // only; more than the cap in all, reached in the middle of a chunk.
        const std::int64_t frames = 7 * chunk + 123;
        std::vector<float> s(static_cast<std::size_t>(frames * ch), 0.5f);
        for (std::int64_t f = 0; f + 1 < frames; f += 4) {
            if ((f / 100) % 2 != 1) continue;
            for (int c = 0; c < ch; ++c)
                for (const std::int64_t g : {f, f + 1}) s[static_cast<std::size_t>(g * ch + c)] = -1.0f;
        }
        ClipTracker plain(ch, sr);
        SampleStats st(sr, ch);
        for (std::int64_t at = 0; at < frames; at += chunk) {
            const std::int64_t n = std::min(chunk, frames - at);
            plain.feed(s.data() + at * ch, n, at);
            st.add(s.data() + at * ch, n);
        }
        plain.finish();
        TrackStats t;
        st.finish(t);
        ASSERT_TRUE(plain.truncated()) << ch;
        EXPECT_TRUE(t.clip_runs_truncated) << ch;
        EXPECT_EQ(t.clip_runs, plain.runs()) << ch;
    }
}

// The decoder's output is measured in parts as it comes, as many whole
// blocks as the pipe happens to hold. However it is cut, the record must be
// the one of whole chunks, to the last bit: the same file must never read
// differently from one check to the next.
TEST(SampleStats, PartsOnTheBlockGridGiveExactlyTheRecordOfWholeChunks) {
    const int sr = 1000;  // blocks of 100 frames
    const std::int64_t block = block_frames(sr);
    const std::int64_t chunk = block * CHUNK_BLOCKS;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (const int ch : {1, 2, 3}) {
        // Noise, a few NaNs, and full-scale runs in every other block, more
        // than the tracker keeps, so that the kept ones depend on the order
        // of finding them.
        const std::int64_t frames = 13 * chunk + 123;
        std::vector<float> s(static_cast<std::size_t>(frames * ch));
        for (float& v : s) v = noise(rng);
        for (std::int64_t f = 0; f + 1 < frames; f += 4)
            if ((f / block) % 2 == 1)
                for (int c = 0; c < ch; ++c)
                    for (const std::int64_t g : {f, f + 1}) s[static_cast<std::size_t>(g * ch + c)] = -1.0f;
        for (const std::int64_t f : {3LL, 4321LL, 20000LL}) s[static_cast<std::size_t>(f * ch)] = NAN_F;

        std::vector<float> whole_fed = s;
        TrackStats whole;
        {
            SampleStats st(sr, ch);
            for (std::int64_t at = 0; at < frames; at += chunk)
                st.add(whole_fed.data() + at * ch, std::min(chunk, frames - at));
            st.finish(whole);
        }

        for (const int round : {0, 1, 2}) {
            std::vector<float> fed = s;
            SampleStats st(sr, ch);
            for (std::int64_t at = 0; at < frames; at += chunk) {
                const std::int64_t n = std::min(chunk, frames - at);
                float* c0 = fed.data() + at * ch;
                // Round 0 one block at a time, then random runs of blocks;
                // the chunk's rest (the last chunk's part block) at its end.
                for (std::int64_t done = 0; done < n;) {
                    const std::int64_t blocks = round == 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % 12);
                    const std::int64_t part = std::min(n - done, blocks * block);
                    st.add_part(c0 + done * ch, part);
                    done += part;
                }
                st.end_chunk(c0, n);
            }
            TrackStats t;
            st.finish(t);
            SCOPED_TRACE(testing::Message() << ch << " channels, round " << round);
            EXPECT_EQ(fed, whole_fed);
            test::expect_same_stats(t, whole);
            EXPECT_TRUE(t.clip_runs_truncated);
        }
    }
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

// ---- the whole measurement, through ffmpeg ----

namespace {

struct ToolRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), args);
    EXPECT_TRUE(p.waitForStarted(-1));
    EXPECT_TRUE(p.waitForFinished(-1));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// What ffmpeg's own meter prints for the file, read with a pattern of this
// test's own.
struct MeterReading {
    std::optional<double> lufs, peak;
};
MeterReading meter(const QString& file) {
    const ToolRun r = run_ffmpeg({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                  QStringLiteral("-i"), file, QStringLiteral("-filter_complex"),
                                  QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"), QStringLiteral("null"),
                                  QStringLiteral("-")});
    EXPECT_EQ(r.exit_code, 0);
    const QString err = QString::fromUtf8(r.err);
    const QString last = err.mid(err.lastIndexOf(QStringLiteral("Summary:")));
    MeterReading m;
    const auto value = [&](const char* pattern) -> std::optional<double> {
        const auto match = QRegularExpression(QString::fromUtf8(pattern)).match(last);
        if (!match.hasMatch()) return std::nullopt;
        return match.captured(1).toDouble();
    };
    m.lufs = value(R"(I:\s+(-?[0-9.]+) LUFS)");
    m.peak = value(R"(Peak:\s+(-?[0-9.]+) dBFS)");
    return m;
}

// The ids of the live (or unreaped) child processes of this test.
std::vector<int> child_pids() {
    std::vector<int> kids;
#ifdef __linux__
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok) continue;
        QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString stat = QString::fromUtf8(f.readAll());
        // "pid (comm) state ppid ...": comm may hold spaces, so count from ')'.
        const QStringList rest = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest[1] == self) kids.push_back(pid);
    }
#endif
    return kids;
}

// The descriptors this test process has open.
int open_descriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System |
                                                                            QDir::NoDotAndDotDot).size());
}

class TrackMeasure : public ::testing::Test {
protected:
    QString file(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    test::ProgramDirScope program_;  // an empty program folder: ffmpeg from the search path
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(TrackMeasure, ArgumentsGiveTheSummaryWithoutPerFrameLines) {
    const QString wav = file("s.wav");
    write_wav(wav, 48000, 2, 3 * 48000, test::sine(0.5, 440, 48000));
    const ToolRun r = run_ffmpeg(track_args(wav));
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.size(), 3 * 48000 * 2 * 4);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("Summary:"))) << r.err.toStdString();
    const QRegularExpression frame_line(QStringLiteral(R"(\bM:.*\bS:)"));
    for (const QString& line : err.split(QLatin1Char('\n')))
        EXPECT_FALSE(frame_line.match(line).hasMatch()) << line.toStdString();
}

TEST_F(TrackMeasure, SineLevelsAndTheMetersLoudness) {
    // 1 kHz at 48 kHz: whole cycles, and samples land on the crests.
    const QString wav = file("sine.wav");
    const auto tone = test::sine(0.5, 1000, 48000);
    write_wav(wav, 48000, 2, 2 * 48000, [&](long long f, int c) { return c ? -tone(f, 0) : tone(f, 0); },
              WavFormat::Float32);
    const TrackStats t = analyze_track(wav, 48000, 2, 2.0);
    EXPECT_DOUBLE_EQ(t.duration, 2.0);
    EXPECT_EQ(t.sample_rate, 48000);
    EXPECT_EQ(t.channels, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(t.ch_rms_db[c], db(0.5 / std::sqrt(2.0)), 0.01);
        EXPECT_NEAR(t.ch_peak_db[c], db(0.5), 0.01);
        EXPECT_NEAR(t.dc[c], 0.0, 1e-6);
    }
    ASSERT_TRUE(t.corr);
    EXPECT_NEAR(*t.corr, -1.0, 1e-9);
    EXPECT_EQ(t.block_db.size(), 20u);
    for (float b : t.block_db) EXPECT_NEAR(b, db(0.5 / std::sqrt(2.0)), 0.01);
    EXPECT_TRUE(t.clip_runs.empty());
    EXPECT_EQ(t.decode_errors, 0);
    EXPECT_EQ(t.nonfinite, 0);

    const MeterReading m = meter(wav);
    ASSERT_TRUE(m.lufs && m.peak);
    ASSERT_TRUE(t.lufs && t.true_peak);
    EXPECT_NEAR(*t.lufs, *m.lufs, 1e-9);
    EXPECT_NEAR(*t.true_peak, *m.peak, 1e-9);
}

TEST_F(TrackMeasure, LevelOfAStretchMatchesTheMeterOnThatStretchAlone) {
    // Loud for two seconds, then quiet: the stretch alone must not see the
    // loud part, and the whole must.
    const auto loud = test::sine(0.8, 997, 44100);
    const auto quiet = test::sine(0.05, 440, 44100);
    const auto signal = [&](long long f, int c) { return f < 2 * 44100 ? loud(f, c) : quiet(f, c); };
    const QString whole = file("whole.wav");
    const QString tail = file("tail.wav");
    write_wav(whole, 44100, 2, 5 * 44100, signal, WavFormat::Float32);
    write_wav(tail, 44100, 2, 3 * 44100, [&](long long f, int c) { return signal(f + 2 * 44100, c); },
              WavFormat::Float32);

    const MeterReading all = meter(whole);
    const MeterReading part = meter(tail);
    ASSERT_TRUE(all.lufs && all.peak && part.lufs && part.peak);
    const Level l_all = measure_level(whole, 44100, 2);
    const Level l_part = measure_level(whole, 44100, 2, 2.0, 3.0);
    ASSERT_TRUE(l_all.lufs && l_all.true_peak && l_part.lufs && l_part.true_peak);
    // FFmpeg prints one decimal.
    EXPECT_NEAR(*l_all.lufs, *all.lufs, 0.051);
    EXPECT_NEAR(*l_all.true_peak, *all.peak, 0.051);
    EXPECT_NEAR(*l_part.lufs, *part.lufs, 0.051);
    EXPECT_NEAR(*l_part.true_peak, *part.peak, 0.051);

    // Six channels go through FFmpeg's filter; silence has no loudness.
    const QString six = file("six.wav");
    write_wav(six, 48000, 6, 48000, [](long long, int) { return 0.0; });
    const Level silent = measure_level(six, 48000, 6);
    EXPECT_FALSE(silent.lufs);
    EXPECT_THROW(measure_level(file("missing.wav"), 48000, 2), AnalyzeError);
}

TEST_F(TrackMeasure, DcOffsetMonoAndSixChannels) {
    const QString dc = file("dc.wav");
    const auto tone = test::sine(0.3, 1000, 44100);
    write_wav(dc, 44100, 1, 44100, [&](long long f, int) { return tone(f, 0) + 0.25; });
    const TrackStats d = analyze_track(dc, 44100, 1, 1.0);
    ASSERT_EQ(d.dc.size(), 1u);
    EXPECT_NEAR(d.dc[0], 0.25, 1e-4);
    EXPECT_FALSE(d.corr);

    // Each channel at its own level, so a mixed-up channel order shows.
    const QString six = file("six.wav");
    write_wav(six, 48000, 6, 48000, [](long long f, int c) {
        return (c + 1) / 8.0 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(f) / 48000);
    }, WavFormat::Float32);
    const TrackStats s = analyze_track(six, 48000, 6, 1.0);
    ASSERT_EQ(s.ch_peak_db.size(), 6u);
    ASSERT_EQ(s.ch_rms_db.size(), 6u);
    ASSERT_EQ(s.dc.size(), 6u);
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(s.ch_peak_db[c], db((c + 1) / 8.0), 0.01) << c;
        EXPECT_NEAR(s.ch_rms_db[c], db((c + 1) / 8.0 / std::sqrt(2.0)), 0.01) << c;
    }
    EXPECT_FALSE(s.corr);
    const MeterReading m = meter(six);
    ASSERT_TRUE(m.lufs && s.lufs);
    EXPECT_NEAR(*s.lufs, *m.lufs, 1e-9);
    ASSERT_TRUE(m.peak && s.true_peak);
    EXPECT_NEAR(*s.true_peak, *m.peak, 1e-9);
}

TEST_F(TrackMeasure, FullScaleRunsOverChunkEdges) {
    const int sr = 48000;
    const std::int64_t chunk = 4800 * 50;
    const std::int64_t frames = 2 * chunk + 1000;
    struct Planted {
        std::int64_t start, length;
        int channel;
        double value;
    };
    const std::vector<Planted> planted = {
        {1000, 3, 0, -1.0},              // negative full scale
        {2000, 2, 0, 1.5},               // beyond full scale
        {3000, 1, 0, 1.0},               // one sample: no run
        {chunk - 2, 5, 0, 1.0},          // over the first edge
        {chunk - 1, 1, 1, 1.0},          // one sample at an edge: no run
        {chunk - 1000, chunk + 1010, 1, -1.0},  // covers the whole second chunk
        {frames - 10, 10, 0, 1.0},       // reaches the last frame
    };
    const QString wav = file("clip.wav");
    write_wav(wav, sr, 2, frames, [&](long long f, int c) {
        for (const auto& p : planted)
            if (c == p.channel && f >= p.start && f < p.start + p.length) return p.value;
        return 0.5;
    }, WavFormat::Float32);
    const TrackStats t = analyze_track(wav, sr, 2, 0.0);
    const auto run = [&](std::int64_t start, std::int64_t length, int ch) {
        return ClipRun{static_cast<double>(start) / sr, length, ch};
    };
    const std::vector<ClipRun> expected = {run(1000, 3, 0), run(2000, 2, 0), run(chunk - 1000, chunk + 1010, 1),
                                           run(chunk - 2, 5, 0), run(frames - 10, 10, 0)};
    EXPECT_EQ(t.clip_runs, expected);
    EXPECT_FALSE(t.clip_runs_truncated);
    EXPECT_NEAR(t.ch_peak_db[0], db(1.5), 1e-6);
    // 101 blocks, the last of 1000 frames: 10 of them at 1.0, the rest 0.5.
    EXPECT_EQ(t.block_db.size(), 101u);
    EXPECT_NEAR(t.block_db.back(), 10 * std::log10((10 + 990 * 0.25) / 1000), 1e-4);
}

TEST_F(TrackMeasure, NonFiniteSamplesInAFloatFile) {
    const QString wav = file("nan.wav");
    const std::int64_t frames = 48000;
    write_wav(wav, 48000, 1, frames, [](long long f, int) {
        return f == 10 || f == 11 || f == 4000 ? std::numeric_limits<double>::quiet_NaN() : 0.5;
    }, WavFormat::Float32);
    const TrackStats t = analyze_track(wav, 48000, 1, 1.0);
    EXPECT_EQ(t.nonfinite, 3);
    EXPECT_NEAR(t.dc[0], 0.5 * static_cast<double>(frames - 3) / frames, 1e-12);
    EXPECT_NEAR(t.ch_peak_db[0], db(0.5), 1e-9);
    EXPECT_TRUE(t.clip_runs.empty());
}

TEST_F(TrackMeasure, SilenceHasNoLoudnessAndNoTruePeak) {
    const QString wav = file("silence.wav");
    write_wav(wav, 44100, 2, 44100, [](long long, int) { return 0.0; });
    const TrackStats t = analyze_track(wav, 44100, 2, 1.0);
    EXPECT_FALSE(t.lufs);
    EXPECT_FALSE(t.true_peak);
    EXPECT_FALSE(t.corr);
    EXPECT_EQ(t.ch_rms_db, (std::vector<double>{NEG_INF, NEG_INF}));
    EXPECT_EQ(t.ch_peak_db, (std::vector<double>{NEG_INF, NEG_INF}));
    EXPECT_EQ(t.head_db, NEG_INF);
    EXPECT_EQ(t.tail_db, NEG_INF);
    EXPECT_EQ(t.block_db, std::vector<float>(10, -200.0f));
}

TEST_F(TrackMeasure, BlockGridAndEdgeWindows) {
    struct Case {
        const char* name;
        int sr;
        std::int64_t frames;
        std::size_t blocks;
        float last_block_amplitude;  // the short (or last) block holds this level
        std::int64_t last_block_frames;
    };
    const std::vector<Case> cases = {
        {"0.25 s at 48 kHz", 48000, 12000, 3, 0.4f, 2400},
        {"an exact multiple of the chunk", 48000, 240000, 50, 0.4f, 4800},
        {"11025 Hz has blocks of 1102", 11025, 11025, 11, 0.4f, 5},
        {"shorter than the edge window", 22050, 100, 1, 0.4f, 100},
    };
    for (const auto& c : cases) {
        const QString wav = file("grid.wav");
        const std::int64_t last_start = c.frames - c.last_block_frames;
        const std::int64_t edge = edge_frames(c.sr);
        // Quiet, with one loud last block and a spike at the last frame of
        // the head window and at the first of the tail window.
        write_wav(wav, c.sr, 1, c.frames, [&](long long f, int) {
            if (f == std::min(edge, c.frames) - 1) return -0.8;
            if (f == c.frames - std::min(edge, c.frames)) return 0.7;
            if (f == edge && edge < c.frames - edge) return 0.95;  // just past the head window
            return f >= last_start ? 0.4 : 0.1;
        }, WavFormat::Float32);
        const TrackStats t = analyze_track(wav, c.sr, 1, 0.0);
        ASSERT_EQ(t.block_db.size(), c.blocks) << c.name;
        EXPECT_DOUBLE_EQ(t.duration, static_cast<double>(c.frames) / c.sr) << c.name;
        const bool tiny = c.frames <= edge;
        EXPECT_NEAR(t.head_db, db(0.8), 1e-5) << c.name;
        EXPECT_NEAR(t.tail_db, db(tiny ? 0.8 : 0.7), 1e-5) << c.name;
        if (!tiny) {
            // The last block: 0.4 with the tail spike (0.7) in it.
            double sq = 0;
            for (std::int64_t f = last_start; f < c.frames; ++f) {
                const double v = f == c.frames - edge ? 0.7 : static_cast<double>(0.4f);
                sq += v * v;
            }
            EXPECT_NEAR(t.block_db.back(), 10 * std::log10(sq / static_cast<double>(c.last_block_frames)), 1e-4)
                << c.name;
        }
    }
}

TEST_F(TrackMeasure, BrokenInput) {
    // Sample rate and channel count are checked before anything is started,
    // even before ffmpeg is looked for.
    const QString wav = file("ok.wav");
    write_wav(wav, 8000, 1, 800, test::sine(0.5, 440, 8000));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray("/nonexistent"));
    for (auto [sr, ch] : {std::pair{0, 2}, std::pair{44100, 0}, std::pair{-1, -1}}) {
        try {
            analyze_track(wav, sr, ch, 1.0);
            ADD_FAILURE() << "no error for " << sr << "/" << ch;
        } catch (const AnalyzeError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("サンプリング周波数またはチャンネル数が取得できません"));
        }
    }
    EXPECT_THROW(analyze_track(wav, 8000, 1, 0.1), FFmpegMissing);
    qputenv("PATH", path);

    // Nothing decodable: the message ends with the decoder's last lines.
    const QString text = file("text.wav");
    test::write_file(text, QByteArray("this is not audio\n"));
    QStringList last;
    for (const QString& line : QString::fromUtf8(run_ffmpeg(track_args(text)).err).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) last << line;
    ASSERT_FALSE(last.isEmpty());
    last = last.mid(std::max<qsizetype>(0, last.size() - 3));
    try {
        analyze_track(text, 44100, 2, 1.0);
        ADD_FAILURE() << "a text file decoded";
    } catch (const AnalyzeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("デコードできません：") + last.join(QStringLiteral(" / ")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("Invalid data"))) << e.message().toStdString();
    }

    // A header that claims more data than the file has: what is there is
    // measured.
    const QString cut = file("cut.wav");
    write_wav(cut, 8000, 1, 8000, [](long long, int) { return 0.25; });
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(44 + 2 * 3000));
    f.close();
    const TrackStats t = analyze_track(cut, 8000, 1, 1.0);
    EXPECT_DOUBLE_EQ(t.duration, 3000.0 / 8000);
    EXPECT_EQ(t.block_db.size(), 4u);
}

TEST_F(TrackMeasure, DecoderErrorsAreCountedWhileDecodingGoesOn) {
    // An MP3 with damaged frames: the decoder logs many errors (more than a
    // pipe holds, so standard error must be drained while samples are read)
    // and decodes the rest.
    const QString good = file("good.mp3");
    ASSERT_EQ(run_ffmpeg({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=f=440:d=150:r=44100"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                          QStringLiteral("-b:a"), QStringLiteral("128k"), good})
                  .exit_code,
              0);
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    std::mt19937 rng(1);
    for (qsizetype at = 20000; at + 200 < bytes.size(); at += 600)
        for (int j = 0; j < 40; ++j) bytes[at + j] = static_cast<char>(rng() & 0xff);
    const QString bad = file("bad.mp3");
    test::write_file(bad, bytes);

    const ToolRun ref = run_ffmpeg(track_args(bad));
    const QRegularExpression level(QStringLiteral(R"((^|\] )\[(error|fatal)\])"));
    int expected = ref.exit_code != 0 ? 1 : 0;
    for (const QString& line : QString::fromUtf8(ref.err).split(QLatin1Char('\n')))
        if (level.match(line).hasMatch()) ++expected;
    ASSERT_GT(ref.err.size(), 65536);
    ASSERT_GT(expected, 10);

    const TrackStats t = analyze_track(bad, 44100, 1, 150.0);
    EXPECT_EQ(t.decode_errors, expected);
    EXPECT_DOUBLE_EQ(t.duration, static_cast<double>(ref.out.size()) / 4 / 44100);
}

TEST_F(TrackMeasure, ProgressRisesToOne) {
    const QString wav = file("p.wav");
    write_wav(wav, 8000, 1, 8000 * 12, test::sine(0.5, 440, 8000));  // 12 s: chunks of 5 s
    std::vector<double> seen;
    analyze_track(wav, 8000, 1, 12.0, nullptr, [&](double r) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NEAR(seen[0], 5.0 / 12, 1e-12);
    EXPECT_NEAR(seen[1], 10.0 / 12, 1e-12);
    EXPECT_DOUBLE_EQ(seen[2], 1.0);

    seen.clear();
    analyze_track(wav, 8000, 1, 0.0, nullptr, [&](double r) { seen.push_back(r); });
    EXPECT_EQ(seen, std::vector<double>(3, 1.0));
}

TEST_F(TrackMeasure, CancellingKillsAndReapsTheDecoder) {
    const QString wav = file("long.wav");
    ASSERT_EQ(run_ffmpeg({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=f=440:d=120:r=48000"), QStringLiteral("-ac"), QStringLiteral("2"),
                          QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav})
                  .exit_code,
              0);
    ASSERT_TRUE(child_pids().empty());

    // Already cancelled: nothing is started.
    CancelEvent cancel;
    cancel.set();
    EXPECT_THROW(analyze_track(wav, 48000, 2, 120.0, &cancel), Cancelled);
    EXPECT_TRUE(child_pids().empty());

    // Cancelled between chunks, from the progress callback.
    CancelEvent after_first;
    int calls = 0;
    EXPECT_THROW(analyze_track(wav, 48000, 2, 120.0, &after_first, [&](double) {
        ++calls;
        after_first.set();
    }), Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(child_pids().empty());

    // Cancelled from another thread while the decoder runs.
    CancelEvent later;
    std::atomic<bool> reading{false};
    std::vector<int> running;
    QElapsedTimer clock;
    std::thread setter([&] {
        while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.start();
        later.set();
    });
    // The reading waits for the other thread's cancel, so the decoder is
    // still running when it comes, however fast this machine decodes.
    EXPECT_THROW(analyze_track(wav, 48000, 2, 120.0, &later, [&](double) {
        if (running.empty()) running = child_pids();
        reading = true;
        while (!later.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }), Cancelled);
    const qint64 took = clock.elapsed();
    setter.join();
    EXPECT_EQ(running.size(), 1u);  // the decoder was there while reading
    EXPECT_LT(took, 1000);
    EXPECT_TRUE(child_pids().empty());
}

// The decoder's pipes are this program's own: every way out of a
// measurement must close them, or a long session runs out of descriptors.
TEST_F(TrackMeasure, EveryWayOutClosesTheDecodersPipes) {
    if (!QDir(QStringLiteral("/proc/self/fd")).exists()) GTEST_SKIP() << "no /proc/self/fd here";
    const QString wav = file("d.wav");
    write_wav(wav, 8000, 2, 8000 * 12, test::sine(0.5, 440, 8000));
    const QString text = file("text.wav");
    test::write_file(text, QByteArray("this is not audio\n"));
    const int before = open_descriptors();
    EXPECT_EQ(analyze_track(wav, 8000, 2, 12.0).block_db.size(), 120u);
    EXPECT_THROW(analyze_track(text, 8000, 2, 1.0), AnalyzeError);
    CancelEvent cancel;
    EXPECT_THROW(analyze_track(wav, 8000, 2, 12.0, &cancel, [&](double) { cancel.set(); }), Cancelled);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TrackMeasure, SeveralAtOnceOnWorkerThreads) {
    const QString wav = file("w.wav");
    write_wav(wav, 44100, 2, 44100 * 3, test::sine(0.25, 1000, 44100));
    const TrackStats alone = analyze_track(wav, 44100, 2, 3.0);
    std::vector<TrackStats> results(3);
    std::vector<QThread*> threads;
    for (auto& r : results) threads.push_back(QThread::create([&] { r = analyze_track(wav, 44100, 2, 3.0); }));
    for (QThread* t : threads) t->start();
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    for (const auto& r : results) {
        EXPECT_EQ(r.block_db, alone.block_db);
        EXPECT_EQ(r.lufs, alone.lufs);
        EXPECT_EQ(r.ch_rms_db, alone.ch_rms_db);
    }
}
