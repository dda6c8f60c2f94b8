// Times the measurement of a work's tracks against the bare decoding
// pipeline it rests on: the same ffmpeg command over the same files with the
// same parallelism, its raw samples read and thrown away. Both ways of
// metering are timed in the same run: our own meter over the decoded samples
// (beside ffmpeg decoding only) and FFmpeg's loudness filter in a branch of
// the decoder. The whole analysis (scan, probe and measurement) is timed
// too: each probe starts one more tool, which costs the same either way.
// Also reports peak memory.
//
// First the two ways of decoding side by side (see measure_ways.h).
//
// usage: bench_analysis [minutes of audio in all (60)] [workers (0: default)] [rounds (2)]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cstdio>
#include <vector>

#include "measure_ways.h"

#include "analysis/analyze_track.h"
#include "analysis/analyze_work.h"
#include "media/ffmpeg.h"
#include "model/scan.h"
#include "platform/processes.h"

using namespace sonaro;

namespace {

struct Track {
    const char* name;
    const char* codec;
    double share;  // of the total length
};

// Long tracks in the three formats a work usually holds; sizes differ, so
// the hash phase has nothing to do.
const Track TRACKS[] = {
    {"01.wav", "pcm_s24le", 0.25}, {"02.flac", "flac", 0.25}, {"03.mp3", "libmp3lame", 0.2},
    {"04.wav", "pcm_s16le", 0.15}, {"05.flac", "flac", 0.15},
};

bool make_track(const QString& path, const char* codec, double seconds) {
    const QString d = QString::number(seconds, 'f', 1);
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // A tone on the left, pink noise on the right: real work for every measure.
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
             QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("sine=frequency=330:sample_rate=48000:duration=") + d,
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("anoisesrc=color=pink:amplitude=0.2:sample_rate=48000:duration=") + d,
             QStringLiteral("-filter_complex"), QStringLiteral("[0][1]amerge=inputs=2"), QStringLiteral("-c:a"),
             QString::fromLatin1(codec), path});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// Decodes every file through the bare pipeline, `workers` at a time.
