/*
 * Locates the external media tools and runs them as child processes. Each way of running takes the
 * path from require(), sets the process up with prepare() and launches it with start(). popen()
 * and open_stream() hand the running child to the caller, while run(), run_cancellable() and the
 * probes wait for its end in short slices, so that a cancel is noticed and the child killed before
 * the exception leaves. A probe passes the output of run_raw() to read_probe(), which picks the
 * first audio stream from the JSON.
 */
#include "media/ffmpeg.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>

#include "base/errors.h"
#include "base/json.h"
#include "platform/processes.h"
#include "settings/settings.h"

namespace sonaro::ffmpeg {

namespace {

constexpr double PROBE_TIMEOUT = 120.0;
constexpr int POLL_MS = 200;

// Atomic, so that one thread may change the limit while another starts a probe.
std::atomic<double> g_probe_timeout{PROBE_TIMEOUT};

// Everything every child gets: its own arguments, no shell, input from the
// null device and, on Windows, no console window flashing up.
void prepare(QProcess& p, const QString& program, const QStringList& args) {
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
}

void start(QProcess& p, const QString& tool) {
    p.start(QIODevice::ReadOnly);
    // −1 waits without a limit, so the call ends either with a child that has started or with an
    // exception, and tool_started() is not reached after a failed launch.
    if (!p.waitForStarted(-1))
        throw SystemError(tool + QStringLiteral(" を起動できません：") + p.errorString());
    platform::tool_started(p);
}

QString decode(const QByteArray& bytes, bool normalise_newlines) {
    QString s = QString::fromUtf8(bytes);
    if (normalise_newlines) {
        // The pairs go first: the other way round, "a\r\nb" would become "a\n\nb" instead of
        // "a\nb".
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return s;
}

int exit_code_of(const QProcess& p) {
    // A crashed child has no meaningful exit code; −1 makes it fail any test for zero.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void kill_and_reap(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    // Waiting after the kill collects the child, so that the QProcess is not destroyed while it
    // still runs.
    p.waitForFinished(-1);
}

}  // namespace

QString find(const QString& tool) {
    const QString name = platform::executable_name(tool);
    const QString base = settings::base_dir();
    if (!base.isEmpty()) {
        // The "ffmpeg" subfolder comes before the base folder and both before the system search,
        // so a copy placed beside the program wins over an installed one.
        for (const QString& dir : {QDir(base).filePath(QStringLiteral("ffmpeg")), base}) {
            const QFileInfo fi(QDir(dir).filePath(name));
            if (fi.isFile()) return QDir::toNativeSeparators(fi.absoluteFilePath());
        }
    }
    // findExecutable applies the platform's rules (PATHEXT on Windows) and
    // skips folders and non-executable files.
    const QString found = QStandardPaths::findExecutable(tool);
    return found.isEmpty() ? QString() : QDir::toNativeSeparators(found);
}

QString require(const QString& tool) {
    QString path = find(tool);
    if (path.isEmpty())
        throw FFmpegMissing(tool + QStringLiteral(" が見つかりません。exe と同じ場所の ffmpeg フォルダに ") + tool +
                            QStringLiteral(".exe を置いてください。"));
    return path;
}

std::unique_ptr<QProcess> popen(const QString& tool, const QStringList& args, Pipes pipes, int inherit_fd) {
    const QString program = require(tool);
    auto p = std::make_unique<QProcess>();
    prepare(*p, program, args);
    platform::prepare_tool_process(*p, inherit_fd >= 0 ? std::vector<int>{inherit_fd} : std::vector<int>{});
    // Standard output goes to the null device whatever the mode, and with Pipes::None standard
    // error does too, so the tool cannot block on a pipe that nobody reads.
    p->setStandardOutputFile(QProcess::nullDevice());
    if (pipes == Pipes::None) p->setStandardErrorFile(QProcess::nullDevice());
    start(*p, tool);
    return p;
}

Stream open_stream(const QString& tool, const QStringList& args, int inherit_fd) {
    const QString program = require(tool);
    Stream s;
    s.process = std::make_unique<QProcess>();
    prepare(*s.process, program, args);
    // The pipes object is built on the process before the launch and told of it by started()
    // afterwards; a failed launch skips that second step because start() throws.
    s.pipes = std::make_unique<platform::ToolPipes>(
        *s.process, inherit_fd >= 0 ? std::vector<int>{inherit_fd} : std::vector<int>{});
    start(*s.process, tool);
    s.pipes->started();
    return s;
}

namespace {

// run() with the raw standard output kept as bytes, for the probe.
struct RawRun {
    int exit_code = 0;
    QByteArray out;
    QByteArray err;
    bool out_too_large = false;
};

RawRun run_raw(const QString& tool, const QStringList& args, std::optional<double> timeout_sec,
               const CancelEvent* cancel, int inherit_fd = -1) {
    const QString program = require(tool);
    QProcess p;
    prepare(p, program, args);
    platform::prepare_tool_process(p, inherit_fd >= 0 ? std::vector<int>{inherit_fd} : std::vector<int>{});
    start(p, tool);
    // An absent, zero or negative timeout means no limit.
    const bool limited = timeout_sec && *timeout_sec > 0;
    QDeadlineTimer deadline = limited ? QDeadlineTimer(static_cast<qint64>(*timeout_sec * 1000.0))
                                      : QDeadlineTimer(QDeadlineTimer::Forever);
    RawRun r;
    // Every wait reads both pipes into the process's buffers as data
    // arrives, so a chatty child never blocks on a full pipe. Waiting for
    // standard output returns as soon as some has come, and standard error
    // is moved on as each pipe's worth arrives (the signal is emitted
    // inside the wait), so neither buffer grows with the time of a wait.
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] { keep_tail(r.err, p.readAllStandardError()); });
    // Standard output is kept whole, since a caller may have to parse it, and passing
    // MAX_OUTPUT_BYTES makes this return false. Standard error is cut to its tail instead and
    // cannot fail the run.
    const auto drain = [&] {
        r.out += p.readAllStandardOutput();
        keep_tail(r.err, p.readAllStandardError());
        return r.out.size() <= MAX_OUTPUT_BYTES;
    };
    p.setReadChannel(QProcess::StandardOutput);
    while (p.state() != QProcess::NotRunning) {
        // The second wait keeps the loop from spinning when the first returns early with the child
        // still running. A silent child costs two waits of 200 ms a turn, so a cancel or an
        // expired limit is noticed after about 400 ms.
        if (!p.waitForReadyRead(POLL_MS) && p.state() != QProcess::NotRunning) p.waitForFinished(POLL_MS);
        if (!drain()) {
            // The output read so far is dropped, not handed over cut short; the caller sees exit
            // code −1, the flag and the error log.
            kill_and_reap(p);
            return RawRun{-1, {}, r.err, true};
        }
        // Tested before the cancel and the deadline, so a child that ended just as the time ran
        // out still counts as finished.
        if (p.state() == QProcess::NotRunning) break;
        if (cancel && cancel->is_set()) {
            kill_and_reap(p);
            throw Cancelled{};
        }
        if (limited && deadline.hasExpired()) {
            kill_and_reap(p);
            throw ToolTimeout(tool + QStringLiteral(" が ") + QString::number(*timeout_sec) +
                              QStringLiteral(" 秒以内に終わりませんでした"));
        }
    }
    // The last bytes can arrive together with the exit, so the pipes are emptied once more, under
    // the same size limit.
    if (!drain()) return RawRun{-1, {}, r.err, true};
    r.exit_code = exit_code_of(p);
    return r;
}

}  // namespace

