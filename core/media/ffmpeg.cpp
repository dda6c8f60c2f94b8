#include "media/ffmpeg.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>

#include "base/errors.h"
#include "base/json.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace sonaro::ffmpeg {

namespace {

constexpr double PROBE_TIMEOUT = 120.0;
constexpr int POLL_MS = 200;

std::atomic<double> g_probe_timeout{PROBE_TIMEOUT};

// Everything every child gets: its own arguments, no shell, input from the
// null device and, on Windows, no console window flashing up.
void _prepare(QProcess& p, const QString& program, const QStringList& args, bool bulk_output) {
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    platform::prepare_tool_process(p, bulk_output);
}

void _start(QProcess& p, const QString& tool) {
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw SystemError(tool + QStringLiteral(" を起動できません：") + p.errorString());
}

QString _decode(const QByteArray& bytes, bool normalise_newlines) {
    QString s = QString::fromUtf8(bytes);
    if (normalise_newlines) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return s;
}

int _exit_code(const QProcess& p) {
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void _kill_and_reap(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    p.waitForFinished(-1);
}

}  // namespace

QString find(const QString& tool) {
    const QString name = platform::executable_name(tool);
    const QString base = settings::base_dir();
    if (!base.isEmpty()) {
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

std::unique_ptr<QProcess> popen(const QString& tool, const QStringList& args, Pipes pipes) {
    const QString program = require(tool);
    auto p = std::make_unique<QProcess>();
    // With both pipes the caller reads the output in large chunks and
    // computes between reads.
    _prepare(*p, program, args, pipes == Pipes::Both);
    if (pipes == Pipes::None || pipes == Pipes::ErrorOnly) p->setStandardOutputFile(QProcess::nullDevice());
    if (pipes == Pipes::None) p->setStandardErrorFile(QProcess::nullDevice());
    _start(*p, tool);
    return p;
}

RunResult run(const QString& tool, const QStringList& args, std::optional<double> timeout_sec,
              const CancelEvent* cancel) {
    const QString program = require(tool);
    QProcess p;
    _prepare(p, program, args, false);
    _start(p, tool);
    // waitForFinished reads both pipes into the process's buffers as data
    // arrives, so a chatty child never blocks on a full pipe.
    const bool limited = timeout_sec && *timeout_sec > 0;
    QDeadlineTimer deadline = limited ? QDeadlineTimer(static_cast<qint64>(*timeout_sec * 1000.0))
                                      : QDeadlineTimer(QDeadlineTimer::Forever);
    while (p.state() != QProcess::NotRunning) {
        if (p.waitForFinished(POLL_MS) || p.state() == QProcess::NotRunning) break;
        if (cancel && cancel->is_set()) {
            _kill_and_reap(p);
            throw Cancelled{};
        }
        if (limited && deadline.hasExpired()) {
            _kill_and_reap(p);
            throw ToolTimeout(tool + QStringLiteral(" が ") + QString::number(*timeout_sec) +
                              QStringLiteral(" 秒以内に終わりませんでした"));
        }
    }
    RunResult r;
    r.exit_code = _exit_code(p);
    r.out = _decode(p.readAllStandardOutput(), true);
    r.err = _decode(p.readAllStandardError(), true);
    return r;
}

CancellableResult run_cancellable(const QString& tool, const QStringList& args, const CancelEvent* cancel) {
    auto p = popen(tool, args, Pipes::ErrorOnly);
    QByteArray err;
    try {
        while (p->state() != QProcess::NotRunning) {
            if (p->waitForFinished(POLL_MS)) break;
            err += p->readAllStandardError();  // keeps the buffer from growing twice
            if (p->state() != QProcess::NotRunning) throw_if_cancelled(cancel);
        }
    } catch (...) {
        _kill_and_reap(*p);
        p->closeReadChannel(QProcess::StandardError);
        throw;
    }
    err += p->readAllStandardError();
    p->closeReadChannel(QProcess::StandardError);
    return {_exit_code(*p), _decode(err, false)};
}

double probe_timeout_sec() { return g_probe_timeout.load(); }
void set_probe_timeout_sec(double seconds) { g_probe_timeout.store(seconds > 0 ? seconds : PROBE_TIMEOUT); }

std::optional<Probe> probe(const QString& path, const CancelEvent* cancel) {
    const RunResult r =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
             QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path},
            probe_timeout_sec(), cancel);
    if (r.exit_code != 0) return std::nullopt;
    const std::optional<Json> doc = Json::parse(r.out.toUtf8());
    if (!doc || !doc->is_object()) return std::nullopt;
    const Json* streams = doc->find(QStringLiteral("streams"));
    if (!streams || !streams->is_array()) return std::nullopt;
    for (const Json& s : streams->as_array()) {
        if (s.string_at(QStringLiteral("codec_type")) != QLatin1String("audio")) continue;
        Probe pr;
        const Json* format = doc->find(QStringLiteral("format"));
        pr.format = (format && format->is_object()) ? *format : Json::object();
        pr.stream = s;
        return pr;
    }
    return std::nullopt;
}

}  // namespace sonaro::ffmpeg
