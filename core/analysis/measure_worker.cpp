/*
 * Drives a separate measuring process from the calling side: sends it one file's request at a time
 * and turns the frames that come back into a single answer. A request starts the process when none
 * is running, and a process that answered properly is left running for the next file. Each frame
 * passes through the same reader, which must be emptied whenever the process is replaced.
 * Cancelling, a time limit, an early end or a message out of order all kill the process, so that
 * no late reply to one file can be taken for the next one's.
 */
#include "analysis/measure_worker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <type_traits>

#include "base/errors.h"
#include "media/ffmpeg.h"
#include "platform/processes.h"
#include "settings/settings.h"

namespace sonaro::analyze {

namespace {

// Longest single wait for output, and so roughly how late a cancel or an expired limit is noticed.
constexpr int POLL_MS = 100;
// A worker told to stop (its input closed) gets this long to go by itself.
constexpr int EXIT_GRACE_MS = 2000;

std::mutex g_override_lock;
QString& override_path() {
    static QString path;
    return path;
}

const QString CRASHED = QStringLiteral("測定用のプロセスが異常終了しました");
const QString GARBLED = QStringLiteral("測定用のプロセスから読めない応答が返りました");

// The path's native bytes, for a name that is not text; Windows names are
// always text, and travel as `path`. A template, so that the branch that
// does not apply to this system's path type is never compiled.
template <typename Path>
QByteArray native_bytes(const Path& raw) {
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        return QByteArray::fromStdString(raw.native());
    } else {
        return {};
    }
}

}  // namespace

// An override wins and is returned as given, without the file check that the looked-up path must
// pass. The lock covers only the override, not the lookup.
QString measure_program() {
    {
        std::lock_guard g(g_override_lock);
        if (!override_path().isEmpty()) return override_path();
    }
    const QString base = settings::base_dir();
    if (base.isEmpty()) return {};
    const QFileInfo fi(QDir(base).filePath(platform::executable_name(QStringLiteral("sonaro-measure"))));
    return fi.isFile() && fi.isExecutable() ? QDir::toNativeSeparators(fi.absoluteFilePath()) : QString();
}

void set_measure_program_override(const QString& path) {
    std::lock_guard g(g_override_lock);
    override_path() = path;
}

MeasureWorker::MeasureWorker(QString program) : program_(std::move(program)) {}

MeasureWorker::~MeasureWorker() {
    if (!process_) return;
    // End of input is the worker's sign to go; a worker busy elsewhere
    // (it should not be) is killed.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(EXIT_GRACE_MS)) kill();
}

qint64 MeasureWorker::process_id() const {
    // An ended process stays in `process_` until the next start or kill, so the pointer alone does
    // not tell whether one runs.
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

void MeasureWorker::start() {
    auto p = std::make_unique<QProcess>();
    platform::prepare_tool_process(*p);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program_, {}, QIODevice::ReadWrite);
    if (!p->waitForStarted(-1))
        throw SystemError(QStringLiteral("測定用のプロセスを起動できません：") + program_ + QStringLiteral("（") +
                          p->errorString() + QStringLiteral("）"));
    platform::tool_started(*p);
    // Stored only once it runs: when the start throws, the members are as they were. The reader is
    // emptied because the previous process may have ended in the middle of a frame.
    process_ = std::move(p);
    reader_ = {};
}

void MeasureWorker::kill() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(-1);
    }
    process_.reset();
    reader_ = {};
}

