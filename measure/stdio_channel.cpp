#include "stdio_channel.h"

#include <QtEndian>
#include <algorithm>
#include <cstdio>

namespace sonaro::measure {

namespace {

constexpr qsizetype LENGTH_BYTES = 4;
// A frame's bytes are read in pieces of this size, so that what is held
// follows what has come, not what the length claims.
constexpr qsizetype PIECE_BYTES = 64 * 1024;

// Exactly `n` bytes, or fewer when the input ends. fread returns as soon as
// they are there; it never waits for more than asked.
QByteArray read_bytes(qsizetype n) {
    QByteArray out;
    char piece[PIECE_BYTES];
    while (out.size() < n) {
        const auto want = static_cast<std::size_t>(std::min(n - out.size(), PIECE_BYTES));
        const std::size_t got = std::fread(piece, 1, want, stdin);
        out.append(piece, static_cast<qsizetype>(got));
        if (got < want) break;
    }
    return out;
}

}  // namespace

StdioChannel::Read StdioChannel::next(QByteArray& payload) {
    const QByteArray head = read_bytes(LENGTH_BYTES);
    if (head.size() < LENGTH_BYTES) return Read::End;
    reader_.feed(head);
    std::optional<QByteArray> frame = reader_.next();
    if (reader_.broken()) return Read::Broken;
    if (!frame) {
        const auto length = static_cast<qsizetype>(qFromLittleEndian<quint32>(head.constData()));
        const QByteArray body = read_bytes(length);
        if (body.size() < length) return Read::End;
        reader_.feed(body);
        frame = reader_.next();
    }
    if (!frame) return Read::Broken;
    payload = std::move(*frame);
    return Read::Frame;
}

void StdioChannel::send(const analyze::wire::Message& m) {
    const QByteArray bytes = analyze::wire::frame(m);
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) !=
            static_cast<std::size_t>(bytes.size()) ||
        std::fflush(stdout) != 0)
        throw PeerGone{};
}

}  // namespace sonaro::measure
