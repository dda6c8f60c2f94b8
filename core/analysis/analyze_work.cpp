#include <QCryptographicHash>
#include <QFile>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "analysis/analyze_work.h"
#include "analysis/analyze_track.h"
#include "analysis/measure_worker.h"
#include "base/errors.h"
#include "media/ffmpeg.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonaro::analyze {

namespace {

constexpr qint64 HASH_READ_SIZE = 1048576;
constexpr double PROBE_SHARE = 0.1;
constexpr double MIN_WEIGHT = 1.0;
const QStringList UNRELIABLE_DURATION{QStringLiteral("mp3"), QStringLiteral("aac")};

const QString EMPTY_FILE = QStringLiteral("空のファイル（0 バイト）");
const QString CANNOT_OPEN = QStringLiteral("開けません。ほかのソフトが使用中か、アクセスが拒否されました。");
const QString NOT_AUDIO =
    QStringLiteral("音声として認識できません。壊れているか、拡張子だけ音声の別のファイルです。");
const QString PROBE_TOO_SLOW =
    QStringLiteral("読み込みに時間がかかりすぎます（クラウド上だけにあるファイルや、遅いネットワークの可能性）。");
const QString MEASURE_FAILED = QStringLiteral("解析できませんでした：");

// The path to open: the one the system gave the scan, which for a name
// that is not UTF-8 differs from the text in `path`.
std::filesystem::path raw_path(const AudioFile& a) {
    return a.fs_path.empty() ? platform::to_fs_path(a.path) : a.fs_path;
}

// A file that was emptied after the scan reads nothing without failing; it
// is left to the prober, which does not recognise it, rather than being
// blamed on a lock or missing rights. Anything but a regular file (a FIFO,
// also through a link) counts as unopenable rather than being waited on.
bool first_byte_readable(const std::filesystem::path& path) {
    QFile f;
    if (!platform::open_regular_file(f, path)) return false;
    char c;
    return f.read(&c, 1) >= 0;
}

QString error_text(const std::exception& e) {
    if (const auto* u = dynamic_cast<const UserError*>(&e)) return u->message();
    return QString::fromUtf8(e.what());
}

// The state one analysis shares between its pool threads.
struct Progress {
    explicit Progress(const WorkProgress& r) : report(r) {}
    const WorkProgress& report;
    std::mutex lock;
    std::size_t probed = 0;
    std::size_t probe_targets = 1;
    std::vector<double> weight;  // per measure target
    std::vector<double> done;
    double total_weight = 1.0;

    void probe_done(const AudioFile& a) {
        std::size_t k;
        {
            std::lock_guard g(lock);
            k = ++probed;
        }
        if (report) report(PROBE_SHARE * static_cast<double>(k) / static_cast<double>(probe_targets), a.rel);
    }

    void measure_at(std::size_t i, double ratio, const AudioFile& a) {
        double s = 0.0;
        {
            std::lock_guard g(lock);
            done[i] = ratio * weight[i];
            for (double d : done) s += d;
        }
        s /= total_weight;
        if (report) report(PROBE_SHARE + (1.0 - PROBE_SHARE) * s, a.rel);
    }
};

// Measures a probed file with the decoder tool.
void measure_track(AudioFile& a, const CancelEvent& stop, const RatioProgress& progress, Meter meter) {
    try {
        TrackStats st = analyze_track(a.path, a.sample_rate(), a.channels(), a.probe_duration(), &stop, progress,
                                      a.fs_path, meter, flat_step(a));
        st.truncated = detail::is_truncated(a.probe_duration(), a.probe->format.string_at(QStringLiteral("format_name")),
                                     st.duration);
        a.stats = std::move(st);
    } catch (const AnalyzeError& e) {
        a.error = e.message();
    } catch (const Cancelled&) {
        throw;
    } catch (const FFmpegMissing&) {
        throw;
    } catch (const std::exception& e) {
        a.error = MEASURE_FAILED + error_text(e);
    }
}

void probe_step(AudioFile& a, const CancelEvent& stop, Progress& progress) {
    throw_if_cancelled(&stop);
    if (!first_byte_readable(raw_path(a))) {
        a.error = CANNOT_OPEN;
    } else {
        try {
            a.probe = ffmpeg::probe(a.path, &stop, a.fs_path);
            if (!a.probe) a.error = NOT_AUDIO;
        } catch (const ToolTimeout&) {
            a.error = PROBE_TOO_SLOW;
        }
    }
    progress.probe_done(a);
}

void measure_step(AudioFile& a, std::size_t i, const CancelEvent& stop, Progress& progress, Meter meter) {
    throw_if_cancelled(&stop);
    // The file may have been swapped for a FIFO since it was probed; the
    // decoder would wait on it for ever.
    if (!first_byte_readable(raw_path(a))) {
        a.error = CANNOT_OPEN;
        progress.measure_at(i, 1.0, a);
        return;
    }
    measure_track(a, stop, [&](double r) { progress.measure_at(i, r, a); }, meter);
    progress.measure_at(i, 1.0, a);
}

// The worker's way: each file probed and measured in one go, so progress
// goes by the files' sizes, the one measure known before probing.
struct SizeProgress {
    SizeProgress(const WorkProgress& r, const std::vector<AudioFile*>& targets) : report(r) {
        for (const AudioFile* a : targets) {
            weight.push_back(static_cast<double>(std::max<qint64>(1, a->size)));
            total += weight.back();
        }
        done.assign(targets.size(), 0.0);
    }
    const WorkProgress& report;
    std::mutex lock;
    std::vector<double> weight;
    std::vector<double> done;
    double total = 0.0;

