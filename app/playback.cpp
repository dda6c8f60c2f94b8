/*
 * Plays a stretch of an audio file through an ffplay child process, or has ffmpeg cut it into a
 * temporary WAV for the desktop's default application. Both argument lists take position and
 * length from one helper. The ffplay branch alone fills proc_, so stop() can end that playback but
 * has no hold on an external player.
 */
#include "playback.h"

#include <QDir>
#include <algorithm>

#include "platform.h"
#include "base/errors.h"
#include "media/ffmpeg.h"

namespace sonaro::gui {

namespace {
QString _sec(double v) { return QString::number(v, 'f', 2); }

void _timing(QStringList& args, double start, std::optional<double> length, bool input_after_start,
             const QString& path) {
    // A start before the file is clamped but the length is kept: -2.0 with length 10.0 gives "-ss
    // 0.00 -t 10.00", which covers seconds 0 to 10.
    args << QStringLiteral("-ss") << _sec(std::max(0.0, start));
    if (input_after_start) args << QStringLiteral("-i") << path;
    // A length of 0 counts as none, so the stretch runs to the end of the file.
    if (length && *length != 0.0) args << QStringLiteral("-t") << _sec(*length);
}
}  // namespace

QStringList ffplay_args(const QString& path, double start, std::optional<double> length) {
    QStringList args{QStringLiteral("-nodisp"), QStringLiteral("-autoexit"), QStringLiteral("-loglevel"),
                     QStringLiteral("quiet")};
    _timing(args, start, length, false, path);
    args << path;
    return args;
}

QStringList preview_cut_args(const QString& path, double start, std::optional<double> length, const QString& out) {
    // The output path is the same for each preview, so -y must let ffmpeg overwrite the last one
    // without asking.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    _timing(args, start, length, true, path);
    args << out;
    return args;
}

QString preview_path() { return QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("sonaro_preview.wav"))); }

Player::~Player() { stop(); }

void Player::stop() {
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        proc_->kill();
        proc_->waitForFinished(2000);
    }
    proc_.reset();
}

bool Player::play(const QString& path, double start, std::optional<double> length) {
    stop();
    try {
        if (!ffmpeg::find(QStringLiteral("ffplay")).isEmpty()) {
            proc_ = ffmpeg::popen(QStringLiteral("ffplay"), ffplay_args(path, start, length), ffmpeg::Pipes::None);
            return true;
        }
        // Without ffplay the window waits for the cut: ten seconds of audio
        // for a finding take a moment, a whole track longer.
        const QString out = preview_path();
        const auto r = ffmpeg::run(QStringLiteral("ffmpeg"), preview_cut_args(path, start, length, out));
        // The file may still hold an earlier excerpt, which must not be opened after a failed cut.
        if (r.exit_code != 0) return false;
        return platform::open_path(out);
    } catch (const std::exception&) {
        // A missing or failing tool plays nothing and says nothing.
        return false;
    }
}

}  // namespace sonaro::gui
