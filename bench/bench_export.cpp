// Times the sales export against the ffmpeg commands it runs: the same
// argument lists, started bare one after another, writing to their final
// names. What the export adds is its bookkeeping (progress, the cancel
// poll, temporary names and renames, folder creation) and the measurement
// of every MP3 or M4A output planned to peak near the ceiling, with a new
// encoding of those that overshoot it. Then the export one job at a time
// against two at a time and the default count (the measuring workers'),
// in the same run: what encoding side by side gains on the wall clock.
//
// usage: bench_export [minutes of audio in all (20)] [rounds (2)]
//                     [formats (wav,flac,mp3,m4a)] [target LUFS (-18)]
//                     [files (20)]
// The tracks peak about 6.4 dB above their loudness: from a target of
// -13 LUFS on, every lossy output is measured. To see two cores, run it
// under `taskset -c 0,1`; the default count follows the processors the
// system reports, not the ones the process may use.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "analysis/analyze_work.h"
#include "sales.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "peak_guard.h"
#include "process_usage.h"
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

// The tracks of a typical work: 48 kHz stereo, 24 bit, a tone on the left
// and pink noise on the right, so the encoders have real work; of unequal
// lengths, as the chapters of a work are.
bool make_work(const QString& root, double minutes, int files) {
    std::vector<double> shares;
    double sum = 0.0;
    for (int i = 0; i < files; ++i) sum += shares.emplace_back(1.0 + 0.5 * (i % 4));
    QDir().mkpath(root + QStringLiteral("/wav"));
    for (int i = 0; i < files; ++i) {
        const QString d = QString::number(minutes * 60.0 * shares[static_cast<size_t>(i)] / sum, 'f', 1);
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
double children_cpu() { return bench::children_cpu_seconds(); }
double own_cpu() { return bench::own_cpu_seconds(); }

// Returns the wall seconds; counts the outputs encoded again quieter.
double export_run(const std::vector<sales::Job>& jobs, const ExportSettings& cfg, const QString& cover, int& lowered,
                  int workers) {
    QElapsedTimer t;
    t.start();
    std::vector<sales::Lowered> quieter;
    const auto failures =
        sales::run(jobs, cfg, cover, nullptr, [](double, const QString&) {}, {}, nullptr, &quieter, workers);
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
                                                : QStringList{QStringLiteral("wav"), QStringLiteral("flac"),
                                                              QStringLiteral("mp3"), QStringLiteral("m4a")};
    const double target = args.size() > 4 ? args[4].toDouble() : -18.0;
    const int files = args.size() > 5 ? std::max(1, args[5].toInt()) : 20;

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("work"));
    std::printf("making %.0f minutes of audio in %d files in %s ...\n", minutes, files, qPrintable(root));
    std::fflush(stdout);
    if (!make_work(root, minutes, files)) {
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
    const auto bare_jobs = sales::plan(w, deliver::default_sources(w), cfg, dir.filePath(QStringLiteral("bare")));
    // The ways of running compared, the bare commands first: the export one
    // job at a time, two at a time, and as many as the measuring workers.
    const int default_workers = analyze::measure_worker_count(0);
    const int ways[] = {1, 2, 0};
    constexpr int WAYS = 3;
    std::vector<std::vector<sales::Job>> export_jobs;
    for (int k = 0; k < WAYS; ++k)
        export_jobs.push_back(
            sales::plan(w, deliver::default_sources(w), cfg, dir.filePath(QStringLiteral("export%1").arg(k))));

    int lowered = 0;
    double best_bare = 1e300, cpu_bare = 0.0, own_bare = 0.0;
    double best[WAYS], cpu[WAYS] = {}, own[WAYS] = {};
    std::fill(std::begin(best), std::end(best), 1e300);
    const auto clear_outputs = [&] {
        QDir(dir.filePath(QStringLiteral("bare"))).removeRecursively();
        for (int k = 0; k < WAYS; ++k) QDir(dir.filePath(QStringLiteral("export%1").arg(k))).removeRecursively();
    };
    for (int r = 0; r < rounds; ++r) {
        // Rotate the order so that no side always meets a warm cache or the
        // same neighbour load.
        double b = 0.0, e[WAYS] = {};
        for (int step = 0; step < WAYS + 1; ++step) {
            const int side = (step + r) % (WAYS + 1);
            // Every side writes new files, not over the last round's.
            clear_outputs();
            const double c0 = children_cpu();
            const double o0 = own_cpu();
            if (side == WAYS) {
                b = bare(bare_jobs, cfg, cover);
                cpu_bare += children_cpu() - c0;
                own_bare += own_cpu() - o0;
            } else {
                e[side] = export_run(export_jobs[static_cast<size_t>(side)], cfg, cover, lowered, ways[side]);
                cpu[side] += children_cpu() - c0;
                own[side] += own_cpu() - o0;
            }
        }
        best_bare = std::min(best_bare, b);
        for (int k = 0; k < WAYS; ++k) best[k] = std::min(best[k], e[k]);
        std::printf("round %d: bare %.2f s, export 1: %.2f s, 2: %.2f s, default (%d): %.2f s\n", r + 1, b, e[0],
                    e[1], default_workers, e[2]);
        std::fflush(stdout);
    }
    clear_outputs();
    const auto& jobs = export_jobs[0];
    std::printf("\naudio: %.1f min in %zu files, %zu jobs (%s, %.1f LUFS), best of %d rounds\n", minutes, w.audio.size(),
                jobs.size(), qPrintable(cfg.formats.join(QLatin1Char('+'))), target, rounds);
    int guarded = 0;
    for (const sales::Job& j : jobs)
        if (j.fmt != QLatin1String("wav") && j.fmt != QLatin1String("flac") && j.src.stats &&
            deliver::needs_peak_check(j.src.stats->true_peak.value_or(0.0) + j.gain_db, sales::TP_CEILING))
            ++guarded;
    std::printf("lossy outputs planned near the ceiling (measured): %d, encoded again quieter: %d\n", guarded, lowered);
    std::printf("bare commands, 1 at a time : %8.2f s\n", best_bare);
    std::printf("export, 1 at a time        : %8.2f s   ratio to bare %.3f (goal <= 1.05)\n", best[0],
                best[0] / best_bare);
    std::printf("export, 2 at a time        : %8.2f s   ratio to 1 at a time %.3f (goal <= 0.6 on 2 cores)\n", best[1],
                best[1] / best[0]);
    std::printf("export, default (%2d)       : %8.2f s   ratio to 1 at a time %.3f\n", default_workers, best[2],
                best[2] / best[0]);
    if (cpu_bare > 0) {
        std::printf("ffmpeg CPU    : bare %.2f s, export %.2f / %.2f / %.2f s, ratio %.3f\n", cpu_bare, cpu[0], cpu[1],
                    cpu[2], cpu[0] / cpu_bare);
        std::printf("own CPU       : bare %.2f s, export %.2f / %.2f / %.2f s\n", own_bare, own[0], own[1], own[2]);
        std::printf("all CPU       : bare %.2f s, export %.2f s, ratio %.3f (per round: %+.2f s)\n", cpu_bare + own_bare,
                    cpu[0] + own[0], (cpu[0] + own[0]) / (cpu_bare + own_bare),
                    (cpu[0] + own[0] - cpu_bare - own_bare) / rounds);
    }
    return 0;
}
