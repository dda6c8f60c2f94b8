// The worker against the tools it stands in for: for every file, the probe
// record the check reads must be the prober's, and the measurement record
// the decoding command's, to the last bit and the last decoding error.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <functional>
#include <limits>

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "analysis/constants.h"
#include "base/errors.h"
#include "base/json.h"
#include "measure/measure_support.h"
#include "model/work.h"
#include "core/tool_fixtures.h"

using namespace sonaro;
using namespace sonaro::test;

namespace {

// The kind of message that must end the worker's answer for a file. Each test case is chosen by
// it: Stats and Failed are held against the decoding command's result, Tools against the limits of
// our own meter, and Skipped against a probe that finds nothing.
enum class Outcome { Stats, Failed, Tools, Skipped };

// The spellings must be those kind_of returns, because the measurement test compares the two as C
// strings.
const char* name_of(Outcome o) {
    switch (o) {
    case Outcome::Stats: return "Stats";
    case Outcome::Failed: return "Failed";
    case Outcome::Tools: return "Tools";
    case Outcome::Skipped: return "Skipped";
    }
    return "?";
}

// Anything else counts as Skipped, and so does no message at all. Where that difference matters,
// kind_of tells it: it returns "nothing" for an absent message.
Outcome outcome_of(const std::optional<wire::Message>& m) {
    if (m && std::holds_alternative<wire::Stats>(*m)) return Outcome::Stats;
    if (m && std::holds_alternative<wire::Failed>(*m)) return Outcome::Failed;
    if (m && std::holds_alternative<wire::Tools>(*m)) return Outcome::Tools;
    return Outcome::Skipped;
}

// ---- making the files ----

// An argument list written as plain strings.
QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    // Decoded as UTF-8, so that the Japanese tag values in the fixtures reach the command line
    // intact.
    for (const char* a : list) out << QString::fromUtf8(a);
    return out;
}

const QStringList MP3_CBR = args({"-c:a", "libmp3lame", "-b:a", "128k"});

// Builds an aevalsrc description with one expression per channel, joined by "|"; the number of
// expressions sets the number of channels.
QString sine_source(int rate, int channels, double seconds) {
    // A different tone on each channel, so that no two channels measure
    // alike.
    QStringList tones;
    // The amplitude cycles through 0.5, 0.4, 0.3 and 0.2 while the frequency keeps rising by 110
    // Hz. Channel 0 is 0.5 at 330 Hz; channel 4 is 0.5 again, but at 770 Hz.
    for (int c = 0; c < channels; ++c)
        tones << QStringLiteral("0.%1*sin(2*PI*%2*t)").arg(5 - c % 4).arg(330 + 110 * c);
    return QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(tones.join(QLatin1Char('|'))).arg(rate).arg(seconds);
}

// The order of the arguments matters: FFmpeg applies options to the next file named, so the
// codec's must stand after the input and before the output path.
void encode(const QString& path, int rate, int channels, double seconds, const QStringList& codec) {
    make_media(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           sine_source(rate, channels, seconds)} +
               codec + QStringList{path});
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) fixture_failed("cannot read " + path.toStdString());
    return f.readAll();
}

// The picture is made on the first call for a directory and reused after that; the fixtures with a
// cover share one directory.
QString png_cover(const QString& dir) {
    const QString png = dir + QStringLiteral("/cover.png");
    if (!QFile::exists(png))
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=c=red:s=64x64:d=1"), QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    return png;
}

// Cover first, then the sound.
void with_cover(const QString& path, const QString& dir, const QStringList& audio_codec) {
    // The two -map options fix the stream order: input 0, the picture, becomes stream 0 and the
    // sound stream 1. A reader that took the first stream for the sound would fail on these files.
    make_media(QStringList{QStringLiteral("-i"), png_cover(dir), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), sine_source(44100, 2, 2), QStringLiteral("-map"),
                           QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                           QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-disposition:v"),
                           QStringLiteral("attached_pic")} +
               audio_codec + QStringList{path});
}

