#pragma once
// The check's two ways of decoding side by side on three kinds of work:
// many short files, one long file, a few long files in mixed formats. Each
// work is measured by the tools (a prober and a decoder per file), by our
// measuring worker with one worker and with the default count, by the bare
// decoder (`ffmpeg -i F -f null -`, the floor of the tools' way) and by
// loudgain, which measures loudness and true peak in its own process. CPU
// time is this process's and its reaped children's; every figure comes from
// this one run.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "analysis/analyze_work.h"
#include "analysis/measure_worker.h"
#include "model/scan.h"
#include "process_usage.h"

namespace sonaro::bench {

struct Cost {
    double wall = 0.0;
    double cpu = 0.0;        // this process and its children
    long long peak_kb = -1;  // this process's peak resident memory meanwhile; -1 unknown
    long long child_kb = -1;  // the largest child's, as sampled
};

// The largest peak resident memory of this process's children while it
// lives, sampled every 100 ms (Linux: /proc); a child that lives shorter
// than that may be missed, a worker of a whole check is not.
class ChildPeak {
public:
    ChildPeak() {
#ifdef __linux__
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
#endif
    }
    ~ChildPeak() { stop(); }
    long long stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return max_kb_;
    }

private:
    void sample() {
        const QByteArray me = QByteArray::number(QCoreApplication::applicationPid());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (!pid.front().isDigit()) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            // pid (name) state ppid ...: the name may hold spaces and parentheses.
            const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (after.size() < 2 || after[1] != me) continue;
            max_kb_ = std::max(max_kb_, vm_hwm_kib(QStringLiteral("/proc/%1/status").arg(pid)));
        }
    }

    std::atomic<bool> stop_{false};
    long long max_kb_ = -1;
    std::thread thread_;
};

inline double cpu_with_children() { return own_cpu_seconds() + children_cpu_seconds(); }

inline Cost cost_of(const std::function<void()>& body) {
    reset_peak();
    ChildPeak children;
    const double cpu0 = cpu_with_children();
    QElapsedTimer t;
    t.start();
    body();
    const double wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const double cpu = cpu_with_children() - cpu0;
    return {wall, cpu, peak_kib(), children.stop()};
}

