// Times the sales export against the ffmpeg commands it runs: the same
// argument lists, started bare one after another, writing to their final
// names. What the export adds is its bookkeeping (progress, the cancel
// poll, temporary names and renames, folder creation) and the measurement
// of every MP3 or M4A output planned to peak near the ceiling, with a new
// encoding of those that overshoot it.
//
// usage: bench_export [minutes of audio in all (20)] [rounds (2)]
//                     [formats (wav,mp3)] [target LUFS (-18)]
// The tracks peak about 6.4 dB above their loudness: from a target of
// -13 LUFS on, every lossy output is measured.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "analysis/analyze_work.h"
#include "sales.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "peak_guard.h"
#include "sources.h"

using namespace sonaro;

namespace {

bool make_media(const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                  QStringLiteral("-y")} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Four tracks of a typical work: 48 kHz stereo, 24 bit, a tone on the left
// and pink noise on the right, so the encoders have real work.
bool make_work(const QString& root, double minutes) {
    const double shares[] = {0.35, 0.3, 0.2, 0.15};
    QDir().mkpath(root + QStringLiteral("/wav"));
    for (int i = 0; i < 4; ++i) {
        const QString d = QString::number(minutes * 60.0 * shares[i], 'f', 1);
        if (!make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=330:sample_rate=48000:duration=") + d, QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         // A fixed seed: the same work every run, so that
                         // the encoders overshoot the same way.
                         QStringLiteral("anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:seed=%1:duration=").arg(i + 1) + d,
                         QStringLiteral("-filter_complex"), QStringLiteral("[0][1]amerge=inputs=2"), QStringLiteral("-c:a"),
                         QStringLiteral("pcm_s24le"),
                         root + QStringLiteral("/wav/%1_track.wav").arg(i + 1, 2, 10, QLatin1Char('0'))}))
            return false;
    }
    return make_media({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("color=blue:size=600x600"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                       root + QStringLiteral("/cover.jpg")});
}