double bare_pipeline(const std::vector<QString>& files, int workers, analyze::Meter meter) {
    std::atomic<std::size_t> next{0};
    std::atomic<long long> bytes{0};
    QElapsedTimer t;
    t.start();
    // QThreads, which QProcess needs.
    std::vector<std::unique_ptr<QThread>> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back(QThread::create([&] {
            std::vector<char> buf(1 << 20);
            for (std::size_t i; (i = next++) < files.size();) {
                // The measurement's command through the same pipes as the
                // measurement, its error text thrown away.
                const QString& path = files[i];
                ffmpeg::Stream tool = ffmpeg::open_stream(
                    QStringLiteral("ffmpeg"),
                    meter == analyze::Meter::Own ? analyze::decode_args(path) : analyze::track_args(path));
                for (qint64 n; (n = tool.pipes->read(buf.data(), static_cast<qint64>(buf.size()))) >= 0;) {
                    if (n > 0) bytes += n;
                    else tool.pipes->wait(100);
                }
                tool.process->waitForFinished(-1);
            }
        }));
        pool.back()->start();
    }
    for (auto& th : pool) th->wait();
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const double minutes = args.size() > 1 ? args[1].toDouble() : 60.0;
    const int workers = analyze::worker_count(args.size() > 2 ? args[2].toInt() : 0);
    const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : 2;
    if (const int rc = bench::print_measure_ways(QStringLiteral(SONARO_MEASURE_PATH)); rc != 0) return rc;

    QTemporaryDir dir;
    std::printf("making %.0f minutes of audio in %s ...\n", minutes, qPrintable(dir.path()));
    std::fflush(stdout);
    std::vector<QString> files;
    for (const Track& t : TRACKS) {
        const QString path = dir.filePath(QString::fromLatin1(t.name));
        if (!make_track(path, t.codec, minutes * 60.0 * t.share)) {
            std::fprintf(stderr, "could not make %s\n", t.name);
            return 1;
        }
        files.push_back(path);
    }

    struct Phase {
        const char* name;
        double best = 1e300;
        double last = 0.0;
        double cpu = 0.0;
        long long peak = 0;
    };
    Phase decode{"bare decoding"}, old_bare{"bare old pipeline"}, own{"measurement, own meter"},
        old{"measurement, ffmpeg meter"}, own_all{"whole analysis, own"}, old_all{"whole analysis, ffmpeg"};
    std::size_t blocks = 0;
    const auto timed = [&](Phase& p, const std::function<void()>& body) {
        bench::reset_peak();
        const long long before = bench::peak_kib();
        const double cpu0 = bench::own_cpu_seconds();
        QElapsedTimer t;
        t.start();
        body();
        p.last = static_cast<double>(t.nsecsElapsed()) / 1e9;
        p.cpu = bench::own_cpu_seconds() - cpu0;
        p.best = std::min(p.best, p.last);
        p.peak = std::max(p.peak, bench::peak_kib() - before);
    };
    const auto analysis = [&](analyze::Meter meter) {
        Work w = scan::scan(dir.path());
        analyze::analyze_work(w, workers, nullptr, {}, meter);
        blocks = 0;
        for (const AudioFile& a : w.audio) {
            if (!a.error.isEmpty()) std::fprintf(stderr, "%s: %s\n", qPrintable(a.rel), a.error.toUtf8().constData());
            if (a.stats) blocks += a.stats->block_db.size();
        }
    };
    // The tracks' rates and channels, probed once outside the timing.
    const Work probed = [&] {
        Work w = scan::scan(dir.path());
        analyze::analyze_work(w, workers, nullptr, {}, analyze::Meter::Own);
        return w;
    }();
    const auto measurement = [&](analyze::Meter meter) {
        CancelEvent stop;
        analyze::detail::run_pool(
            [&](std::size_t i) {
                const AudioFile& a = probed.audio[i];
                if (!a.probe) return;
                analyze::analyze_track(a.path, a.sample_rate(), a.channels(), a.probe_duration(), nullptr,
                                       {}, {}, meter);
            },
            probed.audio.size(), workers, stop);
    };
    for (int r = 0; r < rounds; ++r) {
        timed(decode, [&] { bare_pipeline(files, workers, analyze::Meter::Own); });
        timed(own, [&] { measurement(analyze::Meter::Own); });
        timed(old_bare, [&] { bare_pipeline(files, workers, analyze::Meter::FFmpeg); });
        timed(old, [&] { measurement(analyze::Meter::FFmpeg); });
        timed(own_all, [&] { analysis(analyze::Meter::Own); });
        timed(old_all, [&] { analysis(analyze::Meter::FFmpeg); });
        std::printf("round %d: bare decoding %.2f s, own meter %.2f s (CPU here %.2f s), bare old pipeline %.2f s, "
                    "ffmpeg meter %.2f s (CPU here %.2f s); whole analysis %.2f s / %.2f s\n",
                    r + 1, decode.last, own.last, own.cpu, old_bare.last, old.last, old.cpu, own_all.last,
                    old_all.last);
        std::fflush(stdout);
    }

    std::printf("\naudio: %.1f min in %zu files, workers %d, best of %d rounds\n", minutes, files.size(), workers,
                rounds);
    for (const Phase* p : {&decode, &own, &old_bare, &old, &own_all, &old_all})
        std::printf("%-24s: %8.2f s   peak memory growth here %lld KiB\n", p->name, p->best, p->peak);
    std::printf("own meter / ffmpeg meter    : %.3f (goal <= 0.3)\n", own.best / old.best);
    std::printf("own meter / bare decoding   : %.3f (goal <= 1.1)\n", own.best / decode.best);
    std::printf("ffmpeg meter / its pipeline : %.3f (goal <= 1.05)\n", old.best / old_bare.best);
    std::printf("whole analysis, own / ffmpeg: %.3f\n", own_all.best / old_all.best);
    // The file formats cost the decoder very different amounts, so the
    // ratios per file, one file at a time, best of the rounds.
    std::printf("\nper file, one at a time      bare   own meter  ffmpeg meter  own/ffmpeg  own/bare\n");
    for (std::size_t i = 0; i < probed.audio.size(); ++i) {
        const AudioFile& a = probed.audio[i];
        if (!a.probe) continue;
        double best[3] = {1e300, 1e300, 1e300};
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            bare_pipeline({a.path}, 1, analyze::Meter::Own);
            best[0] = std::min(best[0], static_cast<double>(t.nsecsElapsed()) / 1e9);
            for (const auto& [k, meter] : {std::pair{1, analyze::Meter::Own}, std::pair{2, analyze::Meter::FFmpeg}}) {
                t.restart();
                analyze::analyze_track(a.path, a.sample_rate(), a.channels(), a.probe_duration(), nullptr, {}, {},
                                       meter);
                best[k] = std::min(best[k], static_cast<double>(t.nsecsElapsed()) / 1e9);
            }
        }
        std::printf("%-10s %-15s %6.2f s  %7.2f s  %9.2f s  %10.3f  %8.3f\n", qPrintable(a.rel),
                    qPrintable(a.codec()), best[0], best[1], best[2], best[1] / best[2], best[1] / best[0]);
    }
    std::printf("\nblock levels alone: %zu KiB\n", blocks * sizeof(float) / 1024);
    std::printf("peak memory of the largest ffmpeg child: %lld KiB\n", bench::children_peak_kib());
    return 0;
}
