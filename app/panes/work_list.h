#pragma once
// The work list: one item per work folder with its last check, the intake of
// folders, and the rows of the top pane.

#include <QHash>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "checks/findings.h"
#include "model/work.h"

namespace sonaro::gui {

// Where an item stands. Decisions look at this; the text in the row is
// computed from it.
enum class ItemState {
    Waiting,    // "待機中": created, or a check submitted
    Checking,   // "検査中 {percent}%": a progress message of its check applied
    Done,       // "完了": its check succeeded
    Cancelled,  // "中止"
    Failed,     // "失敗"
};

// "待機中", "検査中 {percent}%", "完了", "中止", "失敗".
QString state_text(ItemState state, int percent = 0);

struct Item {
    QString path;  // normalised, fixed for the item's life
    Work work;     // replaced as a whole when a check succeeds
    std::vector<Finding> findings;
    ItemState state = ItemState::Waiting;
    int percent = 0;  // of the running check, while Checking
    QTreeWidgetItem* row = nullptr;  // its row in the list; null until made
    // The name of the work whose deliverable this folder holds; empty for a
    // folder the user added. An output folder is then told apart from the
    // others named "販売用".
    QString origin;

    explicit Item(const QString& folder);
    // "{origin}／{folder name}", or the folder name alone.
    QString name() const;
    QString state_text() const { return gui::state_text(state, percent); }
};
using ItemPtr = std::shared_ptr<Item>;

// Native separators, repeated separators collapsed, "." and ".." resolved,
// no trailing separator; relative paths are taken from the current folder.
QString normalize_path(const QString& path);
// Whether two normalised paths name the same folder, in the letter-case
// rules of the platform's file system.
bool same_folder(const QString& a, const QString& b);
// The intake filter: existing folders, a file standing for its folder,
// each at most once, in the given order.
QStringList collect_folders(const QStringList& paths);

struct RowValues {
    QString text, state, tracks, dur, lufs, e, w, i;
    QString tag;  // "E", "W", "ok" or empty
};
RowValues row_values(const Item& item);

// The top pane: the list, its floating hint, and the items in row order.
class WorkList : public QWidget {
public:
    explicit WorkList(QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    QLabel* hint() const { return hint_; }
    const std::vector<ItemPtr>& items() const { return items_; }
    ItemPtr by_row(const QTreeWidgetItem* row) const;
    ItemPtr find(const QString& path) const;
    bool contains(const Item* item) const;

    ItemPtr append(const QString& folder);
    void remove(const ItemPtr& item);
    void refresh_item(const Item& item);

    std::vector<ItemPtr> selected_items() const;  // in list order
    ItemPtr selected_item() const;
    void select_only(const ItemPtr& item);

    // Hidden while the list has items.
    void update_hint();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void place_hint();

    QTreeWidget* tree_;
    QLabel* hint_;
    std::vector<ItemPtr> items_;
    QHash<const QTreeWidgetItem*, ItemPtr> by_row_;
};

}  // namespace sonaro::gui
