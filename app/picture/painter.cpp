/*
 * Paints a track's levels over time and a work's loudness and peaks per track, and tells which
 * mark or track lies under a point. Nothing is kept between calls: the geometry is worked out anew
 * from the area and the picture. Painting and hit testing share track_plot, work_layout and
 * dot_center, so a change to one of these moves both together. The pictures give positions as
 * fractions, 0 at the top or left edge, which are scaled to pixels here.
 */
#include "picture/painter.h"

#include <QFont>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "checks/findings.h"
#include "display/palette.h"

namespace sonaro::gui {

namespace {

constexpr int LEFT = 38;    // level labels
constexpr int RIGHT = 6;
constexpr int TOP = 8;      // mark heads
constexpr int BOTTOM = 14;  // time labels
constexpr double HIT = 4.0;  // pixels around a mark or dot that still hit it

QColor rgb(display::Rgb c) { return QColor::fromRgb(c); }

QFont small_font() {
    // Sized below in pixels rather than points, since the margins that hold the labels are fixed
    // in pixels.
    QFont f = QGuiApplication::font();
    f.setPixelSize(10);
    return f;
}

QString level_label(double db) {
    // lround rounds halves away from zero, so -50.5 becomes −51. It has no defined result for a
    // value that is not finite, which is why paint_work tests its limits first.
    QString s = QString::number(static_cast<long long>(std::lround(db)));
    s.replace(QLatin1Char('-'), QChar(0x2212));
    return s;
}

double y_of(const QRect& plot, double frac) { return plot.top() + frac * plot.height(); }

void hline(QPainter& g, const QRect& plot, double y, const QColor& c, Qt::PenStyle style, double width = 1.0) {
    QPen pen(c, width, style);
    g.setPen(pen);
    g.drawLine(QPointF(plot.left(), y), QPointF(plot.right() + 1, y));
}

void label(QPainter& g, const QRect& box, int align, const QString& text, const QColor& c) {
    g.setPen(c);
    g.drawText(box, align, text);
}

// Labels beside a scale: one that would overlap an earlier one is left out.
class ScaleLabels {
public:
    void put(QPainter& g, const QRect& box, const QString& text, const QColor& c) {
        // Shrinking the box by a pixel above and below lets neighbours overlap by two rows before
        // one is dropped. Earlier calls win, so the order of the calls sets the priority.
        const QRect r = box.adjusted(0, 1, 0, -1);
        for (const QRect& u : used_)
            if (u.intersects(r)) return;
        used_.push_back(r);
        label(g, box, Qt::AlignRight | Qt::AlignVCenter, text, c);
    }

private:
    std::vector<QRect> used_;
};

}  // namespace

QRect track_plot(const QRect& area) {
    // An area of 600 by 90 at the origin gives a plot of 556 by 68 at (38, 8).
    return area.adjusted(LEFT, TOP, -RIGHT, -BOTTOM);
}

int track_columns(const QRect& area) { return std::max(1, track_plot(area).width()); }

double x_of_time(const QRect& plot, const picture::TrackPicture& p, double seconds) {
    return plot.left() + p.x_of(seconds) * plot.width();
}

double time_of_x(const QRect& plot, const picture::TrackPicture& p, double x) {
    if (plot.width() <= 0) return 0.0;
    // Points in the margins count as the start or the end. With the plot at 38 and 556 wide, x =
    // 316 is halfway, or 60 seconds of a track of 120.
    return std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0) * p.duration;
}

