// The measuring worker against the tools on whole works: the same probe
// records, the same measurement records to the bit, the same errors and
// findings, over ordinary files, the loudness and true-peak signals and
// hostile ones; and a worker that crashes on one file costs that file only.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <cmath>

#include "analysis/analyze_work.h"
#include "analysis/measure_wire.h"
#include "analysis/measure_worker.h"
#include "checks/run_checks.h"
#include "model/scan.h"
#include "settings/settings.h"
#include "test_signals.h"
#include "test_support.h"
#include "tool_fixtures.h"

using namespace sonaro;
using namespace sonaro::test;

#ifdef SONARO_MEASURE_BUILT

namespace {

// Builds the full path of the worker inside the program's bin directory. WorkerScope hands it over
// as the override, so the tests name the executable themselves and do not rely on a default
// lookup.
QString worker_path() { return QDir(program_bin_dir()).filePath(QStringLiteral("sonaro-measure")); }

// The override is state shared by the whole process, so it is tied to a scope: set on construction
// and replaced on destruction, also when a failed ASSERT leaves the test early.
class WorkerScope {
public:
    WorkerScope() { analyze::set_measure_program_override(worker_path()); }
    ~WorkerScope() { analyze::set_measure_program_override(QString()); }
};

// Sets an environment variable for one scope. The destructor unsets it and does not bring back an
// earlier value, and name_ keeps only the pointer, so the name must outlive the object, as a
// string literal does.
class EnvScope {
public:
    EnvScope(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~EnvScope() { qunsetenv(name_); }

private:
    const char* name_;
};

// Reads rel as UTF-8, which is what lets the Japanese file name among the encoded formats reach
// the disk intact.
QString at(const QString& work, const char* rel) { return QDir(work).filePath(QString::fromUtf8(rel)); }

// FFmpeg applies options to the next file named, so the lavfi format must stand before -i, and
// out_args must end with the output path.
void lavfi(const QString& source, const QStringList& out_args) {
    make_media(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} + out_args);
}

// Ordinary files of every kind a work holds, the loudness and true-peak
// signals, and the listening rules' plants.
void plant_ordinary(const QString& w) {
    // The frame count is seconds times rate, so the default 3 s at 22050 Hz gives 66150 frames.
    const auto tone = [&](const char* rel, int rate, int ch, double freq, double db, WavFormat f, double sec = 3.0) {
        write_wav(at(w, rel), rate, ch, static_cast<long long>(sec * rate), sine(amp(db), freq, rate), f);
    };
    // A sine's RMS lies 3.0103 dB below its peak, so the peak is raised by that much: a peak of
    // -19.9897 dB gives an RMS of -23 dB in each channel.
    tone("ebu/1k_-23_stereo.wav", 48000, 2, 1000.0, -23.0 + 3.0103, WavFormat::Pcm24);
    tone("ebu/1k_-33_stereo.wav", 48000, 2, 1000.0, -33.0 + 3.0103, WavFormat::Pcm24);
    // 12000 Hz at 48000 Hz is exactly four samples per cycle, so how near the samples come to the
    // wave's real peak depends on the phase alone.
    tone("ebu/quarter_rate_0dB.wav", 48000, 2, 12000.0, 0.0, WavFormat::Float32);
    tone("ebu/mono_44k.wav", 44100, 1, 997.0, -20.0, WavFormat::Pcm16);
    tone("ebu/low_rate.wav", 22050, 2, 440.0, -12.0, WavFormat::Pcm16);
    // Even at 1.5 s this is 288000 frames, twice as many as a 3 s tone at 48 kHz.
    tone("ebu/hi_rate.wav", 192000, 2, 440.0, -12.0, WavFormat::Pcm24, 1.5);
    // Speech with hum, clipped speech turned down, and silence.
    {
        std::vector<double> x(static_cast<std::size_t>(12 * 48000));
        add_speech(x, 48000, 3);
        add_noise(x, -62.0, true, 4);
        add_hum(x, 48000, 50.0, -50.0);
        write_wav(at(w, "plants/hum.wav"), 48000, 1, static_cast<long long>(x.size()),
                  [&x](long long i, int) { return x[static_cast<std::size_t>(i)]; }, WavFormat::Pcm24);
        // Changes x in place, so hum.wav must be written first. Samples beyond 0.125 are flattened
        // and end at 0.5, about -6 dB: 0.2 becomes 1.6, is clamped to 1.0 and halved to 0.5, while
        // 0.05 only becomes 0.2. The flat tops therefore sit well below full scale.
        for (double& v : x) v = 0.5 * std::clamp(v * 8.0, -1.0, 1.0);
        write_wav(at(w, "plants/turned_down.wav"), 48000, 1, static_cast<long long>(x.size()),
                  [&x](long long i, int) { return x[static_cast<std::size_t>(i)]; }, WavFormat::Pcm16);
    }
    write_wav(at(w, "plants/silence.wav"), 48000, 2, 48000, [](long long, int) { return 0.0; });
    const QString voice = QStringLiteral("sine=frequency=330:sample_rate=48000:duration=4");
    // FFmpeg does not create missing directories for its output, so the folder must exist before
    // the first encode.
    QDir().mkpath(at(w, "formats"));
    // Each row pairs an output path with the encoder options that go between the shared source and
    // that path.
    struct Encoded {
        const char* rel;
        QStringList args;
    } encoded[] = {
        {"formats/16.flac", {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s16")}},
        {"formats/24.flac", {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s32")}},
        {"formats/cbr.mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {"formats/vbr.mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("4")}},
        {"formats/aac.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k")}},
        {"formats/vorbis.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
        {"formats/opus.opus", {QStringLiteral("-c:a"), QStringLiteral("libopus")}},
        {"formats/alac.m4a", {QStringLiteral("-c:a"), QStringLiteral("alac")}},
        {"formats/wavpack.wv", {QStringLiteral("-c:a"), QStringLiteral("wavpack")}},
        {"formats/s32.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s32le")}},
        {"formats/f64.wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_f64le")}},
        {"formats/surround.wav", {QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {"formats/タグ付き.mp3",
         {QStringLiteral("-metadata"), QStringLiteral("title=はじめての耳かき"), QStringLiteral("-metadata"),
          QStringLiteral("artist=ソナロ"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}},
    };
    // The row is const, so its options are copied before the output path is appended as the last
    // argument.
    for (const Encoded& e : encoded) lavfi(voice, QStringList(e.args) << at(w, e.rel));
}

// Files that have broken checks before.
void plant_hostile(const QString& w) {
    QDir().mkpath(at(w, "hostile"));
    write_file(at(w, "hostile/empty.wav"), "");
    write_file(at(w, "hostile/text.wav"), "this is not audio at all\n");
    const QString voice = QStringLiteral("sine=frequency=330:sample_rate=48000:duration=4");
    // A FLAC named as an MP3.
    lavfi(voice, {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-f"), QStringLiteral("flac"),
                  at(w, "hostile/wrong_extension.mp3")});
    // Cut files: a WAV whose header promises more, a FLAC cut in half.
    write_wav(at(w, "hostile/cut.wav"), 8000, 1, 16000, sine(0.5, 440, 8000));
    {
        // ReadWrite keeps the existing content, so only the four bytes at offset 40, the data size
        // in a plain 44-byte WAV header, change. They now promise 160000 bytes, 10 s of 16-bit
        // mono at 8000 Hz, while 16000 frames, 2 s, were written.
        QFile f(at(w, "hostile/cut.wav"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        char size[4];
        qToLittleEndian<quint32>(10 * 8000 * 2, size);
        f.seek(40);
        f.write(size, 4);
    }
    lavfi(voice, {QStringLiteral("-c:a"), QStringLiteral("flac"), at(w, "hostile/whole.tmp.flac")});
    {
        // The first half keeps the FLAC header, so the stream starts normally and then breaks off.
        // The whole file is removed because the scan would otherwise find it as one more track.
        QFile whole(at(w, "hostile/whole.tmp.flac"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        write_file(at(w, "hostile/half.flac"), whole.read(whole.size() / 2));
        whole.close();
        whole.remove();
    }
    // An MP3 with garbage over its middle: decoding errors, then sound again.
    lavfi(voice, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), at(w, "hostile/damaged.mp3")});
    {
        QFile f(at(w, "hostile/damaged.mp3"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 2);
        QByteArray junk(4000, '\0');
        // The junk is computed, so each run damages the file alike. 7919 is 239 modulo 256, which
        // gives 0, 239, 222 and so on; as 239 is odd, all 256 byte values appear before the
        // pattern repeats.
        for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) & 0xff);
        f.write(junk);
    }
    // A cover picture as the first stream.
    lavfi(QStringLiteral("color=c=red:s=64x64:d=1"),
          {QStringLiteral("-frames:v"), QStringLiteral("1"), at(w, "hostile/cover.tmp.png")});
    // The order of the two -map options makes the picture stream 0 and the sound stream 1, so a
    // reader that simply took the first stream would get no audio.
    make_media({QStringLiteral("-i"), at(w, "hostile/cover.tmp.png"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), voice, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-disposition:v"),
                QStringLiteral("attached_pic"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                at(w, "hostile/cover_first.mp3")});
    QFile::remove(at(w, "hostile/cover.tmp.png"));
    // A video without sound under an audio extension.
    lavfi(QStringLiteral("color=c=blue:s=32x32:d=1"),
          {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-f"), QStringLiteral("mp4"),
           at(w, "hostile/video.m4a")});
    // Header words no decoder can honour.
    for (const auto& [rel, rate, channels] :
         {std::tuple{"hostile/512ch.wav", 48000, 512}, std::tuple{"hostile/2g_rate.wav", 2147483647, 2}}) {
        // Starts from a valid stereo file and overwrites two header fields: the 16-bit channel
        // count at offset 22 and the 32-bit rate at offset 24. Both are written each time, so the
        // 512-channel file gets its 48000 again and the other its 2 channels. The remaining header
        // fields still describe 48 kHz stereo.
        write_wav(at(w, rel), 48000, 2, 4800, sine(0.5, 440, 48000));
        QFile f(at(w, rel));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        char word[4];
        qToLittleEndian<quint16>(static_cast<quint16>(channels), word);
        f.seek(22);
        f.write(word, 2);
        qToLittleEndian<quint32>(static_cast<quint32>(rate), word);
        f.seek(24);
        f.write(word, 4);
    }
    // Many tags (the worker's own tests take 50,000, which FFmpeg's
    // dictionary reads in time that grows with their square).
    {
        // FFmpeg recognises a metadata file by this first line. Each later line is one tag, such
        // as tag7=value 7, and -map_metadata 1 takes them from the second input.
        QByteArray meta = ";FFMETADATA1\n";
        for (int i = 0; i < 2000; ++i) meta += "tag" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
        write_file(at(w, "hostile/tags.tmp.txt"), meta);
        make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), voice, QStringLiteral("-i"),
                    at(w, "hostile/tags.tmp.txt"), QStringLiteral("-map_metadata"), QStringLiteral("1"),
                    QStringLiteral("-c:a"), QStringLiteral("flac"), at(w, "hostile/many_tags.flac")});
        QFile::remove(at(w, "hostile/tags.tmp.txt"));
    }
}

// An error text without the addresses in the decoder's log lines, which
// differ from one run to the next whoever decodes.
QString without_addresses(QString text) {
    // Turns "@ 0x55d0c1" into "@ 0x…", so two messages differing only in a pointer compare equal.
    // The text comes in by value, so the record keeps its original.
    static const QRegularExpression address(QStringLiteral("0x[0-9a-f]+"));
    return text.replace(address, QStringLiteral("0x…"));
}

// Compares records as the bytes the worker would send. Unlike ==, this lets a NaN match the same
// NaN and tells -0.0 from 0.0.
QByteArray bytes_of(const TrackStats& t) { return analyze::wire::frame(analyze::wire::Stats{t}); }

// Pairs files by position, so both scans must list them in the same order. The sizes and the
// presence of probe and stats use ASSERT because the lines after them index or dereference both
// sides; plain values use EXPECT, so one run reports every difference.
void expect_same_records(const Work& tools, const Work& worker) {
    ASSERT_EQ(tools.audio.size(), worker.audio.size());
    for (std::size_t i = 0; i < tools.audio.size(); ++i) {
        const AudioFile& a = tools.audio[i];
        const AudioFile& b = worker.audio[i];
        SCOPED_TRACE(a.rel.toStdString());
        EXPECT_EQ(without_addresses(a.error), without_addresses(b.error));
        ASSERT_EQ(a.probe.has_value(), b.probe.has_value());
        if (a.probe) {
            EXPECT_EQ(a.codec(), b.codec());
            EXPECT_EQ(a.sample_rate(), b.sample_rate());
            EXPECT_EQ(a.channels(), b.channels());
            EXPECT_EQ(a.bits(), b.bits());
            EXPECT_EQ(a.probe_duration(), b.probe_duration());
            EXPECT_EQ(a.format_label(), b.format_label());
            EXPECT_EQ(a.probe->format.string_at(QStringLiteral("format_name")),
                      b.probe->format.string_at(QStringLiteral("format_name")));
            EXPECT_TRUE(a.tags() == b.tags());
        }
        ASSERT_EQ(a.stats.has_value(), b.stats.has_value());
        if (a.stats) {
            EXPECT_EQ(bytes_of(*a.stats), bytes_of(*b.stats));
        }
        // Stands outside the conditions above, so refused files must agree on their hash too.
        EXPECT_EQ(a.sha1, b.sha1);
    }
}

}  // namespace

