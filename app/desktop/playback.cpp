#include "desktop/playback.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

#include "desktop/open_files.h"
#include "base/errors.h"
#include "files/output_file.h"
#include "media/ffmpeg.h"

namespace sonaro::gui {

namespace {
constexpr qint64 FAILED_START_MS = 1000;

QString sec(double v) { return QString::number(v, 'f', 2); }

void timing(QStringList& args, double start, std::optional<double> length, bool input_after_start,
             const QString& path) {
    args << QStringLiteral("-ss") << sec(std::max(0.0, start));
    if (input_after_start) args << QStringLiteral("-i") << path;
    if (length && *length != 0.0) args << QStringLiteral("-t") << sec(*length);
}
}  // namespace

QStringList ffplay_args(const QString& path, double start, std::optional<double> length) {
    // Errors only: they say why nothing could be played.
    QStringList args{QStringLiteral("-nodisp"), QStringLiteral("-autoexit"), QStringLiteral("-loglevel"),
                     QStringLiteral("error")};
    timing(args, start, length, false, path);
    args << path;
    return args;
}

QStringList preview_cut_args(const QString& path, double start, std::optional<double> length, const QString& out) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    timing(args, start, length, true, path);
    // The output may be named by a descriptor, which carries no extension.
    args << QStringLiteral("-f") << QStringLiteral("wav") << out;
    return args;
}

QString ffplay_failure(const QStringList& lines, int exit_code) {
    // SDL names the audio output in every message about it ("audio open
    // failed", "Audio target 'x' not available", "SDL_OpenAudio (…)").
    for (const QString& line : lines)
        if (line.contains(QLatin1String("audio"), Qt::CaseInsensitive))
            return QStringLiteral("音声の出力先（サウンドデバイス）を開けません");
    // The first line names the cause; later ones are consequences or hints.
    if (!lines.isEmpty()) return lines.front().trimmed();
    return QStringLiteral("ffplay が終了コード %1 で終わりました").arg(exit_code);
}

QString preview_path() { return QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("sonaro_preview.wav"))); }

Player::~Player() {
    // The owner is going away: nobody is left to tell.
    on_end_ = nullptr;
    stop();
}

void Player::ended(const QString& failure) {
    path_.clear();
    if (on_end_) on_end_(failure);
}

void Player::finished(int exit_code, QProcess::ExitStatus status) {
    // ffplay ends with status 0 also when it could not play at all (no
    // audio device): an error line within the first moment tells.
    const QStringList lines = QString::fromUtf8(proc_->readAllStandardError())
                                  .split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    const bool early = since_.elapsed() < FAILED_START_MS;
    QString failure;
    if (status != QProcess::NormalExit || exit_code != 0 || (early && !lines.isEmpty()))
        failure = ffplay_failure(lines, exit_code);
    ended(failure);
}

std::optional<double> Player::position() const {
    if (!playing()) return std::nullopt;
    const double at = std::max(0.0, start_) + static_cast<double>(since_.elapsed()) / 1000.0;
    if (length_ && *length_ > 0.0) return std::min(at, std::max(0.0, start_) + *length_);
    return at;
}

void Player::stop() {
    if (!proc_) return;
    // Detached first, so that the kill below reports the end once, here.
    QObject::disconnect(proc_.get(), nullptr, nullptr, nullptr);
    const bool was_running = proc_->state() != QProcess::NotRunning;
    if (was_running) {
        proc_->kill();
        proc_->waitForFinished(2000);
    }
    proc_.reset();
    if (was_running) ended(QString());
}

Player::Outcome Player::play(const QString& path, double start, std::optional<double> length) {
    stop();
    failure_.clear();
    try {
        if (!ffmpeg::find(QStringLiteral("ffplay")).isEmpty()) {
            proc_ = ffmpeg::popen(QStringLiteral("ffplay"), ffplay_args(path, start, length), ffmpeg::Pipes::ErrorOnly);
            // Queued: the handler may start the next playback, which must not
            // delete this process inside its own signal.
            QObject::connect(
                proc_.get(), &QProcess::finished, proc_.get(),
                [this](int code, QProcess::ExitStatus status) { finished(code, status); }, Qt::QueuedConnection);
            path_ = path;
            start_ = start;
            length_ = length;
            since_.start();
            return Outcome::Playing;
        }
        // Without ffplay the window waits for the cut: ten seconds of audio
        // for a finding take a moment, a whole track longer.
        // The temporary folder is shared: a link planted at the preview's
        // name must not receive the cut, so it goes through the one writer
        // like every file of ours.
        const QString out = preview_path();
        files::OutputFile file(out, files::Replace::Allowed);
        const auto r = ffmpeg::run_cancellable(QStringLiteral("ffmpeg"),
                                               preview_cut_args(path, start, length, file.tool_path()), nullptr,
                                               file.tool_fd());
        if (r.exit_code != 0) {
            failure_ = QStringLiteral("聴く部分を切り出せませんでした");
            return Outcome::Failed;
        }
        file.commit();
        if (desktop::open_path(out)) return Outcome::HandedOver;
        failure_ = QStringLiteral("音声を開くアプリが見つかりません");
        return Outcome::Failed;
    } catch (const UserError& e) {
        failure_ = e.message();
        return Outcome::Failed;
    } catch (const std::exception& e) {
        failure_ = QString::fromUtf8(e.what());
        return Outcome::Failed;
    }
}

}  // namespace sonaro::gui