    void at(std::size_t i, double ratio, const AudioFile& a) {
        double s = 0.0;
        {
            std::lock_guard g(lock);
            done[i] = std::max(done[i], ratio * weight[i]);
            for (double d : done) s += d;
        }
        if (report) report(s / total, a.rel);
    }
};

void worker_step(AudioFile& a, std::size_t i, MeasureWorker& worker, const CancelEvent& stop, SizeProgress& progress) {
    throw_if_cancelled(&stop);
    if (!first_byte_readable(raw_path(a))) {
        a.error = CANNOT_OPEN;
        progress.at(i, 1.0, a);
        return;
    }
    const auto report = [&](double r) { progress.at(i, r, a); };
    WorkerAnswer answer = worker.measure(a.path, a.fs_path, &stop, report);
    a.probe = std::move(answer.probe);
    using Kind = WorkerAnswer::Kind;
    switch (answer.kind) {
    case Kind::Measured:
        answer.stats.truncated = detail::is_truncated(
            a.probe_duration(), a.probe->format.string_at(QStringLiteral("format_name")), answer.stats.duration);
        a.stats = std::move(answer.stats);
        break;
    case Kind::Failed:
        a.error = answer.message;
        break;
    case Kind::Tools:
        measure_track(a, stop, report, Meter::Own);
        break;
    case Kind::Skipped:
        if (!a.probe) a.error = NOT_AUDIO;
        break;
    case Kind::ProbeTimeout:
        a.probe.reset();
        a.error = PROBE_TOO_SLOW;
        break;
    case Kind::Stalled:
        a.error = MEASURE_FAILED + QString::number(ffmpeg::probe_timeout_sec()) +
                  QStringLiteral(" 秒たっても測定が進みませんでした");
        break;
    case Kind::Crashed:
        a.error = MEASURE_FAILED + answer.message;
        break;
    }
    progress.at(i, 1.0, a);
}

void hash_phase(Work& work, const CancelEvent* cancel) {
    // Only files of equal size can be equal; groups in order of first size.
    std::vector<qint64> order;
    std::map<qint64, std::vector<AudioFile*>> by_size;
    for (AudioFile& a : work.audio) {
        if (a.size <= 0) continue;
        auto& group = by_size[a.size];
        if (group.empty()) order.push_back(a.size);
        group.push_back(&a);
    }
    for (qint64 size : order) {
        const auto& group = by_size[size];
        if (group.size() < 2) continue;
        for (AudioFile* a : group) {
            try {
                a->sha1 = sha1_of(a->path, cancel, a->fs_path);
            } catch (const SystemError&) {
                a->sha1.clear();
            }
        }
    }
}

}  // namespace

