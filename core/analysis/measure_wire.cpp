/*
 * Turns messages into length-prefixed binary frames and back. On the way out, frame() writes a
 * kind byte and that kind's fields into a payload, then puts the payload's length in front. On the
 * way in, FrameReader::next() cuts one payload at a time from its buffer and parse() decodes it.
 * The fields carry no tags, so each put and its get must agree on order and width. Read errors
 * collect in the stream's status, which parse() judges once at the end.
 */
#include "analysis/measure_wire.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <bit>

namespace sonaro::analyze::wire {

namespace {

// These values go over the wire, so a new kind belongs at the end; inserting one would renumber
// those after it. Zero stays unused, because parse() starts from it and an empty payload leaves it
// there.
enum Kind : quint8 { REQUEST = 1, PROBE, PROGRESS, STATS, FAILED, TOOLS, SKIPPED };

constexpr QDataStream::Version VERSION = QDataStream::Qt_6_0;

// Every number as its bit pattern: QDataStream would write a float at the
// stream's precision and cannot be trusted with NaN payloads.
void put(QDataStream& s, double v) { s << std::bit_cast<quint64>(v); }
void put(QDataStream& s, float v) { s << std::bit_cast<quint32>(v); }
void put(QDataStream& s, std::int64_t v) { s << static_cast<qint64>(v); }
void put(QDataStream& s, int v) { s << static_cast<qint32>(v); }
void put(QDataStream& s, bool v) { s << static_cast<quint8>(v ? 1 : 0); }
// A flag byte, then the value only if there is one: 1 byte when absent, 9 when present.
void put(QDataStream& s, const std::optional<double>& v) {
    put(s, v.has_value());
    if (v) put(s, *v);
}
void put(QDataStream& s, const Step& r) {
    put(s, r.time);
    put(s, r.db);
    put(s, r.channel);
}
void put(QDataStream& s, const ClipRun& r) {
    put(s, r.start);
    put(s, r.length);
    put(s, r.channel);
}
// The element's own put must be declared above this template, since for a plain float or double no
// later overload would be found.
template <typename T>
void put(QDataStream& s, const std::vector<T>& v) {
    s << static_cast<quint32>(v.size());
    for (const T& x : v) put(s, x);
}

void get(QDataStream& s, double& v) {
    quint64 b = 0;
    s >> b;
    v = std::bit_cast<double>(b);
}
void get(QDataStream& s, float& v) {
    quint32 b = 0;
    s >> b;
    v = std::bit_cast<float>(b);
}
void get(QDataStream& s, std::int64_t& v) {
    qint64 x = 0;
    s >> x;
    v = x;
}
void get(QDataStream& s, int& v) {
    qint32 x = 0;
    s >> x;
    v = x;
}
void get(QDataStream& s, bool& v) {
    quint8 x = 0;
    s >> x;
    // put writes only 0 or 1, so a larger byte means that the reader has lost its place or the
    // data is damaged.
    if (x > 1) s.setStatus(QDataStream::ReadCorruptData);
    v = x != 0;
}
void get(QDataStream& s, std::optional<double>& v) {
    bool has = false;
    get(s, has);
    v.reset();
    if (has) {
        double x = 0.0;
        get(s, x);
        v = x;
    }
}
void get(QDataStream& s, Step& r) {
    get(s, r.time);
    get(s, r.db);
    get(s, r.channel);
}
void get(QDataStream& s, ClipRun& r) {
    get(s, r.start);
    get(s, r.length);
    get(s, r.channel);
}
template <typename T>
void get(QDataStream& s, std::vector<T>& v) {
    quint32 n = 0;
    s >> n;
    v.clear();
    // The count is checked against what is left, not trusted for a reserve.
    const qint64 left = s.device()->bytesAvailable();
    // Every element takes at least one byte, so a count above the bytes left cannot be true. The
    // bound is loose: 100 doubles pass with 200 bytes left, and the loop below then stops when the
    // 26th read fails.
    if (static_cast<qint64>(n) > left) {
        s.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        T x{};
        get(s, x);
        v.push_back(x);
    }
}

// The order here is the format: get_stats must read the same fields in the same sequence. Two
// neighbours of equal type swapped on one side only would still parse, with their values
// exchanged.
void put_stats(QDataStream& s, const TrackStats& t) {
    put(s, t.duration);
    put(s, t.sample_rate);
    put(s, t.channels);
    put(s, t.lufs);
    put(s, t.true_peak);
    put(s, t.ch_rms_db);
    put(s, t.ch_peak_db);
    put(s, t.corr);
    put(s, t.low_fold_db);
    put(s, t.dc);
    put(s, t.head_db);
    put(s, t.tail_db);
    put(s, t.head_step_db);
    put(s, t.tail_step_db);
    put(s, t.block_db);
    put(s, t.clip_runs);
    put(s, t.clip_runs_truncated);
    put(s, t.flat_runs);
    put(s, t.flat_runs_truncated);
    put(s, t.flat_db);
    put(s, t.hum_50_db);
    put(s, t.hum_60_db);
    put(s, t.steps);
    put(s, t.steps_truncated);
    put(s, t.hum_freq);
    put(s, t.hum_coherence);
    put(s, t.hum_offset_hz);
    put(s, t.floor_broadband);
    put(s, t.decode_errors);
    put(s, t.truncated);
    put(s, t.nonfinite);
}

void get_stats(QDataStream& s, TrackStats& t) {
    get(s, t.duration);
    get(s, t.sample_rate);
    get(s, t.channels);
    get(s, t.lufs);
    get(s, t.true_peak);
    get(s, t.ch_rms_db);
    get(s, t.ch_peak_db);
    get(s, t.corr);
    get(s, t.low_fold_db);
    get(s, t.dc);
    get(s, t.head_db);
    get(s, t.tail_db);
    get(s, t.head_step_db);
    get(s, t.tail_step_db);
    get(s, t.block_db);
    get(s, t.clip_runs);
    get(s, t.clip_runs_truncated);
    get(s, t.flat_runs);
    get(s, t.flat_runs_truncated);
    get(s, t.flat_db);
    get(s, t.hum_50_db);
    get(s, t.hum_60_db);
    get(s, t.steps);
    get(s, t.steps_truncated);
    get(s, t.hum_freq);
    get(s, t.hum_coherence);
    get(s, t.hum_offset_hz);
    get(s, t.floor_broadband);
    get(s, t.decode_errors);
    get(s, t.truncated);
    get(s, t.nonfinite);
}

}  // namespace

QByteArray frame(const Message& m) {
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(VERSION);
        s.setByteOrder(QDataStream::LittleEndian);
        std::visit(
            [&s](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Request>) {
                    s << quint8(REQUEST) << v.path << v.raw;
                } else if constexpr (std::is_same_v<T, Probe>) {
                    s << quint8(PROBE) << v.output << static_cast<qint32>(v.exit_code);
                } else if constexpr (std::is_same_v<T, Progress>) {
                    s << quint8(PROGRESS) << static_cast<qint64>(v.frames);
                } else if constexpr (std::is_same_v<T, Stats>) {
                    s << quint8(STATS);
                    put_stats(s, v.stats);
                } else if constexpr (std::is_same_v<T, Failed>) {
                    s << quint8(FAILED) << v.message;
                } else if constexpr (std::is_same_v<T, Tools>) {
                    s << quint8(TOOLS);
                } else {
                    // Takes any alternative not named above, so a new message type needs its own
                    // branch or it goes out as SKIPPED.
                    s << quint8(SKIPPED);
                }
            },
            m);
    }
    // The prefix counts the payload alone, not itself: a Progress has 1 + 8 = 9 payload bytes, so
    // the prefix says 9 and the frame is 13 bytes long.
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), out.data());
    return out + payload;
}