inline bool run_tool(const QString& tool, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(tool, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A tone on the left and pink noise on the right, as every measure works on.
inline bool make_audio(const QString& path, const char* codec, double seconds, int seed) {
    const QString d = QString::number(seconds, 'f', 1);
    return run_tool(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(220 + 10 * seed).arg(d),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("anoisesrc=color=pink:amplitude=0.2:seed=%1:sample_rate=48000:duration=%2")
                         .arg(seed + 1)
                         .arg(d),
                     QStringLiteral("-filter_complex"), QStringLiteral("[0][1]amerge=inputs=2"), QStringLiteral("-c:a"),
                     QString::fromLatin1(codec), path});
}

struct WorkKind {
    const char* name;
    int files;
    double seconds;
    std::vector<const char*> codecs;  // by file index, cycled
};

inline QString extension_of(const char* codec) {
    const QString c = QString::fromLatin1(codec);
    if (c == QLatin1String("flac")) return QStringLiteral("flac");
    if (c == QLatin1String("libmp3lame")) return QStringLiteral("mp3");
    return QStringLiteral("wav");
}

// Prints the table; `measure_program` is the built worker.
inline int print_measure_ways(const QString& measure_program) {
    if (measure_program.isEmpty() || !QFileInfo::exists(measure_program)) {
        std::printf("no measuring worker at %s: the ways are not compared\n", qPrintable(measure_program));
        return 0;
    }
    analyze::set_measure_program_override(measure_program);
    const bool have_loudgain = !QStandardPaths::findExecutable(QStringLiteral("loudgain")).isEmpty();
    const WorkKind works[] = {
        {"100 x 20 s WAV", 100, 20.0, {"pcm_s16le"}},
        {"1 x 60 min WAV", 1, 3600.0, {"pcm_s24le"}},
        {"10 x 6 min WAV/FLAC/MP3", 10, 360.0, {"pcm_s24le", "flac", "libmp3lame", "pcm_s16le", "flac"}},
    };
    const int chosen = analyze::measure_worker_count(0);
    std::printf("\nways of decoding, default workers %d (tools' way: %d threads)\n", chosen, analyze::worker_count(0));
    std::printf("%-26s %-22s %9s %9s %9s %9s %9s %9s\n", "work", "way", "wall s", "CPU s", "CPU/tools", "wall/tools",
                "peak MB", "child MB");
    for (const WorkKind& kind : works) {
        QTemporaryDir dir;
        std::vector<QString> files;
        for (int i = 0; i < kind.files; ++i) {
            const char* codec = kind.codecs[static_cast<std::size_t>(i) % kind.codecs.size()];
            const QString path = dir.filePath(QStringLiteral("%1.").arg(i + 1, 3, 10, QLatin1Char('0')) + extension_of(codec));
            if (!make_audio(path, codec, kind.seconds, i)) {
                std::fprintf(stderr, "could not make %s\n", qPrintable(path));
                return 1;
            }
            files.push_back(path);
        }
        const auto check = [&](analyze::Decoding decoding, int workers) {
            return cost_of([&] {
                Work w = scan::scan(dir.path());
                analyze::analyze_work(w, workers, nullptr, {}, analyze::Meter::Own, decoding);
                for (const AudioFile& a : w.audio)
                    if (!a.error.isEmpty())
                        std::fprintf(stderr, "%s: %s\n", qPrintable(a.rel), a.error.toUtf8().constData());
            });
        };
        // Both ways once untimed, so that neither pays for a cold file cache.
        check(analyze::Decoding::Tools, 0);
        check(analyze::Decoding::Worker, 0);
        struct Row {
            QString way;
            Cost cost;
        };
        std::vector<Row> rows;
        const Cost tools = check(analyze::Decoding::Tools, 0);
        rows.push_back({QStringLiteral("tools"), tools});
        rows.push_back({QStringLiteral("worker x1"), check(analyze::Decoding::Worker, 1)});
        if (chosen != 1) rows.push_back({QStringLiteral("worker x%1 (default)").arg(chosen), check(analyze::Decoding::Worker, 0)});
        rows.push_back({QStringLiteral("floor: ffmpeg -f null"), cost_of([&] {
                            for (const QString& f : files)
                                run_tool(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-nostdin"), QStringLiteral("-i"), f, QStringLiteral("-f"),
                                          QStringLiteral("null"), QStringLiteral("-")});
                        })});
        if (have_loudgain) {
            QStringList args{QStringLiteral("-q"), QStringLiteral("-O"), QStringLiteral("-s"), QStringLiteral("s")};
            for (const QString& f : files) args << f;
            rows.push_back({QStringLiteral("loudgain"), cost_of([&] { run_tool(QStringLiteral("loudgain"), args); })});
        }
        for (const Row& r : rows)
            std::printf("%-26s %-22s %9.2f %9.2f %9.3f %9.3f %9.1f %9.1f\n", kind.name, qPrintable(r.way), r.cost.wall,
                        r.cost.cpu, r.cost.cpu / tools.cpu, r.cost.wall / tools.wall,
                        static_cast<double>(r.cost.peak_kb) / 1024.0, static_cast<double>(r.cost.child_kb) / 1024.0);
        if (have_loudgain) {
            const Cost ours = rows[chosen != 1 ? 2 : 1].cost;
            const Cost theirs = rows.back().cost;
            std::printf("%-26s worker / loudgain: wall %.3f, CPU %.3f (goal < 1)\n", kind.name, ours.wall / theirs.wall,
                        ours.cpu / theirs.cpu);
        }
        std::fflush(stdout);
    }
    std::printf("peak MB: this process (where the window or the command line would be) during the row;\n"
                "child MB: the largest peak of a child process (a decoder, the prober, a worker, loudgain) seen\n");
    analyze::set_measure_program_override(QString());
    return 0;
}

}  // namespace sonaro::bench