// A WAV whose INFO list names it in Shift-JIS: bytes that are not UTF-8.
void wav_with_sjis_title(const QString& path) {
    write_wav(path, 44100, 2, 44100, sine(0.5, 440, 44100));
    QByteArray wav = read_all(path);
    // Five characters of two bytes each. The length is given because the bytes are raw data, not
    // text to be converted.
    const QByteArray title("\x83\x65\x83\x58\x83\x67\x81\x40\x90\xba", 10);  // "テスト　声"
    QByteArray info = "INFO";
    info += "INAM";
    char size[4];
    // The INAM size counts the title and its closing NUL, 10 + 1 = 11, but not the pad byte added
    // below.
    qToLittleEndian<quint32>(static_cast<quint32>(title.size() + 1), size);
    info.append(size, 4);
    info += title;
    info += '\0';
    // RIFF chunks start at even offsets. Here 4 + 4 + 4 + 11 = 23 bytes, so one pad byte makes it
    // 24.
    if (info.size() % 2) info += '\0';
    // Taken after the padding, since the LIST chunk's size does include the pad byte of the entry
    // inside it.
    qToLittleEndian<quint32>(static_cast<quint32>(info.size()), size);
    wav += QByteArray("LIST") + QByteArray(size, 4) + info;
    // The RIFF size at offset 4 covers everything after the first 8 bytes, so it has to be written
    // again once the LIST chunk has been appended.
    qToLittleEndian<quint32>(static_cast<quint32>(wav.size() - 8), size);
    wav.replace(4, 4, QByteArray(size, 4));
    write_file(path, wav);
}

// A stretch of noise written over the middle of an MP3: frames that fail to
// decode, then the stream goes on.
void mp3_with_garbage(const QString& path) {
    // Six seconds at 128 kbit/s come to about 96000 bytes. The noise therefore starts near byte
    // 32000 and, at about 418 bytes a frame, covers some seven frames, with intact ones on both
    // sides.
    encode(path, 44100, 2, 6, MP3_CBR);
    QByteArray mp3 = read_all(path);
    // A fixed seed: the same bytes are damaged in the same way on every run.
    quint32 x = 12345;
    for (qsizetype i = mp3.size() / 3, end = i + 3000; i < end; ++i) {
        // A linear congruential generator; the unsigned product wraps at 32 bits by design. The
        // byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        mp3[i] = static_cast<char>((x >> 16) & 0xff);
    }
    write_file(path, mp3);
}

// An EBML variable-length integer at `at`: its value and its length.
std::pair<quint64, int> ebml_number(const QByteArray& b, qsizetype at) {
    // The position of the first set bit gives the length. 0x84 has it at the top: one byte, value
    // 4. 0x40 0x02 has it one lower: two bytes, value 2. The whole number must lie within `b`.
    const auto first = static_cast<quint8>(b[at]);
    int length = 1;
    quint8 mark = 0x80;
    // Stops at eight bytes even when no bit is set, so the mark never shifts out to zero.
    while (length < 8 && !(first & mark)) {
        mark >>= 1;
        ++length;
    }
    // Keeps only the bits below the mark; the remaining bytes follow, most significant first.
    quint64 v = first & (mark - 1);
    for (int k = 1; k < length; ++k) v = (v << 8) | static_cast<quint8>(b[at + k]);
    return {v, length};
}

// A Matroska file whose fourth cluster claims an earlier time than the
// third: its packets' timestamps go back, which the decoding command's
// muxer reports packet by packet.
void mka_back_in_time(const QString& path) {
    // A limit of 1000 ms splits the 6 s into enough clusters for a fourth to exist, starting near
    // 3 s. Without CRC elements the time comes first in a cluster, and no checksum covers the
    // bytes changed below.
    encode(path, 44100, 2, 6, args({"-c:a", "pcm_s16le", "-cluster_time_limit", "1000", "-write_crc32", "0"}));
    QByteArray mka = read_all(path);
    const QByteArray cluster("\x1f\x43\xb6\x75", 4);
    qsizetype at = -1;
    for (int n = 0; n < 4; ++n) {
        // Starting one past the last hit finds the next cluster; with `at` at -1 the first search
        // begins at byte 0.
        at = mka.indexOf(cluster, at + 1);
        if (at < 0) fixture_failed("fewer than four clusters in " + path.toStdString());
    }
    // Skips the four bytes of the cluster's ID and its size field, whose own length varies, to
    // reach the first element inside.
    const qsizetype body = at + 4 + ebml_number(mka, at + 4).second;
    if (static_cast<quint8>(mka[body]) != 0xe7) fixture_failed("a cluster without its time first");
    const auto [width, width_length] = ebml_number(mka, body + 1);
    const qsizetype value = body + 1 + width_length;
    // The number is big-endian and keeps its width, so clearing all its bytes and setting the last
    // one gives 100 at any width, and no size elsewhere in the file has to change. In two bytes,
    // 3000 (0b b8) would become 00 64.
    for (quint64 i = 0; i < width; ++i) mka[value + static_cast<qsizetype>(i)] = 0;
    mka[value + static_cast<qsizetype>(width) - 1] = static_cast<char>(100);  // 0.1 s
    write_file(path, mka);
}

