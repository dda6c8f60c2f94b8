#include "window/geometry.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace sonaro::gui {

namespace {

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
    if (x < -g->w + 100 || y < 0 || x > sw - 100 || y > sh - 100)
        return QStringLiteral("%1x%2").arg(std::min(g->w, sw)).arg(std::min(g->h, sh));
    return text;
}

QString fit_geometry(const QWidget* root, const QString& text) {
    const QScreen* screen = root && root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    if (!screen) return text;
    return fit_geometry(text, screen->size());
}

QString geometry_text(const QWidget* window) {
    return QStringLiteral("%1x%2+%3+%4").arg(window->width()).arg(window->height()).arg(window->x()).arg(window->y());
}

bool apply_geometry(QWidget* window, const QString& text) {
    const auto g = parse(text, false);
    if (!g || g->w <= 0 || g->h <= 0) return false;
    window->resize(g->w, g->h);
    if (g->x && g->y) window->move(*g->x, *g->y);
    return true;
}

}  // namespace sonaro::gui
