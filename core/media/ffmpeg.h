#pragma once
// Locating and running the FFmpeg tools (ffmpeg, ffprobe, ffplay) as child
// processes: argument lists only, standard input from the null device.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "model/work.h"
#include "platform/processes.h"

namespace sonaro::ffmpeg {

// The tool's absolute path, or empty when it cannot be found. Searches
// "<program folder>/ffmpeg", the program folder, then the search path;
// nothing is cached.
QString find(const QString& tool);
// The path, or throws FFmpegMissing with the user-facing message.
QString require(const QString& tool);

// A tool's outputs cost memory only up to these sizes: standard output
// beyond MAX_OUTPUT_BYTES ends the run, and of standard error only the
// last MAX_ERROR_BYTES or so are kept (whole lines).
constexpr qint64 MAX_OUTPUT_BYTES = 8 * 1024 * 1024;
constexpr qint64 MAX_ERROR_BYTES = 256 * 1024;

struct RunResult {
    int exit_code = 0;
    QString out;  // UTF-8 with replacement, CR LF and lone CR turned into LF
    QString err;  // the end of standard error, likewise
    // Standard output grew beyond MAX_OUTPUT_BYTES: the tool was killed,
    // exit_code is -1 and `out` is empty.
    bool out_too_large = false;
};

// Runs to the end, draining both outputs at once. With a timeout (seconds,
// > 0) a tool still running then is killed and reaped, and ToolTimeout is
// thrown. With a cancel event, a set event seen while the tool still runs
// (polled every 0.2 s) kills and reaps it and throws Cancelled. A tool that
// cannot be started throws SystemError.
RunResult run(const QString& tool, const QStringList& args, std::optional<double> timeout_sec = std::nullopt,
              const CancelEvent* cancel = nullptr);

// Keeps the end of a growing log within about `limit` bytes: once the text
// is twice that long, the front is cut at a line break.
void keep_tail(QByteArray& log, const QByteArray& more, qint64 limit = MAX_ERROR_BYTES);

struct CancellableResult {
    int exit_code = 0;
    QString err;  // the end of standard error, UTF-8 with replacement
};
// Standard output to the null device; polls the cancel event every 0.2 s;
// on cancel kills and reaps the tool and throws Cancelled. Standard error is
// drained while waiting; after the exit only what is already available is
// read, so a grandchild holding the pipe open cannot stall the call.
// `inherit_fd` is passed on to the tool (see platform::ToolInput).
CancellableResult run_cancellable(const QString& tool, const QStringList& args, const CancelEvent* cancel = nullptr,
                                  int inherit_fd = -1);

// Which outputs the caller wants to read; the others go to the null device.
enum class Pipes { None, ErrorOnly };
// Starts the tool and hands the running process to the caller, which must
// use it on the calling thread through the waitFor* calls (no event loop is
// needed, but the thread must be the main thread or a QThread, as QProcess
// requires). Throws FFmpegMissing, or SystemError when the start fails.
std::unique_ptr<QProcess> popen(const QString& tool, const QStringList& args, Pipes pipes, int inherit_fd = -1);

// A running tool whose standard output is a large stream, read through
// `pipes` as it comes (the same thread rules as for popen). The process
// outlives the pipes.
struct Stream {
    std::unique_ptr<QProcess> process;
    std::unique_ptr<platform::ToolPipes> pipes;
};
// Throws like popen. `inherit_fd` is passed on to the tool (see
// platform::ToolInput).
Stream open_stream(const QString& tool, const QStringList& args, int inherit_fd = -1);

// The probe timeout in seconds; tests shorten it.
double probe_timeout_sec();
void set_probe_timeout_sec(double seconds);

// The probe record of a file, or nullopt when the prober fails, prints no
// valid JSON, prints more than MAX_OUTPUT_BYTES or finds no audio stream.
// Throws ToolTimeout (the time limit covers reading the output too),
// FFmpegMissing or SystemError (the prober cannot be started), and
// Cancelled when the optional event is set while the prober runs or its
// output is read (a probe of a file held only in cloud storage can take
// minutes). `raw` is the path as the system gave it, when `path` is only
// its text.
std::optional<Probe> probe(const QString& path, const CancelEvent* cancel = nullptr,
                           const std::filesystem::path& raw = {});
// The same for a file named to the prober as `tool_arg` through the
// descriptor `inherit_fd` of ours (see files::OutputFile::tool_path), so
// that nothing put at the file's name meanwhile is read instead.
std::optional<Probe> probe_held(const QString& tool_arg, int inherit_fd, const CancelEvent* cancel = nullptr);

namespace detail {
// The probe record from the prober's standard output (see probe); `stop` as
// for Json::parse.
std::optional<Probe> read_probe(const QByteArray& output, const std::function<bool()>& stop = {});
}  // namespace detail

}  // namespace sonaro::ffmpeg