// Later layers cover earlier ones: silences, levels, threshold, frame, ticks, marks, then the time
// axis. An area with no room for a plot paints nothing.
void paint_track(QPainter& g, const QRect& area, const picture::TrackPicture& p, std::optional<std::size_t> selected) {
    const QRect plot = track_plot(area);
    if (plot.width() <= 0 || plot.height() <= 0) return;
    g.save();
    g.setFont(small_font());
    g.fillRect(plot, rgb(display::SOFT_RGB));

    for (const picture::Stretch& s : p.silences) {
        const double a = x_of_time(plot, p, s.start), b = x_of_time(plot, p, s.end);
        g.fillRect(QRectF(a, plot.top(), std::max(1.0, b - a), plot.height()), rgb(display::SILENCE_RGB));
    }

    // One filled span per column from its lowest to its highest level;
    // whole pixels, so a picture of a pixel per column paints no seams.
    // Under it, a light area from the floor, so the level reads as a mass.
    const QColor env = rgb(display::ENVELOPE_RGB), area_colour = rgb(display::ENVELOPE_AREA_RGB);
    const int floor_y = plot.bottom() + 1;
    for (const picture::Column& c : p.columns) {
        // Both edges are floored, so columns that meet in time also meet in pixels. A column gets
        // at least one pixel: 38.2 to 38.9 fills pixel 38.
        const int x0 = static_cast<int>(std::floor(x_of_time(plot, p, c.start)));
        const int x1 = std::min(plot.right() + 1, std::max(x0 + 1, static_cast<int>(std::floor(x_of_time(plot, p, c.end)))));
        const int yh = static_cast<int>(std::floor(y_of(plot, p.y_of(c.high))));
        // At least one pixel high, so a steady level still shows, but not below the floor. With
        // the plot's top at 8 and a height of 68, levels at fractions 0.25 and 0.5 fill rows 25 to
        // 41, and the light area rows 42 to 75.
        const int yl = std::min(floor_y, std::max(yh + 1, static_cast<int>(std::ceil(y_of(plot, p.y_of(c.low))))));
        if (yl < floor_y) g.fillRect(QRect(x0, yl, x1 - x0, floor_y - yl), area_colour);
        g.fillRect(QRect(x0, yh, x1 - x0, yl - yh), env);
    }

    const double ty = y_of(plot, p.y_of(p.silence_db));
    hline(g, plot, ty, rgb(display::THRESHOLD_RGB), Qt::DashLine);
    g.setPen(rgb(display::LINE_RGB));
    g.setBrush(Qt::NoBrush);
    g.drawRect(plot.adjusted(0, 0, -1, -1));
    const QColor muted = rgb(display::MUTED_RGB);
    const QFontMetrics fm(g.font());
    label(g, QRect(area.left(), plot.top() - 2, LEFT - 4, fm.height()), Qt::AlignRight | Qt::AlignTop,
          level_label(p.top_db) + QStringLiteral(" dB"), muted);
    label(g, QRect(area.left(), static_cast<int>(ty) - fm.height() / 2, LEFT - 4, fm.height()),
          Qt::AlignRight | Qt::AlignVCenter, level_label(p.silence_db), muted);

    // Clip ticks along the top edge, one per pixel at most; flat tops below
    // full scale alike, in the colour of their warning.
    const auto ticks = [&](const std::vector<double>& times, const QColor& colour) {
        g.setPen(QPen(colour, 1.0));
        // Compares with the last tick alone, so the times should come in ascending order for the
        // one-per-pixel rule to hold.
        int last = -1;
        for (const double t : times) {
            const int x = static_cast<int>(x_of_time(plot, p, t));
            if (x == last) continue;
            last = x;
            g.drawLine(x, plot.top(), x, plot.top() + 8);
        }
    };
    ticks(p.clips, rgb(display::CLIP_RGB));
    ticks(p.flats, rgb(display::sev_rgb(QStringLiteral("W"))));

    // Marks: ignored below, then information, warnings, errors, and the
    // selected one above everything.
    std::vector<const picture::Mark*> marks;
    for (const picture::Mark& m : p.marks) marks.push_back(&m);
    // Sorting by falling rank paints low ranks last, on top; -1 puts the selected mark above even
    // an error.
    const auto rank = [&](const picture::Mark* m) {
        if (selected && m->finding == *selected) return -1;
        return m->ignored ? 3 : checks::sev_order(m->sev);
    };
    std::stable_sort(marks.begin(), marks.end(),
                     [&](const picture::Mark* a, const picture::Mark* b) { return rank(a) > rank(b); });
    g.setRenderHint(QPainter::Antialiasing, true);
    for (const picture::Mark* m : marks) {
        const bool sel = selected && m->finding == *selected;
        const QColor c = m->ignored ? rgb(display::IGNORED_RGB) : rgb(display::sev_rgb(m->sev));
        // The centre of a pixel, so an antialiased line one pixel wide fills one pixel column
        // instead of tinting two. mark_at repeats this sum and must change with it.
        const double x = std::round(x_of_time(plot, p, m->time)) + 0.5;
        g.setPen(QPen(c, sel ? 2.5 : 1.0));
        g.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom() + 1));
        const double w = sel ? 6.0 : 4.0;
        QPainterPath head;
        head.moveTo(x, plot.top());
        head.lineTo(x - w, plot.top() - TOP + 1);
        head.lineTo(x + w, plot.top() - TOP + 1);
        head.closeSubpath();
        g.setPen(sel ? QPen(rgb(display::TEXT_RGB), 1.0) : Qt::NoPen);
        g.setBrush(c);
        g.drawPath(head);
    }
    g.setRenderHint(QPainter::Antialiasing, false);

    // Time axis in m:ss.
    const int max_ticks = std::max(2, plot.width() / 70);
    for (const double t : picture::time_ticks(p.duration, max_ticks)) {
        const int x = static_cast<int>(x_of_time(plot, p, t));
        g.setPen(muted);
        g.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 3);
        const QString text = checks::fmt_time(t);
        const int w = fm.horizontalAdvance(text);
        // Labels near the ends are pushed inwards: in an area 600 wide from 0, a label of 20 for a
        // tick at 594 starts at 579, not 584.
        const int left = std::clamp(x - w / 2, area.left(), area.right() - w);
        g.drawText(QRect(left, plot.bottom() + 2, w + 2, BOTTOM), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    g.restore();
}