// Expects a payload without its length prefix, as next() returns it.
std::optional<Message> parse(const QByteArray& payload) {
    QDataStream s(payload);
    s.setVersion(VERSION);
    s.setByteOrder(QDataStream::LittleEndian);
    quint8 kind = 0;
    s >> kind;
    Message m;
    switch (kind) {
    case REQUEST: {
        Request r;
        s >> r.path >> r.raw;
        m = r;
        break;
    }
    case PROBE: {
        Probe p;
        qint32 code = 0;
        s >> p.output >> code;
        p.exit_code = code;
        m = p;
        break;
    }
    case PROGRESS: {
        qint64 f = 0;
        s >> f;
        m = Progress{f};
        break;
    }
    case STATS: {
        Stats st;
        get_stats(s, st.stats);
        m = st;
        break;
    }
    case FAILED: {
        Failed f;
        s >> f.message;
        m = f;
        break;
    }
    case TOOLS:
        m = Tools{};
        break;
    case SKIPPED:
        m = Skipped{};
        break;
    default:
        return std::nullopt;
    }
    // A failed read leaves the status bad through all later reads, so this one check covers every
    // field. Leftover bytes are refused too, as they mean that the two sides disagree on the
    // layout.
    if (s.status() != QDataStream::Ok || !s.atEnd()) return std::nullopt;
    return m;
}

// Empty means either that more bytes are needed or that the stream is broken. One buffer may hold
// several frames, so a caller has to repeat the call until it gets nothing.
std::optional<QByteArray> FrameReader::next() {
    if (broken_ || buffer_.size() < 4) return std::nullopt;
    const auto length = qFromLittleEndian<quint32>(buffer_.constData());
    if (length > MAX_FRAME_BYTES) {
        // Without a believable length there is no telling where the next frame starts, so every
        // later call gives up at once.
        broken_ = true;
        return std::nullopt;
    }
    // The buffer is left as it is, so a later call starts again at the same prefix. With 10 bytes
    // of a 13-byte frame, 6 is less than 9 and the frame waits.
    if (buffer_.size() - 4 < static_cast<qsizetype>(length)) return std::nullopt;
    QByteArray payload = buffer_.mid(4, length);
    buffer_.remove(0, 4 + static_cast<qsizetype>(length));
    return payload;
}

}  // namespace sonaro::analyze::wire
