#pragma once
// The stored window geometry, "{w}x{h}{±x}{±y}" (" max" after it for a
// maximised window), kept from reopening a window where it cannot be seen.

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace sonaro::gui {

// A text with a position off a screen of the given size becomes the size
// alone, clamped to the screen; anything else comes back unchanged.
QString fit_geometry(const QString& text, QSize screen);

// Where a window goes on a screen whose free area (without task bars) is
// `available`: the stored size, no larger than that area, at the stored
// position when that is visible, else centred, and then moved inside the
// area. A text that is not a geometry gives the default size. Texts may end
// in MAXIMIZED_MARK: the window was maximised, `rect` is its normal place.
struct WindowPlace {
    QRect rect;
    bool maximized = false;
};
inline const QString DEFAULT_GEOMETRY = QStringLiteral("1280x820");
inline const QString MAXIMIZED_MARK = QStringLiteral(" max");
WindowPlace place_window(const QString& text, const QRect& available);
// Places the window as above on the screen that shows (or will show) it;
// a maximised one opens maximised. The window's least size is `minimum`,
// as far as the screen has room for it.
void restore_geometry(QWidget* window, const QString& text, QSize minimum);

// The window's geometry as the settings store it; a negative offset is
// written after its "+" ("+-8"), as the stored texts have always read. A
// maximised window gives its normal geometry and MAXIMIZED_MARK.
QString geometry_text(const QWidget* window);
// Sizes and, when the text has a position, places the window. False for a
// text that is neither a size nor a size with a position.
bool apply_geometry(QWidget* window, const QString& text);

}  // namespace sonaro::gui
