#pragma once
// Paints the level pictures of core into any QPainter: the window's strip
// and, in the benchmark, an image. Layout and hit testing live here too, so
// that what is painted and what a click finds cannot drift apart.

#include <QPainter>
#include <QRect>
#include <cstddef>
#include <optional>

#include "picture/track_picture.h"
#include "picture/work_picture.h"

namespace sonaro::gui {

// The plot inside a track strip: room on the left for the level labels,
// above for the mark heads and below for the time axis.
QRect track_plot(const QRect& area);
// Columns to ask the picture for: one per pixel of the plot.
int track_columns(const QRect& area);

double x_of_time(const QRect& plot, const picture::TrackPicture& p, double seconds);
double time_of_x(const QRect& plot, const picture::TrackPicture& p, double x);

// `selected` is the index of the selected finding, whose mark stands out.
void paint_track(QPainter& painter, const QRect& area, const picture::TrackPicture& p,
                 std::optional<std::size_t> selected = std::nullopt);

// The mark under a point (the frontmost within a few pixels), as its
// finding's index.
std::optional<std::size_t> mark_at(const QRect& area, const picture::TrackPicture& p, const QPointF& pos);

// The work picture: loudness dots on the left, true-peak bars on the right,
// the tracks in list order with their numbers below.
struct WorkLayout {
    QRect loudness;  // plot of the loudness dots
    QRect peaks;     // plot of the true-peak bars
};
WorkLayout work_layout(const QRect& area);
QPointF dot_center(const WorkLayout& l, const picture::WorkPicture& p, std::size_t track);
void paint_work(QPainter& painter, const QRect& area, const picture::WorkPicture& p,
                std::optional<std::size_t> selected_file = std::nullopt);
// The track (index into p.tracks) whose dot or bar is under a point.
std::optional<std::size_t> track_at(const QRect& area, const picture::WorkPicture& p, const QPointF& pos);

}  // namespace sonaro::gui
