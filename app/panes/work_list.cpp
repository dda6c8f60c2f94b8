/*
 * Turns given paths into items and keeps their rows in step with them. collect_folders cleans and
 * filters paths, append makes an Item and its row, and refresh_item writes what row_values
 * computes. An item is held in items_, which sets the order, and in by_row_, which maps rows back;
 * append and remove change both. The tree owns the rows, so an item's row pointer is cleared on
 * removal. Whoever changes an item must call refresh_item afterwards, and update_hint once the
 * list has gained or lost items.
 */
#include "panes/work_list.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/paths.h"
#include "panes/tree_style.h"
#include "display/display.h"
#include "model/intake.h"

namespace sonaro::gui {

namespace {
QString last_component(const QString& path) {
    const QString p = QDir::fromNativeSeparators(path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}
}  // namespace

QString state_text(ItemState state, int percent) {
    switch (state) {
    case ItemState::Waiting: return QStringLiteral("待機中");
    case ItemState::Checking: return QStringLiteral("検査中 %1%").arg(percent);
    case ItemState::Done: return QStringLiteral("完了");
    case ItemState::Cancelled: return QStringLiteral("中止");
    case ItemState::Failed: return QStringLiteral("失敗");
    }
    return {};
}

Item::Item(const QString& folder) : path(folder) {
    work.path = folder;
    work.name = last_component(folder);
}

QString Item::name() const { return origin.isEmpty() ? work.name : origin + QStringLiteral("／") + work.name; }

QString normalize_path(const QString& path) {
    // An empty path has to stop here, since absoluteFilePath would turn it into the current
    // folder.
    if (path.isEmpty()) return {};
    QString p = QDir::fromNativeSeparators(path);
    p = QDir::cleanPath(QDir::current().absoluteFilePath(p));
    return QDir::toNativeSeparators(p);
}

bool same_folder(const QString& a, const QString& b) {
    const auto cs = platform::paths_case_insensitive() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return QDir::fromNativeSeparators(a).compare(QDir::fromNativeSeparators(b), cs) == 0;
}

QStringList collect_folders(const QStringList& paths) {
    QStringList given;
    for (QString p : paths) {
        // Outer blanks go first, or they would hide the quotes. An entry of nothing but blanks or
        // quotes ends up empty and is skipped below.
        p = p.trimmed();  // any Unicode white space, the ideographic space too
        while (p.startsWith(QLatin1Char('"'))) p.remove(0, 1);
        while (p.endsWith(QLatin1Char('"'))) p.chop(1);
        if (!p.isEmpty()) given << normalize_path(p);
    }
    // What names nothing is dropped silently: a drop carries what it carries.
    return intake::work_folders(given).folders;
}

RowValues row_values(const Item& item) {
    RowValues v;
    const Work& w = item.work;
    const auto c = checks::counts(item.findings);
    const bool analysed = w.analyzed;
    v.text = item.name();
    // The verdict needs both a finished state and analysed data. During a new check the state text
    // wins, while the cells below go on showing the data the item holds.
    v.state = analysed && item.state == ItemState::Done ? display::verdict_text(c) : item.state_text();
    if (!w.audio.empty()) v.tracks = QString::number(w.audio.size());
    if (analysed) {
        if (const auto longest = display::total_running_time(w)) v.dur = display::time_text(*longest);
        if (const auto lufs = checks::work_loudness(w)) v.lufs = display::level_text(*lufs);
        v.e = QString::number(c.e);
        v.w = QString::number(c.w);
        v.i = QString::number(c.i);
    }
    // The worst kind decides: 2 errors and 5 warnings give "E", while 3 information findings alone
    // give "ok" once analysed. With neither errors nor warnings, a work not yet analysed gets no
    // tag.
    v.tag = c.e > 0 ? QStringLiteral("E") : c.w > 0 ? QStringLiteral("W") : analysed ? QStringLiteral("ok") : QString();
    return v;
}

WorkList::WorkList(QWidget* parent) : QWidget(parent) {
    const auto L = Qt::AlignLeft, R = Qt::AlignRight;
    // refresh_item fills the cells by position, so the order of its values has to follow these
    // columns.
    tree_ = make_tree({{QString(), QStringLiteral("作品フォルダ"), 360, L, true},
                       {QStringLiteral("state"), QStringLiteral("状態"), 150, L, false},
                       {QStringLiteral("tracks"), QStringLiteral("トラック"), 70, R, false},
                       {QStringLiteral("dur"), QStringLiteral("総再生時間"), 90, R, false},
                       {QStringLiteral("lufs"), QStringLiteral("全体 LUFS"), 80, R, false},
                       {QStringLiteral("e"), QStringLiteral("エラー"), 60, R, false},
                       {QStringLiteral("w"), QStringLiteral("警告"), 60, R, false},
                       {QStringLiteral("i"), QStringLiteral("情報"), 60, R, false}},
                      5, QAbstractItemView::ExtendedSelection, this);
    tree_->setRootIsDecorated(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    setMinimumHeight(tree_->minimumHeight());

    hint_ = new QLabel(QStringLiteral("ここに作品フォルダをドラッグ&ドロップ（または「フォルダを追加…」）"), this);
    hint_->setStyleSheet(QStringLiteral("color: #777; background: transparent;"));
    // The hint lies over the list, so clicks on it must pass through to the list.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->adjustSize();
    hint_->raise();
    place_hint();
}

void WorkList::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place_hint();
}

void WorkList::place_hint() {
    hint_->adjustSize();
    // A little below the middle: a hint of 300 by 16 in a pane of 800 by 200 is centred at (400,
    // 110) and lands at (250, 102).
    const QPoint centre(width() / 2, static_cast<int>(height() * 0.55));
    hint_->move(centre - QPoint(hint_->width() / 2, hint_->height() / 2));
}

ItemPtr WorkList::by_row(const QTreeWidgetItem* row) const { return by_row_.value(row); }

ItemPtr WorkList::find(const QString& path) const {
    for (const auto& it : items_)
        if (same_folder(it->path, path)) return it;
    return nullptr;
}

// Compares addresses without following `item`, so it can be asked about an item that may be gone.
bool WorkList::contains(const Item* item) const {
    return std::any_of(items_.begin(), items_.end(), [item](const ItemPtr& p) { return p.get() == item; });
}

// Makes no search for an item with the same path; a caller that wants no duplicates uses find
// first. The row pointer is set before refresh_item, which does nothing without it.
ItemPtr WorkList::append(const QString& folder) {
    auto item = std::make_shared<Item>(folder);
    auto* row = new QTreeWidgetItem;
    tree_->addTopLevelItem(row);
    item->row = row;
    by_row_.insert(row, item);
    items_.push_back(item);
    refresh_item(*item);
    return item;
}

// The map entry goes while the row's address is still valid, and deleting the row takes it out of
// the tree. The erase comes last, as `item` may be a reference into items_ itself.
void WorkList::remove(const ItemPtr& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    by_row_.remove(item->row);
    delete item->row;
    item->row = nullptr;
    items_.erase(it);
}

void WorkList::refresh_item(const Item& item) {
    if (!item.row) return;
    const RowValues v = row_values(item);
    const QStringList values{v.text, v.state, v.tracks, v.dur, v.lufs, v.e, v.w, v.i};
    for (int i = 0; i < values.size(); ++i) {
        item.row->setText(i, values[i]);
        const auto align = Qt::Alignment::fromInt(tree_->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
        item.row->setTextAlignment(i, align | Qt::AlignVCenter);
    }
    // sev_color knows no "ok", and for an empty tag its invalid colour restores the default.
    set_row_color(item.row, v.tag == QLatin1String("ok") ? OK_COLOR : sev_color(v.tag));
}

std::vector<ItemPtr> WorkList::selected_items() const {
    std::vector<ItemPtr> out;
    for (const auto& it : items_)
        if (it->row && it->row->isSelected()) out.push_back(it);
    return out;
}

ItemPtr WorkList::selected_item() const {
    auto sel = selected_items();
    return sel.empty() ? nullptr : sel.front();
}

void WorkList::select_only(const ItemPtr& item) {
    if (!item || !item->row) return;
    tree_->setCurrentItem(item->row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree_->scrollToItem(item->row);
}

void WorkList::update_hint() {
    hint_->setVisible(items_.empty());
    if (items_.empty()) {
        place_hint();
        hint_->raise();
    }
}

}  // namespace sonaro::gui
