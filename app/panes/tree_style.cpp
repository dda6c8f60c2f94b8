/*
 * Builds the tree lists and answers questions about their rows. make_tree sets up the widget with
 * two helpers that belong to it: a delegate that fixes the row height and picks the text to draw,
 * and a filter on the viewport that shares out the width. Facts about a list live as data on its
 * items: column ids and alignments on the header item, row ids and short texts under private
 * roles. make_row, column_of and rows_height read such data back, so they count on a tree that
 * came from make_tree.
 */
#include "panes/tree_style.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace sonaro::gui {

QColor sev_color(const QString& sev) {
    if (sev == QLatin1String("E") || sev == QLatin1String("W") || sev == QLatin1String("I"))
        return QColor::fromRgb(display::sev_rgb(sev));
    return {};
}

namespace {

constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr int SHORT_TEXT_ROLE = Qt::UserRole + 2;

// Whether `text` fits a cell `width` pixels wide, with the margins the
// item delegate leaves on either side of a cell's text.
bool fits(const QWidget* view, const QFontMetrics& fm, const QString& text, int width) {
    // With a focus margin of 2 the margin here is 3, so a text 94 pixels wide needs a cell of 100.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return fm.horizontalAdvance(text) + 2 * margin <= width;
}

QString fitting_text(const QWidget* view, const QFontMetrics& fm, const QModelIndex& index, int width) {
    const QString text = index.data(Qt::DisplayRole).toString();
    // A cell that was given no short text has an invalid variant here and keeps its full text
    // however narrow the column is.
    const QVariant short_text = index.data(SHORT_TEXT_ROLE);
    if (!short_text.isValid() || fits(view, fm, text, width)) return text;
    return short_text.toString();
}

class RowHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(ROW_HEIGHT);
        return s;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(SHORT_TEXT_ROLE).isValid())
            option->text = fitting_text(option->widget, option->fontMetrics, index, option->rect.width());
    }
};

// Keeps the given widths of the fixed columns and lets the stretching ones
// take up the difference to the viewport, in proportion to their widths: they
// grow in a wide window and give way in a narrow one, so that the fixed
// columns (levels, counts, times) stay in view. Below MIN_SECTION they stop
// shrinking and the list scrolls sideways.
class Stretcher : public QObject {
public:
    static constexpr int MIN_SECTION = 20;

    // Parented to the tree, so it goes away with it. The filter sits on the viewport because
    // relayout measures that, and its width leaves out the scroll bar.
    Stretcher(QTreeWidget* tree, std::vector<ColumnSpec> columns)
        : QObject(tree), tree_(tree), columns_(std::move(columns)) {
        tree->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) relayout();
        return false;
    }

    // Starts from the given widths on each call, not the current ones, so rounding does not build
    // up over many resizes. With one stretching column of 360 in a total of 930, a viewport of
    // 1030 makes it 460; one of 500 would make it -70, so it stops at MIN_SECTION.
    void relayout() {
        int fixed = 0, stretch = 0;
        for (const auto& c : columns_) {
            fixed += c.width;
            if (c.stretch) stretch += c.width;
        }
        const int extra = tree_->viewport()->width() - fixed;
        int given = 0, last = -1;
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i)
            if (columns_[i].stretch) last = i;
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
            int w = columns_[i].width;
            if (columns_[i].stretch && stretch > 0) {
                // The last stretching column takes what the integer divisions left over: widths
                // 200 and 100 with 100 to share get 66 and 34.
                const int share = i == last ? extra - given : extra * columns_[i].width / stretch;
                given += share;
                w = std::max(MIN_SECTION, w + share);
            }
            tree_->header()->resizeSection(i, w);
        }
    }

private:
    QTreeWidget* tree_;
    std::vector<ColumnSpec> columns_;
};

}  // namespace

QTreeWidget* make_tree(const std::vector<ColumnSpec>& columns, int rows, QAbstractItemView::SelectionMode mode,
                       QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const auto& c : columns) headings << c.heading;
    tree->setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        tree->headerItem()->setData(i, Qt::UserRole, columns[i].id);
        tree->headerItem()->setTextAlignment(i, columns[i].align | Qt::AlignVCenter);
    }
    tree->setSelectionMode(mode);
    // A view does not own its delegate, so the tree is made its parent.
    tree->setItemDelegate(new RowHeight(tree));
    tree->setUniformRowHeights(true);
    // A scroll bar that is there from the start keeps the viewport's width, and so the columns,
    // the same when the rows overflow.
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setAllColumnsShowFocus(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QFont heading = QApplication::font();
    heading.setPointSize(9);
    heading.setBold(true);
    tree->header()->setFont(heading);
    // Left on, this would have the header size the last column itself, against the widths
    // Stretcher sets.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->header()->setMinimumSectionSize(Stretcher::MIN_SECTION);

    // Kept as a property so that rows_height can find it when called without a count.
    tree->setProperty("rows", rows);
    tree->setMinimumHeight(rows_height(tree, 1));

    auto* stretcher = new Stretcher(tree, columns);
    stretcher->relayout();
    return tree;
}

int rows_height(const QTreeWidget* tree, int rows) {
    if (rows < 0) rows = tree->property("rows").toInt();
    return tree->header()->sizeHint().height() + rows * ROW_HEIGHT + 2 * tree->frameWidth();
}

int column_of(const QTreeWidget* tree, const QString& id) {
    for (int i = 0; i < tree->columnCount(); ++i)
        if (tree->headerItem()->data(i, Qt::UserRole).toString() == id) return i;
    return -1;
}

// The new row belongs to no tree until the caller inserts it. Values beyond the last column are
// dropped.
QTreeWidgetItem* make_row(QTreeWidget* tree, const QString& id, const QStringList& values) {
    auto* row = new QTreeWidgetItem;
    set_row_id(row, id);
    for (int i = 0; i < values.size() && i < tree->columnCount(); ++i) {
        row->setText(i, values[i]);
        const auto align = Qt::Alignment::fromInt(tree->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
        row->setTextAlignment(i, align | Qt::AlignVCenter);
    }
    return row;
}

void set_row_id(QTreeWidgetItem* row, const QString& id) { row->setData(0, ID_ROLE, id); }

QString row_id(const QTreeWidgetItem* row) { return row ? row->data(0, ID_ROLE).toString() : QString(); }

QTreeWidgetItem* find_row(const QTreeWidget* tree, const QString& id) {
    // Walks the rows depth first. The iterator takes a non-const tree, hence the cast; nothing is
    // changed.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        if (row_id(*it) == id) return *it;
    return nullptr;
}

void set_short_text(QTreeWidgetItem* row, int column, const QString& text) { row->setData(column, SHORT_TEXT_ROLE, text); }

QString shown_text(const QTreeWidget* tree, const QTreeWidgetItem* row, int column) {
    const QModelIndex index = tree->indexFromItem(row, column);
    return fitting_text(tree, tree->fontMetrics(), index, tree->header()->sectionSize(column));
}

void set_row_color(QTreeWidgetItem* row, const QColor& color) {
    // An item's columnCount counts the columns that hold data, so the texts must be set before the
    // colour.
    for (int i = 0; i < row->columnCount(); ++i) {
        if (color.isValid()) row->setForeground(i, color);
        else row->setData(i, Qt::ForegroundRole, QVariant());
    }
}

// Column 0 stands for the row, since set_row_color treats its columns alike.
QColor row_color(const QTreeWidgetItem* row) {
    const QVariant v = row->data(0, Qt::ForegroundRole);
    if (!v.isValid()) return {};
    return v.value<QBrush>().color();
}

}  // namespace sonaro::gui
