/*
 * Keeps a copy of what it is told to show, turns it into a track picture or a work picture, and
 * paints that into the strip. At most one of track_ and work_ is set, and painting, tips, clicks
 * and the cursor branch on which one it is. The track picture depends on the plot's width, so
 * rebuild() makes it; the work picture is made once in show_work(). Painting and hit testing pass
 * the same rect() to the painter functions, so a click lands on what is drawn.
 */
#include "picture/level_picture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "display/display.h"
#include "display/palette.h"
#include "picture/painter.h"

namespace sonaro::gui {

LevelPicture::LevelPicture(QWidget* parent) : QWidget(parent) {
    setFixedHeight(HEIGHT);
    setMinimumWidth(200);
    // Without tracking, Qt sends move events only while a button is held, and the tips and the
    // hand cursor would not follow the pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LevelPicture::show_track(const AudioFile& file, const std::vector<Finding>& findings, const Thresholds& t,
                              std::optional<std::size_t> selected) {
    // The playhead survives when the same path is shown again, for instance with another
    // selection. The test has to run before mode_ and file_ are overwritten.
    if (mode_ != Mode::Track || file_.path != file.path) playhead_.reset();
    mode_ = Mode::Track;
    file_ = file;
    findings_ = findings;
    thresholds_ = t;
    selected_ = selected;
    work_.reset();
    rebuild();
}

void LevelPicture::show_work(const Work& work, const std::vector<Finding>& findings, const Thresholds& t) {
    mode_ = Mode::Work;
    file_ = {};
    playhead_.reset();
    findings_ = findings;
    thresholds_ = t;
    selected_.reset();
    track_.reset();
    // Unlike the track picture this one takes no width, so a resize only has to repaint it.
    work_ = picture::work_picture(work, findings, t);
    update();
}

void LevelPicture::clear() {
    mode_ = Mode::None;
    file_ = {};
    playhead_.reset();
    findings_.clear();
    selected_.reset();
    track_.reset();
    work_.reset();
    update();
}

void LevelPicture::set_playhead(std::optional<double> seconds) {
    // Outside Track mode any time turns into nullopt, so no line is kept for a picture without a
    // time axis.
    if (mode_ != Mode::Track) seconds.reset();
    if (seconds == playhead_) return;
    playhead_ = seconds;
    update();
}

void LevelPicture::rebuild() {
    // The envelope has one column per pixel of the plot, so it is made
    // again whenever the width changes.
    if (mode_ == Mode::Track) track_ = picture::track_picture(file_, findings_, thresholds_, track_columns(rect()));
    update();
}

std::optional<QPoint> LevelPicture::mark_point(std::size_t finding) const {
    if (!track_) return std::nullopt;
    const QRect plot = track_plot(rect());
    for (const picture::Mark& m : track_->marks)
        if (m.finding == finding)
            return QPoint(static_cast<int>(std::round(x_of_time(plot, *track_, m.time))), plot.top() + plot.height() / 2);
    return std::nullopt;
}

std::optional<QPoint> LevelPicture::dot_point(std::size_t file) const {
    if (!work_) return std::nullopt;
    const WorkLayout l = work_layout(rect());
    // `file` is matched against each track's own file value, not its position. A track without
    // loudness has no dot, though dot_center() would still give a point for it.
    for (std::size_t i = 0; i < work_->tracks.size(); ++i)
        if (work_->tracks[i].file == file && work_->tracks[i].lufs) return dot_center(l, *work_, i).toPoint();
    return std::nullopt;
}

QString LevelPicture::tip_at(const QPointF& pos) const {
    if (track_) {
        // A mark goes before the level, and its hit area reaches above the plot, where there is no
        // level to tell.
        if (const auto f = mark_at(rect(), *track_, pos); f && *f < findings_.size()) {
            const Finding& x = findings_[*f];
            return display::time_text(x.time) + QStringLiteral("  [") + x.code + QStringLiteral("] ") + x.title;
        }
        const QRect plot = track_plot(rect());
        if (!plot.contains(pos.toPoint()) || track_->columns.empty()) return {};
        const double t = time_of_x(plot, *track_, pos.x());
        // The column under the pointer; its highest block is the level heard.
        const auto it = std::upper_bound(track_->columns.begin(), track_->columns.end(), t,
                                         [](double v, const picture::Column& c) { return v < c.end; });
        // The search needs the ends in ascending order and gives the first column that ends after
        // t: with ends 1.0 and 2.0, a time of 1.0 falls in the second. At the very end of the
        // track no column ends later, and the last one is taken.
        const picture::Column& c = it == track_->columns.end() ? track_->columns.back() : *it;
        const double level = c.high <= track_->floor_db ? -INFINITY : c.high;
        return display::time_text(t) + QStringLiteral("  ") + display::level_text(level, QStringLiteral("dB"));
    }
    if (work_) {
        const auto i = track_at(rect(), *work_, pos);
        if (!i) return {};
        const picture::TrackLevel& t = work_->tracks[*i];
        QString s = QString::number(t.number) + QStringLiteral("  ") + t.rel;
        if (t.measured)
            s += QStringLiteral("\n") + display::level_text(t.lufs, QStringLiteral("LUFS")) + QStringLiteral(" ／ ") +
                 display::level_text(t.true_peak, QStringLiteral("dBTP"));
        return s;
    }
    return {};
}

void LevelPicture::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), palette().window());
    if (track_) {
        paint_track(g, rect(), *track_, selected_);
        paint_caption(g);
        if (playhead_) {
            const QRect plot = track_plot(rect());
            // Rounded as the marks are in paint_track(), so the line falls on a mark at the same
            // time.
            const double x = std::round(x_of_time(plot, *track_, *playhead_)) + 0.5;
            g.setPen(QPen(palette().windowText().color(), 1.5));
            g.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + 1));
        }
    } else if (work_) {
        paint_work(g, rect(), *work_);
    } else if (mode_ == Mode::Track) {
        g.setPen(QColor::fromRgb(display::MUTED_RGB));
        g.drawText(rect(), Qt::AlignCenter, QStringLiteral("このトラックは測定できませんでした"));
    }
}

