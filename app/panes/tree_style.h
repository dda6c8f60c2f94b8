#pragma once
// What every list of the window shares: 24-pixel rows, bold headings,
// columns that stretch, row ids kept on the row, and colours by style tag.

#include <QColor>
#include <QString>
#include <QTreeWidget>
#include <vector>

#include "display/palette.h"

namespace sonaro::gui {

// Text colours of rows by severity.
QColor sev_color(const QString& sev);  // "E", "W", "I"; invalid for others
inline const QColor OK_COLOR = QColor::fromRgb(display::OK_RGB);
inline const QColor IGNORED_COLOR = QColor::fromRgb(display::IGNORED_RGB);

constexpr int ROW_HEIGHT = 24;

// Check marks of the lists whose rows can be ticked.
inline const QString CHECK_ON = QStringLiteral("☑");
inline const QString CHECK_OFF = QStringLiteral("☐");

struct ColumnSpec {
    QString id;  // empty for the tree column
    QString heading;
    int width;
    Qt::Alignment align;
    bool stretch;
};

// A tree list with the given columns, `rows` rows high, whose stretching
// columns share any width beyond the sum of the given widths.
QTreeWidget* make_tree(const std::vector<ColumnSpec>& columns, int rows, QAbstractItemView::SelectionMode mode,
                       QWidget* parent);

// The height that shows the heading and this many rows (by default the
// number the list was made with).
int rows_height(const QTreeWidget* tree, int rows = -1);

// Column index by id; -1 when absent.
int column_of(const QTreeWidget* tree, const QString& id);

// A row with its texts aligned as its columns ask.
QTreeWidgetItem* make_row(QTreeWidget* tree, const QString& id, const QStringList& values);

void set_row_id(QTreeWidgetItem* row, const QString& id);
QString row_id(const QTreeWidgetItem* row);
// The first row (at any depth) with this id, or null.
QTreeWidgetItem* find_row(const QTreeWidget* tree, const QString& id);

// A shorter text for a cell, drawn instead of the cell's own text when that
// does not fit the column; the cell's text stays what it was.
void set_short_text(QTreeWidgetItem* row, int column, const QString& text);
// The text the list draws in a cell at the column's current width.
QString shown_text(const QTreeWidget* tree, const QTreeWidgetItem* row, int column);

// Colours every column of the row; an invalid colour restores the default.
void set_row_color(QTreeWidgetItem* row, const QColor& color);
QColor row_color(const QTreeWidgetItem* row);

}  // namespace sonaro::gui
