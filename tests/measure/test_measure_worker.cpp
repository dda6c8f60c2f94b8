// The worker as a process: what hostile files cost it, that it serves on
// after them, how it ends, and the crash the check's restart is tested with.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtEndian>
#include <limits>

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "measure/measure_support.h"
#include "model/work.h"
#include "core/tool_fixtures.h"

#include <cstdio>

using namespace sonaro;
using namespace sonaro::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// AddressSanitizer holds freed memory back on purpose.
constexpr bool MEMORY_MEASURED = !SANITIZED;
// FFmpeg's dictionary takes each tag in time linear in those before it, and
// under the sanitizer's allocator each of its reallocations moves it all.
constexpr int MANY_TAGS = SANITIZED ? 5000 : 50000;

bool is_stats(const Reply& r) { return r.last && std::holds_alternative<wire::Stats>(*r.last); }

class MeasureWorker : public ::testing::Test {
protected:
    QString at(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QString good() const {
        const QString path = at("good.wav");
        if (!QFile::exists(path)) write_wav(path, 8000, 1, 8000, sine(0.5, 440, 8000));
        return path;
    }

    ProgramDirScope program_;
    QTemporaryDir dir_;
};

}  // namespace

// A header's words size nothing, and after any file the worker takes the
// next one.
TEST_F(MeasureWorker, HostileHeadersEndCleanlyAndTheNextFileIsServed) {
    const QByteArray samples(16000, '\x10');
    write_wav_header(at("512ch.wav"), 512, 48000, samples);
    write_wav_header(at("rate_2_31.wav"), 2, 2147483648u, samples);
    write_wav_header(at("rate_int_max.wav"), 1, std::numeric_limits<qint32>::max(), samples);
    write_wav_header(at("no_channels.wav"), 0, 44100, samples);
    write_file(at("zero.wav"), QByteArray());
    write_file(at("text.wav"), "RIFF? not really\n");
    struct Case {
        const char* name;
        const char* outcome;
    } cases[] = {
        {"512ch.wav", "Tools"},       {"rate_2_31.wav", "Skipped"}, {"rate_int_max.wav", "Tools"},
        {"no_channels.wav", "Skipped"}, {"zero.wav", "Skipped"},      {"text.wav", "Skipped"},
    };
    Worker worker;
    for (const Case& c : cases) {
        const Reply r = worker.ask(at(c.name));
        ASSERT_TRUE(r.probe) << c.name;
        EXPECT_EQ(record_of(*r.probe).has_value(), ffmpeg::probe(at(c.name)).has_value()) << c.name;
        EXPECT_STREQ(kind_of(r.last), c.outcome) << c.name;
        EXPECT_TRUE(is_stats(worker.ask(good()))) << "after " << c.name;
    }
    EXPECT_EQ(worker.process().state(), QProcess::Running);
}

// Tags as the prober prints them however many there are; beyond what the
// check reads from the prober, none, as when it kills the prober.
TEST_F(MeasureWorker, TagsWithoutEnd) {
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=duration=1:sample_rate=8000"), QStringLiteral("-ac"), QStringLiteral("6"),
                QStringLiteral("-c:a"), QStringLiteral("flac"), at("plain.flac")});
    std::vector<QByteArray> many;
    for (int i = 0; i < MANY_TAGS; ++i) many.push_back(QByteArray::number(i).rightJustified(5, '0') + "=v");
    write_flac_with_comments(at("plain.flac"), at("many.flac"), many);
    // 1,000 tags of 10 KB: 10 MB of output.
    std::vector<QByteArray> large;
    for (int i = 0; i < 1000; ++i) large.push_back("T" + QByteArray::number(i) + "=" + QByteArray(10000, 'x'));
    write_flac_with_comments(at("plain.flac"), at("10mb.flac"), large);

    Worker worker;
    const Reply r = worker.ask(at("many.flac"));
    ASSERT_TRUE(r.probe);
    const std::optional<Probe> mine = record_of(*r.probe);
    const std::optional<Probe> tool = ffmpeg::probe(at("many.flac"));
    ASSERT_TRUE(mine && tool);
    const Json* tags = mine->format.find(QStringLiteral("tags"));
    ASSERT_TRUE(tags && tags->is_object());
    EXPECT_EQ(tags->as_object().size(), static_cast<std::size_t>(MANY_TAGS));
    expect_same_fields(tool->format, mine->format, FORMAT_KEYS, "format");
    EXPECT_STREQ(kind_of(r.last), "Tools");  // six channels

    const Reply large_reply = worker.ask(at("10mb.flac"));
    ASSERT_TRUE(large_reply.probe);
    EXPECT_TRUE(large_reply.probe->output.isEmpty());
    EXPECT_EQ(large_reply.probe->exit_code, -1);
    EXPECT_STREQ(kind_of(large_reply.last), "Skipped");
    EXPECT_FALSE(ffmpeg::probe(at("10mb.flac")));
    if (MEMORY_MEASURED) {
        EXPECT_LT(worker.peak_mib(), 200.0);
    }
}