// A FLAC stream, as a FLAC file or as another container's codec data, whose
// STREAMINFO says zero for one field while its frames still give their rate.
enum class StreamInfoField { Rate, Length };

void zero_in_streaminfo(const QString& path, StreamInfoField field) {
    QByteArray b = read_all(path);
    const qsizetype marker = b.indexOf("fLaC");
    if (marker < 0) fixture_failed("no FLAC stream header in " + path.toStdString());
    // The block's body after its four-byte head: the rate is 20 bits from
    // byte 10, the length in frames 36 bits from the low half of byte 13.
    const qsizetype info = marker + 8;
    if (field == StreamInfoField::Rate) {
        b[info + 10] = 0;
        b[info + 11] = 0;
        b[info + 12] = static_cast<char>(b[info + 12] & 0x0f);
    } else {
        b[info + 13] = static_cast<char>(b[info + 13] & 0xf0);
        for (int i = 14; i < 18; ++i) b[info + i] = 0;
    }
    write_file(path, b);
}

// An ALAC M4A whose decoder configuration (the "alac" atom inside the
// sample entry of the same name) gives a rate of zero.
void alac_rate_zero(const QString& path) {
    encode(path, 44100, 2, 2, args({"-c:a", "alac"}));
    QByteArray m4a = read_all(path);
    const qsizetype entry = m4a.indexOf("alac", m4a.indexOf("stsd"));
    const qsizetype config = entry < 0 ? -1 : m4a.indexOf("alac", entry + 4);
    if (config < 0) fixture_failed("no ALAC configuration in " + path.toStdString());
    // After the atom's version and flags, the rate is the configuration's
    // last word.
    const qsizetype rate = config + 8 + 20;
    for (int i = 0; i < 4; ++i) m4a[rate + i] = 0;
    write_file(path, m4a);
}

// One file under test: how to make it and how the worker must answer for it.
struct Fixture {
    // Both the file's name in the shared directory and, with other characters turned into
    // underscores, the name of its test.
    const char* name;
    Outcome outcome;
    // Writes the file at `path`; `dir` is the shared directory, for source files needed on the
    // way, such as plain.flac.
    std::function<void(const QString& path, const QString& dir)> make;
    // Damaged so that decoding must report errors: a file that decodes
    // cleanly would not test their count.
    bool damaged = false;
};