void keep_tail(QByteArray& log, const QByteArray& more, qint64 limit) {
    log += more;
    if (log.size() <= 2 * limit) return;
    // Cutting only at twice the limit keeps the copying linear overall.
    qsizetype cut = log.size() - limit;
    // The cut moves on to the next line start. With a limit of 100, a log of 201 bytes would be
    // cut at 101; a newline at 130 moves that to 131 and leaves 70 bytes. A newline that is the
    // very last byte is not used, as nothing would remain.
    const qsizetype line = log.indexOf('\n', cut);
    if (line >= 0 && line + 1 < log.size()) cut = line + 1;
    log.remove(0, cut);
}

RunResult run(const QString& tool, const QStringList& args, std::optional<double> timeout_sec,
              const CancelEvent* cancel) {
    const RawRun raw = run_raw(tool, args, timeout_sec, cancel);
    RunResult r;
    r.exit_code = raw.exit_code;
    r.out = decode(raw.out, true);
    r.err = decode(raw.err, true);
    r.out_too_large = raw.out_too_large;
    return r;
}

CancellableResult run_cancellable(const QString& tool, const QStringList& args, const CancelEvent* cancel,
                                  int inherit_fd) {
    auto p = popen(tool, args, Pipes::ErrorOnly, inherit_fd);
    QByteArray err;
    // Moved on as each pipe's worth arrives, also inside a wait.
    QObject::connect(p.get(), &QProcess::readyReadStandardError, [&] { keep_tail(err, p->readAllStandardError()); });
    try {
        while (p->state() != QProcess::NotRunning) {
            if (p->waitForFinished(POLL_MS)) break;
            keep_tail(err, p->readAllStandardError());  // keeps the buffer from growing twice
            // The state is tested again because the child may have ended since the wait; its
            // result then counts, even if a cancel came at the same moment.
            if (p->state() != QProcess::NotRunning) throw_if_cancelled(cancel);
        }
    } catch (...) {
        kill_and_reap(*p);
        // The log is declared after the process and so destroyed before it. Closing the channel
        // keeps late error output from reaching the lambda that refers to the log.
        p->closeReadChannel(QProcess::StandardError);
        throw;
    }
    keep_tail(err, p->readAllStandardError());
    p->closeReadChannel(QProcess::StandardError);
    return {exit_code_of(*p), decode(err, false)};
}