void LevelPicture::paint_caption(QPainter& g) const {
    // The name of the track shown, so that the picture says what it is
    // whichever list chose it. Below the marks' heads, on a veil that keeps
    // the levels behind it visible.
    const QRect plot = track_plot(rect());
    QFont font = g.font();
    font.setPointSizeF(8.0);
    g.setFont(font);
    const QFontMetrics fm(font);
    // Two fifths for the name and two fifths for the note keep them apart: at the minimum width of
    // 200 the plot has 156 pixels, and two texts of 62 with their padding and margins take 152.
    const QString text = fm.elidedText(file_.name(), Qt::ElideMiddle, plot.width() * 2 / 5);
    const QRect box(plot.left() + 6, plot.top() + 10, fm.horizontalAdvance(text) + 8, fm.height() + 2);
    QColor veil = palette().base().color();
    veil.setAlpha(200);
    g.fillRect(box, veil);
    g.setPen(palette().windowText().color());
    g.drawText(box, Qt::AlignCenter, text);

    // Hum has no place in time: its note stands in the opposite corner.
    if (!track_ || track_->hum_note.isEmpty()) return;
    const QString note = fm.elidedText(track_->hum_note, Qt::ElideRight, plot.width() * 2 / 5);
    const int width = fm.horizontalAdvance(note) + 8;
    const QRect hum_box(plot.right() - 6 - width, plot.top() + 10, width, fm.height() + 2);
    g.fillRect(hum_box, veil);
    g.setPen(QColor::fromRgb(display::sev_rgb(QStringLiteral("I"))));
    g.drawText(hum_box, Qt::AlignCenter, note);
}

void LevelPicture::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    rebuild();
}

void LevelPicture::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (track_) {
        if (const auto f = mark_at(rect(), *track_, e->position()); f && on_mark) on_mark(*f);
    } else if (work_) {
        if (const auto i = track_at(rect(), *work_, e->position()); i && on_track) on_track(work_->tracks[*i].file);
    }
}

// Qt sends a press before the double click, so on a mark on_mark comes first and on_play second.
void LevelPicture::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !track_) return QWidget::mouseDoubleClickEvent(e);
    const QRect plot = track_plot(rect());
    // Four pixels beside the plot still count; time_of_x() clamps them to the start or the end.
    if (e->position().x() < plot.left() - 4 || e->position().x() > plot.right() + 4) return;
    // On a mark, around the mark's own time rather than the pixel's.
    double t = time_of_x(plot, *track_, e->position().x());
    if (const auto f = mark_at(rect(), *track_, e->position()))
        for (const picture::Mark& m : track_->marks)
            if (m.finding == *f) t = m.time;
    if (on_play) on_play(t);
}

void LevelPicture::mouseMoveEvent(QMouseEvent* e) {
    const QString tip = tip_at(e->position());
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(e->globalPosition().toPoint(), tip, this);
    const bool hand = (track_ && mark_at(rect(), *track_, e->position())) ||
                      (work_ && track_at(rect(), *work_, e->position()));
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LevelPicture::leaveEvent(QEvent* e) {
    QToolTip::hideText();
    QWidget::leaveEvent(e);
}

}  // namespace sonaro::gui
