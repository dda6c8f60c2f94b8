/*
 * Turns progress reports into one terminal line that is rewritten in place. update() decides
 * whether a redraw is due, draw() writes over the old line and finish() blanks it. The width and
 * percentage of the last draw are shared state, guarded by lock_.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "table_output.h"
#include "display/display.h"
#include "console.h"

namespace sonaro::cli {

namespace {
constexpr int BAR = 30;
constexpr int TEXT_MAX = 40;  // columns of the file name shown
constexpr auto REDRAW = std::chrono::milliseconds(100);

// The tail of a long text, which holds the file name.
QString tail(const QString& s, int columns) {
    if (display_width(s) <= columns) return s;
    QString t = s;
    while (!t.isEmpty() && display_width(t) > columns - 1) t.remove(0, 1);
    return QStringLiteral("…") + t;
}
}  // namespace

ProgressBar::ProgressBar() : enabled_(is_terminal(stderr)) {}

void ProgressBar::update(const QString& work, double ratio, const QString& text) {
    if (!enabled_) return;
    ratio = std::clamp(ratio, 0.0, 1.0);
    const int percent = static_cast<int>(ratio * 100.0);
    std::lock_guard g(lock_);
    const auto now = std::chrono::steady_clock::now();
    // A new percentage is drawn at once, the same one at most every 100 ms. The initial -1 lets
    // the first call through.
    if (percent == last_percent_ && now - last_draw_ < REDRAW) return;
    last_percent_ = percent;
    last_draw_ = now;
    // Ratio 0.5 fills 15 of the 30 cells; the clamp keeps BAR - filled from going negative.
    const int filled = static_cast<int>(ratio * BAR);
    // arg() runs before the name is appended, so a "%1" in a file name stays as it is.
    const QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(BAR - filled, QLatin1Char('-')) +
                         QStringLiteral("] %1% ").arg(percent, 3) + tail(display::printable(work + QLatin1Char(' ') + text), TEXT_MAX);
    draw(line);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    std::lock_guard g(lock_);
    draw(QString());
    std::fputs("\r", stderr);
    std::fflush(stderr);
    last_width_ = 0;
    last_percent_ = -1;
}

// The caller must hold lock_.
void ProgressBar::draw(const QString& line) {
    // Blank out what the previous, longer line left behind.
    const int w = display_width(line);
    const QString text = QLatin1Char('\r') + line + QString(std::max(0, last_width_ - w), QLatin1Char(' '));
    last_width_ = w;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace sonaro::cli
