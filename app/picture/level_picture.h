#pragma once
// The picture strip of the detail area: the selected track's levels over
// time with its finding marks, or the work's loudness and true peak per
// track. Hovering tells the time and level; a click on a mark or a dot and a
// double click hand the choice to the window through the callbacks.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"
#include "picture/track_picture.h"
#include "picture/work_picture.h"
#include "settings/settings.h"

class QPainter;

namespace sonaro::gui {

class LevelPicture : public QWidget {
public:
    static constexpr int HEIGHT = 90;

    explicit LevelPicture(QWidget* parent = nullptr);

    enum class Mode { None, Track, Work };
    Mode mode() const { return mode_; }

    // `selected` is the index in `findings` of the selected finding.
    void show_track(const AudioFile& file, const std::vector<Finding>& findings, const Thresholds& t,
                    std::optional<std::size_t> selected = std::nullopt);
    void show_work(const Work& work, const std::vector<Finding>& findings, const Thresholds& t);
    void clear();

    // What is shown, for the window and the tests.
    const std::optional<picture::TrackPicture>& track() const { return track_; }
    const std::optional<picture::WorkPicture>& work() const { return work_; }
    QString track_rel() const { return mode_ == Mode::Track ? file_.rel : QString(); }
    QString track_path() const { return mode_ == Mode::Track ? file_.path : QString(); }
    // The line at the time a playback of the shown track has reached;
    // nullopt hides it.
    void set_playhead(std::optional<double> seconds);
    std::optional<double> playhead() const { return playhead_; }
    std::optional<std::size_t> selected() const { return selected_; }
    // Where a finding's mark or a track's dot is painted.
    std::optional<QPoint> mark_point(std::size_t finding) const;
    std::optional<QPoint> dot_point(std::size_t file) const;
    // The text of the tip at a point (empty where there is nothing to say).
    QString tip_at(const QPointF& pos) const;

    std::function<void(std::size_t finding)> on_mark;  // a mark was clicked
    std::function<void(double seconds)> on_play;       // double click on a track's strip
    std::function<void(std::size_t file)> on_track;    // a work picture's dot or bar was clicked

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void rebuild();
    void paint_caption(QPainter& g) const;

    Mode mode_ = Mode::None;
    AudioFile file_;  // a copy: the work it came from may be replaced meanwhile
    std::vector<Finding> findings_;
    Thresholds thresholds_;
    std::optional<std::size_t> selected_;
    std::optional<double> playhead_;
    std::optional<picture::TrackPicture> track_;
    std::optional<picture::WorkPicture> work_;
};

}  // namespace sonaro::gui