std::optional<std::size_t> mark_at(const QRect& area, const picture::TrackPicture& p, const QPointF& pos) {
    const QRect plot = track_plot(area);
    // The band above the plot counts, so the triangular heads can be clicked; the time labels do
    // not.
    if (pos.y() < area.top() || pos.y() > plot.bottom() + 1) return std::nullopt;
    std::optional<std::size_t> best;
    // With best_rank starting at 99, the second test below also takes a first mark up to 4.75
    // pixels away, where the first test alone would stop short of 4.25.
    double best_d = HIT + 0.5;
    int best_rank = 99;
    for (const picture::Mark& m : p.marks) {
        const double d = std::abs(std::round(x_of_time(plot, p, m.time)) + 0.5 - pos.x());
        const int rank = m.ignored ? 3 : checks::sev_order(m.sev);
        // Nearest first; among equally near marks the one painted on top.
        if (d < best_d - 0.25 || (std::abs(d - best_d) <= 0.25 && rank < best_rank)) {
            best = m.finding;
            best_d = d;
            best_rank = rank;
        }
    }
    return best;
}

// The gap holds the labels of the peak scale. An area of 600 by 90 at the origin gives a loudness
// panel 316 wide from 38 and a peak panel 194 wide from 400, both 72 high. In too narrow an area
// both widths stop at 0.
WorkLayout work_layout(const QRect& area) {
    const QRect inner = area.adjusted(LEFT, 4, -RIGHT, -BOTTOM);
    const int gap = 46;
    const int lw = std::max(0, (inner.width() - gap) * 62 / 100);
    WorkLayout l;
    l.loudness = QRect(inner.left(), inner.top(), lw, inner.height());
    l.peaks = QRect(inner.left() + lw + gap, inner.top(), std::max(0, inner.width() - lw - gap), inner.height());
    return l;
}

namespace {

// The middle of the track's slot: four tracks in a plot 316 wide from 38 have slots of 79, so the
// first sits at 77.5.
double slot_x(const QRect& plot, std::size_t n, std::size_t i) {
    return plot.left() + (static_cast<double>(i) + 0.5) * plot.width() / static_cast<double>(std::max<std::size_t>(1, n));
}

void numbers(QPainter& g, const QRect& plot, const picture::WorkPicture& p, const QFontMetrics& fm) {
    const std::size_t n = p.tracks.size();
    const int widest = fm.horizontalAdvance(QString::number(n)) + 4;
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(std::max<std::size_t>(1, n));
    // Leaves out numbers when slots are narrower than the text: slots of 4.85 and a widest text of
    // 16 give 4, so the 1st, 5th and 9th tracks get one. The 0.01 avoids a division by zero.
    const auto every = static_cast<std::size_t>(std::max(1.0, std::ceil(widest / std::max(slot, 0.01))));
    g.setPen(rgb(display::MUTED_RGB));
    for (std::size_t i = 0; i < n; ++i) {
        if (i % every != 0) continue;
        const QString t = QString::number(p.tracks[i].number);
        const int x = static_cast<int>(slot_x(plot, n, i));
        g.drawText(QRect(x - widest, plot.bottom() + 2, 2 * widest, BOTTOM), Qt::AlignHCenter | Qt::AlignVCenter, t);
    }
}

}  // namespace

// `track` is a position in p.tracks and must be in range. A track without a loudness gets a point
// at the panel's floor; paint_work and track_at test for that case before they use it.
QPointF dot_center(const WorkLayout& l, const picture::WorkPicture& p, std::size_t track) {
    const picture::TrackLevel& t = p.tracks[track];
    const double y = t.lufs ? l.loudness.top() + p.y_of_lufs(*t.lufs) * l.loudness.height() : l.loudness.bottom();
    return {slot_x(l.loudness, p.tracks.size(), track), y};
}

