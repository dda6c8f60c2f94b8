#pragma once
// The measuring worker: a program of ours that probes, decodes and measures
// file after file in one process, so that a work of many short files does
// not pay two tool starts per file. A crash, a hang or runaway memory in a
// decoder ends only the worker; the file gets an error and the next file a
// fresh worker.

#include <QProcess>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/measure_wire.h"
#include "base/cancel.h"
#include "model/work.h"

namespace sonaro::analyze {

// The worker's absolute path beside the program, or empty when it is not
// there (a build without FFmpeg's libraries): the check then runs the tools.
QString measure_program();
// Tests point the check at the built worker; empty restores the lookup.
void set_measure_program_override(const QString& path);

// What the worker made of one file.
struct WorkerAnswer {
    enum class Kind {
        Measured,     // `stats` holds the record
        Failed,       // the file cannot be measured: `message`
        Tools,        // measure it with the tools instead
        Skipped,      // the probe found nothing to measure
        ProbeTimeout, // the probe took longer than the probe time limit
        Stalled,      // no word from the worker for that long while measuring
        Crashed,      // the worker ended or spoke nonsense: `message` says how
    };
    Kind kind = Kind::Crashed;
    bool probed = false;           // the probe's output came (`probe` may still be empty)
    std::optional<Probe> probe;    // as the prober's output reads
    TrackStats stats;
    QString message;
};

// One worker process, started on first use and again after it has ended.
// Use it from one thread, which must be the main thread or a QThread (as
// QProcess requires); no event loop is needed.
class MeasureWorker {
public:
    explicit MeasureWorker(QString program);
    ~MeasureWorker();
    MeasureWorker(const MeasureWorker&) = delete;
    MeasureWorker& operator=(const MeasureWorker&) = delete;

    // Probes and measures one file. `raw` is the path as the system gave it,
    // when `path` is only its text. `progress` gets the share decoded so
    // far, by the length the probe gives. Throws Cancelled (the worker is killed) and SystemError when the
    // worker cannot be started.
    WorkerAnswer measure(const QString& path, const std::filesystem::path& raw, const CancelEvent* cancel,
                         const std::function<void(double ratio)>& progress = {});

    // The running worker's process id, 0 when none runs (for tests).
    qint64 process_id() const;

private:
    enum class Wait { Message, Ended, TimedOut };
    void start();
    void kill();
    Wait next(std::optional<wire::Message>& out, double limit_sec, const CancelEvent* cancel);

    QString program_;
    std::unique_ptr<QProcess> process_;
    wire::FrameReader reader_;
};

}  // namespace sonaro::analyze
