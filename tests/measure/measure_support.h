#pragma once
// Running the built sonaro-measure as the check runs it: a child process
// with pipes, one request at a time. And the fixtures only these tests need:
// files whose metadata or timestamps are broken in one chosen way.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/measure_wire.h"
#include "base/json.h"
#include "media/ffmpeg.h"
#include "test_support.h"

namespace sonaro::test {

namespace wire = analyze::wire;

// The worker's messages for one request, as they came.
struct Reply {
    std::optional<wire::Probe> probe;
    std::vector<std::int64_t> progress;
    // Stats, Failed, Tools or Skipped; empty when the worker ended first.
    std::optional<wire::Message> last;
    // A message where none of its kind belongs.
    bool out_of_order = false;
};

class Worker {
public:
    explicit Worker(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        p_.setProcessEnvironment(env);
        p_.setReadChannel(QProcess::StandardOutput);
        p_.start(program_bin_dir() + QStringLiteral("/sonaro-measure"), QStringList{});
        if (!p_.waitForStarted()) fixture_failed("sonaro-measure does not start: " + p_.errorString().toStdString());
    }
    ~Worker() {
        p_.closeWriteChannel();
        if (!p_.waitForFinished(10000)) {
            p_.kill();
            p_.waitForFinished();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    QProcess& process() { return p_; }
    void send(const QByteArray& bytes) {
        p_.write(bytes);
        p_.waitForBytesWritten();
    }

    Reply ask(const QString& path, const QByteArray& raw = {}) {
        send(wire::frame(wire::Request{path, raw}));
        Reply r;
        while (std::optional<wire::Message> m = next()) {
            if (const auto* probe = std::get_if<wire::Probe>(&*m)) {
                r.out_of_order |= r.probe.has_value();
                r.probe = *probe;
            } else if (const auto* progress = std::get_if<wire::Progress>(&*m)) {
                r.out_of_order |= !r.probe;
                r.progress.push_back(progress->frames);
            } else {
                r.out_of_order |= !r.probe || std::holds_alternative<wire::Request>(*m);
                r.last = std::move(*m);
                break;
            }
        }
        return r;
    }

    // The most memory the worker has held so far, in MiB (0 where /proc
    // does not tell).
    double peak_mib() const {
        QFile f(QStringLiteral("/proc/%1/status").arg(p_.processId()));
        if (!f.open(QIODevice::ReadOnly)) return 0.0;
        const QRegularExpression re(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(f.readAll()));
        return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : 0.0;
    }

private:
    // The next message; empty once the worker has ended or said nothing
    // for two minutes.
    std::optional<wire::Message> next() {
        for (;;) {
            if (std::optional<QByteArray> payload = reader_.next()) {
                std::optional<wire::Message> m = wire::parse(*payload);
                EXPECT_TRUE(m) << "a frame that is no message";
                return m;
            }
            if (reader_.broken()) return std::nullopt;
            // What a worker wrote before it ended is still there to read.
            if (p_.bytesAvailable() == 0 && !p_.waitForReadyRead(120000) && p_.bytesAvailable() == 0)
                return std::nullopt;
            reader_.feed(p_.readAllStandardOutput());
        }
    }

    QProcess p_;
    wire::FrameReader reader_;
};

// What the check reads from a Probe message, as ffmpeg::probe reads the
// prober's output.
inline std::optional<Probe> record_of(const wire::Probe& p) {
    if (p.exit_code != 0) return std::nullopt;
    return ffmpeg::detail::read_probe(p.output);
}

inline const char* kind_of(const std::optional<wire::Message>& m) {
    if (!m) return "nothing";
    static const char* const NAMES[] = {"Request", "Probe", "Progress", "Stats", "Failed", "Tools", "Skipped"};
    return NAMES[m->index()];
}

// The fields the check reads from the prober.
inline const QStringList STREAM_KEYS = {
    QStringLiteral("index"),       QStringLiteral("codec_type"),      QStringLiteral("codec_name"),
    QStringLiteral("sample_rate"), QStringLiteral("channels"),        QStringLiteral("bits_per_sample"),
    QStringLiteral("bits_per_raw_sample"), QStringLiteral("duration"), QStringLiteral("bit_rate"),
    QStringLiteral("tags")};
inline const QStringList FORMAT_KEYS = {QStringLiteral("format_name"), QStringLiteral("duration"),
                                        QStringLiteral("bit_rate"), QStringLiteral("tags")};

// The same presence, JSON type and value for each key.
inline void expect_same_fields(const Json& tool, const Json& worker, const QStringList& keys,
                               const std::string& where) {
    for (const QString& key : keys) {
        const Json* a = tool.find(key);
        const Json* b = worker.find(key);
        EXPECT_EQ(a != nullptr, b != nullptr) << where << " " << key.toStdString();
        if (!a || !b) continue;
        EXPECT_TRUE(*a == *b) << where << " " << key.toStdString() << "\n  tool:   " << a->dump(false).toStdString()
                              << "\n  worker: " << b->dump(false).toStdString();
    }
}

// ---- fixtures ----

// A canonical WAV header whose format words are given as they are, with
// `data` after it: the words a hostile file can set.
inline void write_wav_header(const QString& path, quint16 channels, quint32 sample_rate, const QByteArray& data) {
    QByteArray b;
    const auto put16 = [&](quint16 v) {
        char c[2];
        qToLittleEndian(v, c);
        b.append(c, 2);
    };
    const auto put32 = [&](quint32 v) {
        char c[4];
        qToLittleEndian(v, c);
        b.append(c, 4);
    };
    b.append("RIFF", 4);
    put32(static_cast<quint32>(36 + data.size()));
    b.append("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(channels);
    put32(sample_rate);
    put32(sample_rate * 2u * channels);
    put16(static_cast<quint16>(2 * channels));
    put16(16);
    b.append("data", 4);
    put32(static_cast<quint32>(data.size()));
    write_file(path, b + data);
}

// A FLAC file with `src`'s stream and, in place of its metadata blocks
// other than STREAMINFO, one Vorbis comment block with these comments.
inline void write_flac_with_comments(const QString& src, const QString& dst, const std::vector<QByteArray>& comments) {
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) fixture_failed("cannot read " + src.toStdString());
    const QByteArray flac = in.readAll();
    if (!flac.startsWith("fLaC")) fixture_failed("not FLAC: " + src.toStdString());
    qsizetype at = 4;
    QByteArray streaminfo;
    for (bool last = false; !last;) {
        if (at + 4 > flac.size()) fixture_failed("cut FLAC metadata: " + src.toStdString());
        const auto head = static_cast<quint8>(flac[at]);
        last = (head & 0x80) != 0;
        const qsizetype size = (static_cast<quint8>(flac[at + 1]) << 16) | (static_cast<quint8>(flac[at + 2]) << 8) |
                               static_cast<quint8>(flac[at + 3]);
        if ((head & 0x7f) == 0) streaminfo = flac.mid(at, 4 + size);
        at += 4 + size;
    }
    QByteArray block;
    const auto put32 = [&](quint32 v) {
        char c[4];
        qToLittleEndian(v, c);
        block.append(c, 4);
    };
    const QByteArray vendor = "sonaro tests";
    put32(static_cast<quint32>(vendor.size()));
    block += vendor;
    put32(static_cast<quint32>(comments.size()));
    for (const QByteArray& c : comments) {
        put32(static_cast<quint32>(c.size()));
        block += c;
    }
    if (block.size() >= (1 << 24)) fixture_failed("Vorbis comments beyond a FLAC block");
    streaminfo[0] = 0;  // no longer the last block
    QByteArray out = "fLaC" + streaminfo;
    out += static_cast<char>(0x84);  // the last block: VORBIS_COMMENT
    out += static_cast<char>((block.size() >> 16) & 0xff);
    out += static_cast<char>((block.size() >> 8) & 0xff);
    out += static_cast<char>(block.size() & 0xff);
    write_file(dst, out + block + flac.mid(at));
}

// A message with what differs between two runs of the decoder masked: the
// addresses of its contexts and the speed of its last report.
inline QString masked(const QString& message) {
    QString s = message;
    s.replace(QRegularExpression(QStringLiteral("0x[0-9a-f]+")), QStringLiteral("0x?"));
    s.replace(QRegularExpression(QStringLiteral("speed=[ 0-9.e+N/A]*x?")), QStringLiteral("speed=?"));
    return s;
}

}  // namespace sonaro::test
