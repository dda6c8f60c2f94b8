#include "desktop/playback.h"

#include <QDir>
#include <algorithm>

#include "desktop/open_files.h"
#include "base/errors.h"
#include "media/ffmpeg.h"

namespace sonaro::gui {

namespace {
QString sec(double v) { return QString::number(v, 'f', 2); }

void timing(QStringList& args, double start, std::optional<double> length, bool input_after_start,
             const QString& path) {
    args << QStringLiteral("-ss") << sec(std::max(0.0, start));
    if (input_after_start) args << QStringLiteral("-i") << path;
    if (length && *length != 0.0) args << QStringLiteral("-t") << sec(*length);
}
}  // namespace

QStringList ffplay_args(const QString& path, double start, std::optional<double> length) {
    QStringList args{QStringLiteral("-nodisp"), QStringLiteral("-autoexit"), QStringLiteral("-loglevel"),
                     QStringLiteral("quiet")};
    timing(args, start, length, false, path);
    args << path;
    return args;
}

QStringList preview_cut_args(const QString& path, double start, std::optional<double> length, const QString& out) {
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    timing(args, start, length, true, path);
    args << out;
    return args;
}

QString preview_path() { return QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("sonaro_preview.wav"))); }

Player::~Player() {
    // The owner is going away: nobody is left to tell.
    on_end_ = nullptr;
    stop();
}

void Player::ended() {
    if (on_end_) on_end_();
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
    if (was_running) ended();
}

Player::Outcome Player::play(const QString& path, double start, std::optional<double> length) {
    stop();
    try {
        if (!ffmpeg::find(QStringLiteral("ffplay")).isEmpty()) {
            proc_ = ffmpeg::popen(QStringLiteral("ffplay"), ffplay_args(path, start, length), ffmpeg::Pipes::None);
            // Queued: the handler may start the next playback, which must not
            // delete this process inside its own signal.
            QObject::connect(proc_.get(), &QProcess::finished, proc_.get(), [this] { ended(); },
                             Qt::QueuedConnection);
            return Outcome::Playing;
        }
        // Without ffplay the window waits for the cut: ten seconds of audio
        // for a finding take a moment, a whole track longer.
        const QString out = preview_path();
        const auto r = ffmpeg::run(QStringLiteral("ffmpeg"), preview_cut_args(path, start, length, out));
        if (r.exit_code != 0) return Outcome::Failed;
        return desktop::open_path(out) ? Outcome::HandedOver : Outcome::Failed;
    } catch (const std::exception&) {
        // A missing or failing tool plays nothing and says nothing.
        return Outcome::Failed;
    }
}

}  // namespace sonaro::gui
