/*
 * Writes the level pictures as SVG text, appended to one string in painting order, so later
 * elements cover earlier ones. picture_sections has the work and its tracks described by the
 * picture functions, then wraps what track_svg and work_svg draw from those descriptions in
 * captioned or plain figures. Both drawing functions turn positions on the picture's scale into
 * fixed coordinates through small lambdas and share the helpers for numbers, attributes and
 * escaped text. Nothing is kept between calls.
 */
#include "report_svg.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "display/palette.h"
#include "html_escape.h"

namespace sonaro::report {

namespace {

using deliver::html_escape;
using display::css_color;
using G = StripGeometry;

// One decimal at most, no "-0", whatever the locale.
QString num(double v) {
    // Rounding comes before the zero test: -0.04 becomes -0.0, which compares equal to zero and is
    // replaced, so it prints as "0". 12.04 becomes "12.0" and loses its last two characters, while
    // 12.34 stays "12.3".
    double r = std::round(v * 10.0) / 10.0;
    if (r == 0.0) r = 0.0;
    QString s = QString::number(r, 'f', 1);
    if (s.endsWith(QLatin1String(".0"))) s.chop(2);
    return s;
}

// Halves round away from zero, and passing through an integer drops the sign of a zero: -0.4 gives
// "0".
QString inum(double v) { return QString::number(static_cast<long long>(std::lround(v))); }

// The value goes in as it stands, so free text must pass through html_escape first, as svg_open
// does with its label; the other callers hand over numbers, colours and fixed words. The leading
// space lets calls be chained directly after a tag name.
QString attr(const char* name, const QString& value) {
    return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + value + QLatin1Char('"');
}

// The default colour is not written out, because the text inherits it from the fill that svg_open
// sets on the root. An empty anchor is left out too, which in SVG means that the text starts at x.
QString text_el(double x, double y, const QString& anchor, const QString& text, display::Rgb rgb = display::MUTED_RGB) {
    QString s = QStringLiteral("<text") + attr("x", num(x)) + attr("y", num(y));
    if (!anchor.isEmpty()) s += attr("text-anchor", anchor);
    if (rgb != display::MUTED_RGB) s += attr("fill", css_color(rgb));
    return s + QLatin1Char('>') + html_escape(text) + QStringLiteral("</text>");
}

// Leaves the element open: the caller has to append the closing tag. The view box with a width of
// 100 % lets the picture scale to the page while all coordinates stay in its own units. Font and
// fill set here are inherited by everything inside that does not name its own.
QString svg_open(int width, int height, const QString& label) {
    return QStringLiteral("<svg") + attr("viewBox", QStringLiteral("0 0 %1 %2").arg(width).arg(height)) +
           attr("width", QStringLiteral("100%")) + attr("role", QStringLiteral("img")) + attr("aria-label", html_escape(label)) +
           attr("font-family", QStringLiteral("sans-serif")) + attr("font-size", QStringLiteral("9")) +
           attr("fill", css_color(display::MUTED_RGB)) + QLatin1Char('>');
}

// Levels in the scale's own words: "0", "−60" with the true minus sign.
QString level_label(double db) {
    QString s = inum(db);
    s.replace(QLatin1Char('-'), QChar(0x2212));
    return s;
}

}  // namespace

QString track_svg(const picture::TrackPicture& p, const std::vector<Finding>& findings) {
    // Both scales yield a share of the plot: 0.5 becomes x 340 (40 + 300) and y 46 (6 + 40).
    // Levels are rounded to whole units, so that neighbouring columns of nearly the same level
    // compare equal and can be merged in the outline below.
    const auto x_at = [&](double t) { return G::PLOT_X + p.x_of(t) * G::PLOT_W; };
    const auto y_at = [&](double db) { return G::PLOT_Y + std::round(p.y_of(db) * G::PLOT_H); };
    const QString bottom = inum(G::PLOT_Y + G::PLOT_H);

    QString s = svg_open(G::WIDTH, G::HEIGHT, p.rel + QStringLiteral(" のレベルの推移"));
    s += QStringLiteral("<rect class=\"plot\"") + attr("x", inum(G::PLOT_X)) + attr("y", inum(G::PLOT_Y)) +
         attr("width", inum(G::PLOT_W)) + attr("height", inum(G::PLOT_H)) + attr("fill", css_color(display::SOFT_RGB)) +
         attr("stroke", css_color(display::LINE_RGB)) + QStringLiteral("/>");

    if (!p.silences.empty()) {
        s += QStringLiteral("<g class=\"silence\"") + attr("fill", css_color(display::SILENCE_RGB)) + QLatin1Char('>');
        for (const picture::Stretch& x : p.silences) {
            const double a = x_at(x.start), b = x_at(x.end);
            // 0.1 is the smallest width that num can write. A stretch 0.03 units wide would
            // otherwise be written as width 0, which SVG does not draw at all.
            s += QStringLiteral("<rect") + attr("x", num(a)) + attr("y", inum(G::PLOT_Y)) +
                 attr("width", num(std::max(0.1, b - a))) + attr("height", inum(G::PLOT_H)) + QStringLiteral("/>");
        }
        s += QStringLiteral("</g>");
    }

    if (!p.columns.empty()) {
        // Two areas from the floor: up to each column's highest level in the
        // envelope colour, and over it, up to the lowest level in the light
        // tone, which leaves the lowest-to-highest band standing out. Each is
        // one edge of steps; equal neighbours merge, and moves are
        // differences of rounded positions, so they add up without drift.
        const auto xr = [&](double t) { return std::round(x_at(t) * 10.0) / 10.0; };
        const double floor_y = G::PLOT_Y + G::PLOT_H;
        // A horizontal move is written only when the level changes, so x marks the start of the
        // pending run and `to` its end. Three columns of two units from x 40 with levels at y 50,
        // 50 and 30 give "M40 86V50h4V30h2V86z". Only the first column's start is read; the later
        // ones must follow on without gaps and in order of time.
        const auto edge = [&](auto level_y) {
            QString d;
            d.reserve(static_cast<qsizetype>(p.columns.size()) * 7);
            double x = xr(p.columns.front().start), y = floor_y, to = x;
            d += QLatin1Char('M') + num(x) + QLatin1Char(' ') + inum(y);
            for (const picture::Column& c : p.columns) {
                const double yy = level_y(c);
                if (yy != y) {
                    if (to != x) d += QLatin1Char('h') + num(to - x);
                    x = to;
                    d += QLatin1Char('V') + inum(y = yy);
                }
                to = xr(c.end);
            }
            // The last run has no change of level after it, so it is still pending here; without
            // this the outline would close too early.
            if (to != x) d += QLatin1Char('h') + num(to - x);
            return QString(d + QLatin1Char('V') + inum(floor_y) + QLatin1Char('z'));
        };
        const auto high_y = [&](const picture::Column& c) { return y_at(c.high); };
        // At least one unit of band, and none of the light tone at the floor.
        const auto low_y = [&](const picture::Column& c) {
            // y grows downwards, so the larger value is the lower edge. A column with both levels
            // at y 40 gets its edge at 41 and keeps a visible band; one lying on the floor at 86
            // would get 87 and is held to 86.
            return std::min(floor_y, std::max(y_at(c.low), y_at(c.high) + 1.0));
        };
        s += QStringLiteral("<path class=\"envelope\"") + attr("fill", css_color(display::ENVELOPE_RGB)) +
             attr("d", edge(high_y)) + QStringLiteral("/>");
        s += QStringLiteral("<path class=\"area\"") + attr("fill", css_color(display::ENVELOPE_AREA_RGB)) +
             attr("d", edge(low_y)) + QStringLiteral("/>");
    }

    // The silence threshold and the scale's top and floor.
    const double ty = y_at(p.silence_db);
    // A single straight line encloses no area, so the fill inherited from the root paints nothing
    // and only the dashed stroke shows.
    s += QStringLiteral("<path class=\"threshold\"") + attr("d", QStringLiteral("M%1 %2h%3").arg(G::PLOT_X).arg(inum(ty)).arg(G::PLOT_W)) +
         attr("stroke", css_color(display::THRESHOLD_RGB)) + attr("stroke-dasharray", QStringLiteral("4 3")) +
         QStringLiteral("/>");
    s += text_el(G::PLOT_X - 3, G::PLOT_Y + 6, QStringLiteral("end"), level_label(p.top_db) + QStringLiteral(" dB"));
    s += text_el(G::PLOT_X - 3, ty + 3, QStringLiteral("end"), level_label(p.silence_db));

    // One tick per unit at most, each a move from the last tick's foot;
    // flat tops below full scale alike, in the colour of their warning.
    const auto run_ticks = [&](const std::vector<double>& times, const QString& cls, display::Rgb colour) {
        if (times.empty()) return;
        QString d;
        // A negative value means that no tick has been drawn yet, which works because positions in
        // the plot start at 40.
        double last = -1.0;
        for (const double t : times) {
            const double x = std::round(x_at(t));
            // Only a repeat of the previous position is dropped, so times have to come sorted for
            // one tick per unit. Positions 100, 100 and 103 give "M100 6v10m3-10v10": each tick
            // ends ten units down, and the -10 leads back up to the frame's top.
            if (x == last) continue;
            if (last < 0) d += QLatin1Char('M') + inum(x) + QLatin1Char(' ') + inum(G::PLOT_Y);
            else d += QLatin1Char('m') + inum(x - last) + QStringLiteral("-10");
            d += QStringLiteral("v10");
            last = x;
        }
        s += QStringLiteral("<path class=\"") + cls + QLatin1Char('"') + attr("stroke", css_color(colour)) +
             attr("d", d) + QStringLiteral("/>");
    };
    run_ticks(p.clips, QStringLiteral("clips"), display::CLIP_RGB);
    run_ticks(p.flats, QStringLiteral("flats"), display::sev_rgb(QStringLiteral("W")));
    // Hum has no place in time: its note stands in the corner, on a halo
    // that keeps it legible over the levels.
    if (!p.hum_note.isEmpty())
        s += QStringLiteral("<text class=\"hum\"") + attr("x", num(G::PLOT_X + G::PLOT_W - 4)) +
             attr("y", num(G::PLOT_Y + 22)) + attr("text-anchor", QStringLiteral("end")) +
             attr("fill", css_color(display::sev_rgb(QStringLiteral("I")))) + attr("stroke", QStringLiteral("#fff")) +
             attr("stroke-width", QStringLiteral("3")) + attr("paint-order", QStringLiteral("stroke")) +
             QLatin1Char('>') + html_escape(p.hum_note) + QStringLiteral("</text>");

    // Ignored marks first, then information, warnings, errors on top.
    std::vector<const picture::Mark*> marks;
    for (const picture::Mark& m : p.marks) marks.push_back(&m);
    // The highest rank is drawn first and ends up underneath, as SVG stacks by document order. The
    // stable sort keeps marks of equal rank in the order they have in the picture.
    const auto rank = [](const picture::Mark* m) { return m->ignored ? 3 : checks::sev_order(m->sev); };
    std::stable_sort(marks.begin(), marks.end(),
                     [&](const picture::Mark* a, const picture::Mark* b) { return rank(a) > rank(b); });
    for (const picture::Mark* m : marks) {
        const display::Rgb rgb = m->ignored ? display::IGNORED_RGB : display::sev_rgb(m->sev);
        const QString x = num(x_at(m->time));
        // The mark holds a position in the list, not a copy of the finding, so `findings` must be
        // the list this picture was made from, unfiltered and in the same order.
        const Finding& f = findings[m->finding];
        // The group gives its line and its triangle one colour and one title, which browsers show
        // as a tooltip. The triangle stands on the frame's top at y 6 and reaches up to y 0, so it
        // just fits; a smaller PLOT_Y would push it out of the view box.
        s += QStringLiteral("<g class=\"mark ") + html_escape(m->sev) + (m->ignored ? QStringLiteral(" ignored") : QString()) +
             QLatin1Char('"') + attr("stroke", css_color(rgb)) + attr("fill", css_color(rgb)) + QStringLiteral("><title>") +
             checks::fmt_time(m->time) + QLatin1Char(' ') + html_escape(m->code) + QLatin1Char(' ') + html_escape(f.title) +
             QStringLiteral("</title><path") + attr("d", QLatin1Char('M') + x + QLatin1Char(' ') + inum(G::PLOT_Y) +
                                                        QLatin1Char('V') + bottom) +
             QStringLiteral("/><path") +
             attr("d", QLatin1Char('M') + x + QLatin1Char(' ') + inum(G::PLOT_Y) + QStringLiteral("l-3.5-6h7z")) +
             QStringLiteral("/></g>");
    }

    // Time axis.
    const std::vector<double> ticks = picture::time_ticks(p.duration, 8);
    for (const double t : ticks) {
        // Labels within 12 units of either end of the plot are anchored inwards. At x 640 only
        // eight units remain to the picture's edge, and a centred label could be cut off there.
        const double x = x_at(t);
        const QString anchor = x < G::PLOT_X + 12 ? QStringLiteral("start")
                               : x > G::PLOT_X + G::PLOT_W - 12 ? QStringLiteral("end")
                                                               : QStringLiteral("middle");
        s += text_el(x, G::HEIGHT - 5, anchor, checks::fmt_time(t));
    }
    s += QStringLiteral("</svg>");
    return s;
}

// Both panels share one horizontal division into tracks, so a dot stands right above the bar of
// the same track. Downwards, loudness takes y 16 to 136, true peak 166 to 226, and the track
// numbers stand at 238 of 250; moving one panel means checking the titles and numbers around it.
QString work_svg(const picture::WorkPicture& p) {
    constexpr int W = G::WIDTH, PX = G::PLOT_X, PW = G::PLOT_W;
    constexpr int LY = 16, LH = 120;  // loudness panel, its title above
    constexpr int TY = 166, TH = 60;  // true-peak panel, its title above
    constexpr int H = 250;
    const auto ly = [&](double v) { return LY + p.y_of_lufs(v) * LH; };
    const auto ty = [&](double v) { return TY + p.y_of_tp(v) * TH; };
    // At least one, so that a work without tracks does not divide by zero. Ten tracks get slots of
    // 60 units, with centres from x 70 to x 610.
    const int n = std::max<int>(1, static_cast<int>(p.tracks.size()));
    const double slot = static_cast<double>(PW) / n;
    const auto cx = [&](int i) { return PX + (i + 0.5) * slot; };
    const QString soft = css_color(display::SOFT_RGB), line = css_color(display::LINE_RGB);

    QString s = svg_open(W, H, QStringLiteral("トラックごとのラウドネスとトゥルーピーク"));
    // Loudness panel: the zones of the spread rule around its median.
    s += QStringLiteral("<rect class=\"plot\"") + attr("x", inum(PX)) + attr("y", inum(LY)) + attr("width", inum(PW)) +
         attr("height", inum(LH)) + attr("fill", soft) + attr("stroke", line) + QStringLiteral("/>");
    // Reads the median without testing it, so it may be called only where one is known. With a
    // median of -16 and a half width of 2 the band runs from -14 down to -18. A negative height is
    // an error in SVG, hence the lower bound of 0.
    const auto band = [&](const char* cls, double half, display::Rgb rgb, const QString& opacity) -> QString {
        const double top = ly(*p.median + half), bot = ly(*p.median - half);
        return QStringLiteral("<rect class=\"") + QLatin1String(cls) + QLatin1Char('"') + attr("x", inum(PX)) +
               attr("y", num(top)) + attr("width", inum(PW)) + attr("height", num(std::max(0.0, bot - top))) +
               attr("fill", css_color(rgb)) + attr("fill-opacity", opacity) + QStringLiteral("/>");
    };
    if (p.median) {
        // The colour tells how a track inside the zone fares: up to dev_warn it is fine, beyond
        // that and up to dev_err it earns a warning. Both bands are translucent, so their colours
        // mix where they overlap.
        s += band("band-err", p.dev_err, display::WARNING_RGB, QStringLiteral("0.12"));
        s += band("band-warn", p.dev_warn, display::OK_RGB, QStringLiteral("0.10"));
        s += QStringLiteral("<path class=\"median\"") +
             attr("d", QStringLiteral("M%1 %2h%3").arg(PX).arg(num(ly(*p.median))).arg(PW)) + attr("stroke", line) +
             QStringLiteral("/>");
        s += text_el(PX + PW - 2, ly(*p.median) - 2, QStringLiteral("end"),
                     QStringLiteral("中央値 ") + checks::fmt_db(*p.median, QStringLiteral("LUFS")));
    }
    const auto limit = [&](const char* cls, double v, const QString& label) -> QString {
        // A limit outside the scale is left out instead of being drawn at the panel's edge, where
        // it would be read as a limit at that level.
        if (!std::isfinite(v) || v < p.lufs_low || v > p.lufs_high) return QString();
        return QStringLiteral("<path class=\"") + QLatin1String(cls) + QLatin1Char('"') +
               attr("d", QStringLiteral("M%1 %2h%3").arg(PX).arg(num(ly(v))).arg(PW)) +
               attr("stroke", css_color(display::THRESHOLD_RGB)) + attr("stroke-dasharray", QStringLiteral("4 3")) +
               QStringLiteral("/>") + text_el(PX - 3, ly(v) + 3, QStringLiteral("end"), label);
    };
    s += limit("loud-max", p.loud_max, level_label(p.loud_max));
    s += limit("loud-min", p.loud_min, level_label(p.loud_min));
    if (p.work_lufs) {
        const display::Rgb rgb = p.work_sev.isEmpty() ? display::ACCENT_RGB : display::sev_rgb(p.work_sev);
        s += QStringLiteral("<path class=\"work\"") +
             attr("d", QStringLiteral("M%1 %2h%3").arg(PX).arg(num(ly(*p.work_lufs))).arg(PW)) +
             attr("stroke", css_color(rgb)) + attr("stroke-width", QStringLiteral("1.5")) + QStringLiteral("/>");
        // Text of 9 px with 2 px to the line, on the side that no limit crosses.
        const bool below = p.work_label_below(11.0 / LH);
        s += text_el(PX + 2, below ? ly(*p.work_lufs) + 11 : ly(*p.work_lufs) - 2, QString(),
                     QStringLiteral("作品全体 ") + checks::fmt_db(*p.work_lufs, QStringLiteral("LUFS")), rgb);
    }
    s += text_el(PX, LY - 5, QString(), QStringLiteral("ラウドネス（LUFS）"));

    // True-peak panel.
    s += QStringLiteral("<rect class=\"plot\"") + attr("x", inum(PX)) + attr("y", inum(TY)) + attr("width", inum(PW)) +
         attr("height", inum(TH)) + attr("fill", soft) + attr("stroke", line) + QStringLiteral("/>");
    s += text_el(PX, TY - 5, QString(), QStringLiteral("トゥルーピーク（dBTP）"));
    // Far above the panel, so the first limit drawn is never taken for crowded and gets its
    // number.
    double last_label = -100.0;
    // The order matters for the labels: with lines at y 180 and 186 the second is still drawn but
    // stays without a number, because nine units, the font size, are needed between two of them.
    for (const auto& [cls, v, dash] : {std::tuple{"tp-warn", p.tp_warn, false}, std::tuple{"tp-max", p.tp_max, true}}) {
        if (!std::isfinite(v) || v < p.tp_low || v > p.tp_high) continue;
        // Two limits close together share one label, the upper one's.
        const bool crowded = std::abs(ty(v) - last_label) < 9.0;
        if (!crowded) last_label = ty(v);
        s += QStringLiteral("<path class=\"") + QLatin1String(cls) + QLatin1Char('"') +
             attr("d", QStringLiteral("M%1 %2h%3").arg(PX).arg(num(ty(v))).arg(PW)) +
             attr("stroke", css_color(dash ? display::THRESHOLD_RGB : display::WARNING_RGB)) +
             (dash ? attr("stroke-dasharray", QStringLiteral("4 3")) : QString()) + QStringLiteral("/>") +
             (crowded ? QString() : text_el(PX - 3, ty(v) + 3, QStringLiteral("end"), level_label(v)));
    }

    // Per track: a dot, a bar, a number (every k-th when crowded).
    const int every = std::max(1, static_cast<int>(std::ceil(n / 40.0)));
    // The dots shrink with the slots but stay visible: a slot of 60 units gives the full 3.5, one
    // of 6 gives 2.1, and one of 2 is held at 1.2.
    const double r = std::clamp(slot * 0.35, 1.2, 3.5);
    for (int i = 0; i < static_cast<int>(p.tracks.size()); ++i) {
        const picture::TrackLevel& t = p.tracks[static_cast<std::size_t>(i)];
        const QString x = num(cx(i));
        // Shared by the dot and the bar, and escaped here once, so it must go into the titles
        // unchanged.
        const QString tip = QString::number(t.number) + QLatin1Char(' ') + html_escape(t.rel);
        // A track without a measured value gets no dot or bar but keeps its slot, so the others
        // stay above their numbers.
        if (t.lufs) {
            const display::Rgb rgb = t.lufs_sev.isEmpty() ? display::ACCENT_RGB : display::sev_rgb(t.lufs_sev);
            // A track that does not count for the spread is drawn hollow, white with a coloured
            // rim, so its level can be read without taking it for part of the median's group.
            s += QStringLiteral("<circle class=\"dot\"") + attr("cx", x) + attr("cy", num(ly(*t.lufs))) + attr("r", num(r)) +
                 attr("fill", t.in_spread ? css_color(rgb) : QStringLiteral("#fff")) + attr("stroke", css_color(rgb)) +
                 QStringLiteral("><title>") + tip + QLatin1Char(' ') + checks::fmt_db(*t.lufs, QStringLiteral("LUFS")) +
                 QStringLiteral("</title></circle>");
        }
        if (t.true_peak) {
            // The bar hangs from the peak down to the panel's floor at y 226. In very narrow slots
            // it keeps a width of 0.6, and a peak that maps below the floor gives a height of 0
            // instead of a negative one.
            const double top = ty(*t.true_peak), w = std::max(0.6, slot * 0.6);
            const display::Rgb rgb = t.peak_sev.isEmpty() ? display::ENVELOPE_RGB : display::sev_rgb(t.peak_sev);
            s += QStringLiteral("<rect class=\"bar\"") + attr("x", num(cx(i) - w / 2)) + attr("y", num(top)) +
                 attr("width", num(w)) + attr("height", num(std::max(0.0, TY + TH - top))) + attr("fill", css_color(rgb)) +
                 QStringLiteral("><title>") + tip + QLatin1Char(' ') +
                 checks::fmt_db(*t.true_peak, QStringLiteral("dBTP")) + QStringLiteral("</title></rect>");
        }
        // The last track is numbered even when it falls between the steps, so the total can be
        // read off the axis: of 120 tracks, the 118th and the 120th both get a number.
        if (i % every == 0 || i + 1 == static_cast<int>(p.tracks.size()))
            s += text_el(cx(i), TY + TH + 12, QStringLiteral("middle"), QString::number(t.number));
    }
    s += QStringLiteral("</svg>");
    return s;
}

QString picture_sections(const Work& work, const std::vector<Finding>& findings, const Thresholds& t) {
    const picture::WorkPicture wp = picture::work_picture(work, findings, t);
    // Tested before any heading is written, so that a work without measurements adds nothing to
    // the report, not even empty sections.
    if (!wp.any_measured()) return {};
    // Inline styles: the report's style sheet stays as it is, and a picture
    // is never split over two printed pages.
    const QString figure =
        QStringLiteral("<figure style=\"margin:0 0 12px;break-inside:avoid;page-break-inside:avoid\">");
    QString html = QStringLiteral("<h2>レベルの推移</h2>\n");
    for (const AudioFile& f : work.audio) {
        // The list given here also goes to track_svg below, which looks up the marks' findings by
        // position; the two calls must keep using the same one. A track that yields no picture is
        // skipped along with its caption.
        const auto tp = picture::track_picture(f, findings, t, SVG_COLUMNS);
        if (!tp) continue;
        html += figure + QStringLiteral("<figcaption class=\"path\">") + html_escape(f.rel) + QStringLiteral("</figcaption>") +
                track_svg(*tp, findings) + QStringLiteral("</figure>\n");
    }
    html += QStringLiteral("<h2>トラックごとのラウドネス</h2>\n") + figure + work_svg(wp) + QStringLiteral("</figure>\n");
    return html;
}

}  // namespace sonaro::report