void paint_work(QPainter& g, const QRect& area, const picture::WorkPicture& p, std::optional<std::size_t> selected_file) {
    const WorkLayout l = work_layout(area);
    if (l.loudness.width() <= 0 || l.loudness.height() <= 0) return;
    g.save();
    g.setFont(small_font());
    const QFontMetrics fm(g.font());
    const QColor muted = rgb(display::MUTED_RGB);
    const auto ly = [&](double v) { return l.loudness.top() + p.y_of_lufs(v) * l.loudness.height(); };
    const auto ty = [&](double v) { return l.peaks.top() + p.y_of_tp(v) * l.peaks.height(); };

    // Loudness: the zones of the spread rule around its median.
    g.fillRect(l.loudness, rgb(display::SOFT_RGB));
    if (p.median) {
        QColor warn = rgb(display::WARNING_RGB), ok = rgb(display::OK_RGB);
        warn.setAlphaF(0.12f);
        ok.setAlphaF(0.10f);
        const auto band = [&](double half, const QColor& c) {
            // Louder is higher up, so the upper edge comes from the median plus half: a median of
            // -20 and a half of 2 cover -18 to -22.
            const double top = ly(*p.median + half), bot = ly(*p.median - half);
            g.fillRect(QRectF(l.loudness.left(), top, l.loudness.width(), bot - top), c);
        };
        band(p.dev_err, warn);
        band(p.dev_warn, ok);
        hline(g, l.loudness, ly(*p.median), rgb(display::LINE_RGB).darker(115), Qt::SolidLine);
    }
    ScaleLabels lufs_labels;
    for (const double v : {p.loud_max, p.loud_min}) {
        // A limit off the scale would be drawn outside the panel. When the two lie close, both
        // lines stay and loud_max keeps its label.
        if (!std::isfinite(v) || v < p.lufs_low || v > p.lufs_high) continue;
        hline(g, l.loudness, ly(v), rgb(display::THRESHOLD_RGB), Qt::DashLine);
        lufs_labels.put(g, QRect(area.left(), static_cast<int>(ly(v)) - fm.height() / 2, LEFT - 4, fm.height()),
                        level_label(v), muted);
    }
    if (p.work_lufs) {
        const QColor c = p.work_sev.isEmpty() ? rgb(display::ACCENT_RGB) : rgb(display::sev_rgb(p.work_sev));
        hline(g, l.loudness, ly(*p.work_lufs), c, Qt::SolidLine, 1.5);
        const int line_y = static_cast<int>(ly(*p.work_lufs));
        // The label's height with 2 pixels to spare, as a fraction of the panel: a text 12 high in
        // a panel of 72 gives 14 / 72, about 0.19.
        bool below = p.work_label_below(static_cast<double>(fm.height() + 2) / l.loudness.height());
        // A line near the panel's top edge: below it, even over a limit line
        // (the veil keeps that line out of the text), rather than cut off.
        if (!below && line_y - fm.height() < l.loudness.top()) below = true;
        const QString text = QStringLiteral("作品全体 ") + checks::fmt_db(*p.work_lufs, QStringLiteral("LUFS"));
        const QRect box(l.loudness.left() + 1, below ? line_y + 2 : line_y - fm.height() - 1,
                        fm.horizontalAdvance(text) + 4, fm.height());
        QColor veil = rgb(display::SOFT_RGB);
        veil.setAlphaF(0.85f);
        g.fillRect(box, veil);
        label(g, box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text, c);
    }
    g.setPen(rgb(display::LINE_RGB));
    g.setBrush(Qt::NoBrush);
    g.drawRect(l.loudness.adjusted(0, 0, -1, -1));
    // The panels' units sit left of their track numbers.
    label(g, QRect(area.left(), l.loudness.bottom() + 2, LEFT - 4, BOTTOM), Qt::AlignRight | Qt::AlignVCenter,
          QStringLiteral("LUFS"), muted);

    // True peak: bars up from the panel's floor, the two limits across.
    if (l.peaks.width() > 0) {
        g.fillRect(l.peaks, rgb(display::SOFT_RGB));
        const std::size_t n = p.tracks.size();
        // Six tenths of a slot, at least one pixel: four tracks in 194 pixels get bars of 29.1.
        const double w = std::max(1.0, 0.6 * l.peaks.width() / static_cast<double>(std::max<std::size_t>(1, n)));
        for (std::size_t i = 0; i < n; ++i) {
            const picture::TrackLevel& t = p.tracks[i];
            // The slot stays empty, so the other bars keep their place over their numbers.
            if (!t.true_peak) continue;
            const QColor c = t.peak_sev.isEmpty() ? rgb(display::ENVELOPE_RGB) : rgb(display::sev_rgb(t.peak_sev));
            const double top = ty(*t.true_peak);
            g.fillRect(QRectF(slot_x(l.peaks, n, i) - w / 2, top, w, l.peaks.bottom() + 1 - top), c);
        }
        ScaleLabels tp_labels;
        for (const auto& [v, warn] : {std::pair{p.tp_warn, true}, std::pair{p.tp_max, false}}) {
            if (!std::isfinite(v) || v < p.tp_low || v > p.tp_high) continue;
            hline(g, l.peaks, ty(v), warn ? rgb(display::WARNING_RGB) : rgb(display::THRESHOLD_RGB),
                  warn ? Qt::SolidLine : Qt::DashLine);
            tp_labels.put(g, QRect(l.peaks.left() - 44, static_cast<int>(ty(v)) - fm.height() / 2, 40, fm.height()),
                          level_label(v), muted);
        }
        g.setPen(rgb(display::LINE_RGB));
        g.setBrush(Qt::NoBrush);
        g.drawRect(l.peaks.adjusted(0, 0, -1, -1));
        label(g, QRect(l.peaks.left() - 44, l.peaks.bottom() + 2, 40, BOTTOM), Qt::AlignRight | Qt::AlignVCenter,
              QStringLiteral("dBTP"), muted);
        numbers(g, l.peaks, p, fm);
    }

    // Dots last, so that no line covers them; hollow for tracks the spread
    // rule does not judge (too short).
    g.setRenderHint(QPainter::Antialiasing, true);
    const double slot = static_cast<double>(l.loudness.width()) / static_cast<double>(std::max<std::size_t>(1, p.tracks.size()));
    // Dots shrink as tracks crowd together: slots of 79 give the full 4 pixels, while slots of
    // 3.16 would give 1.1 and are held at 1.5.
    const double r = std::clamp(slot * 0.35, 1.5, 4.0);
    for (std::size_t i = 0; i < p.tracks.size(); ++i) {
        const picture::TrackLevel& t = p.tracks[i];
        if (!t.lufs) continue;
        const QColor c = t.lufs_sev.isEmpty() ? rgb(display::ACCENT_RGB) : rgb(display::sev_rgb(t.lufs_sev));
        // The selection names a file of the work, so it is compared with t.file and not with the
        // position i.
        const bool sel = selected_file && t.file == *selected_file;
        g.setPen(QPen(sel ? rgb(display::TEXT_RGB) : c, sel ? 2.0 : 1.0));
        g.setBrush(t.in_spread ? QBrush(c) : QBrush(Qt::white));
        g.drawEllipse(dot_center(l, p, i), sel ? r + 1.5 : r, sel ? r + 1.5 : r);
    }
    g.setRenderHint(QPainter::Antialiasing, false);
    numbers(g, l.loudness, p, fm);
    g.restore();
}