TEST(MeasureIdentity, TheWorkerAndTheToolsGiveTheSameRecordsAndFindings) {
    QTemporaryDir tmp;
    const QString w = tmp.filePath(QStringLiteral("作品"));
    plant_ordinary(w);
    plant_hostile(w);
    // Taken after planting and before either analysis, so the later comparison shows whether
    // measuring changed anything in the folder.
    const QStringList before = tree_snapshot(w);

    Work tools = scan::scan(w);
    analyze::analyze_work(tools, 0, nullptr, {}, analyze::Meter::Own, analyze::Decoding::Tools);
    // A fresh scan, so nothing the tools' analysis stored in its Work can leak into the worker's
    // result.
    Work worker = scan::scan(w);
    {
        WorkerScope scope;
        analyze::analyze_work(worker, 0, nullptr, {}, analyze::Meter::Own, analyze::Decoding::Worker);
    }
    expect_same_records(tools, worker);
    EXPECT_EQ(tree_snapshot(w), before);

    // Not equally empty: the ordinary files were measured, the hostile ones
    // were refused, and both kinds are in the work.
    int measured = 0, refused = 0;
    for (const AudioFile& a : worker.audio) (a.stats ? measured : refused) += 1;
    // The ordinary set holds 22 files: 6 tones, 3 plants and 13 encoded formats. Without these
    // floors, two runs that failed on everything would still agree.
    EXPECT_GE(measured, 20);
    EXPECT_GE(refused, 4);

    // Both runs use the same default settings, and findings are compared in order, so a changed
    // order fails as well as a changed text.
    const std::vector<Finding> a = checks::run(tools, settings::DEFAULTS);
    const std::vector<Finding> b = checks::run(worker, settings::DEFAULTS);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].key(), b[i].key());
        EXPECT_EQ(without_addresses(a[i].detail), without_addresses(b[i].detail));
    }
}