// Waits for one message; `process_` must be set. Wait::Message with `out` empty means that
// something came but could not be read.
MeasureWorker::Wait MeasureWorker::next(std::optional<wire::Message>& out, double limit_sec, const CancelEvent* cancel) {
    const QDeadlineTimer deadline(static_cast<qint64>(limit_sec * 1000.0));
    for (;;) {
        // Frames already buffered go first, since one read may bring several.
        if (const std::optional<QByteArray> payload = reader_.next()) {
            out = wire::parse(*payload);
            return Wait::Message;
        }
        if (reader_.broken()) {
            out.reset();
            return Wait::Message;
        }
        if (cancel && cancel->is_set()) {
            kill();
            throw Cancelled();
        }
        // The process may have written its last frames just before it ended, so what is left in
        // the pipe is read before the end is reported. Further frames from that read are found by
        // the next call, at the top of the loop.
        if (process_->state() == QProcess::NotRunning) {
            reader_.feed(process_->readAllStandardOutput());
            if (const std::optional<QByteArray> payload = reader_.next()) {
                out = wire::parse(*payload);
                return Wait::Message;
            }
            return Wait::Ended;
        }
        if (deadline.hasExpired()) return Wait::TimedOut;
        // The result is not needed: after data, a timeout or an exit alike, the next round looks
        // at the reader and the state again.
        process_->waitForReadyRead(POLL_MS);
        reader_.feed(process_->readAllStandardOutput());
    }
}

WorkerAnswer MeasureWorker::measure(const QString& path, const std::filesystem::path& raw, const CancelEvent* cancel,
                                    const std::function<void(double)>& progress) {
    throw_if_cancelled(cancel);
    if (!process_ || process_->state() == QProcess::NotRunning) start();
    WorkerAnswer answer;
    const auto ended = [&](const QString& why) {
        kill();
        answer.kind = WorkerAnswer::Kind::Crashed;
        answer.message = why;
        return answer;
    };
    process_->write(wire::frame(wire::Request{path, native_bytes(raw)}));
    // The limit starts anew for each message, so a long decode may exceed it in total as long as
    // progress keeps coming.
    const double limit = ffmpeg::probe_timeout_sec();
    std::optional<wire::Message> m;
    double expected_frames = 1.0;  // by the probe, for the progress
    for (;;) {
        switch (next(m, limit, cancel)) {
        case Wait::Ended:
            return ended(CRASHED);
        case Wait::TimedOut:
            kill();
            answer.kind = answer.probed ? WorkerAnswer::Kind::Stalled : WorkerAnswer::Kind::ProbeTimeout;
            return answer;
        case Wait::Message:
            break;
        }
        if (!m) return ended(GARBLED);
        if (const auto* p = std::get_if<wire::Probe>(&*m)) {
            if (answer.probed) return ended(GARBLED);
            // Set even when the probe cannot be read: from here on a timeout counts as Stalled,
            // not ProbeTimeout.
            answer.probed = true;
            // The prober's exit code and output, read as the prober's are.
            if (p->exit_code == 0) answer.probe = ffmpeg::detail::read_probe(p->output);
            if (answer.probe) {
                AudioFile a;
                a.probe = answer.probe;
                // 200 s at 48000 Hz expects 9,600,000 frames, so 2,400,000 decoded report 0.25.
                // The lower bound of 1 keeps the division valid when the duration or rate is 0,
                // and the ratio is capped at 1.0 when the file runs longer than its probe said.
                expected_frames = std::max(1.0, a.probe_duration() * a.sample_rate());
            }
            continue;
        }
        // Nothing else may come before the probe.
        if (!answer.probed) return ended(GARBLED);
        if (const auto* g = std::get_if<wire::Progress>(&*m)) {
            if (progress) progress(std::min(1.0, static_cast<double>(g->frames) / expected_frames));
        } else if (auto* s = std::get_if<wire::Stats>(&*m)) {
            answer.kind = WorkerAnswer::Kind::Measured;
            answer.stats = std::move(s->stats);
            return answer;
        } else if (const auto* f = std::get_if<wire::Failed>(&*m)) {
            answer.kind = WorkerAnswer::Kind::Failed;
            answer.message = f->message;
            return answer;
        } else if (std::holds_alternative<wire::Tools>(*m)) {
            answer.kind = WorkerAnswer::Kind::Tools;
            return answer;
        } else if (std::holds_alternative<wire::Skipped>(*m)) {
            answer.kind = WorkerAnswer::Kind::Skipped;
            return answer;
        } else {
            // Only a Request is left here, which the worker has no reason to send.
            return ended(GARBLED);
        }
    }
}

}  // namespace sonaro::analyze
