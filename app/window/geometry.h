#pragma once
// The stored window geometry, "{w}x{h}{±x}{±y}", kept from reopening a
// window where it cannot be seen.

#include <QSize>
#include <QString>

class QWidget;

namespace sonaro::gui {

// A text with a position off a screen of the given size becomes the size
// alone, clamped to the screen; anything else comes back unchanged.
QString fit_geometry(const QString& text, QSize screen);
// The same against the screen that shows (or will show) the window.
QString fit_geometry(const QWidget* root, const QString& text);

// The window's geometry as the settings store it; a negative offset is
// written after its "+" ("+-8"), as the stored texts have always read.
QString geometry_text(const QWidget* window);
// Sizes and, when the text has a position, places the window. False for a
// text that is neither a size nor a size with a position.
bool apply_geometry(QWidget* window, const QString& text);

}  // namespace sonaro::gui