const std::vector<Fixture>& fixtures() {
    // With more than one processor the decoding command runs FLAC's
    // decoder in frame threads, which hold the first frame back and so
    // refuse a stream whose header gives no rate; with one it decodes the
    // stream at the rate its frames give.
    static const Outcome header_rate_zero = QThread::idealThreadCount() > 1 ? Outcome::Failed : Outcome::Stats;
    static const std::vector<Fixture> list = {
        // 12 s: long enough for progress reports.
        {"s16_mono_8k.wav", Outcome::Stats,
         [](const QString& p, const QString&) { write_wav(p, 8000, 1, 12 * 8000, sine(0.5, 440, 8000)); }},
        {"s24_stereo_96k.wav", Outcome::Stats,
         [](const QString& p, const QString&) {
             write_wav(p, 96000, 2, 144000, sine(0.9, 1000, 96000), WavFormat::Pcm24);
         }},
        {"s32_stereo_48k.wav", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 48000, 2, 1.5, args({"-c:a", "pcm_s32le"})); }},
        // Full scale, and a NaN and an infinity among the samples.
        {"f32_stereo_192k.wav", Outcome::Stats,
         [](const QString& p, const QString&) {
             write_wav(p, 192000, 2, 192000,
                       [](long long i, int c) {
                           if (i == 1000 && c == 0) return std::numeric_limits<double>::quiet_NaN();
                           if (i == 2000 && c == 1) return std::numeric_limits<double>::infinity();
                           return std::sin(static_cast<double>(i) * 0.01 * (c + 1));
                       },
                       WavFormat::Float32);
         }},
        {"f64_mono_44k.wav", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 44100, 1, 1.5, args({"-c:a", "pcm_f64le"})); }},
        // Our meter does not weigh surround channels as FFmpeg's does.
        {"s16_51_48k.wav", Outcome::Tools,
         [](const QString& p, const QString&) { encode(p, 48000, 6, 1, args({"-c:a", "pcm_s16le"})); }},
        {"flac16_tags.flac", Outcome::Stats,
         [](const QString& p, const QString&) {
             encode(p, 44100, 2, 2,
                    args({"-c:a", "flac", "-metadata", "title=春の声", "-metadata", "artist=テスト声優", "-metadata",
                          "comment=一行目\n\"二行目\"\t\\"}));
         }},
        {"flac24_88k.flac", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 88200, 2, 1.5, args({"-c:a", "flac", "-sample_fmt", "s32"})); }},
        {"cbr.mp3", Outcome::Stats, [](const QString& p, const QString&) { encode(p, 44100, 2, 2, MP3_CBR); }},
        {"vbr_24k.mp3", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 24000, 1, 2, args({"-c:a", "libmp3lame", "-q:a", "4"})); }},
        // A rate whose resampling to 192 kHz our true-peak meter does not
        // reproduce.
        {"s16_mono_11k.wav", Outcome::Tools,
         [](const QString& p, const QString&) { write_wav(p, 11025, 1, 11025, sine(0.5, 440, 11025)); }},
        {"aac.m4a", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 48000, 2, 2, args({"-c:a", "aac"})); }},
        {"vorbis.ogg", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 44100, 2, 2, args({"-c:a", "libvorbis"})); }},
        {"opus.opus", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 48000, 2, 2, args({"-c:a", "libopus"})); }},
        {"alac.m4a", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 44100, 2, 2, args({"-c:a", "alac"})); }},
        {"wavpack_32k.wv", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 32000, 1, 2, args({"-c:a", "wavpack"})); }},
        {"many_tags.flac", Outcome::Stats,
         [](const QString& p, const QString& dir) {
             encode(dir + QStringLiteral("/plain.flac"), 44100, 2, 1, args({"-c:a", "flac"}));
             std::vector<QByteArray> comments;
             for (int i = 0; i < 300; ++i) comments.push_back("TAG" + QByteArray::number(i) + "=値 " + QByteArray::number(i));
             write_flac_with_comments(dir + QStringLiteral("/plain.flac"), p, comments);
         }},
        {"sjis_title.wav", Outcome::Stats, [](const QString& p, const QString&) { wav_with_sjis_title(p); }},
        {"cover_first.mp3", Outcome::Stats,
         [](const QString& p, const QString& dir) { with_cover(p, dir, MP3_CBR + args({"-id3v2_version", "3"})); }},
        {"cover_first.m4a", Outcome::Stats,
         [](const QString& p, const QString& dir) { with_cover(p, dir, args({"-c:a", "aac"})); }},
        // The header promises 10 s; 2 s follow.
        {"cut.wav", Outcome::Stats,
         [](const QString& p, const QString&) {
             write_wav(p, 8000, 1, 16000, sine(0.5, 440, 8000));
             QByteArray wav = read_all(p);
             char size[4];
             qToLittleEndian<quint32>(10 * 8000 * 2, size);
             wav.replace(40, 4, QByteArray(size, 4));
             write_file(p, wav);
         }},
        {"half.flac", Outcome::Stats,
         [](const QString& p, const QString& dir) {
             encode(dir + QStringLiteral("/full.flac"), 48000, 2, 4, args({"-c:a", "flac"}));
             const QByteArray full = read_all(dir + QStringLiteral("/full.flac"));
             write_file(p, full.left(full.size() / 2));
         },
         true},
        {"zero.wav", Outcome::Skipped, [](const QString& p, const QString&) { write_file(p, QByteArray()); }},
        {"text.wav", Outcome::Skipped, [](const QString& p, const QString&) { write_file(p, "not a sound at all\n"); }},
        {"video.m4a", Outcome::Skipped,
         [](const QString& p, const QString&) {
             make_media(args({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=1", "-c:v", "mpeg4", "-f", "mp4"}) << p);
         }},
        {"flac_named.mp3", Outcome::Stats,
         [](const QString& p, const QString&) { encode(p, 44100, 1, 1, args({"-c:a", "flac", "-f", "flac"})); }},
        // A header and not one sample: probed, but nothing decodes.
        {"no_samples.wav", Outcome::Failed,
         [](const QString& p, const QString&) { write_wav(p, 8000, 1, 0, sine(0.5, 440, 8000)); }},
        // Headers that give a rate, channels or a length of zero.
        {"rate_zero.flac", header_rate_zero,
         [](const QString& p, const QString&) {
             encode(p, 44100, 2, 2, args({"-c:a", "flac"}));
             zero_in_streaminfo(p, StreamInfoField::Rate);
         }},
        {"flac_rate_zero.mka", header_rate_zero,
         [](const QString& p, const QString&) {
             encode(p, 44100, 2, 2, args({"-c:a", "flac", "-write_crc32", "0"}));
             zero_in_streaminfo(p, StreamInfoField::Rate);
         }},
        // Zero frames in STREAMINFO is an unknown length.
        {"length_zero.flac", Outcome::Stats,
         [](const QString& p, const QString&) {
             encode(p, 44100, 2, 2, args({"-c:a", "flac"}));
             zero_in_streaminfo(p, StreamInfoField::Length);
         }},
        {"alac_rate_zero.m4a", Outcome::Failed, [](const QString& p, const QString&) { alac_rate_zero(p); }},
        {"rate_zero.wav", Outcome::Skipped,
         [](const QString& p, const QString&) { write_wav_header(p, 1, 0, QByteArray(16000, '\x10')); }},
        {"channels_zero.wav", Outcome::Skipped,
         [](const QString& p, const QString&) { write_wav_header(p, 0, 8000, QByteArray(16000, '\x10')); }},
        // A data chunk of size zero runs to the end of the file.
        {"data_size_zero.wav", Outcome::Stats,
         [](const QString& p, const QString&) {
             write_wav(p, 8000, 1, 16000, sine(0.5, 440, 8000));
             QByteArray wav = read_all(p);
             wav.replace(40, 4, QByteArray(4, '\0'));
             write_file(p, wav);
         }},
        {"garbage.mp3", Outcome::Stats, [](const QString& p, const QString&) { mp3_with_garbage(p); }, true},
        {"back_in_time.mka", Outcome::Stats, [](const QString& p, const QString&) { mka_back_in_time(p); }, true},
    };
    return list;
}

// The file's name in the test's report.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Makes the files once for the whole suite and runs both tests on each. Every test starts a worker
// of its own, so no state carries over from one file to the next.
class MeasureIdentity : public ::testing::TestWithParam<Fixture> {
public:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        // Makes every file, even when a filter selects a single test. `dir_` must be set before
        // this, because path_of reads it.
        for (const Fixture& f : fixtures()) f.make(path_of(f), dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString path_of(const Fixture& f) { return dir_->filePath(QString::fromUtf8(f.name)); }

protected:
    ProgramDirScope program_;  // the tools come from the search path
    static QTemporaryDir* dir_;
};

QTemporaryDir* MeasureIdentity::dir_ = nullptr;

}  // namespace

TEST_P(MeasureIdentity, ProbeRecordIsTheProbers) {
    const Fixture& f = GetParam();
    const QString path = path_of(f);
    const std::optional<Probe> tool = ffmpeg::probe(path);
    Worker worker;
    const Reply r = worker.ask(path);
    ASSERT_TRUE(r.probe) << "no Probe";
    EXPECT_FALSE(r.out_of_order);
    // Empty when the worker's probe reports an exit code other than 0.
    const std::optional<Probe> mine = record_of(*r.probe);
    ASSERT_EQ(tool.has_value(), mine.has_value()) << "probe output:\n" << r.probe->output.toStdString();
    // The worker must skip a file exactly when its probe gives no record.
    EXPECT_EQ(outcome_of(r.last) == Outcome::Skipped, !mine) << kind_of(r.last);
    // Both records are absent here, so there is nothing left to compare.
    if (!tool) return;
    expect_same_fields(tool->stream, mine->stream, STREAM_KEYS, "stream");
    expect_same_fields(tool->format, mine->format, FORMAT_KEYS, "format");

    // Every stream, in the prober's order (a cover picture before the
    // sound).
    const ffmpeg::RunResult real = ffmpeg::run(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                                    QStringLiteral("json"), QStringLiteral("-show_format"),
                                    QStringLiteral("-show_streams"), path});
    const std::optional<Json> theirs = Json::parse(real.out.toUtf8());
    // The detour through QString replaces bytes that are not UTF-8, as in sjis_title.wav, before
    // the JSON is parsed.
    const std::optional<Json> ours = Json::parse(QString::fromUtf8(r.probe->output).toUtf8());
    ASSERT_TRUE(theirs && ours);
    const Json* a = theirs->find(QStringLiteral("streams"));
    const Json* b = ours->find(QStringLiteral("streams"));
    ASSERT_TRUE(a && b && a->is_array() && b->is_array());
    // Fatal on purpose: the loop indexes both arrays by the length of the first.
    ASSERT_EQ(a->as_array().size(), b->as_array().size());
    for (std::size_t i = 0; i < a->as_array().size(); ++i)
        expect_same_fields(a->as_array()[i], b->as_array()[i], STREAM_KEYS, "stream " + std::to_string(i));
}

