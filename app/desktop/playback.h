#pragma once
// Preview playback: ffplay without a window, or, without ffplay, an excerpt
// cut into a WAV file that the system's player opens.

#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace sonaro::gui {

// Start and length as the tools take them: two decimals, start not below 0.
QStringList ffplay_args(const QString& path, double start, std::optional<double> length);
QStringList preview_cut_args(const QString& path, double start, std::optional<double> length, const QString& out);
QString preview_path();  // "sonaro_preview.wav" in the temporary folder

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

    // Called on the window thread whenever a running ffplay ends: by itself,
    // by stop() or by the next play().
    void set_end_handler(std::function<void()> handler) { on_end_ = std::move(handler); }

private:
    void ended();

    std::unique_ptr<QProcess> proc_;
    std::function<void()> on_end_;
};

}  // namespace sonaro::gui
