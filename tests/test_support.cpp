/*
 * Helpers that tests share: they make fixture files and sound, point the settings at temporary
 * folders, watch processes, record the state of a folder, and build, compare or cross-check
 * measurements. Making a fixture either succeeds or throws through fixture_failed, so a test does
 * not go on with half a file. The process helpers poll /proc until nothing matches or the time is
 * up, and so suit tests that expect processes to go away. A folder's snapshot is meant to be taken
 * twice and compared.
 */
#include "test_support.h"

#include <QRandomGenerator>
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "settings/settings.h"

namespace sonaro::test {

// Reads the WAV from the program's output, so no file is needed. The samples are taken as 16-bit
// mono, and the source rate from byte 24 of the header, where WAV keeps it.
std::vector<double> spoken_voice(const QString& text, int rate, double peak_db) {
    QProcess p;
    p.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en"), QStringLiteral("-s"),
                                          QStringLiteral("140"), QStringLiteral("--stdout"), text});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) fixture_failed("espeak-ng could not speak");
    const QByteArray wav = p.readAllStandardOutput();
    const qsizetype data = wav.indexOf("data");
    if (wav.size() < 44 || data < 0) fixture_failed("espeak-ng gave no WAV");
    int source_rate = 0;
    std::memcpy(&source_rate, wav.constData() + 24, 4);
    std::vector<double> in;
    // Skips the four letters of the chunk's name and its four-byte size, which is not used:
    // everything up to the end counts as sound. An odd last byte is dropped.
    for (qsizetype i = data + 8; i + 1 < wav.size(); i += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, wav.constData() + i, 2);
        in.push_back(v / 32768.0);
    }
    double peak = 1e-9;
    for (const double v : in) peak = std::max(peak, std::abs(v));
    std::vector<double> out(static_cast<std::size_t>(static_cast<double>(in.size()) * rate / source_rate));
    // Linear interpolation: from 22050 to 48000 Hz, output sample 3 lies at 1.378, so it is in[1]
    // plus 0.378 of the way to in[2]. The index is held at the last sample. With no input, out is
    // empty too and the loop never runs.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double at = static_cast<double>(i) * source_rate / rate;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        const double a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
        out[i] = (a + f * (b - a)) * std::pow(10.0, peak_db / 20.0) / peak;
    }
    return out;
}

// Never returns, and callers rely on that: they go on without checking anything again.
void fixture_failed(const std::string& what) { throw std::runtime_error("fixture not made: " + what); }

QByteArray noise(qint64 size, const QString& seed) {
    QRandomGenerator gen(static_cast<quint32>(qHash(seed)));
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = static_cast<char>(gen.bounded(256));
    return out;
}

// A folder that could not be made shows up as a failed open. The flush brings out write errors
// here, while they can still be reported, rather than when f is destroyed.
void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fixture_failed("cannot open " + path.toStdString() + ": " + f.errorString().toStdString());
    if (f.write(content) != content.size() || !f.flush())
        fixture_failed("short write to " + path.toStdString() + ": " + f.errorString().toStdString());
}

namespace {
void put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
}  // namespace

// Writes the 44-byte header and then the samples, all little-endian. The RIFF size leaves out its
// own first 8 bytes, hence 36 + data_size. At 48 kHz in 16-bit stereo a frame has 4 bytes and a
// second 192000. The size field is 32 bits wide, so the data must stay below 4 GiB. fn is called
// frame by frame, channel by channel.
void write_wav(const QString& path, int sample_rate, int channels, long long frames, const SampleFn& fn,
               WavFormat format) {
    const int bytes = format == WavFormat::Pcm16 ? 2 : format == WavFormat::Pcm24 ? 3 : 4;
    const quint32 data_size = static_cast<quint32>(frames * channels * bytes);
    QByteArray b;
    b.reserve(44 + static_cast<qsizetype>(data_size));
    b.append("RIFF", 4);
    put32(b, 36 + data_size);
    b.append("WAVEfmt ", 8);
    put32(b, 16);
    put16(b, format == WavFormat::Float32 ? 3 : 1);
    put16(b, static_cast<quint16>(channels));
    put32(b, static_cast<quint32>(sample_rate));
    put32(b, static_cast<quint32>(sample_rate * channels * bytes));
    put16(b, static_cast<quint16>(channels * bytes));
    put16(b, static_cast<quint16>(bytes * 8));
    b.append("data", 4);
    put32(b, data_size);
    for (long long i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = fn(i, c);
            if (format == WavFormat::Float32) {
                // Not clamped, unlike the integer formats, so a test can write samples above full
                // scale.
                const float f = static_cast<float>(v);
                quint32 u;
                std::memcpy(&u, &f, 4);
                put32(b, u);
            } else if (format == WavFormat::Pcm16) {
                const long s = std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
                put16(b, static_cast<quint16>(static_cast<qint16>(s)));
            } else {
                // The low three bytes of the two's complement value: -1.0 becomes -8388607 and is
                // written as 01 00 80.
                const long s = std::lround(std::clamp(v, -1.0, 1.0) * 8388607.0);
                const quint32 u = static_cast<quint32>(s);
                b.append(static_cast<char>(u & 0xff));
                b.append(static_cast<char>((u >> 8) & 0xff));
                b.append(static_cast<char>((u >> 16) & 0xff));
            }
        }
    }
    write_file(path, b);
}

