#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "settings/settings.h"

namespace sonaro::test {

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

namespace {
void _put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void _put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
}  // namespace

void write_wav(const QString& path, int sample_rate, int channels, long long frames, const SampleFn& fn,
               WavFormat format) {
    const int bytes = format == WavFormat::Pcm16 ? 2 : format == WavFormat::Pcm24 ? 3 : 4;
    const quint32 data_size = static_cast<quint32>(frames * channels * bytes);
    QByteArray b;
    b.reserve(44 + static_cast<qsizetype>(data_size));
    b.append("RIFF", 4);
    _put32(b, 36 + data_size);
    b.append("WAVEfmt ", 8);
    _put32(b, 16);
    _put16(b, format == WavFormat::Float32 ? 3 : 1);
    _put16(b, static_cast<quint16>(channels));
    _put32(b, static_cast<quint32>(sample_rate));
    _put32(b, static_cast<quint32>(sample_rate * channels * bytes));
    _put16(b, static_cast<quint16>(channels * bytes));
    _put16(b, static_cast<quint16>(bytes * 8));
    b.append("data", 4);
    _put32(b, data_size);
    for (long long i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = fn(i, c);
            if (format == WavFormat::Float32) {
                const float f = static_cast<float>(v);
                quint32 u;
                std::memcpy(&u, &f, 4);
                _put32(b, u);
            } else if (format == WavFormat::Pcm16) {
                const long s = std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
                _put16(b, static_cast<quint16>(static_cast<qint16>(s)));
            } else {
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

ProgramDirScope::ProgramDirScope() { settings::set_base_dir_override(dir_.path()); }
ProgramDirScope::~ProgramDirScope() { settings::set_base_dir_override(QString()); }

QString program_bin_dir() { return QStringLiteral(SONARO_PROGRAM_BIN_DIR); }

QStringList tree_snapshot(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        QString line = root.relativeFilePath(fi.filePath()) + QLatin1Char('|');
        if (fi.isSymLink()) {
            line += QStringLiteral("link>") + fi.symLinkTarget();
        } else if (fi.isDir()) {
            line += QStringLiteral("dir");
        } else {
            line += QStringLiteral("file|") + QString::number(fi.size()) + QLatin1Char('|') +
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

}  // namespace sonaro::test
