// The worker's messages and the measurement fed in pieces: what a check
// receives from its worker must be exactly what was measured.

#include <gtest/gtest.h>

#include <QtEndian>
#include <cmath>
#include <limits>

#include "analysis/measure_wire.h"
#include "analysis/track_meter.h"
#include "test_signals.h"

using namespace sonaro;
using namespace sonaro::analyze;

namespace {

// Every field set, with the values that text formats lose.
TrackStats odd_record() {
    TrackStats t;
    t.duration = 1.0 / 3.0;
    t.sample_rate = 44100;
    t.channels = 2;
    t.lufs = -23.000000000000004;
    t.true_peak = -std::numeric_limits<double>::infinity();
    t.ch_rms_db = {-std::numeric_limits<double>::infinity(), -0.0};
    t.ch_peak_db = {std::numeric_limits<double>::denorm_min(), 1e308};
    t.corr = std::nullopt;
    t.dc = {1e-17, -3.5};
    t.head_db = -200.0;
    t.block_db = {-200.0f, 0.1f, std::numeric_limits<float>::quiet_NaN()};
    t.clip_runs = {{0.25, 3, 1}, {7.5, 5000000000LL, 0}};
    t.clip_runs_truncated = true;
    t.flat_runs = {{1.0, 9, 1}};
    t.flat_db = -6.020599913279624;
    t.hum_60_db = 18.25;
    t.hum_freq = 60;
    t.decode_errors = 2;
    t.nonfinite = 12;
    return t;
}

// Byte for byte: NaN differs from itself, so records are compared as sent.
QByteArray bytes_of(const TrackStats& t) { return wire::frame(wire::Stats{t}); }

}  // namespace

TEST(MeasureWire, EveryMessageArrivesAsSentInAnyPieces) {
    const std::vector<wire::Message> sent{
        wire::Request{QStringLiteral("/作品/01 ①.wav"), QByteArray("\xff\xfe/x", 4)},
        wire::Probe{QByteArray("{\"streams\":[]}"), 1},
        wire::Progress{123456789012LL},
        wire::Stats{odd_record()},
        wire::Stats{TrackStats{}},
        wire::Failed{QStringLiteral("デコードできません：x")},
        wire::Tools{},
        wire::Skipped{},
    };
    QByteArray stream;
    for (const wire::Message& m : sent) stream += wire::frame(m);
    // One byte at a time: a frame's length and body may split anywhere.
    wire::FrameReader reader;
    std::vector<wire::Message> got;
    for (const char c : stream) {
        reader.feed(QByteArray(1, c));
        while (const auto payload = reader.next()) {
            const auto m = wire::parse(*payload);
            ASSERT_TRUE(m);
            got.push_back(*m);
        }
    }
    EXPECT_TRUE(reader.empty());
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(wire::frame(got[i]), wire::frame(sent[i])) << i;
    const auto& r = std::get<wire::Request>(got[0]);
    EXPECT_EQ(r.path, QStringLiteral("/作品/01 ①.wav"));
    EXPECT_EQ(std::get<wire::Probe>(got[1]).exit_code, 1);
    EXPECT_TRUE(std::isnan(std::get<wire::Stats>(got[3]).stats.block_db[2]));
    EXPECT_EQ(std::get<wire::Stats>(got[3]).stats.clip_runs[1].length, 5000000000LL);
}

TEST(MeasureWire, DamagedFramesAreRefused) {
    const QByteArray good = wire::frame(wire::Stats{odd_record()});
    const QByteArray body = good.mid(4);
    struct Case {
        const char* name;
        QByteArray payload;
    };
    QByteArray huge_count = wire::frame(wire::Stats{TrackStats{}}).mid(4);
    // The channel levels' count, right after the kind, duration, rate,
    // channels and two absent optionals.
    qToLittleEndian<quint32>(0x7fffffffu, huge_count.data() + 1 + 8 + 4 + 4 + 1 + 1);
    const Case cases[] = {
        {"empty", QByteArray()},
        {"unknown kind", QByteArray(1, char(99))},
        {"cut short", body.left(body.size() - 3)},
        {"trailing bytes", body + QByteArray(2, 'x')},
        {"a count beyond the bytes", huge_count},
        {"a flag neither 0 nor 1", [] {
             QByteArray b = wire::frame(wire::Stats{TrackStats{}}).mid(4);
             b[1 + 8 + 4 + 4] = 7;  // lufs present?
             return b;
         }()},
    };
    for (const Case& c : cases) EXPECT_FALSE(wire::parse(c.payload)) << c.name;

    wire::FrameReader reader;
    QByteArray too_long(4, 0);
    qToLittleEndian<quint32>(wire::MAX_FRAME_BYTES + 1, too_long.data());
    reader.feed(too_long);
    EXPECT_FALSE(reader.next());
    EXPECT_TRUE(reader.broken());
}

TEST(TrackMeter, PiecesOfAnySizeMeasureLikeTheDecodersChunks) {
    // Noise with a clipped stretch and silence, 7.3 s at 44.1 kHz stereo:
    // a last chunk and block that are short.
    constexpr int RATE = 44100;
    const auto frames = static_cast<std::size_t>(7.3 * RATE);
    std::vector<float> x(frames * 2);
    test::Noise n(5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = (i / 2 > frames / 3 && i / 2 < frames / 2) ? 1.6 * n.next() : 0.3 * n.next();
        x[i] = static_cast<float>(std::clamp(v, -1.0, 1.0));
    }
    for (std::size_t i = frames; i < frames + 2 * RATE; ++i) x[i] = 0.0f;
    x[1001] = std::numeric_limits<float>::infinity();

    // As the pipe path measures: chunk by chunk, whole blocks then the rest.
    TrackMeter whole(RATE, 2, std::ldexp(1.0, -15), true);
    std::vector<float> copy = x;
    const std::int64_t chunk = whole.chunk_frames();
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(frames); at += chunk) {
        const std::int64_t len = std::min<std::int64_t>(chunk, static_cast<std::int64_t>(frames) - at);
        whole.add_part(copy.data() + at * 2, len);
        whole.end_chunk(copy.data() + at * 2, len);
    }
    const QByteArray expected = bytes_of(whole.finish());

    for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{1023}, std::int64_t{4410}, chunk, chunk + 1,
                                     static_cast<std::int64_t>(frames)}) {
        TrackMeter fed(RATE, 2, std::ldexp(1.0, -15), true);
        for (std::int64_t at = 0; at < static_cast<std::int64_t>(frames); at += piece)
            fed.feed(x.data() + at * 2, std::min<std::int64_t>(piece, static_cast<std::int64_t>(frames) - at));
        EXPECT_EQ(bytes_of(fed.finish()), expected) << piece;
    }
}