// The export's own commands, run bare: one QProcess after another.
double bare(const std::vector<sales::Job>& jobs, const ExportSettings& cfg, const QString& cover) {
    const QString ffmpeg_path = ffmpeg::require(QStringLiteral("ffmpeg"));
    for (const sales::Job& j : jobs) QDir().mkpath(QFileInfo(j.out).absolutePath());
    QElapsedTimer t;
    t.start();
    for (const sales::Job& j : jobs) {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(ffmpeg_path, sales::command(j, cfg, cover));
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            std::fprintf(stderr, "bare run failed: %s\n", qPrintable(j.out));
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// CPU seconds so far of the finished child processes, or of this process
// (our own meter measures the written files here): on a shared machine the
// wall clock wanders with the load, the work done does not.
#ifndef _WIN32
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double children_cpu() { return cpu_seconds(RUSAGE_CHILDREN); }
double own_cpu() { return cpu_seconds(RUSAGE_SELF); }
#else
double children_cpu() { return 0.0; }
double own_cpu() { return 0.0; }
#endif

// Returns the wall seconds; counts the outputs encoded again quieter.
double export_run(const std::vector<sales::Job>& jobs, const ExportSettings& cfg, const QString& cover, int& lowered) {
    QElapsedTimer t;
    t.start();
    std::vector<sales::Lowered> quieter;
    const auto failures = sales::run(jobs, cfg, cover, nullptr, [](double, const QString&) {}, {}, nullptr, &quieter);
    for (const auto& f : failures) std::fprintf(stderr, "%s: %s\n", qPrintable(f.job.out), qPrintable(f.error));
    lowered = static_cast<int>(quieter.size());
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const double minutes = args.size() > 1 ? args[1].toDouble() : 20.0;
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 2;
    const QStringList formats = args.size() > 3 ? args[3].split(QLatin1Char(','), Qt::SkipEmptyParts)
                                                : QStringList{QStringLiteral("wav"), QStringLiteral("mp3")};
    const double target = args.size() > 4 ? args[4].toDouble() : -18.0;

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("work"));
    std::printf("making %.0f minutes of audio in %s ...\n", minutes, qPrintable(root));
    std::fflush(stdout);
    if (!make_work(root, minutes)) {
        std::fprintf(stderr, "could not make the work\n");
        return 1;
    }
    Work w = scan::scan(root);
    analyze::analyze_work(w);
    const QString cover = deliver::find_cover(w);

    ExportSettings cfg;
    cfg.formats = formats;
    cfg.normalize = true;
    cfg.target_lufs = target;
    cfg.tag_album = QStringLiteral("bench");
    cfg.tag_artist = QStringLiteral("bench");
    const auto export_jobs = sales::plan(w, deliver::default_sources(w), cfg, dir.filePath(QStringLiteral("export")));
    const auto bare_jobs = sales::plan(w, deliver::default_sources(w), cfg, dir.filePath(QStringLiteral("bare")));

    int lowered = 0;
    double best_bare = 1e300, best_export = 1e300, cpu_bare = 0.0, cpu_export = 0.0, own_bare = 0.0, own_export = 0.0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate the order so that neither side always meets a warm cache
        // or the same neighbour load.
        double b = 0.0, e = 0.0;
        for (int side = 0; side < 2; ++side) {
            // Both sides write new files, not over the last round's.
            QDir(dir.filePath(QStringLiteral("bare"))).removeRecursively();
            QDir(dir.filePath(QStringLiteral("export"))).removeRecursively();
            const double c0 = children_cpu();
            const double o0 = own_cpu();
            if ((side == 0) == (r % 2 == 0)) {
                b = bare(bare_jobs, cfg, cover);
                cpu_bare += children_cpu() - c0;
                own_bare += own_cpu() - o0;
            } else {
                e = export_run(export_jobs, cfg, cover, lowered);
                cpu_export += children_cpu() - c0;
                own_export += own_cpu() - o0;
            }
        }
        best_bare = std::min(best_bare, b);
        best_export = std::min(best_export, e);
        std::printf("round %d: bare %.2f s, export %.2f s, ratio %.3f\n", r + 1, b, e, e / b);
        std::fflush(stdout);
    }
    std::printf("\naudio: %.1f min in %zu files, %zu jobs (%s, %.1f LUFS), best of %d rounds\n", minutes, w.audio.size(),
                export_jobs.size(), qPrintable(cfg.formats.join(QLatin1Char('+'))), target, rounds);
    int guarded = 0;
    for (const sales::Job& j : export_jobs)
        if (j.fmt != QLatin1String("wav") && j.fmt != QLatin1String("flac") && j.src.stats &&
            deliver::needs_peak_check(j.src.stats->true_peak.value_or(0.0) + j.gain_db, sales::TP_CEILING))
            ++guarded;
    std::printf("lossy outputs planned near the ceiling (measured): %d, encoded again quieter: %d\n", guarded, lowered);
    std::printf("bare commands : %8.2f s\n", best_bare);
    std::printf("export run    : %8.2f s   ratio %.3f (goal <= 1.05)\n", best_export, best_export / best_bare);
    if (cpu_bare > 0) {
        std::printf("ffmpeg CPU    : bare %.2f s, export %.2f s, ratio %.3f\n", cpu_bare, cpu_export, cpu_export / cpu_bare);
        std::printf("own CPU       : bare %.2f s, export %.2f s\n", own_bare, own_export);
        std::printf("all CPU       : bare %.2f s, export %.2f s, ratio %.3f (per round: %+.2f s)\n", cpu_bare + own_bare,
                    cpu_export + own_export, (cpu_export + own_export) / (cpu_bare + own_bare),
                    (cpu_export + own_export - cpu_bare - own_bare) / rounds);
    }
    return 0;
}