// Returns the position in p.tracks, not the file index that paint_work takes as its selection.
std::optional<std::size_t> track_at(const QRect& area, const picture::WorkPicture& p, const QPointF& pos) {
    const WorkLayout l = work_layout(area);
    const std::size_t n = p.tracks.size();
    if (n == 0) return std::nullopt;
    for (const bool loud : {true, false}) {
        const QRect& plot = loud ? l.loudness : l.peaks;
        if (plot.width() <= 0) continue;
        // The reach goes down over the track numbers, so a click on a number in the peak panel
        // finds its track.
        if (pos.x() < plot.left() || pos.x() > plot.right() + 1 || pos.y() < plot.top() - HIT ||
            pos.y() > plot.bottom() + BOTTOM)
            continue;
        // With four tracks in 316 pixels from 38, x = 200 gives 2.05, so position 2. The clamp
        // keeps the right edge, which would give 4, on the last track.
        const auto i = static_cast<std::size_t>(
            std::clamp((pos.x() - plot.left()) * static_cast<double>(n) / plot.width(), 0.0, static_cast<double>(n - 1)));
        // In the loudness panel only near the dot itself; below the bars,
        // anywhere in the track's slot.
        if (loud && (!p.tracks[i].lufs || std::abs(pos.y() - dot_center(l, p, i).y()) > 2 * HIT)) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

}  // namespace sonaro::gui
