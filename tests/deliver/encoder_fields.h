#pragma once
// The places where a container names the program that wrote it, read from
// the file's bytes by a reader of its own, so that a tag the prober does not
// show is still seen.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

namespace sonaro::test {

struct EncoderFields {
    bool id3_tsse = false;                  // an ID3v2 "TSSE" frame (MP3)
    std::optional<QByteArray> lame;         // the MP3 LAME header's encoder field, NULs dropped
    bool mp4_too = false;                   // an "©too" atom in an MP4's "moov"
    std::optional<QByteArray> flac_vendor;  // the vendor string of FLAC's Vorbis comment
};

namespace detail {

inline quint32 be32(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 4 > b.size()) return 0;
    const auto u = [&](qsizetype i) { return quint32(quint8(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

inline quint32 le32(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 4 > b.size()) return 0;
    const auto u = [&](qsizetype i) { return quint32(quint8(b[at + i])); };
    return u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

inline void read_mp3(const QByteArray& b, EncoderFields& f) {
    qsizetype frame = 0;
    if (b.startsWith("ID3") && b.size() >= 10) {
        const auto ss = [&](int i) { return qsizetype(quint8(b[6 + i]) & 0x7f); };
        const qsizetype size = ss(0) << 21 | ss(1) << 14 | ss(2) << 7 | ss(3);
        f.id3_tsse = b.mid(10, size).contains("TSSE");
        frame = 10 + size + ((quint8(b[5]) & 0x10) ? 10 : 0);
    }
    // The Xing or Info header lies in the first frame, after the side
    // information; the LAME extension follows its optional fields.
    const QByteArray head = b.mid(frame, 64);
    qsizetype at = head.indexOf("Info");
    if (at < 0) at = head.indexOf("Xing");
    if (at < 0) return;
    at += frame;
    const quint32 flags = be32(b, at + 4);
    const qsizetype field = at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                            ((flags & 8) ? 4 : 0);
    if (field + 9 > b.size()) return;
    QByteArray enc = b.mid(field, 9);
    enc.replace('\0', QByteArray());
    f.lame = enc;
}

inline void read_flac(const QByteArray& b, EncoderFields& f) {
    qsizetype at = 4;
    for (bool last = false; !last && at + 4 <= b.size();) {
        const auto type = quint8(b[at]);
        last = (type & 0x80) != 0;
        const qsizetype len = qsizetype(be32(b, at) & 0xffffff);
        if ((type & 0x7f) == 4) {
            const qsizetype vendor = qsizetype(le32(b, at + 4));
            f.flac_vendor = b.mid(at + 8, vendor);
        }
        at += 4 + len;
    }
}

inline void read_mp4(const QByteArray& b, EncoderFields& f) {
    for (qsizetype at = 0; at + 8 <= b.size();) {
        const qsizetype size = qsizetype(be32(b, at));
        if (size < 8) return;
        if (b.mid(at + 4, 4) == "moov") f.mp4_too = b.mid(at, size).contains("\xa9too");
        at += size;
    }
}

}  // namespace detail

inline EncoderFields encoder_fields(const QString& path) {
    EncoderFields f;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return f;
    const QByteArray b = file.readAll();
    if (b.startsWith("fLaC")) detail::read_flac(b, f);
    else if (b.mid(4, 4) == "ftyp") detail::read_mp4(b, f);
    else detail::read_mp3(b, f);
    return f;
}

}  // namespace sonaro::test
