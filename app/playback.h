#pragma once
// Preview playback: ffplay without a window, or, without ffplay, an excerpt
// cut into a WAV file that the system's player opens.

#include <QProcess>
#include <QString>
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
    // Stops any playback first. False when nothing could be played.
    bool play(const QString& path, double start = 0.0, std::optional<double> length = std::nullopt);
    void stop();
    QProcess* process() const { return proc_.get(); }

private:
    std::unique_ptr<QProcess> proc_;
};

}  // namespace sonaro::gui