SampleFn sine(double amplitude, double freq_hz, int sample_rate) {
    return [=](long long frame, int) {
        return amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(frame) / sample_rate);
    };
}

// Starts at full amplitude where sine starts at zero, so the sound sets in with a step.
SampleFn cosine(double amplitude, double freq_hz, int sample_rate) {
    return [=](long long frame, int) {
        return amplitude * std::cos(2.0 * std::numbers::pi * freq_hz * static_cast<double>(frame) / sample_rate);
    };
}

// The marker file exists before the settings are pointed at the folder. The destructor clears the
// overrides while both folders' members still exist, but does not bring back earlier ones, so
// scopes must not be nested.
ProgramDirScope::ProgramDirScope() {
    write_file(dir_.filePath(QStringLiteral("portable")), {});
    settings::set_base_dir_override(dir_.path());
    settings::set_user_dir_override(user_.path());
}
ProgramDirScope::~ProgramDirScope() {
    settings::set_base_dir_override(QString());
    settings::set_user_dir_override(QString());
}

QString program_bin_dir() { return QStringLiteral(SONARO_PROGRAM_BIN_DIR); }

// Names the direct children of parent, or of this process when parent is 0. Returns as soon as
// there are none, and otherwise after wait_ms with those still there; a wait of 0 looks once. A
// child that has ended but was not yet waited for still counts, as /proc keeps its entry.
QStringList child_processes(qint64 parent, int wait_ms) {
    QStringList out;
    QElapsedTimer waited;
    waited.start();
    const QString of = QString::number(parent ? parent : QCoreApplication::applicationPid());
    for (;;) {
        out.clear();
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString stat = QString::fromUtf8(f.readAll());
            // pid (comm) state ppid ...; comm may hold spaces, so split after ')'.
            const qsizetype open = stat.indexOf(QLatin1Char('(')), close = stat.lastIndexOf(QLatin1Char(')'));
            if (open < 0 || close < 0) continue;
            // After the closing bracket and a space come the state and the parent: "412 (my app) S
            // 77" leaves "S" and "77", and the name is "my app".
            const QStringList rest = stat.mid(close + 2).split(QLatin1Char(' '));
            if (rest.size() > 1 && rest[1] == of) out << stat.mid(open + 1, close - open - 1);
        }
        if (out.isEmpty() || waited.elapsed() >= wait_ms) return out;
        QThread::msleep(50);
    }
}

QStringList processes_mentioning(const QString& needle, int wait_ms) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QStringList found;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!f.open(QIODevice::ReadOnly)) continue;
            // The arguments are separated by zero bytes; with spaces instead, a needle can span
            // several of them. This process is searched too, so its own command line must not hold
            // the needle.
            const QString cmd = QString::fromUtf8(f.readAll()).replace(QChar(0), QLatin1Char(' '));
            if (cmd.contains(needle)) found << pid + QLatin1Char(' ') + cmd;
        }
        if (found.isEmpty() || t.elapsed() >= wait_ms) return found;
        QThread::msleep(50);
    }
}

// One line per entry, sorted because the iterator promises no order. The hash shows a changed file
// even if its size and time stayed the same. Folders carry only their permissions, so a file made
// and removed again leaves no trace.
QStringList tree_snapshot(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        QString line = root.relativeFilePath(fi.filePath()) + QLatin1Char('|');
        // Links come first, since the later questions would be answered for the target. The
        // iterator does not go into linked folders either.
        if (fi.isSymLink()) {
            line += QStringLiteral("link>") + fi.symLinkTarget();
        } else if (platform::path_kind(fi.filePath()) == platform::PathKind::Other) {
            // A FIFO or a device: never opened, which could wait for ever.
            line += QStringLiteral("other|") + QString::number(static_cast<int>(fi.permissions()), 16);
        } else if (fi.isDir()) {
            line += QStringLiteral("dir|") + QString::number(static_cast<int>(fi.permissions()), 16);
        } else {
            line += QStringLiteral("file|") + QString::number(static_cast<int>(fi.permissions()), 16) + QLatin1Char('|') +
                    QString::number(fi.size()) + QLatin1Char('|') +
                    QString::number(fi.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|');
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly)) {
                QCryptographicHash h(QCryptographicHash::Sha1);
                h.addData(&f);
                line += QString::fromLatin1(h.result().toHex());
            } else {
                line += QStringLiteral("unreadable");
            }
        }
        out << line;
    }
    out.sort();
    return out;
}

