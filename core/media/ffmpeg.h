#pragma once
// Locating and running the FFmpeg tools (ffmpeg, ffprobe, ffplay) as child
// processes: argument lists only, standard input from the null device.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "model/work.h"

namespace sonaro::ffmpeg {

// The tool's absolute path, or empty when it cannot be found. Searches
// "<program folder>/ffmpeg", the program folder, then the search path;
// nothing is cached.
QString find(const QString& tool);
// The path, or throws FFmpegMissing with the user-facing message.
QString require(const QString& tool);

struct RunResult {
    int exit_code = 0;
    QString out;  // UTF-8 with replacement, CR LF and lone CR turned into LF
    QString err;
};

// Runs to the end, draining both outputs at once. With a timeout (seconds,
// > 0) a tool still running then is killed and reaped, and ToolTimeout is
// thrown. With a cancel event, a set event seen while the tool still runs
// (polled every 0.2 s) kills and reaps it and throws Cancelled. A tool that
// cannot be started throws SystemError.
RunResult run(const QString& tool, const QStringList& args, std::optional<double> timeout_sec = std::nullopt,
              const CancelEvent* cancel = nullptr);

struct CancellableResult {
    int exit_code = 0;
    QString err;  // standard error, UTF-8 with replacement
};
// Standard output to the null device; polls the cancel event every 0.2 s;
// on cancel kills and reaps the tool and throws Cancelled. Standard error is
// drained while waiting; after the exit only what is already available is
// read, so a grandchild holding the pipe open cannot stall the call.
CancellableResult run_cancellable(const QString& tool, const QStringList& args, const CancelEvent* cancel = nullptr);

// Which outputs the caller wants to read; the others go to the null device.
enum class Pipes { None, Both, ErrorOnly };
// Starts the tool and hands the running process to the caller, which must
// use it on the calling thread through the waitFor* calls (no event loop is
// needed, but the thread must be the main thread or a QThread, as QProcess
// requires). Throws FFmpegMissing, or SystemError when the start fails.
std::unique_ptr<QProcess> popen(const QString& tool, const QStringList& args, Pipes pipes);

// The probe timeout in seconds; tests shorten it.
double probe_timeout_sec();
void set_probe_timeout_sec(double seconds);

// The probe record of a file, or nullopt when the prober fails, prints no
// valid JSON or finds no audio stream. Throws ToolTimeout, FFmpegMissing or
// SystemError (the prober cannot be started), and Cancelled when the
// optional event is set while the prober runs (a probe of a file held only
// in cloud storage can take minutes).
std::optional<Probe> probe(const QString& path, const CancelEvent* cancel = nullptr);

}  // namespace sonaro::ffmpeg
