/*
 * Converts between window geometry texts and actual window placement. Restoring a window strips
 * the maximised mark, drops a position that is off the screen, parses what is left and clamps it
 * to the free area before the window is touched. Writing goes the other way and yields texts the
 * same parser reads back. The calculation works on plain texts and rectangles; only the last three
 * functions handle a widget.
 */
#include "window/geometry.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace sonaro::gui {

namespace {

// x and y are either both set or both empty; parse never returns just one.
struct Geometry {
    int w = 0, h = 0;
    std::optional<int> x, y;
};

// "+8" 8, "-8" −8, and the doubled forms the window system reports for a
// negative position: "+-8" and "--8" both −8.
std::optional<int> offset(const QString& text) {
    bool ok = false;
    const QString rest = text.mid(1);
    int v = 0;
    // The second sign decides: "+-8" and "--8" both leave "-8" here, so the first sign is ignored.
    if (rest.startsWith(QLatin1Char('-'))) {
        v = rest.mid(1).toInt(&ok);
        v = -v;
    } else {
        v = rest.toInt(&ok);
        if (text.startsWith(QLatin1Char('-'))) v = -v;
    }
    if (!ok) return std::nullopt;
    return v;
}

std::optional<Geometry> parse(const QString& text, bool need_position) {
    static const QRegularExpression full(QStringLiteral("^(\\d+)x(\\d+)([+-]-?\\d+)([+-]-?\\d+)$"));
    static const QRegularExpression size_only(QStringLiteral("^(\\d+)x(\\d+)$"));
    Geometry g;
    bool ok1 = false, ok2 = false;
    if (auto m = full.match(text); m.hasMatch()) {
        g.w = m.captured(1).toInt(&ok1);
        g.h = m.captured(2).toInt(&ok2);
        g.x = offset(m.captured(3));
        g.y = offset(m.captured(4));
        // The patterns accept digits of any length, so a number too large for int is caught here
        // and rejects the whole text.
        if (!ok1 || !ok2 || !g.x || !g.y) return std::nullopt;
        return g;
    }
    if (need_position) return std::nullopt;
    if (auto m = size_only.match(text); m.hasMatch()) {
        g.w = m.captured(1).toInt(&ok1);
        g.h = m.captured(2).toInt(&ok2);
        if (!ok1 || !ok2) return std::nullopt;
        return g;
    }
    return std::nullopt;
}

}  // namespace

QString fit_geometry(const QString& text, QSize screen) {
    const auto g = parse(text, true);
    if (!g) return text;
    const int sw = screen.width(), sh = screen.height();
    const int x = *g->x, y = *g->y;
    // At least 100 pixels must stay on the screen at the left, right and bottom, and the top edge
    // may not lie above it. With width 800, x = -700 is kept and x = -701 drops the position.
    if (x < -g->w + 100 || y < 0 || x > sw - 100 || y > sh - 100)
        return QStringLiteral("%1x%2").arg(std::min(g->w, sw)).arg(std::min(g->h, sh));
    return text;
}

// A text with a position off a screen of the given size becomes the size
// alone, clamped to the screen; anything else comes back unchanged.
QString fit_geometry(const QString& text, QSize screen);
WindowPlace place_window(const QString& text, const QRect& available) {
    WindowPlace place;
    QString stored = text.trimmed();
    if (stored.endsWith(MAXIMIZED_MARK.trimmed())) {
        place.maximized = true;
        // The patterns are anchored at the end, so parse would refuse a text that still carried
        // the mark.
        stored.chop(MAXIMIZED_MARK.trimmed().size());
        stored = stored.trimmed();
    }
    // Off-screen positions are dropped first, against the whole area.
    stored = fit_geometry(stored, available.size());
    std::optional<Geometry> g = parse(stored, false);
    // "0x0" matches the pattern, so the size is tested too. The default has no position and is
    // therefore centred.
    if (!g || g->w <= 0 || g->h <= 0) g = parse(DEFAULT_GEOMETRY, false);
    const int w = std::min(g->w, available.width());
    const int h = std::min(g->h, available.height());
    QPoint at = available.topLeft() + QPoint((available.width() - w) / 2, (available.height() - h) / 2);
    if (g->x && g->y) {
        at = QPoint(*g->x, *g->y);  // stored in screen coordinates
        // w and h were limited to the area above, so the upper bound is never below the lower one,
        // as std::clamp requires.
        at.setX(std::clamp(at.x(), available.left(), available.left() + available.width() - w));
        at.setY(std::clamp(at.y(), available.top(), available.top() + available.height() - h));
    }
    place.rect = QRect(at, QSize(w, h));
    return place;
}

void restore_geometry(QWidget* window, const QString& text, QSize minimum) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 820);
    // An unbounded minimum could force the window larger than a small screen.
    window->setMinimumSize(minimum.boundedTo(available.size()));
    const WindowPlace place = place_window(text, available);
    window->resize(place.rect.size());
    window->move(place.rect.topLeft());
    // Set after the normal size and place, which the window returns to when it is no longer
    // maximised.
    if (place.maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

QString geometry_text(const QWidget* window) {
    if (window->isMaximized()) {
        const QRect r = window->normalGeometry();
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()) + MAXIMIZED_MARK;
    }
    return QStringLiteral("%1x%2+%3+%4").arg(window->width()).arg(window->height()).arg(window->x()).arg(window->y());
}

// Unlike restore_geometry, this applies the numbers without fitting them to a screen. On false the
// window is left unchanged.
bool apply_geometry(QWidget* window, const QString& text) {
    const auto g = parse(text, false);
    if (!g || g->w <= 0 || g->h <= 0) return false;
    window->resize(g->w, g->h);
    if (g->x && g->y) window->move(*g->x, *g->y);
    return true;
}

}  // namespace sonaro::gui