double probe_timeout_sec() { return g_probe_timeout.load(); }
// Anything not above zero, NaN included, restores the default. A zero must not get through, since
// run_raw() would take it for "no limit".
void set_probe_timeout_sec(double seconds) { g_probe_timeout.store(seconds > 0 ? seconds : PROBE_TIMEOUT); }

namespace {

std::optional<Probe> probe_arg(const QString& arg, int inherit_fd, const CancelEvent* cancel) {
    // Read once, so that the tool's run, the parsing and the message share one limit even if it is
    // changed meanwhile.
    const double limit = probe_timeout_sec();
    // Started before the tool: if ffprobe takes 119 of 120 seconds, about one is left for the
    // parsing.
    const QDeadlineTimer deadline(static_cast<qint64>(limit * 1000.0));
    const RawRun r =
        run_raw(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
                 QStringLiteral("-show_format"), QStringLiteral("-show_streams"), arg},
                limit, cancel, inherit_fd);
    // An empty result means that the tool ran but gave nothing usable; a timeout or a cancel
    // throws instead.
    if (r.exit_code != 0 || r.out_too_large) return std::nullopt;
    // Reading the output is part of the probe's time, and can be cancelled.
    bool stopped = false;
    // read_probe() returns an empty result for bad JSON and for a stop alike, so the lambda notes
    // which of them it was.
    std::optional<Probe> record = detail::read_probe(r.out, [&] {
        stopped = deadline.hasExpired() || (cancel && cancel->is_set());
        return stopped;
    });
    if (stopped) {
        // A cancel takes precedence over the deadline when both have come.
        throw_if_cancelled(cancel);
        throw ToolTimeout(QStringLiteral("ffprobe が ") + QString::number(limit) +
                          QStringLiteral(" 秒以内に終わりませんでした"));
    }
    return record;
}

}  // namespace

std::optional<Probe> probe(const QString& path, const CancelEvent* cancel, const std::filesystem::path& raw) {
    // Has to live until probe_arg() returns, because the child works with the argument and
    // descriptor taken from it.
    const platform::ToolInput input(path, raw);
    return probe_arg(input.arg(), input.inherit_fd(), cancel);
}

std::optional<Probe> probe_held(const QString& tool_arg, int inherit_fd, const CancelEvent* cancel) {
    return probe_arg(tool_arg, inherit_fd, cancel);
}

namespace detail {

std::optional<Probe> read_probe(const QByteArray& output, const std::function<bool()>& stop) {
    // Tags may hold bytes that are not UTF-8; they read as U+FFFD rather
    // than making the whole output unreadable.
    const std::optional<Json> doc = Json::parse(QString::fromUtf8(output).toUtf8(), stop);
    if (!doc || !doc->is_object()) return std::nullopt;
    const Json* streams = doc->find(QStringLiteral("streams"));
    if (!streams || !streams->is_array()) return std::nullopt;
    // Streams of other kinds are passed over: with a cover picture as stream 0 and sound as stream
    // 1, the record holds stream 1.
    for (const Json& s : streams->as_array()) {
        if (s.string_at(QStringLiteral("codec_type")) != QLatin1String("audio")) continue;
        Probe pr;
        const Json* format = doc->find(QStringLiteral("format"));
        // A missing or malformed "format" becomes an empty object, so that users of the record can
        // look up keys without testing its type.
        pr.format = (format && format->is_object()) ? *format : Json::object();
        pr.stream = s;
        return pr;
    }
    // Valid output without an audio stream ends like unreadable output, with no record.
    return std::nullopt;
}

}  // namespace detail

}  // namespace sonaro::ffmpeg
