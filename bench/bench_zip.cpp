// Packing a large sales folder (WAV and MP3, some text; made in a temporary
// folder) against Debian's `zip -0 -r` on the same files. Both read from a
// warm page cache and write to the same disk; each side runs three times in
// turn and its best time counts. Goal: a ratio (ours / zip) of at most 1.
//
// bench_zip [MiB]   total size of the generated audio, default 1152

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zip.h"

using namespace sonaro;

namespace {

double secs(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1.0e9; }

// Incompressible bytes, as encoded audio is; stored either way.
QByteArray noise(qint64 n, std::uint64_t seed) {
    QByteArray b(n, Qt::Uninitialized);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    auto* p = reinterpret_cast<std::uint64_t*>(b.data());
    for (qint64 i = 0; i < n / 8; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = x;
    }
    return b;
}

bool write_big(const QString& path, qint64 size, const std::vector<QByteArray>& blocks, size_t salt) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    for (qint64 left = size, i = 0; left > 0; ++i) {
        const QByteArray& b = blocks[(static_cast<size_t>(i) + salt) % blocks.size()];
        const qint64 n = std::min<qint64>(left, b.size());
        if (f.write(b.constData(), n) != n) return false;
        left -= n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 total_mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1152;
    QTemporaryDir tmp;
    const QString sales = tmp.path() + QStringLiteral("/販売用");
    QDir().mkpath(sales + QStringLiteral("/wav"));
    QDir().mkpath(sales + QStringLiteral("/mp3"));

    std::vector<QByteArray> blocks;
    for (std::uint64_t s = 1; s <= 7; ++s) blocks.push_back(noise(1 << 20, s));
    // Three quarters WAV in 8 tracks, a quarter MP3 in 8 tracks.
    const qint64 wav_size = total_mib * 3 / 4 / 8 << 20;
    const qint64 mp3_size = total_mib / 4 / 8 << 20;
    for (int i = 1; i <= 8; ++i) {
        const QString n = QStringLiteral("%1 トラック%1").arg(i, 2, 10, QLatin1Char('0'));
        if (!write_big(sales + QStringLiteral("/wav/") + n + QStringLiteral(".wav"), wav_size, blocks, i) ||
            !write_big(sales + QStringLiteral("/mp3/") + n + QStringLiteral(".mp3"), mp3_size, blocks, i + 3)) {
            std::fprintf(stderr, "cannot write the test folder\n");
            return 1;
        }
    }
    for (const char* name : {"readme.txt", "クレジット.txt", "wav/注意事項.txt"}) {
        QFile f(sales + QLatin1Char('/') + QString::fromUtf8(name));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QByteArray("この作品をお買い上げいただきありがとうございます。\r\n").repeated(400));
    }

    const QString out = tmp.path() + QStringLiteral("/出力");
    QDir().mkpath(out);
    const auto plans = zip::plan(sales, {}, QStringLiteral("販売用"));
    const qint64 input = zip::total_size(plans[0].entries);
    const QString ours_zip = out + QLatin1Char('/') + plans[0].file_name;
    const QString their_zip = out + QStringLiteral("/zip-0.zip");

    auto run_ours = [&]() {
        QFile::remove(ours_zip);
        QElapsedTimer t;
        t.start();
        zip::write(ours_zip, files::Replace::Allowed, plans[0].entries);
        return secs(t);
    };
    bool zip_found = true;
    auto run_zip = [&]() {
        QFile::remove(their_zip);
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        p.setStandardInputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("zip"), {QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-q"), their_zip,
                                        QStringLiteral("販売用")});
        if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitCode() != 0) zip_found = false;
        return secs(t);
    };

    // Reads the whole folder once so that neither side pays for the first
    // read from the disk.
    for (const auto& e : plans[0].entries) {
        QFile f(e.path);
        if (f.open(QIODevice::ReadOnly))
            while (!f.read(1 << 20).isEmpty()) {
            }
    }

    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, run_ours());
        theirs = std::min(theirs, run_zip());
    }
    const double mib = static_cast<double>(input) / (1 << 20);
    std::printf("input: %lld files, %.0f MiB\n", static_cast<long long>(plans[0].entries.size()), mib);
    std::printf("zip::write: %.2f s (%.0f MiB/s), archive %lld bytes\n", ours, mib / ours,
                static_cast<long long>(QFileInfo(ours_zip).size()));
    if (!zip_found) {
        std::printf("zip -0 -r: not run (Debian package zip needed)\n");
        return 0;
    }
    std::printf("zip -0 -r:      %.2f s (%.0f MiB/s), archive %lld bytes\n", theirs, mib / theirs,
                static_cast<long long>(QFileInfo(their_zip).size()));
    std::printf("ratio zip::write / zip -0 -r: %.2f (goal: at most 1)\n", ours / theirs);
    return 0;
}
