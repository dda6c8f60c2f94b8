// The folder scan of a large work (10,000 files in 200 folders, made in a
// temporary folder) and the naming keys it and the checks lean on. The scan
// runs before every check, so it should stay far below the probe times.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "names/names.h"
#include "model/scan.h"

using namespace sonaro;

namespace {

// In each folder f = 0, 10, 20, 30 and 40 become .txt and the other 45 .wav, so the tree holds
// 1,000 text and 9,000 WAV files.
constexpr int FOLDERS = 200;
constexpr int FILES_PER_FOLDER = 50;

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1.0e6; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/大きな作品");
    for (int d = 0; d < FOLDERS; ++d) {
        // Odd d takes あり and even d なし: d = 3 gives "3_本編 SEあり/wav_48kHz". The first mkpath also
        // makes root.
        const QString dir = root + QStringLiteral("/%1_本編 SE%2/wav_48kHz").arg(d).arg(d % 2 ? QStringLiteral("あり") : QStringLiteral("なし"));
        QDir().mkpath(dir);
        for (int f = 0; f < FILES_PER_FOLDER; ++f) {
            // The number has no leading zeros, so plain text order would put 10 before 2 and the
            // natural sort has work to do. The same 50 names repeat in every folder.
            QFile file(dir + QStringLiteral("/%1_トラック(SEあり).%2").arg(f).arg(f % 10 == 0 ? QStringLiteral("txt") : QStringLiteral("wav")));
            file.open(QIODevice::WriteOnly);
        }
    }

    QElapsedTimer t;
    t.start();
    const Work w = scan::scan(root);
    const double scan_ms = ms(t);

    // Building the list falls inside the timed span, so the sort figure includes one a.name() call
    // per audio file.
    t.restart();
    QStringList names;
    for (const AudioFile& a : w.audio) names << a.name();
    names::natural_sort(names, [](const QString& s) { return s; });
    const double sort_ms = ms(t);

    t.restart();
    // The printed sum depends on every key, so the calls cannot be optimised away.
    qsizetype chars = 0;
    for (const AudioFile& a : w.audio) chars += names::track_key(a.name()).size();
    const double track_ms = ms(t);

    t.restart();
    const auto groups = w.groups();
    const double groups_ms = ms(t);

    std::printf("scan: %lld audio, %lld others in %.1f ms\n", static_cast<long long>(w.audio.size()),
                static_cast<long long>(w.others.size()), scan_ms);
    std::printf("natural sort of %lld names: %.1f ms\n", static_cast<long long>(names.size()), sort_ms);
    std::printf("track keys of %lld names: %.1f ms (%lld chars)\n", static_cast<long long>(w.audio.size()), track_ms,
                static_cast<long long>(chars));
    // dirs() is called after groups_ms was taken, so its cost is in none of the figures.
    std::printf("groups of %lld folders: %lld groups in %.1f ms\n", static_cast<long long>(w.dirs().size()),
                static_cast<long long>(groups.size()), groups_ms);
    return 0;
}