namespace detail {

bool is_truncated(double probe_sec, const QString& format_name, double measured_sec) {
    // MP3 and raw AAC headers only estimate the length.
    if (UNRELIABLE_DURATION.contains(format_name)) return false;
    return probe_sec > measured_sec + std::max(1.0, probe_sec * 0.02);
}

int worker_count(int requested, unsigned logical_processors) {
    if (requested > 0) return requested;
    const unsigned n = logical_processors ? logical_processors : 2;
    return std::max(1, static_cast<int>(n / 2));
}

int measure_worker_count(int requested, unsigned logical_processors) {
    if (requested > 0) return requested;
    return static_cast<int>(logical_processors ? logical_processors : 2);
}



void run_pool(const std::function<void(std::size_t)>& step, std::size_t count, int threads, CancelEvent& stop,
               const CancelEvent* outer) {
    if (count == 0) return;
    std::vector<std::promise<void>> promises(count);
    std::vector<std::future<void>> results;
    results.reserve(count);
    for (auto& p : promises) results.push_back(p.get_future());
    {
        // QThreadPool threads are QThreads, which QProcess needs to work
        // without an event loop of its own.
        QThreadPool pool;
        pool.setMaxThreadCount(std::max(1, threads));
        for (std::size_t i = 0; i < count; ++i) {
            pool.start([&step, &promises, i] {
                try {
                    step(i);
                    promises[i].set_value();
                } catch (...) {
                    promises[i].set_exception(std::current_exception());
                }
            });
        }
        std::exception_ptr first;
        for (auto& r : results) {
            while (r.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                if (outer && outer->is_set()) stop.set();
            if (first) continue;
            try {
                r.get();
            } catch (...) {
                first = std::current_exception();
                stop.set();
            }
        }
        pool.waitForDone();
        if (first) std::rethrow_exception(first);
    }
}

}  // namespace detail

double flat_step(const AudioFile& a) {
    const int bits = a.bits();
    return bits > 0 ? std::ldexp(1.0, -(bits - 1)) : 0.0;
}

int worker_count(int requested) { return detail::worker_count(requested, std::thread::hardware_concurrency()); }

int measure_worker_count(int requested) {
    return detail::measure_worker_count(requested, std::thread::hardware_concurrency());
}

void analyze_work(Work& work, int workers, const CancelEvent* cancel, const WorkProgress& report, Meter meter,
                  Decoding decoding) {
    const QString worker_program =
        decoding == Decoding::Worker && meter == Meter::Own ? measure_program() : QString();

    // A record analysed before must not keep the flag if this run fails.
    work.analyzed = false;
    std::vector<AudioFile*> targets;
    for (AudioFile& a : work.audio) {
        a.probe.reset();
        a.stats.reset();
        a.error.clear();
        a.sha1.clear();
        if (a.size > 0) targets.push_back(&a);
        else a.error = EMPTY_FILE;
    }

    // The pool's own event: set on the first failure or when the caller's
    // event is seen set, so a failure never has to touch the caller's event.
    CancelEvent stop;
    if (cancel && cancel->is_set()) stop.set();
    if (!worker_program.isEmpty()) {
        // One worker per thread for the whole work; each takes the next file
        // when it is done with one, so a long file holds up only its own.
        const int lanes = measure_worker_count(workers);
        SizeProgress progress(report, targets);
        std::atomic<std::size_t> next{0};
        detail::run_pool(
            [&](std::size_t) {
                MeasureWorker worker(worker_program);
                for (std::size_t i; (i = next++) < targets.size();) worker_step(*targets[i], i, worker, stop, progress);
            },
            static_cast<std::size_t>(lanes), lanes, stop, cancel);
        hash_phase(work, cancel);
        work.analyzed = true;
        return;
    }

    const int measure_threads = worker_count(workers);
    const int probe_threads = std::max(measure_threads, 4);
    Progress progress(report);
    progress.probe_targets = std::max<std::size_t>(1, targets.size());
    detail::run_pool([&](std::size_t i) { probe_step(*targets[i], stop, progress); }, targets.size(), probe_threads, stop,
              cancel);

    std::erase_if(targets, [](const AudioFile* a) { return !a->probe; });
    double total = 0.0;
    for (const AudioFile* a : targets) {
        progress.weight.push_back(std::max(MIN_WEIGHT, a->probe_duration()));
        total += progress.weight.back();
    }
    progress.done.assign(targets.size(), 0.0);
    progress.total_weight = total > 0.0 ? total : 1.0;
    detail::run_pool([&](std::size_t i) { measure_step(*targets[i], i, stop, progress, meter); }, targets.size(),
              measure_threads, stop, cancel);

    hash_phase(work, cancel);
    work.analyzed = true;
}

QString sha1_of(const QString& path, const CancelEvent* cancel, const std::filesystem::path& raw) {
    QFile f;
    if (!platform::open_regular_file(f, raw.empty() ? platform::to_fs_path(path) : raw))
        throw SystemError(QStringLiteral("開けません：") + path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray buf(HASH_READ_SIZE, Qt::Uninitialized);
    for (;;) {
        throw_if_cancelled(cancel);
        const qint64 n = f.read(buf.data(), buf.size());
        if (n < 0) throw SystemError(QStringLiteral("読み込めません：") + f.errorString());
        if (n == 0) break;
        hash.addData(QByteArrayView(buf.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace sonaro::analyze
