#pragma once
// Preview playback: ffplay without a window, or, without ffplay, an excerpt
// cut into a WAV file that the system's player opens.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace sonaro::gui {

// Start and length as the tools take them: two decimals, start not below 0.
QStringList ffplay_args(const QString& path, double start, std::optional<double> length);
QStringList preview_cut_args(const QString& path, double start, std::optional<double> length, const QString& out);
QString preview_path();
// Why ffplay played nothing, from its error lines, for the status bar.
QString ffplay_failure(const QStringList& lines, int exit_code);  // "sonaro_preview.wav" in the temporary folder

class Player {
public:
    ~Player();

    enum class Outcome {
        Playing,  // ffplay runs; the end handler is called when it stops
        HandedOver,  // the excerpt was opened in the system's player
        Failed,   // nothing could be played
    };
    // Stops any playback first.
    Outcome play(const QString& path, double start = 0.0, std::optional<double> length = std::nullopt);
    // Stops ffplay if it runs; the end handler is called as at a natural end.
    void stop();
    QProcess* process() const { return proc_.get(); }
    bool playing() const { return proc_ && proc_->state() != QProcess::NotRunning; }
    // Where in its file the running playback is now, estimated from the
    // start it was given and the time since; nullopt when nothing plays.
    std::optional<double> position() const;
    const QString& path() const { return path_; }
    // Why the last play() gave Failed.
    const QString& failure() const { return failure_; }

    // Called on the window thread whenever a running ffplay ends: by itself,
    // by stop() or by the next play(). `failure` says why ffplay could not
    // play (it ended with an error, e.g. no audio device), else is empty.
    void set_end_handler(std::function<void(const QString& failure)> handler) { on_end_ = std::move(handler); }

private:
    void ended(const QString& failure);
    void finished(int exit_code, QProcess::ExitStatus status);

    std::unique_ptr<QProcess> proc_;
    std::function<void(const QString&)> on_end_;
    QString path_;
    QString failure_;
    double start_ = 0.0;
    std::optional<double> length_;
    QElapsedTimer since_;
};

}  // namespace sonaro::gui