TEST_P(MeasureIdentity, MeasurementIsTheDecodingCommands) {
    const Fixture& f = GetParam();
    const QString path = path_of(f);
    Worker worker;
    const Reply r = worker.ask(path);
    // Once this holds, `last` has the expected kind, and the std::get calls below cannot throw.
    ASSERT_STREQ(kind_of(r.last), name_of(f.outcome));
    EXPECT_FALSE(r.out_of_order);

    AudioFile file;
    // Rate, channels and duration come from the real prober, not from the worker's message, so the
    // reference owes nothing to the worker.
    file.probe = ffmpeg::probe(path);
    if (f.outcome == Outcome::Skipped) {
        EXPECT_FALSE(file.probe);
        return;
    }
    ASSERT_TRUE(file.probe);
    // Called only for Stats and Failed. It returns the reference measurement or throws
    // AnalyzeError.
    const auto measure = [&] {
        return analyze::analyze_track(path, file.sample_rate(), file.channels(), file.probe_duration(), nullptr, {}, {},
                                      analyze::Meter::Own, analyze::flat_step(file));
    };
    switch (f.outcome) {
    case Outcome::Stats: {
        const TrackStats& mine = std::get<wire::Stats>(*r.last).stats;
        const TrackStats tool = measure();
        // Compares the encoded messages rather than the fields: equal bytes mean equal bits, even
        // where a value is a NaN and would not equal itself.
        EXPECT_EQ(wire::frame(wire::Stats{mine}), wire::frame(wire::Stats{tool}))
            << "frames " << mine.duration * mine.sample_rate << " / " << tool.duration * tool.sample_rate
            << ", decoding errors " << mine.decode_errors << " / " << tool.decode_errors;
        if (f.damaged) {
            EXPECT_GT(mine.decode_errors, 0);
        }
        // Progress once per measured chunk, and only within the track.
        const std::int64_t chunk = static_cast<std::int64_t>(analyze::block_frames(mine.sample_rate)) *
                                   analyze::CHUNK_BLOCKS;
        // Duration times rate may miss the whole number of frames by a rounding error, so it is
        // rounded rather than cut.
        const auto total = static_cast<std::int64_t>(std::llround(mine.duration * mine.sample_rate));
        for (std::size_t i = 0; i < r.progress.size(); ++i) {
            // Reports are running totals: one chunk, two chunks, three, with none left out or
            // repeated.
            EXPECT_EQ(r.progress[i], static_cast<std::int64_t>(i + 1) * chunk);
            EXPECT_LE(r.progress[i], total);
        }
        // The division rounds down: a last, partial chunk sends no report, and a track shorter
        // than one chunk sends none at all.
        EXPECT_EQ(r.progress.size(), static_cast<std::size_t>(total / chunk));
        break;
    }
    case Outcome::Failed: {
        const QString mine = std::get<wire::Failed>(*r.last).message;
        try {
            measure();
            // Reached only when measure() returned instead of throwing.
            ADD_FAILURE() << "the tools measured what the worker could not: " << mine.toStdString();
        } catch (const AnalyzeError& e) {
            EXPECT_EQ(masked(mine), masked(e.message()));
        }
        break;
    }
    case Outcome::Tools:
        // The worker may hand a file back to the tools only for a rate or channel layout that our
        // own meter does not support.
        EXPECT_FALSE(analyze::own_meter_supports(file.sample_rate(), file.channels()));
        break;
    case Outcome::Skipped:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MeasureIdentity, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& param) {
                             std::string name = param.param.name;
                             // GoogleTest takes only letters, digits and underscores here:
                             // "cbr.mp3" becomes "cbr_mp3". Names must still differ after this, as
                             // duplicates are rejected.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