std::vector<float> spans(std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> out;
    for (const auto& [count, level] : parts) out.insert(out.end(), static_cast<std::size_t>(count), level);
    return out;
}

// Each block stands for 0.1 s, so 600 blocks make a track of 60 s. The duration is taken before
// blocks is moved away. Fields not set here keep their defaults.
AudioFile measured_track(const QString& rel, std::vector<float> blocks, double lufs, double tp) {
    AudioFile f;
    f.rel = rel;
    TrackStats s;
    s.duration = static_cast<double>(blocks.size()) * 0.1;
    s.sample_rate = 48000;
    s.channels = 2;
    s.lufs = lufs;
    s.true_peak = tp;
    s.ch_rms_db = {-22.0, -22.0};
    s.ch_peak_db = {-3.0, -3.0};
    s.dc = {0.0, 0.0};
    s.head_db = -60.0;
    s.tail_db = -60.0;
    s.block_db = std::move(blocks);
    f.stats = std::move(s);
    return f;
}

// Asks for exact equality, without tolerance. EXPECT_EQ does not stop the test, so one run reports
// each field that differs. A new field is compared only once it has a line here.
void expect_same_stats(const TrackStats& x, const TrackStats& y) {
    EXPECT_EQ(x.lufs, y.lufs);
    EXPECT_EQ(x.true_peak, y.true_peak);
    EXPECT_EQ(x.duration, y.duration);
    EXPECT_EQ(x.ch_rms_db, y.ch_rms_db);
    EXPECT_EQ(x.ch_peak_db, y.ch_peak_db);
    EXPECT_EQ(x.corr, y.corr);
    EXPECT_EQ(x.low_fold_db, y.low_fold_db);
    EXPECT_EQ(x.dc, y.dc);
    EXPECT_EQ(x.head_db, y.head_db);
    EXPECT_EQ(x.tail_db, y.tail_db);
    EXPECT_EQ(x.head_step_db, y.head_step_db);
    EXPECT_EQ(x.tail_step_db, y.tail_step_db);
    EXPECT_EQ(x.block_db, y.block_db);
    EXPECT_EQ(x.clip_runs, y.clip_runs);
    EXPECT_EQ(x.flat_runs, y.flat_runs);
    EXPECT_EQ(x.flat_db, y.flat_db);
    EXPECT_EQ(x.hum_50_db, y.hum_50_db);
    EXPECT_EQ(x.hum_60_db, y.hum_60_db);
    EXPECT_EQ(x.hum_freq, y.hum_freq);
    EXPECT_EQ(x.steps, y.steps);
    EXPECT_EQ(x.steps_truncated, y.steps_truncated);
    EXPECT_EQ(x.hum_coherence, y.hum_coherence);
    EXPECT_EQ(x.hum_offset_hz, y.hum_offset_hz);
    EXPECT_EQ(x.floor_broadband, y.floor_broadband);
    EXPECT_EQ(x.decode_errors, y.decode_errors);
    EXPECT_EQ(x.nonfinite, y.nonfinite);
}

// Seek and length stand before -i, so they apply to the input; 0 leaves them out. There is no time
// limit. If ffmpeg cannot start or prints no summary, both readings stay unset.
EburReading ebur128(const QString& file, double start, double length) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
    if (start > 0) args << QStringLiteral("-ss") << QString::number(start, 'f', 3);
    if (length > 0) args << QStringLiteral("-t") << QString::number(length, 'f', 3);
    args << QStringLiteral("-i") << file << QStringLiteral("-filter_complex") << QStringLiteral("ebur128=peak=true")
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), args);
    p.waitForFinished(-1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The filter also prints running values while it works, so only the text from the last summary
    // on is searched.
    const QString summary = err.mid(err.lastIndexOf(QStringLiteral("Summary:")));
    const auto value = [&](const char* pattern) -> std::optional<double> {
        const auto m = QRegularExpression(QString::fromUtf8(pattern)).match(summary);
        if (!m.hasMatch()) return std::nullopt;
        // Silence is reported as -inf, which becomes a real minus infinity, distinct from a value
        // that was not found.
        if (m.captured(1).endsWith(QLatin1String("inf"))) return -std::numeric_limits<double>::infinity();
        return m.captured(1).toDouble();
    };
    EburReading r;
    if (err.contains(QStringLiteral("Summary:"))) {
        r.lufs = value(R"(I:\s+(-?[0-9.]+|-inf) LUFS)");
        r.true_peak = value(R"(True peak:\s+Peak:\s+(-?[0-9.]+|-inf) dBFS)");
    }
    return r;
}

}  // namespace sonaro::test