TEST(MeasureIdentity, AWorkerThatCrashesOnOneFileCostsThatFileOnly) {
    QTemporaryDir tmp;
    const QString w = tmp.filePath(QStringLiteral("作品"));
    // File i lasts i seconds at 200·i Hz, so 3.wav is 3 s of 600 Hz. No two files measure alike,
    // and a result stored under the wrong file would show.
    for (int i = 1; i <= 5; ++i)
        write_wav(at(w, QStringLiteral("%1.wav").arg(i).toUtf8().constData()), 48000, 2, 48000 * i,
                  sine(0.25, 200.0 * i, 48000), WavFormat::Pcm24);
    // The reference run comes before the fault variable is set, so it covers all five files, 3.wav
    // included.
    Work tools = scan::scan(w);
    analyze::analyze_work(tools, 1, nullptr, {}, analyze::Meter::Own, analyze::Decoding::Tools);

    WorkerScope scope;
    // Must be set before the analysis starts the worker, since a child process receives its
    // environment at launch.
    EnvScope fault("SONARO_MEASURE_FAULT", "3.wav");
    Work worker = scan::scan(w);
    analyze::analyze_work(worker, 1, nullptr, {}, analyze::Meter::Own, analyze::Decoding::Worker);
    ASSERT_EQ(worker.audio.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const AudioFile& a = worker.audio[i];
        SCOPED_TRACE(a.rel.toStdString());
        if (a.rel == u"3.wav") {
            EXPECT_EQ(a.error, QStringLiteral("解析できませんでした：測定用のプロセスが異常終了しました"));
            EXPECT_FALSE(a.stats);
        } else {
            // The files after it were measured by a fresh worker.
            ASSERT_TRUE(a.stats) << a.error.toStdString();
            EXPECT_EQ(bytes_of(*a.stats), bytes_of(*tools.audio[i].stats));
        }
    }
    // No child process may be left once the analysis has returned, whether the crashed worker or
    // its replacement.
    EXPECT_EQ(child_processes(0, 2000), QStringList());
}

#else

// Keeps the suite visible as skipped in a build without the worker, where the tests above are not
// compiled.
TEST(MeasureIdentity, NoWorkerInThisBuild) { GTEST_SKIP() << "built without FFmpeg's libraries"; }

#endif