// Five minutes of MP3 frames whose headers are whole and whose contents
// are noise: thousands of decoding errors, all counted as the tools count
// them, with the command's exit for too many of them; the log costs no
// memory for its length.
TEST_F(MeasureWorker, EndlessDecodingErrors) {
    make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=duration=300:sample_rate=32000"), QStringLiteral("-c:a"),
                QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("32k"),
                QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
                QStringLiteral("0"), at("errors.mp3")});
    QFile f(at("errors.mp3"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray mp3 = f.readAll();
    // MPEG-1 layer III at 32 kb/s and 32 kHz: 144 bytes a frame, one more
    // when padded. The noise never holds a 0xff, so no false frame start.
    quint32 x = 7;
    for (qsizetype i = 0; i + 4 <= mp3.size();) {
        ASSERT_EQ(static_cast<quint8>(mp3[i]), 0xff) << "frame lost at " << i;
        const qsizetype length = 144 + ((static_cast<quint8>(mp3[i + 2]) >> 1) & 1);
        for (qsizetype k = i + 4; k < std::min(i + length, mp3.size()); ++k) {
            x = x * 1103515245u + 12345u;
            mp3[k] = static_cast<char>((x >> 16) % 255);
        }
        i += length;
    }
    f.seek(0);
    f.write(mp3);
    f.close();

    Worker worker;
    const Reply r = worker.ask(at("errors.mp3"));
    ASSERT_TRUE(is_stats(r)) << kind_of(r.last);
    const TrackStats& mine = std::get<wire::Stats>(*r.last).stats;
    AudioFile file;
    file.probe = ffmpeg::probe(at("errors.mp3"));
    ASSERT_TRUE(file.probe);
    const TrackStats tool = analyze::analyze_track(at("errors.mp3"), file.sample_rate(), file.channels(),
                                                   file.probe_duration(), nullptr, {}, {}, analyze::Meter::Own,
                                                   analyze::flat_step(file));
    EXPECT_GT(mine.decode_errors, 10000);
    EXPECT_EQ(mine.decode_errors, tool.decode_errors);
    EXPECT_EQ(wire::frame(wire::Stats{mine}), wire::frame(wire::Stats{tool}));
    if (MEMORY_MEASURED) {
        EXPECT_LT(worker.peak_mib(), 200.0);
    }
}

#ifndef _WIN32
// A name that is not UTF-8 is opened by the system's own bytes.
TEST_F(MeasureWorker, OpensTheNativeBytesOfAName) {
    const QByteArray raw = QFile::encodeName(dir_.path()) + "/\xff\xfe name.wav";
    {
        QFile source(good());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        FILE* out = std::fopen(raw.constData(), "wb");
        ASSERT_TRUE(out);
        ASSERT_EQ(std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out),
                  static_cast<std::size_t>(bytes.size()));
        std::fclose(out);
    }
    Worker worker;
    const QString text = QString::fromUtf8(raw);  // no longer names the file
    EXPECT_TRUE(is_stats(worker.ask(text, raw)));
    EXPECT_STREQ(kind_of(worker.ask(text).last), "Skipped");
}
#endif

// For the check's restart test: the worker dies right after the Probe of a
// path that holds the given text, and serves other paths.
TEST_F(MeasureWorker, AbortsAfterTheProbeWhenAskedTo) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SONARO_MEASURE_FAULT"), QStringLiteral("crash-here"));
    const QString doomed = at("crash-here.wav");
    write_wav(doomed, 8000, 1, 8000, sine(0.5, 440, 8000));
    Worker worker(env);
    EXPECT_TRUE(is_stats(worker.ask(good())));
    const Reply r = worker.ask(doomed);
    EXPECT_TRUE(r.probe);
    EXPECT_FALSE(r.last);
    ASSERT_TRUE(worker.process().state() == QProcess::NotRunning || worker.process().waitForFinished(10000));
    EXPECT_EQ(worker.process().exitStatus(), QProcess::CrashExit);
}

TEST_F(MeasureWorker, EndsQuietlyAtTheEndOfInputAndNotOnABrokenFrame) {
    {
        Worker worker;
        EXPECT_TRUE(is_stats(worker.ask(good())));
        worker.process().closeWriteChannel();
        ASSERT_TRUE(worker.process().waitForFinished(10000));
        EXPECT_EQ(worker.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(worker.process().exitCode(), 0);
    }
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a message that is no request", wire::frame(wire::Skipped{})},
        {"a frame that is no message", QByteArray("\x02\x00\x00\x00\xee\xee", 6)},
        {"a frame longer than any message", QByteArray("\xff\xff\xff\xff", 4)},
    };
    for (const Case& c : cases) {
        Worker worker;
        worker.send(c.bytes);
        ASSERT_TRUE(worker.process().waitForFinished(10000)) << c.what;
        EXPECT_EQ(worker.process().exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_NE(worker.process().exitCode(), 0) << c.what;
    }
}
